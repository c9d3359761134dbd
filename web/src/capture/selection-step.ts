// The captures that open the overlay on every monitor (Quick Markup, region, OCR, translate,
// quick copy, beautify): starting the selection, and the overlay's answer, a region or a
// cancellation, which ends the capture.
import { clearScreenshotData, focusMainWindow, isCleanupPendingError, showOverlayAllMonitors } from '../lib/capture-service';
import { cancelCapture, transitionCapture, type LegacyOutcome } from '../lib/capture-session-api';
import {
  sameContinuation,
  type CaptureAction,
  type CaptureContinuation,
  type RegionSelectedPayload,
  type RegionSelectionCancelledPayload,
} from '../lib/events';
import { traceUiEvent } from '../lib/support-trace';
import { base64ToBytes } from '../lib/util';
import { show_window, hide_window } from '../lib/commands';
import { logError, type ControllerHost } from './controller-host';
import { acknowledge, outcomeForError } from './capture-lease';
import type { DeliveryStep } from './delivery-step';

export const SCREENSHOT_UNAVAILABLE = 'Screenshot data was unavailable for the active continuation';

const SELECTION_ACTIONS: readonly CaptureAction[] = ['region', 'quick', 'ocr', 'translate', 'beautify'];

export class SelectionStep {
  /** The capture whose overlay is open, waiting for its region. */
  awaitingSelection: CaptureContinuation | null = null;
  /** True while a selected region is being delivered: a second answer is ignored meanwhile. */
  selectionBusy = false;

  constructor(
    private readonly host: ControllerHost,
    private readonly delivery: DeliveryStep,
  ) {}

  /** Quick Markup: the overlay opens for a selection that the overlay itself goes on with. */
  async runMarkup(continuation: CaptureContinuation): Promise<void> {
    try {
      await transitionCapture(continuation.requestId, 'selecting');
      this.awaitingSelection = continuation;
      await showOverlayAllMonitors(continuation);
    } catch (error) {
      this.forget(continuation);
      await focusMainWindow();
      if (!isCleanupPendingError(error)) {
        await cancelCapture(continuation.requestId).catch(() => {});
      }
      throw error;
    }
  }

  async runSelection(action: CaptureAction, continuation: CaptureContinuation): Promise<void> {
    let transitioned = false;
    try {
      await transitionCapture(continuation.requestId, 'selecting');
      transitioned = true;
      if (action === 'ocr' || action === 'translate' || action === 'quick') {
        await hide_window();
      }
      this.awaitingSelection = continuation;
      await showOverlayAllMonitors(continuation);
    } catch (error) {
      this.forget(continuation);
      await this.delivery.reportStartFailure(action, error);
      if (!isCleanupPendingError(error)) {
        const outcome =
          transitioned && outcomeForError(error) === 'permissionDenied'
            ? 'permissionDenied'
            : 'startupFailed';
        await acknowledge(continuation, outcome);
      }
      throw error;
    }
  }

  async onRegionSelected(payload: RegionSelectedPayload): Promise<void> {
    const awaiting = this.awaitingSelection;
    if (!payload?.continuation || !payload.windowLabel || !awaiting) return;
    if (!sameContinuation(payload.continuation, awaiting)) return;
    const action = awaiting.action;
    if (!SELECTION_ACTIONS.includes(action) || this.selectionBusy) return;
    this.selectionBusy = true;
    let outcome: LegacyOutcome = 'delivered';
    try {
      traceUiEvent(
        'capture.overlay.selection_received',
        `window_label=${payload.windowLabel} data=${payload.screenshotBase64 ? 'transferred' : 'missing'}`,
      );
      try {
        if (!payload.screenshotBase64) throw new Error(SCREENSHOT_UNAVAILABLE);
        const rect = { x: payload.x, y: payload.y, width: payload.width, height: payload.height };
        const bytes = payload.cropped
          ? base64ToBytes(payload.screenshotBase64)
          : await this.host.cropToPng(payload.screenshotBase64, rect);
        await this.delivery.deliverSelection(action, bytes, rect);
        // The region is in the editor: the window comes back while its image loads (it is
        // shown and focused again once the capture is acknowledged).
        if (action === 'region' && !this.host.settings().autoCopyRegion) {
          void show_window().catch(() => {});
        }
        await clearScreenshotData(payload.windowLabel, payload.continuation);
      } catch (error) {
        outcome = 'deliveryFailed';
        logError('useHotkeys:regionSelected', error);
        await this.delivery.reportDeliveryFailure(action);
      }
      await acknowledge(awaiting, outcome);
      this.forget(awaiting);
      if (action === 'region') await focusMainWindow();
    } finally {
      this.selectionBusy = false;
    }
  }

  async onRegionSelectionCancelled(payload: RegionSelectionCancelledPayload): Promise<void> {
    const awaiting = this.awaitingSelection;
    if (!awaiting || !sameContinuation(payload?.continuation, awaiting)) return;
    const answer = await cancelCapture(awaiting.requestId);
    if (answer?.status !== 'released') return;
    this.forget(awaiting);
    await focusMainWindow();
  }

  private forget(continuation: CaptureContinuation): void {
    if (sameContinuation(this.awaitingSelection, continuation)) this.awaitingSelection = null;
  }
}
