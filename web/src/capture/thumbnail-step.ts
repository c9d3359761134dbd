// The thumbnail card after a "Capture & Beautify": opening its window with the last image, and
// what its buttons (and the tray's "upload last") do with that image.
import { emit } from '../lib/bridge';
import { windowHandle } from '../lib/shell-ops';
import { focusMainWindow, showThumbnailWindow } from '../lib/capture-service';
import { EventTimeouts, PageEvents, waitForEvent, type ThumbnailActionPayload } from '../lib/events';
import { base64ToBytes, readPngSize } from '../lib/util';
import { saveImageToLocation } from '../editor/export/save';
import { useExportSettings } from '../editor/export/export-settings';
import { fileNameOfPath, stripVerbatimPrefix } from '../editor/export/filename';
import { currentTargetLanguage, translationClient, writeClipboardText } from '../translation/translation-client';
import { logError, scanImage, type ControllerHost } from './controller-host';

const THUMBNAIL_LABEL = 'thumbnail';
const THUMBNAIL_ACTIONS = ['edit', 'copy', 'ocr', 'translate', 'upload', 'save'];

export class ThumbnailStep {
  /** The last composed capture (plain base64 PNG): what the card's buttons act on. */
  lastCaptureImage: string | null = null;
  /** Stops waiting for a thumbnail page that did not announce itself in time. */
  private lateThumbnail: (() => void) | null = null;

  constructor(private readonly host: ControllerHost) {}

  /**
   * Opens the thumbnail window and hands it the image once its page is ready. A page that did not
   * announce itself in time is sent the image anyway, and its window is hidden, so that a page
   * that failed to load never leaves an empty always-on-top box on the screen. A page that was
   * only slow (it loads in the web process that the main page shares, still busy with the capture
   * just composed, on a loaded machine) is sent the image again when it announces itself, and
   * shows its window again with the card: the card is not lost.
   */
  async show(imageBase64: string): Promise<void> {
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

  async onAction(payload: ThumbnailActionPayload): Promise<void> {
    switch (payload?.action) {
      case 'edit':
        await focusMainWindow();
        return;
      case 'copy':
        return this.copy();
      case 'save':
        return this.save();
      case 'upload':
        await focusMainWindow();
        if (!this.sharingOn()) return;
        await this.host.upload?.();
        return;
      case 'ocr':
        return this.ocr();
      case 'translate':
        return this.translate();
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

  private async copy(): Promise<void> {
    const title = 'Copy Failed';
    if (!this.lastCaptureImage) return this.both('error', title, 'No image available to copy');
    try {
      await this.host.copyPng(this.lastCaptureImage);
      this.both('success', 'Copied', 'Copied to clipboard');
    } catch (e) {
      logError('useHotkeys:thumbnailAction:copy', e);
      this.both('error', title, 'Could not copy to clipboard');
    }
  }

  private async save(): Promise<void> {
    const title = 'Failed to save file';
    if (!this.lastCaptureImage) return this.both('error', title, 'No image available to save');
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
      this.both('error', title, 'Could not save image');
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

  private both(kind: 'success' | 'error' | 'info', title: string, message: string): void {
    this.host.toast(kind, title, message);
    this.host.notify(kind === 'error' ? 'error' : 'success', title, message);
  }

  private async ocr(): Promise<void> {
    const title = 'OCR Failed';
    if (!this.lastCaptureImage) return this.both('error', title, 'No image available for OCR');
    try {
      const result = await scanImage(this.host, 'data:image/png;base64,' + this.lastCaptureImage);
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

  private async translate(): Promise<void> {
    const t = this.host.text.bind(this.host);
    const failed = t('messages:translate.failed', 'Translation Failed');
    if (!this.lastCaptureImage) {
      this.host.toast('error', failed, t('messages:translate.noScreenshot', 'No screenshot to translate'));
      return;
    }
    try {
      const scanned = await scanImage(this.host, 'data:image/png;base64,' + this.lastCaptureImage);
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
}
