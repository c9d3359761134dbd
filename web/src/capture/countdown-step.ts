// The capture delay: the main window hides, the countdown window counts down, and its page's
// answer (complete or cancel) runs or cancels the capture that waited for it.
import { focusMainWindow } from '../lib/capture-service';
import { cancelCapture } from '../lib/capture-session-api';
import {
  sameContinuation,
  type CaptureAction,
  type CaptureContinuation,
  type CountdownCancelPayload,
  type CountdownCompletePayload,
} from '../lib/events';
import { sleep } from '../lib/util';
import { close_countdown_window, hide_window, show_countdown_window } from '../lib/commands';
import { acknowledge } from './capture-lease';

export const COUNTDOWN_OPEN_DELAY_MS = 200;

type RunCapture = (action: CaptureAction, continuation: CaptureContinuation) => Promise<void>;

export class CountdownStep {
  /** The capture waiting for its countdown to end. */
  pending: { action: CaptureAction; continuation: CaptureContinuation } | null = null;

  constructor(private readonly run: RunCapture) {}

  /** Opens the countdown of `seconds` for the capture; a failure to open it ends the capture. */
  async start(seconds: number, action: CaptureAction, continuation: CaptureContinuation): Promise<void> {
    const pending = { action, continuation };
    this.pending = pending;
    try {
      await hide_window();
      await sleep(COUNTDOWN_OPEN_DELAY_MS);
      if (this.pending !== pending) return;
      await show_countdown_window({ seconds, continuation });
    } catch (error) {
      if (this.pending === pending) this.pending = null;
      await close_countdown_window({ continuation }).catch(() => {});
      await focusMainWindow();
      if (action === 'markup') await cancelCapture(continuation.requestId).catch(() => {});
      else await acknowledge(continuation, 'startupFailed');
      throw error;
    }
  }

  onComplete(payload: CountdownCompletePayload): void {
    const pending = this.pending;
    if (!pending || !sameContinuation(payload?.continuation, pending.continuation)) return;
    this.pending = null;
    this.run(pending.action, pending.continuation).catch((e) =>
      console.error('[countdown]', e),
    );
  }

  async onCancel(payload: CountdownCancelPayload): Promise<void> {
    const pending = this.pending;
    if (!pending || !sameContinuation(payload?.continuation, pending.continuation)) return;
    this.pending = null;
    await cancelCapture(pending.continuation.requestId).catch((e) =>
      console.error('[countdown:cancel]', e),
    );
    await focusMainWindow();
  }

  /** The page goes away: the waiting capture is cancelled. */
  abandon(): void {
    const countdown = this.pending;
    this.pending = null;
    if (countdown) void cancelCapture(countdown.continuation.requestId).catch(() => {});
  }
}
