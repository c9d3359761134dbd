// Page events for the native support trace log. Each event is queued in local storage first, so
// that one that cannot be written now (native code unreachable, page closing) is written by the
// next flush, with the time at which it happened.
import { write_support_trace } from './commands';

export const PENDING_TRACE_KEY = 'pixmaron-support-trace-pending-v1';
export const MAX_PENDING_TRACES = 160;

export interface PendingTraceEntry {
  id: string;
  timestamp: number;
  event: string;
  detail?: string;
}

function storage(): Storage | null {
  try {
    return typeof localStorage !== 'undefined' ? localStorage : null;
  } catch {
    return null;
  }
}

function isPendingEntry(v: unknown): v is PendingTraceEntry {
  if (!v || typeof v !== 'object') return false;
  const e = v as Record<string, unknown>;
  return (
    typeof e.id === 'string' &&
    typeof e.timestamp === 'number' &&
    Number.isFinite(e.timestamp) &&
    typeof e.event === 'string' &&
    (e.detail === undefined || typeof e.detail === 'string')
  );
}

export function readPendingTraces(): PendingTraceEntry[] {
  const s = storage();
  if (!s) return [];
  try {
    const raw = s.getItem(PENDING_TRACE_KEY);
    if (raw === null) return [];
    const value = JSON.parse(raw);
    // Entries that are not well formed are dropped: one of them would keep the queue from ever
    // draining.
    return Array.isArray(value) ? value.filter(isPendingEntry) : [];
  } catch {
    return [];
  }
}

function writePendingTraces(entries: PendingTraceEntry[]): void {
  const s = storage();
  if (!s) return;
  try {
    s.setItem(PENDING_TRACE_KEY, JSON.stringify(entries.slice(-MAX_PENDING_TRACES)));
  } catch {
    // A full or unavailable storage loses the queue change; the trace is best effort.
  }
}

function traceDetail(entry: PendingTraceEntry): string {
  const base = `ui_timestamp=${entry.timestamp}`;
  return entry.detail ? `${base} ${entry.detail}` : base;
}

async function sendEntry(entry: PendingTraceEntry): Promise<void> {
  await write_support_trace({ event: entry.event, detail: traceDetail(entry) });
  writePendingTraces(readPendingTraces().filter((e) => e.id !== entry.id));
}

/** Queues an event stamped now and sends it without waiting; a failed send stays queued. */
export function traceUiEvent(event: string, detail?: string): void {
  const now = Date.now();
  const entry: PendingTraceEntry = {
    id: `${now}-${Math.random().toString(16).slice(2)}`,
    timestamp: now,
    event,
  };
  if (detail !== undefined) entry.detail = detail;
  writePendingTraces([...readPendingTraces(), entry]);
  sendEntry(entry).catch(() => {});
}

/** Sends every queued entry, all at once, ignoring failures. */
export function flushPendingTraces(): void {
  for (const entry of readPendingTraces()) sendEntry(entry).catch(() => {});
}

export const HEARTBEAT_INTERVAL_MS = 5_000;
export const HEARTBEAT_DURATION_MS = 20 * 60_000;

/** The main page's heartbeat: a trace every 5 s for the first 20 minutes. */
export function startHeartbeat(): () => void {
  const interval = setInterval(() => traceUiEvent('app.main.heartbeat'), HEARTBEAT_INTERVAL_MS);
  const stop = setTimeout(() => clearInterval(interval), HEARTBEAT_DURATION_MS);
  return () => {
    clearInterval(interval);
    clearTimeout(stop);
  };
}
