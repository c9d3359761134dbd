// The countdown shown before a delayed capture: reads its seconds and continuation from the page
// address, counts down once a second, then reports completion (or, on Escape, cancellation) to
// the main page and asks native code to close the window.
import { getCurrentWindow } from '../lib/shell-ops';
import type { CaptureAction, CaptureContinuation } from '../lib/events';
import { PageEvents } from '../lib/events';
import { emitViaMain } from '../lib/page-emit';
import { cancel_capture, close_countdown_window } from '../lib/commands';

export const MIN_SECONDS = 1;
export const DEFAULT_SECONDS = 3;
export const TICK_MS = 1_000;
export const COMPLETE_DELAY_MS = 250;
export const PULSE_MS = 220;

const VALID_ACTIONS: readonly CaptureAction[] = [
  'screen',
  'region',
  'window',
  'quick',
  'ocr',
  'translate',
  'beautify',
  'gif',
  'scroll',
  'markup',
];

export function parseSeconds(raw: string | null): number {
  const n = raw === null ? NaN : Number(raw);
  if (!Number.isFinite(n) || n <= 0) return DEFAULT_SECONDS;
  return Math.max(MIN_SECONDS, Math.floor(n));
}

export function parseContinuation(params: URLSearchParams): CaptureContinuation | null {
  const requestId = params.get('requestId');
  const sessionId = params.get('sessionId');
  const action = params.get('action');
  if (!requestId || !sessionId || !action) return null;
  if (!(VALID_ACTIONS as readonly string[]).includes(action)) return null;
  return { requestId, sessionId, action: action as CaptureAction };
}

export interface CountdownView {
  count: number;
  done: boolean;
  pulse: boolean;
}

/** Close: native code destroys the window; without it the page asks the shell, which may refuse. */
export async function closeCountdown(continuation: CaptureContinuation | null): Promise<void> {
  if (continuation) {
    try {
      await close_countdown_window({ continuation });
      return;
    } catch (e) {
      console.warn('[Countdown:close] close_countdown_window failed', e);
    }
  }
  try {
    await getCurrentWindow().destroy();
  } catch {
    // The countdown label may not destroy windows; native code removes it.
  }
}

export class CountdownRun {
  view: CountdownView;
  private finished = false;
  private tick: ReturnType<typeof setInterval> | null = null;
  private pulseTimer: ReturnType<typeof setTimeout> | null = null;
  private completeTimer: ReturnType<typeof setTimeout> | null = null;
  private frame: number | null = null;
  private disposed = false;

  constructor(
    readonly seconds: number,
    readonly continuation: CaptureContinuation | null,
    private readonly onChange: (view: CountdownView) => void,
    private readonly close: (c: CaptureContinuation | null) => Promise<void> = closeCountdown,
  ) {
    this.view = { count: Math.max(MIN_SECONDS, seconds), done: false, pulse: true };
  }

  start(): void {
    this.startPulse();
    this.tick = setInterval(() => {
      if (this.view.count <= 1) {
        this.stopTick();
        this.set({ count: 0 });
        this.startPulse();
        this.complete();
      } else {
        this.set({ count: this.view.count - 1 });
        this.startPulse();
      }
    }, TICK_MS);
  }

  /** Handles a key press; true when it was the cancelling Escape. */
  key(key: string, code: string): boolean {
    if (key !== 'Escape' && code !== 'Escape') return false;
    if (this.finished) return false;
    this.finished = true;
    this.report(PageEvents.countdownCancel, { reason: 'escape', continuation: this.continuation });
    return true;
  }

  dispose(): void {
    this.disposed = true;
    this.stopTick();
    if (this.pulseTimer !== null) clearTimeout(this.pulseTimer);
    if (this.completeTimer !== null) clearTimeout(this.completeTimer);
    if (this.frame !== null && typeof cancelAnimationFrame === 'function') {
      cancelAnimationFrame(this.frame);
    }
  }

  private complete(): void {
    if (this.finished) return;
    this.finished = true;
    this.set({ done: true });
    this.completeTimer = setTimeout(() => {
      this.completeTimer = null;
      this.report(PageEvents.countdownComplete, { continuation: this.continuation });
    }, COMPLETE_DELAY_MS);
  }

  private report(event: string, payload: unknown): void {
    const continuation = this.continuation;
    if (continuation) {
      emitViaMain(event, payload).catch(async (e) => {
        console.error('[Countdown:emit]', e);
        // Nobody heard how the count ended, so nobody would end the capture: release it here.
        await cancel_capture({ requestId: continuation.requestId }).catch((c) =>
          console.error('[Countdown:cancelCapture]', c),
        );
      });
    }
    void this.close(continuation);
  }

  private startPulse(): void {
    this.set({ pulse: false });
    const raise = () => {
      this.frame = null;
      if (this.disposed) return;
      this.set({ pulse: true });
      if (this.pulseTimer !== null) clearTimeout(this.pulseTimer);
      this.pulseTimer = setTimeout(() => {
        this.pulseTimer = null;
        this.set({ pulse: false });
      }, PULSE_MS);
    };
    if (typeof requestAnimationFrame === 'function') this.frame = requestAnimationFrame(raise);
    else setTimeout(raise, 0);
  }

  private stopTick(): void {
    if (this.tick !== null) clearInterval(this.tick);
    this.tick = null;
  }

  private set(patch: Partial<CountdownView>): void {
    if (this.disposed) return;
    this.view = { ...this.view, ...patch };
    this.onChange(this.view);
  }
}
