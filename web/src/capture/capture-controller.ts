// The main page drives every capture: it takes a lease from the coordinator, moves it through
// its phases, opens the countdown and overlay windows, delivers the result by action and ends
// every started capture with exactly one acknowledgement or one cancellation. Tray items,
// shortcuts and PrintScreen only send events to this page.
import { emit, errorToText, listen } from '../lib/bridge';
import { findWindow, getCurrentWindow, windowHandle } from '../lib/shell-ops';
import type { UnlistenFn } from '../lib/bridge';
import {
  clearScreenshotData,
  focusMainWindow,
  captureFullscreenByMode,
  isCleanupPendingError,
  showOverlayAllMonitors,
  showThumbnailWindow,
} from '../lib/capture-service';
import {
  acknowledgeCapture,
  cancelCapture,
  startCapture,
  transitionCapture,
  type LegacyOutcome,
  type StartCaptureResult,
} from '../lib/capture-session-api';
import {
  EventTimeouts,
  NativeEvents,
  PageEvents,
  waitForEvent,
  sameContinuation,
  type CaptureAction,
  type CaptureContinuation,
  type CountdownCancelPayload,
  type CountdownCompletePayload,
  type RegionSelectedPayload,
  type RegionSelectionCancelledPayload,
  type SyncTranslationTargetLanguagePayload,
  type ThumbnailActionPayload,
  type WindowCapturedAutoCopyPayload,
} from '../lib/events';
import { traceUiEvent } from '../lib/support-trace';
import { base64ToBytes, bytesToBase64, readPngSize, sleep, uuidV4 } from '../lib/util';
import { saveImageToLocation } from '../editor/export/save';
import { useExportSettings } from '../editor/export/export-settings';
import { fileNameOfPath, stripVerbatimPrefix } from '../editor/export/filename';
import type { OcrScanResult } from '../ocr/ocr-service';
import {
  currentTargetLanguage,
  translationClient,
  writeClipboardText,
} from '../translation/translation-client';
import {
  close_countdown_window,
  hide_window,
  show_countdown_window,
  show_translation_popup,
  show_window,
} from '../lib/commands';

export const COUNTDOWN_OPEN_DELAY_MS = 200;
export const FIT_DELAY_MS = 50;
export const NOTIFY_DELAY_MS = 100;
export const SCREENSHOT_UNAVAILABLE = 'Screenshot data was unavailable for the active continuation';
const THUMBNAIL_LABEL = 'thumbnail';
const THUMBNAIL_ACTIONS = ['edit', 'copy', 'ocr', 'translate', 'upload', 'save'];

export type ToastKind = 'error' | 'success' | 'info' | 'loading';

export interface ControllerSettings {
  captureDelay: number;
  fullscreenCaptureMode: string;
  printScreenAction: string;
  autoCopyScreen: boolean;
  autoCopyRegion: boolean;
  saveLocation?: string;
  customSavePath?: string | null;
}

/** What the controller needs of the rest of the main page. */
export interface ControllerHost {
  settings(): ControllerSettings;
  /** A toast (title, message) shown on the main page. */
  toast(kind: ToastKind, title: string, message: string): void;
  /** A success or error notification; silent while notifications are off. */
  notify(kind: 'success' | 'error', title: string, message: string): void;
  /** Texts by translation key, with the English default. */
  text(key: string, fallback: string, values?: Record<string, unknown>): string;
  /** Puts an image on the editor (crop cleared). */
  showImage(bytes: Uint8Array, width: number, height: number): void;
  fitToView(): void;
  /** Crops the overlay's screenshot to the rectangle and returns PNG bytes. */
  cropToPng(
    screenshot: string,
    rect: { x: number; y: number; width: number; height: number },
  ): Promise<Uint8Array>;
  /** Copies PNG bytes (plain base64) to the clipboard. */
  copyPng(base64: string): Promise<void>;
  /** Copies the composed result; resolves false when the copy failed. */
  beautifyAndCopy?(bytes: Uint8Array, width: number, height: number): Promise<boolean>;
  /** Plain base64 PNG of the composed result at pixel ratio 1 (thumbnail, later uploads). */
  composedImage?(bytes: Uint8Array, width: number, height: number): Promise<string>;
  /** Opens the monitor picker ("ask" mode) or the window picker for this capture. */
  openMonitorPicker?(continuation: CaptureContinuation): Promise<void>;
  openWindowPicker?(continuation: CaptureContinuation): Promise<void>;
  /** The capture the open window picker holds, and closing that picker. */
  windowPickerContinuation?(): CaptureContinuation | null;
  closeWindowPicker?(): void;
  /** Reads text out of an image (data URL); absent while no OCR engine is loaded. */
  recognise?(dataUrl: string): Promise<OcrScanResult>;
  /** The upload controller: sharing switched on, and an upload of base64 image data. */
  uploadEnabled?(): boolean;
  upload?(base64?: string): Promise<void>;
  /** Upload automatically after "Capture & Beautify". */
  autoUpload?(): boolean;
  /** Starts the GIF or scroll selection of the recording flows. */
  beginRecordingSelection?(action: 'gif' | 'scroll', continuation: CaptureContinuation): void;
  resetRecording?(action: 'gif' | 'scroll'): void;
  setTargetLanguage?(code: string): void;
  openDialog?(which: 'settings' | 'about'): void;
  /** Forces an update check: whether an update was found, or why the check failed. */
  checkForUpdates?(): Promise<{ found: boolean; error: string | null }>;
  /** True while an annotation's text is being edited. */
  editingText?(): boolean;
  /** The `showNotifications` setting. */
  notificationsOn?(): boolean;
}

export const EVENT_SOURCES: readonly { event: string; action: CaptureAction | 'printscreen'; source?: string }[] = [
  ...(['screen', 'region', 'window', 'ocr', 'translate', 'quick', 'beautify', 'gif', 'scroll', 'markup'] as const).map(
    (a) => ({ event: `tray-capture-${a}`, action: a }),
  ),
  { event: NativeEvents.hotkeyCapture, action: 'screen' },
  ...(['region', 'window', 'ocr', 'translate', 'quick', 'beautify', 'gif', 'scroll'] as const).map(
    (a) => ({ event: `hotkey-capture-${a}`, action: a }),
  ),
  { event: PageEvents.hotkeyCaptureMarkup, action: 'markup' },
  { event: NativeEvents.printscreenPressed, action: 'printscreen', source: 'printscreen' },
];

export interface KeyLike {
  key: string;
  shiftKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  repeat: boolean;
  target: EventTarget | null;
}

/** Whether a key event is aimed at a text input, a text area or an editable element. */
export function typingInto(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.tagName !== 'string') return false;
  const tag = el.tagName.toLowerCase();
  return tag === 'input' || tag === 'textarea' || el.isContentEditable === true;
}

/** Shift+G on the main page starts a GIF recording, unless the user is typing. */
export function isGifShortcut(e: KeyLike, editingText = false): boolean {
  if (e.repeat || e.ctrlKey || e.metaKey || e.altKey || !e.shiftKey) return false;
  if (e.key !== 'G' && e.key !== 'g') return false;
  return !editingText && !typingInto(e.target);
}

export function printScreenToAction(value: string): CaptureAction {
  switch (value) {
    case 'captureRegion':
      return 'region';
    case 'captureWindow':
      return 'window';
    case 'captureBeautify':
      return 'beautify';
    default:
      return 'screen';
  }
}

/** "permissionDenied" when the failure speaks of a permission, else "deliveryFailed". */
export function outcomeForError(error: unknown): LegacyOutcome {
  return errorToText(error).toLowerCase().includes('permission')
    ? 'permissionDenied'
    : 'deliveryFailed';
}

function logError(context: string, error: unknown): void {
  console.error(`[${context}]`, 'An error occurred', error);
}

const SELECTION_ACTIONS: readonly CaptureAction[] = ['region', 'quick', 'ocr', 'translate', 'beautify'];

export class CaptureController {
  awaitingSelection: CaptureContinuation | null = null;
  pendingCountdown: { action: CaptureAction; continuation: CaptureContinuation } | null = null;
  selectionBusy = false;
  lastCaptureImage: string | null = null;
  /** Stops waiting for a thumbnail page that did not announce itself in time. */
  private lateThumbnail: (() => void) | null = null;
  private unlisteners: Promise<UnlistenFn | null>[] = [];
  private installed = false;

  constructor(private readonly host: ControllerHost) {}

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
      await this.startRecordingSelection(action, continuation);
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

  // ---- delay and countdown ----
  async scheduleCapture(action: CaptureAction, continuation: CaptureContinuation): Promise<void> {
    const delay = this.host.settings().captureDelay;
    if (!delay) {
      await this.runCapture(action, continuation);
      return;
    }
    const pending = { action, continuation };
    this.pendingCountdown = pending;
    try {
      await hide_window();
      await sleep(COUNTDOWN_OPEN_DELAY_MS);
      if (this.pendingCountdown !== pending) return;
      await show_countdown_window({ seconds: delay, continuation });
    } catch (error) {
      if (this.pendingCountdown === pending) this.pendingCountdown = null;
      await close_countdown_window({ continuation }).catch(() => {});
      await focusMainWindow();
      if (action === 'markup') await cancelCapture(continuation.requestId).catch(() => {});
      else await this.acknowledge(continuation, 'startupFailed');
      throw error;
    }
  }

  onCountdownComplete(payload: CountdownCompletePayload): void {
    const pending = this.pendingCountdown;
    if (!pending || !sameContinuation(payload?.continuation, pending.continuation)) return;
    this.pendingCountdown = null;
    this.runCapture(pending.action, pending.continuation).catch((e) =>
      console.error('[countdown]', e),
    );
  }

  async onCountdownCancel(payload: CountdownCancelPayload): Promise<void> {
    const pending = this.pendingCountdown;
    if (!pending || !sameContinuation(payload?.continuation, pending.continuation)) return;
    this.pendingCountdown = null;
    await cancelCapture(pending.continuation.requestId).catch((e) =>
      console.error('[countdown:cancel]', e),
    );
    await focusMainWindow();
  }

  // ---- running a capture ----
  async runCapture(action: CaptureAction, continuation: CaptureContinuation): Promise<void> {
    try {
      await transitionCapture(continuation.requestId, 'capturing');
    } catch (error) {
      if (action === 'markup') await cancelCapture(continuation.requestId).catch(() => {});
      else await this.acknowledge(continuation, 'startupFailed');
      throw error;
    }
    switch (action) {
      case 'markup':
        return this.runMarkup(continuation);
      case 'screen':
        return this.runScreen(continuation);
      case 'window':
        return this.runWindow(continuation);
      case 'region':
      case 'beautify':
      case 'ocr':
      case 'translate':
      case 'quick':
        return this.runSelection(action, continuation);
      default:
        return;
    }
  }

  private async runMarkup(continuation: CaptureContinuation): Promise<void> {
    try {
      await transitionCapture(continuation.requestId, 'selecting');
      this.awaitingSelection = continuation;
      await showOverlayAllMonitors(continuation);
    } catch (error) {
      this.forgetSelection(continuation);
      await focusMainWindow();
      if (!isCleanupPendingError(error)) {
        await cancelCapture(continuation.requestId).catch(() => {});
      }
      throw error;
    }
  }

  private async runScreen(continuation: CaptureContinuation): Promise<void> {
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
      await this.deliverFullscreen(bytes, continuation);
    } catch (error) {
      logError('useHotkeys:capture', error);
      await focusMainWindow();
      await this.sendPermissionDenied(error);
      if (!isCleanupPendingError(error)) {
        await this.acknowledge(continuation, openingPicker ? 'startupFailed' : outcomeForError(error));
      }
      throw error;
    }
  }

  private async deliverFullscreen(bytes: Uint8Array, continuation: CaptureContinuation) {
    const { width, height } = await readPngSize(bytes);
    if (this.host.settings().autoCopyScreen) {
      await this.beautifyAndCopy(bytes, width, height);
    } else {
      this.showInEditor(bytes, width, height);
      setTimeout(() => {
        this.host.notify(
          'success',
          this.host.text('messages:screenshotCaptured', 'Screenshot Captured'),
          this.host.text('messages:readyToEdit', 'Ready to edit'),
        );
      }, NOTIFY_DELAY_MS);
    }
    await this.acknowledge(continuation, 'delivered');
  }

  private async runWindow(continuation: CaptureContinuation): Promise<void> {
    try {
      await transitionCapture(continuation.requestId, 'selecting');
      await focusMainWindow();
      if (!this.host.openWindowPicker) throw new Error('Window picker is not available');
      await this.host.openWindowPicker(continuation);
    } catch (error) {
      logError('useHotkeys:captureWindow', error);
      if (!isCleanupPendingError(error)) await this.acknowledge(continuation, 'startupFailed');
      throw error;
    }
  }

  private async runSelection(action: CaptureAction, continuation: CaptureContinuation) {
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
      this.forgetSelection(continuation);
      await this.reportStartFailure(action, error);
      if (!isCleanupPendingError(error)) {
        const outcome =
          transitioned && outcomeForError(error) === 'permissionDenied'
            ? 'permissionDenied'
            : 'startupFailed';
        await this.acknowledge(continuation, outcome);
      }
      throw error;
    }
  }

  private async reportStartFailure(action: CaptureAction, error: unknown): Promise<void> {
    const t = this.host.text.bind(this.host);
    switch (action) {
      case 'region':
        logError('useHotkeys:captureRegion', error);
        await focusMainWindow();
        await this.sendPermissionDenied(error);
        break;
      case 'ocr':
        logError('useHotkeys:captureOcr', error);
        await focusMainWindow();
        this.host.notify('error', t('messages:ocrFailed', 'OCR Failed'), t('messages:couldNotExtractText', 'Could not extract text from image'));
        break;
      case 'translate':
        logError('useHotkeys:captureTranslate', error);
        await focusMainWindow();
        this.host.notify('error', t('messages:translate.failed', 'Translation Failed'), t('messages:translate.failedDesc', 'Could not translate the captured text'));
        break;
      case 'quick':
        logError('useHotkeys:captureQuick', error);
        this.host.notify('error', t('messages:captureFailed', 'Capture failed'), t('messages:couldNotCaptureScreenshot', 'Could not capture screenshot'));
        break;
      case 'beautify':
        logError('useHotkeys:captureBeautify', error);
        await focusMainWindow();
        this.host.toast('error', t('messages:captureBeautifyFailed', 'Capture & Beautify Failed'), t('messages:couldNotCompleteCapture', 'Could not complete capture'));
        break;
    }
  }

  private async sendPermissionDenied(error: unknown): Promise<void> {
    if (!errorToText(error).toLowerCase().includes('permission')) return;
    await getCurrentWindow()
      .emit(PageEvents.permissionDenied, {})
      .catch(() => {});
  }

  // ---- the overlay's answer ----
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
        await this.deliverSelection(action, bytes, rect);
        // The region is in the editor: the window comes back while its image loads (it is
        // shown and focused again once the capture is acknowledged).
        if (action === 'region' && !this.host.settings().autoCopyRegion) {
          void show_window().catch(() => {});
        }
        await clearScreenshotData(payload.windowLabel, payload.continuation);
      } catch (error) {
        outcome = 'deliveryFailed';
        logError('useHotkeys:regionSelected', error);
        await this.reportDeliveryFailure(action);
      }
      await this.acknowledge(awaiting, outcome);
      this.forgetSelection(awaiting);
      if (action === 'region') await focusMainWindow();
    } finally {
      this.selectionBusy = false;
    }
  }

  private async deliverSelection(
    action: CaptureAction,
    bytes: Uint8Array,
    rect: { x: number; y: number; width: number; height: number },
  ): Promise<void> {
    const t = this.host.text.bind(this.host);
    switch (action) {
      case 'beautify':
        await this.beautifyAndCopy(bytes, rect.width, rect.height);
        return;
      case 'region':
        if (this.host.settings().autoCopyRegion) await this.beautifyAndCopy(bytes, rect.width, rect.height);
        else this.showInEditor(bytes, rect.width, rect.height);
        return;
      case 'quick':
        await this.host.copyPng(bytesToBase64(bytes));
        this.host.notify('success', t('messages:screenshotCopied', 'Screenshot Copied'), t('messages:readyToPaste', 'Ready to paste'));
        return;
      case 'ocr': {
        const result = await this.scan('data:image/png;base64,' + bytesToBase64(bytes));
        if (result.error) {
          this.host.notify('error', t('messages:ocrError', 'OCR Error'), t('messages:ocrErrorDetail', `OCR Error: ${result.error}`, { error: result.error }));
        } else if (result.success && result.text.trim()) {
          await writeClipboardText(result.text);
          this.host.notify('success', t('messages:textCopied', 'Text Copied'), t('messages:ocrResultCopied', 'OCR result copied to clipboard'));
        } else if (result.success) {
          this.host.notify('error', t('messages:noTextDetected', 'No Text Detected'), t('messages:ocrDidNotFindText', 'OCR did not find any text'));
        } else {
          this.host.notify('error', t('messages:ocrFailed', 'OCR Failed'), t('messages:couldNotExtractText', 'Could not extract text from image'));
        }
        return;
      }
      case 'translate':
        await this.translateIntoPopup(bytesToBase64(bytes), rect);
        return;
    }
  }

  private scan(dataUrl: string): Promise<OcrScanResult> {
    if (!this.host.recognise) throw new Error('Text recognition is not available');
    return this.host.recognise(dataUrl);
  }

  /** Recognises the region's text, translates it and shows both in the translation popup. */
  async translateIntoPopup(
    base64: string,
    rect: { x: number; y: number; width: number; height: number },
  ): Promise<void> {
    const t = this.host.text.bind(this.host);
    const ready = waitForEvent(PageEvents.translationPopupReady, {
      timeoutMs: EventTimeouts.translationPopupReadyMs,
      timeoutMessage: 'Popup init timeout',
    });
    ready.promise.catch(() => {});
    await ready.registered;
    await show_translation_popup({
      regionX: rect.x,
      regionY: rect.y,
      regionWidth: rect.width,
      regionHeight: rect.height,
      loading: true,
    });
    try {
      await ready.promise;
    } catch (e) {
      logError('useHotkeys:translationPopupReadyTimeout', e);
    } finally {
      ready.cancel();
    }
    let payload: Record<string, unknown>;
    try {
      const scanned = await this.scan('data:image/png;base64,' + base64);
      const text = scanned.success ? scanned.text.trim() : '';
      if (!text) {
        payload = { error: t('messages:translate.noTextDesc', 'Could not extract text from the selected region') };
      } else {
        const targetLang = currentTargetLanguage();
        const result = await translationClient.translate(text, targetLang);
        const detectedLang = result.sourceLang || 'auto';
        const provider = result.provider || 'unknown';
        payload =
          result.success && result.translatedText
            ? { sourceText: text, translatedText: result.translatedText, targetLang, detectedLang, provider }
            : { sourceText: text, targetLang, detectedLang, provider, error: translationClient.classifyError(result) };
      }
    } catch (e) {
      logError('useHotkeys:translateFlow', e);
      payload = { error: t('messages:translate.failedDesc', 'Could not translate the captured text') };
    }
    await emit(PageEvents.translationResult, payload);
  }

  private async reportDeliveryFailure(action: CaptureAction): Promise<void> {
    const t = this.host.text.bind(this.host);
    switch (action) {
      case 'beautify':
        await focusMainWindow();
        this.host.toast('error', t('messages:captureBeautifyFailed', 'Capture & Beautify Failed'), t('messages:couldNotCompleteCapture', 'Could not complete capture'));
        break;
      case 'ocr':
        this.host.notify('error', t('messages:ocrFailed', 'OCR Failed'), t('messages:couldNotExtractText', 'Could not extract text from image'));
        await focusMainWindow();
        break;
      case 'translate':
        await focusMainWindow();
        this.host.notify('error', t('messages:translate.failed', 'Translation Failed'), t('messages:translate.failedDesc', 'Could not translate the captured text'));
        break;
      case 'quick':
        this.host.notify('error', t('messages:captureFailed', 'Capture failed'), t('messages:couldNotProcessScreenshot', 'Could not process screenshot'));
        break;
      case 'region':
        this.host.toast('error', t('messages:captureFailed', 'Capture failed'), t('messages:couldNotProcessScreenshot', 'Could not process screenshot'));
        break;
    }
  }

  async onRegionSelectionCancelled(payload: RegionSelectionCancelledPayload): Promise<void> {
    const awaiting = this.awaitingSelection;
    if (!awaiting || !sameContinuation(payload?.continuation, awaiting)) return;
    const answer = await cancelCapture(awaiting.requestId);
    if (answer?.status !== 'released') return;
    this.forgetSelection(awaiting);
    await focusMainWindow();
  }

  // ---- recording ----
  private async startRecordingSelection(
    action: 'gif' | 'scroll',
    continuation: CaptureContinuation,
  ): Promise<void> {
    try {
      await transitionCapture(continuation.requestId, 'capturing');
      await transitionCapture(continuation.requestId, 'selecting');
      if (!this.host.beginRecordingSelection) throw new Error('Recording is not available');
      this.host.beginRecordingSelection(action, continuation);
      await showOverlayAllMonitors(continuation);
    } catch (error) {
      await focusMainWindow();
      if (!isCleanupPendingError(error)) {
        await this.acknowledge(continuation, 'startupFailed');
        this.host.resetRecording?.(action);
      }
      throw error;
    }
  }

  // ---- delivery helpers ----
  private showInEditor(bytes: Uint8Array, width: number, height: number): void {
    this.host.showImage(bytes, width, height);
    setTimeout(() => this.host.fitToView(), FIT_DELAY_MS);
  }

  /**
   * Shows the image and copies it composed on its background; without a composer on the page
   * the captured PNG itself is copied.
   */
  private async beautifyAndCopy(
    bytes: Uint8Array,
    width: number,
    height: number,
    onCopied?: () => void,
  ): Promise<void> {
    await focusMainWindow();
    this.showInEditor(bytes, width, height);
    let copied: boolean;
    if (this.host.beautifyAndCopy) {
      copied = await this.host.beautifyAndCopy(bytes, width, height);
    } else {
      await this.host.copyPng(bytesToBase64(bytes));
      copied = true;
    }
    if (!copied) throw new Error('Clipboard copy failed');
    onCopied?.();
    if (this.host.uploadEnabled?.() && this.host.autoUpload?.()) {
      this.host.upload?.().catch((e) => console.error('[beautify-auto-upload]', e));
    }
    this.host.notify(
      'success',
      this.host.text('messages:captureBeautifySuccessTitle', 'Capture & Beautify'),
      this.host.text('messages:captureBeautifySuccessBody', 'Screenshot beautified and copied to clipboard!'),
    );
    try {
      this.lastCaptureImage = this.host.composedImage
        ? await this.host.composedImage(bytes, width, height)
        : bytesToBase64(bytes);
      if (this.host.notificationsOn?.()) await this.showThumbnail(this.lastCaptureImage);
    } catch (e) {
      console.error('Failed to show thumbnail:', e);
    }
    await hide_window().catch(() => {});
  }

  /**
   * Opens the thumbnail window and hands it the image once its page is ready. A page that did not
   * announce itself in time is sent the image anyway, and its window is hidden, so that a page
   * that failed to load never leaves an empty always-on-top box on the screen. A page that was
   * only slow (it loads in the web process that the main page shares, still busy with the capture
   * just composed, on a loaded machine) is sent the image again when it announces itself, and
   * shows its window again with the card: the card is not lost.
   */
  private async showThumbnail(imageBase64: string): Promise<void> {
    this.lateThumbnail?.();
    this.lateThumbnail = null;
    const card = { imageBase64, width: 80, height: 56 };
    const ready = waitForEvent(PageEvents.thumbnailReady, {
      timeoutMs: EventTimeouts.thumbnailLateReadyMs,
    });
    ready.promise.catch(() => {});
    let inTime: ReturnType<typeof setTimeout> | null = null;
    const late = new Promise<boolean>((resolve) => {
      inTime = setTimeout(() => resolve(false), EventTimeouts.thumbnailReadyMs);
    });
    await ready.registered;
    let announced = false;
    try {
      await showThumbnailWindow();
      announced = await Promise.race([ready.promise.then(() => true, () => false), late]);
    } catch (e) {
      ready.cancel();
      throw e;
    } finally {
      if (inTime !== null) clearTimeout(inTime);
    }
    if (announced) {
      await emit(PageEvents.showThumbnail, card);
      return;
    }
    console.warn('[useHotkeys:thumbnail] the thumbnail page did not report ready; hiding its window');
    await windowHandle(THUMBNAIL_LABEL).hide().catch(() => {});
    let cancelled = false;
    this.lateThumbnail = () => {
      cancelled = true;
      ready.cancel();
    };
    ready.promise.then(
      () => {
        if (cancelled) return;
        this.lateThumbnail = null;
        return emit(PageEvents.showThumbnail, card);
      },
      () => {},
    ).catch(() => {});
    await emit(PageEvents.showThumbnail, card);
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
      await this.beautifyAndCopy(bytes, payload.width, payload.height, () => {
        copied = true;
      });
      await this.acknowledge(continuation, 'delivered');
      acknowledged = true;
    } catch (error) {
      if (copied && !acknowledged) {
        await this.acknowledge(continuation, 'delivered');
      } else if (!acknowledged && !isCleanupPendingError(error)) {
        await this.acknowledge(continuation, 'deliveryFailed');
      }
      throw error;
    } finally {
      if (sameContinuation(this.host.windowPickerContinuation?.() ?? null, continuation)) {
        this.host.closeWindowPicker?.();
      }
    }
  }

  async onThumbnailAction(payload: ThumbnailActionPayload): Promise<void> {
    switch (payload?.action) {
      case 'edit':
        await focusMainWindow();
        return;
      case 'copy': {
        const title = 'Copy Failed';
        if (!this.lastCaptureImage) {
          const msg = 'No image available to copy';
          this.host.toast('error', title, msg);
          this.host.notify('error', title, msg);
          return;
        }
        try {
          await this.host.copyPng(this.lastCaptureImage);
          const ok = 'Copied';
          const msg = 'Copied to clipboard';
          this.host.toast('success', ok, msg);
          this.host.notify('success', ok, msg);
        } catch (e) {
          logError('useHotkeys:thumbnailAction:copy', e);
          const msg = 'Could not copy to clipboard';
          this.host.toast('error', title, msg);
          this.host.notify('error', title, msg);
        }
        return;
      }
      case 'save': {
        const title = 'Failed to save file';
        if (!this.lastCaptureImage) {
          const msg = 'No image available to save';
          this.host.toast('error', title, msg);
          this.host.notify('error', title, msg);
          return;
        }
        try {
          const bytes = base64ToBytes(this.lastCaptureImage);
          const { width, height } = await readPngSize(bytes);
          const s = this.host.settings();
          const ex = useExportSettings.getState();
          const saved = await saveImageToLocation({
            format: 'png',
            saveLocation: s.saveLocation ?? 'pictures',
            customSavePath: s.customSavePath ?? null,
            filenameTemplate: ex.filenameTemplate,
            counter: ex.exportCounter,
            width,
            height,
            bytes,
            onSuccess: () => useExportSettings.getState().incrementCounter(),
          });
          const path = stripVerbatimPrefix(saved.savedPath);
          this.host.toast('success', 'Saved', `Saved to ${fileNameOfPath(path)}`);
          this.host.notify('success', 'Saved', `Saved to ${path}`);
        } catch (e) {
          logError('useHotkeys:thumbnailAction:save', e);
          const msg = 'Could not save image';
          this.host.toast('error', title, msg);
          this.host.notify('error', title, msg);
        }
        return;
      }
      case 'upload':
        await focusMainWindow();
        if (!this.sharingOn()) return;
        await this.host.upload?.();
        return;
      case 'ocr':
        return this.thumbnailOcr();
      case 'translate':
        return this.thumbnailTranslate();
      default: {
        // Actions whose services this page does not have yet still answer the click visibly.
        const action = String(payload?.action);
        console.warn(`[useHotkeys:thumbnailAction] ${action} is not available here`);
        if (THUMBNAIL_ACTIONS.includes(action)) {
          await focusMainWindow();
          this.host.toast('info', this.host.text('messages:error', 'Error'), `"${action}" is not available yet`);
        }
      }
    }
  }

  /** False (after the information toast) while sharing is switched off. */
  private sharingOn(): boolean {
    if (this.host.uploadEnabled?.()) return true;
    this.host.toast(
      'info',
      this.host.text('modals:settings.sharing.title', 'Sharing'),
      this.host.text('modals:settings.sharing.enableDescription', 'Upload screenshots to the cloud and get a shareable link'),
    );
    return false;
  }

  async onTrayUploadLast(): Promise<void> {
    if (!this.lastCaptureImage) {
      this.host.toast(
        'info',
        this.host.text('messages:shareLink', 'Share link'),
        this.host.text('messages:noScreenshotToUpload', 'No screenshot to upload. Take a screenshot first.'),
      );
      return;
    }
    if (!this.sharingOn()) return;
    await this.host.upload?.(this.lastCaptureImage).catch((e) => console.error('[tray-upload-last]', e));
  }

  private both(kind: 'success' | 'error' | 'info', title: string, message: string): void {
    this.host.toast(kind, title, message);
    this.host.notify(kind === 'error' ? 'error' : 'success', title, message);
  }

  private async thumbnailOcr(): Promise<void> {
    const title = 'OCR Failed';
    if (!this.lastCaptureImage) return this.both('error', title, 'No image available for OCR');
    try {
      const result = await this.scan('data:image/png;base64,' + this.lastCaptureImage);
      if (result.success && result.text.trim()) {
        await writeClipboardText(result.text);
        this.both('success', 'OCR', 'Text copied to clipboard');
      } else if (result.success) {
        this.both('info', 'OCR', 'No text found');
      } else {
        this.both('error', title, result.error || 'Failed to scan text');
      }
    } catch (e) {
      logError('useHotkeys:thumbnailAction:ocr', e);
      this.both('error', title, 'Failed to scan text');
    }
  }

  private async thumbnailTranslate(): Promise<void> {
    const t = this.host.text.bind(this.host);
    const failed = t('messages:translate.failed', 'Translation Failed');
    if (!this.lastCaptureImage) {
      this.host.toast('error', failed, t('messages:translate.noScreenshot', 'No screenshot to translate'));
      return;
    }
    try {
      const scanned = await this.scan('data:image/png;base64,' + this.lastCaptureImage);
      const text = scanned.success ? scanned.text.trim() : '';
      if (!text) {
        this.host.notify('error', t('messages:translate.noText', 'No Text Found'), t('messages:translate.noTextDesc', 'Could not extract text from the selected region'));
        return;
      }
      const result = await translationClient.translate(text, currentTargetLanguage());
      if (result.success && result.translatedText) {
        await writeClipboardText(result.translatedText);
        this.host.notify('success', t('messages:translate.copied', 'Translation Copied'), result.translatedText.slice(0, 60));
      } else {
        this.host.notify('error', failed, translationClient.classifyError(result));
      }
    } catch (e) {
      logError('useHotkeys:thumbnailAction:translate', e);
      this.host.toast('error', failed, t('messages:translate.failedDesc', 'Could not translate the captured text'));
    }
  }

  private async acknowledge(continuation: CaptureContinuation, outcome: LegacyOutcome) {
    try {
      await acknowledgeCapture(continuation, outcome);
    } catch (e) {
      console.error('[useHotkeys:acknowledge]', e);
    }
  }

  private forgetSelection(continuation: CaptureContinuation): void {
    if (sameContinuation(this.awaitingSelection, continuation)) this.awaitingSelection = null;
  }

  // ---- listeners ----
  /** Installs the event listeners once per page; the returned function removes them. */
  install(): () => void {
    if (this.installed) return () => {};
    this.installed = true;
    const add = <T>(context: string, event: string, fn: (payload: T) => unknown) => {
      this.unlisteners.push(
        listen<T>(event, (d) => {
          Promise.resolve()
            .then(() => fn(d.payload))
            .catch((e) => logError(`useHotkeys:${context}`, e));
        }).catch((e) => {
          console.error(`[useHotkeys:listen] ${event}`, e);
          return null;
        }),
      );
    };
    for (const source of EVENT_SOURCES) {
      add(source.source ?? source.event, source.event, () => {
        const action =
          source.action === 'printscreen'
            ? printScreenToAction(this.host.settings().printScreenAction)
            : source.action;
        return this.requestCapture(action);
      });
    }
    const on = <T>(event: string, fn: (payload: T) => unknown) => add<T>(event, event, fn);
    on<CountdownCompletePayload>(PageEvents.countdownComplete, (p) => this.onCountdownComplete(p));
    on<CountdownCancelPayload>(PageEvents.countdownCancel, (p) => this.onCountdownCancel(p));
    on<RegionSelectedPayload>(PageEvents.regionSelected, (p) => this.onRegionSelected(p));
    on<RegionSelectionCancelledPayload>(PageEvents.regionSelectionCancelled, (p) =>
      this.onRegionSelectionCancelled(p),
    );
    on<SyncTranslationTargetLanguagePayload>(PageEvents.syncTranslationTargetLanguage, (p) => {
      if (typeof p?.targetLang === 'string' && p.targetLang) this.host.setTargetLanguage?.(p.targetLang);
    });
    on<ThumbnailActionPayload>(PageEvents.thumbnailAction, (p) => this.onThumbnailAction(p));
    on<WindowCapturedAutoCopyPayload>(PageEvents.windowCapturedAutoCopy, (p) =>
      this.onWindowCapturedAutoCopy(p),
    );
    on(NativeEvents.trayUploadLast, () => this.onTrayUploadLast());
    on(NativeEvents.trayPreferences, async () => {
      await focusMainWindow();
      this.host.openDialog?.('settings');
    });
    on(NativeEvents.trayAbout, async () => {
      await focusMainWindow();
      this.host.openDialog?.('about');
    });
    on(NativeEvents.trayCheckUpdates, async () => {
      await focusMainWindow();
      const answer = await this.host.checkForUpdates?.();
      if (!answer || answer.found) return;
      if (answer.error) {
        this.host.toast('error', this.host.text('messages:updateCheckFailed', 'Update check failed'), answer.error);
      } else {
        this.host.toast(
          'info',
          this.host.text('messages:noUpdates', 'No Updates'),
          this.host.text('messages:latestVersionRunning', 'You are running the latest version'),
        );
      }
    });
    const onKey = (e: KeyboardEvent) => {
      if (!isGifShortcut(e, this.host.editingText?.() ?? false)) return;
      this.requestCapture('gif').catch((err) => logError('useHotkeys:keyboard-capture-gif', err));
    };
    if (typeof window !== 'undefined') window.addEventListener('keydown', onKey);
    this.removeKeys = () => {
      if (typeof window !== 'undefined') window.removeEventListener('keydown', onKey);
    };
    return () => this.uninstall();
  }

  private removeKeys: () => void = () => {};

  private uninstall(): void {
    this.installed = false;
    this.removeKeys();
    this.lastCaptureImage = null;
    const pending = this.unlisteners;
    this.unlisteners = [];
    for (const p of pending) void p.then((fn) => fn?.());
    const countdown = this.pendingCountdown;
    this.pendingCountdown = null;
    if (countdown) void cancelCapture(countdown.continuation.requestId).catch(() => {});
  }
}
