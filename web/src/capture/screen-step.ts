// The captures that need no overlay: the full screen (or the monitor picker in "ask" mode), the
// window picker and its automatic copy, and the start of a GIF or scroll recording's selection.
import { captureFullscreenByMode, focusMainWindow, isCleanupPendingError, showOverlayAllMonitors } from '../lib/capture-service';
import { transitionCapture } from '../lib/capture-session-api';
import { sameContinuation, type CaptureContinuation, type WindowCapturedAutoCopyPayload } from '../lib/events';
import { logError, type ControllerHost } from './controller-host';
import { acknowledge, outcomeForError } from './capture-lease';
import type { DeliveryStep } from './delivery-step';

export class ScreenStep {
  constructor(
    private readonly host: ControllerHost,
    private readonly delivery: DeliveryStep,
  ) {}

  async runScreen(continuation: CaptureContinuation): Promise<void> {
    const mode = this.host.settings().fullscreenCaptureMode;
    let openingPicker = false;
    try {
      if (mode === 'ask') {
        openingPicker = true;
        await transitionCapture(continuation.requestId, 'selecting');
        await focusMainWindow();
        if (!this.host.openMonitorPicker) throw new Error('Monitor picker is not available');
        await this.host.openMonitorPicker(continuation);
        return;
      }
      const bytes = await captureFullscreenByMode(mode, continuation);
      await this.delivery.deliverFullscreen(bytes);
      await acknowledge(continuation, 'delivered');
    } catch (error) {
      logError('useHotkeys:capture', error);
      await focusMainWindow();
      await this.delivery.sendPermissionDenied(error);
      if (!isCleanupPendingError(error)) {
        await acknowledge(continuation, openingPicker ? 'startupFailed' : outcomeForError(error));
      }
      throw error;
    }
  }

  async runWindow(continuation: CaptureContinuation): Promise<void> {
    try {
      await transitionCapture(continuation.requestId, 'selecting');
      await focusMainWindow();
      if (!this.host.openWindowPicker) throw new Error('Window picker is not available');
      await this.host.openWindowPicker(continuation);
    } catch (error) {
      logError('useHotkeys:captureWindow', error);
      if (!isCleanupPendingError(error)) await acknowledge(continuation, 'startupFailed');
      throw error;
    }
  }

  /** A window capture that the picker handed over for automatic copy. */
  async onWindowCapturedAutoCopy(payload: WindowCapturedAutoCopyPayload): Promise<void> {
    const held = this.host.windowPickerContinuation?.() ?? null;
    if (!payload?.continuation || !held || !sameContinuation(held, payload.continuation)) return;
    const continuation = payload.continuation;
    let copied = false;
    let acknowledged = false;
    try {
      const bytes = Uint8Array.from(payload.bytes ?? []);
      await this.delivery.beautifyAndCopy(bytes, payload.width, payload.height, () => {
        copied = true;
      });
      await acknowledge(continuation, 'delivered');
      acknowledged = true;
    } catch (error) {
      if (copied && !acknowledged) {
        await acknowledge(continuation, 'delivered');
      } else if (!acknowledged && !isCleanupPendingError(error)) {
        await acknowledge(continuation, 'deliveryFailed');
      }
      throw error;
    } finally {
      if (sameContinuation(this.host.windowPickerContinuation?.() ?? null, continuation)) {
        this.host.closeWindowPicker?.();
      }
    }
  }

  /** The recording flows take the selection over once the overlay is open. */
  async startRecordingSelection(action: 'gif' | 'scroll', continuation: CaptureContinuation): Promise<void> {
    try {
      await transitionCapture(continuation.requestId, 'capturing');
      await transitionCapture(continuation.requestId, 'selecting');
      if (!this.host.beginRecordingSelection) throw new Error('Recording is not available');
      this.host.beginRecordingSelection(action, continuation);
      await showOverlayAllMonitors(continuation);
    } catch (error) {
      await focusMainWindow();
      if (!isCleanupPendingError(error)) {
        await acknowledge(continuation, 'startupFailed');
        this.host.resetRecording?.(action);
      }
      throw error;
    }
  }
}
