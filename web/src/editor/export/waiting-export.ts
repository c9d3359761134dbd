// A save or copy asked for by a key while another export runs: the export controller refuses a
// second export at once, so the request is kept here and started when the running export ends.
// A user who presses Ctrl+C and then Ctrl+S gets the copy and then the file (or the error of
// either), instead of a key that does nothing.
import { useExportSettings } from './export-settings';

interface Waiting {
  kind: string;
  run: () => Promise<unknown>;
  done: Promise<unknown>;
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
}

let waiting: Waiting | null = null;
let stopWatching: (() => void) | null = null;

function startWaiting(): void {
  // After the store has settled: the export that just finished is done with its own ending
  // before the next one starts.
  queueMicrotask(() => {
    const next = waiting;
    if (!next || useExportSettings.getState().isExporting) return;
    waiting = null;
    stopWatching?.();
    stopWatching = null;
    next.run().then(next.resolve, next.reject);
  });
}

/**
 * Runs `action` (a copy or save of the export controller) at once when no export runs. While one
 * runs, the request waits and runs when that export has ended. One request waits at most: asked
 * again while it waits, the same `kind` is that request (it runs once); another kind is refused
 * (answers null), as the controller refuses a second export.
 */
export function whenExportIdle<T>(kind: string, action: () => Promise<T>): Promise<T | null> {
  if (waiting) return waiting.kind === kind ? (waiting.done as Promise<T>) : Promise.resolve(null);
  if (!useExportSettings.getState().isExporting) return action();
  let resolve!: (value: unknown) => void;
  let reject!: (reason: unknown) => void;
  const done = new Promise<unknown>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  waiting = { kind, run: action, done, resolve, reject };
  stopWatching = useExportSettings.subscribe((s, before) => {
    if (before.isExporting && !s.isExporting) startWaiting();
  });
  return done as Promise<T>;
}
