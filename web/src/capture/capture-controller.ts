// The main page drives every capture: it takes a lease from the coordinator, moves it through
// its phases, opens the countdown and overlay windows, delivers the result by action and ends
// every started capture with exactly one acknowledgement or one cancellation. Tray items,
// shortcuts and PrintScreen only send events to this page.
//
// This class is the coordinator: it starts a capture and hands it to its step, each in a file
// beside it: the delay (countdown-step), the overlay's selection (selection-step), the full
// screen, the window picker and the recordings' start (screen-step), the delivery by action
// (delivery-step), the thumbnail card and its buttons (thumbnail-step), the lease's end
// (capture-lease) and the page's listeners (capture-listeners).
import { findWindow } from '../lib/shell-ops';
import { startCapture, transitionCapture, cancelCapture, type StartCaptureResult } from '../lib/capture-session-api';
import type {
  CaptureAction,
  CaptureContinuation,
  CountdownCancelPayload,
  CountdownCompletePayload,
  RegionSelectedPayload,
  RegionSelectionCancelledPayload,
  ThumbnailActionPayload,
  WindowCapturedAutoCopyPayload,
} from '../lib/events';
import { uuidV4 } from '../lib/util';
import { logError, type ControllerHost, type RegionRect } from './controller-host';
import { acknowledge } from './capture-lease';
import { listenForCaptures } from './capture-listeners';
import { CountdownStep } from './countdown-step';
import { DeliveryStep } from './delivery-step';
import { ScreenStep } from './screen-step';
import { SelectionStep } from './selection-step';
import { ThumbnailStep } from './thumbnail-step';

export type { ControllerHost, ControllerSettings, ToastKind } from './controller-host';
export { EVENT_SOURCES, isGifShortcut, printScreenToAction, typingInto, type KeyLike } from './capture-entry';
export { outcomeForError } from './capture-lease';
export { COUNTDOWN_OPEN_DELAY_MS } from './countdown-step';
export { FIT_DELAY_MS, NOTIFY_DELAY_MS } from './delivery-step';
export { SCREENSHOT_UNAVAILABLE } from './selection-step';

export class CaptureController {
  private readonly countdown: CountdownStep;
  private readonly thumbnail: ThumbnailStep;
  private readonly delivery: DeliveryStep;
  private readonly selection: SelectionStep;
  private readonly screen: ScreenStep;
  private removeListeners: (() => void) | null = null;

  constructor(private readonly host: ControllerHost) {
    this.countdown = new CountdownStep((action, continuation) => this.runCapture(action, continuation));
    this.thumbnail = new ThumbnailStep(host);
    this.delivery = new DeliveryStep(host, this.thumbnail);
    this.selection = new SelectionStep(host, this.delivery);
    this.screen = new ScreenStep(host, this.delivery);
  }

  /** The capture waiting for its countdown to end. */
  get pendingCountdown(): CountdownStep['pending'] {
    return this.countdown.pending;
  }
  set pendingCountdown(pending: CountdownStep['pending']) {
    this.countdown.pending = pending;
  }
  /** The capture whose overlay is open, waiting for its region. */
  get awaitingSelection(): CaptureContinuation | null {
    return this.selection.awaitingSelection;
  }
  set awaitingSelection(continuation: CaptureContinuation | null) {
    this.selection.awaitingSelection = continuation;
  }
  get selectionBusy(): boolean {
    return this.selection.selectionBusy;
  }
  set selectionBusy(busy: boolean) {
    this.selection.selectionBusy = busy;
  }
  /** The last composed capture, which the thumbnail's buttons and the tray's upload act on. */
  get lastCaptureImage(): string | null {
    return this.thumbnail.lastCaptureImage;
  }
  set lastCaptureImage(image: string | null) {
    this.thumbnail.lastCaptureImage = image;
  }

  // ---- entry ----
  async requestCapture(action: CaptureAction): Promise<StartCaptureResult> {
    const result = await startCapture(action, uuidV4());
    if (result.status !== 'started') {
      await this.bringRunningCaptureForward(
        result.status === 'existingSession' ? result.lease.activeWindowLabel : result.windowLabel,
      );
      this.host.toast(
        'info',
        this.host.text('messages:captureInProgress', 'Capture in progress'),
        this.host.text('messages:finishOrCancelCurrentCapture', 'Finish or cancel the current capture first'),
      );
      return result;
    }
    const { continuation } = result;
    if (action === 'gif' || action === 'scroll') {
      await this.screen.startRecordingSelection(action, continuation);
    } else {
      await this.scheduleCapture(action, continuation);
    }
    return result;
  }

  private async bringRunningCaptureForward(label: string | null): Promise<void> {
    if (!label) return;
    let win = null;
    try {
      win = await findWindow(label);
    } catch (e) {
      logError('useHotkeys:resolveActiveCapture', e);
    }
    if (!win) return;
    try {
      await win.show();
      await win.unminimize().catch(() => {});
      await win.setFocus();
    } catch (e) {
      logError('useHotkeys:focusActiveCapture', e);
    }
  }

  /** Runs the capture now, or after the countdown of the capture delay. */
  async scheduleCapture(action: CaptureAction, continuation: CaptureContinuation): Promise<void> {
    const delay = this.host.settings().captureDelay;
    if (!delay) {
      await this.runCapture(action, continuation);
      return;
    }
    await this.countdown.start(delay, action, continuation);
  }

  async runCapture(action: CaptureAction, continuation: CaptureContinuation): Promise<void> {
    try {
      await transitionCapture(continuation.requestId, 'capturing');
    } catch (error) {
      if (action === 'markup') await cancelCapture(continuation.requestId).catch(() => {});
      else await acknowledge(continuation, 'startupFailed');
      throw error;
    }
    switch (action) {
      case 'markup':
        return this.selection.runMarkup(continuation);
      case 'screen':
        return this.screen.runScreen(continuation);
      case 'window':
        return this.screen.runWindow(continuation);
      case 'region':
      case 'beautify':
      case 'ocr':
      case 'translate':
      case 'quick':
        return this.selection.runSelection(action, continuation);
      default:
        return;
    }
  }

  // ---- the answers of the other windows, each to its step ----
  onCountdownComplete(payload: CountdownCompletePayload): void {
    this.countdown.onComplete(payload);
  }

  onCountdownCancel(payload: CountdownCancelPayload): Promise<void> {
    return this.countdown.onCancel(payload);
  }

  onRegionSelected(payload: RegionSelectedPayload): Promise<void> {
    return this.selection.onRegionSelected(payload);
  }

  onRegionSelectionCancelled(payload: RegionSelectionCancelledPayload): Promise<void> {
    return this.selection.onRegionSelectionCancelled(payload);
  }

  onWindowCapturedAutoCopy(payload: WindowCapturedAutoCopyPayload): Promise<void> {
    return this.screen.onWindowCapturedAutoCopy(payload);
  }

  onThumbnailAction(payload: ThumbnailActionPayload): Promise<void> {
    return this.thumbnail.onAction(payload);
  }

  onTrayUploadLast(): Promise<void> {
    return this.thumbnail.onTrayUploadLast();
  }

  /** Recognises the region's text, translates it and shows both in the translation popup. */
  translateIntoPopup(base64: string, rect: RegionRect): Promise<void> {
    return this.delivery.translateIntoPopup(base64, rect);
  }

  // ---- listeners ----
  /** Installs the event listeners once per page; the returned function removes them. */
  install(): () => void {
    if (this.removeListeners) return () => {};
    this.removeListeners = listenForCaptures(this, this.host);
    return () => this.uninstall();
  }

  private uninstall(): void {
    const remove = this.removeListeners;
    this.removeListeners = null;
    remove?.();
    this.lastCaptureImage = null;
    this.countdown.abandon();
  }
}
