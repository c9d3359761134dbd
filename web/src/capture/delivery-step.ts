// Delivering a captured image by its action: to the editor, composed and copied to the clipboard
// (then the thumbnail card), its text recognised and copied, or translated into the popup; and
// what the user is told when a capture could not start or its image could not be delivered.
import { emit, errorToText } from '../lib/bridge';
import { getCurrentWindow } from '../lib/shell-ops';
import { focusMainWindow } from '../lib/capture-service';
import { EventTimeouts, PageEvents, waitForEvent, type CaptureAction } from '../lib/events';
import { bytesToBase64, readPngSize } from '../lib/util';
import { currentTargetLanguage, translationClient, writeClipboardText } from '../translation/translation-client';
import { hide_window, show_translation_popup } from '../lib/commands';
import { logError, scanImage, type ControllerHost, type RegionRect } from './controller-host';
import type { ThumbnailStep } from './thumbnail-step';

export const FIT_DELAY_MS = 50;
export const NOTIFY_DELAY_MS = 100;

export class DeliveryStep {
  constructor(
    private readonly host: ControllerHost,
    private readonly thumbnail: ThumbnailStep,
  ) {}

  /** A full-screen capture: copied composed (automatic copy on) or shown in the editor. */
  async deliverFullscreen(bytes: Uint8Array): Promise<void> {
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
  }

  /** A region the overlay handed over, delivered by the capture's action. */
  async deliverSelection(action: CaptureAction, bytes: Uint8Array, rect: RegionRect): Promise<void> {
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
        const result = await scanImage(this.host, 'data:image/png;base64,' + bytesToBase64(bytes));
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

  /** Recognises the region's text, translates it and shows both in the translation popup. */
  async translateIntoPopup(base64: string, rect: RegionRect): Promise<void> {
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
      const scanned = await scanImage(this.host, 'data:image/png;base64,' + base64);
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

  showInEditor(bytes: Uint8Array, width: number, height: number): void {
    this.host.showImage(bytes, width, height);
    setTimeout(() => this.host.fitToView(), FIT_DELAY_MS);
  }

  /**
   * Shows the image and copies it composed on its background; without a composer on the page
   * the captured PNG itself is copied.
   */
  async beautifyAndCopy(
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
      this.thumbnail.lastCaptureImage = this.host.composedImage
        ? await this.host.composedImage(bytes, width, height)
        : bytesToBase64(bytes);
      if (this.host.notificationsOn?.()) await this.thumbnail.show(this.thumbnail.lastCaptureImage);
    } catch (e) {
      console.error('Failed to show thumbnail:', e);
    }
    await hide_window().catch(() => {});
  }

  /** What the user is told when a selection capture could not start. */
  async reportStartFailure(action: CaptureAction, error: unknown): Promise<void> {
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

  /** What the user is told when a selected region could not be delivered. */
  async reportDeliveryFailure(action: CaptureAction): Promise<void> {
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

  /** Tells the pages that the capture failed for want of a permission. */
  async sendPermissionDenied(error: unknown): Promise<void> {
    if (!errorToText(error).toLowerCase().includes('permission')) return;
    await getCurrentWindow()
      .emit(PageEvents.permissionDenied, {})
      .catch(() => {});
  }
}
