// Copy, quick save and save as of the composed image, one at a time. The composed image is the
// editor's stage when it has one, else the off-screen composition of the editor's image with the
// current beautify settings.
import type Konva from 'konva';
import { getCurrentWindow, isNotificationPermissionGranted, notify, requestNotificationPermission } from '../../lib/shell-ops';
import { traceUiEvent } from '../../lib/support-trace';
import { bytesToBase64, nextFrame } from '../../lib/util';
import { expandToOutputAspect } from '../model/presets';
import { computeCanvasLayout, contentSize, type LayoutSettings } from '../beautify/layout';
import { ClipboardCopyError, copyPixelsToClipboard, copyPngToClipboard, toClipboardCopyError } from './clipboard';
import { ExportError, isRawPixels, type RawPixels } from './encode';
import { useExportSettings, type ExportFormat } from './export-settings';
import { buildExportFilename, fileNameOfPath, stripVerbatimPrefix } from './filename';
import { resolveSaveDirectory, saveImageToLocation, showSaveImageDialog, writeImage, type ExportImage } from './save';
import { renderStageExport, type ExportDocument } from './stage-export';
import { ExportPreparation, PreparedImageGone, copyPrepared, type PreparedKey } from './prepared';
import { hide_to_tray, show_pin_window } from '../../lib/commands';

export const CLOSE_AFTER_COPY_MS = 1_200;

export interface EditorImageInfo {
  bytes: Uint8Array;
  width: number;
  height: number;
}

export interface ExportHost {
  stage(): Konva.Stage | null;
  /**
   * Whether the stage is dormant (its window hidden, its picture not decoded): nothing is
   * prepared from it meanwhile.
   */
  dormant?(): boolean;
  /** Wakes a dormant stage; settles once it can be rendered from again. */
  awake?(): Promise<void>;
  image(): EditorImageInfo | null;
  document(): ExportDocument | null;
  backgroundType(): string;
  layoutSettings(): LayoutSettings;
  /** Visible annotations decide whether a GIF export keeps the recording. */
  hasVisibleAnnotations(): boolean;
  /** The recorded GIF's file, or null. */
  gifBytes(): Uint8Array | null;
  /** Applies the draft of a text being edited; true when something was applied. */
  commitEditingText(): boolean;
  /** Off-screen composition of the image in this format when there is no stage. */
  composeWithoutStage(image: EditorImageInfo, format: ExportFormat, quality: number, pixelRatio: number): Promise<Uint8Array>;
  /** The same composition as raw pixels, which native code encodes; without it the bytes above are used. */
  composePixels?(image: EditorImageInfo, pixelRatio: number): Promise<RawPixels>;
  settings(): { saveLocation: string; customSavePath: string | null; showNotifications: boolean };
  text(key: string, fallback: string, values?: Record<string, unknown>): string;
  /**
   * A toast; success toasts are dropped while notifications are off, errors and information are
   * always shown. On this desktop a notification of the capture flows is such a toast too.
   */
  toast(kind: 'success' | 'error' | 'info', title: string, message: string, filePath?: string): void;
}

export type { ExportImage };

/** "jpeg"/"webp" on a transparent background become "png"; "gif" stays only without annotations. */
export function effectiveFormat(format: ExportFormat, backgroundType: string, hasVisibleAnnotations: boolean): ExportFormat {
  if ((format === 'jpeg' || format === 'webp') && backgroundType === 'transparent') return 'png';
  if (format !== 'gif') return format;
  return hasVisibleAnnotations ? 'png' : 'gif';
}

/** The composed canvas size for an image, or undefined without one. */
export function composedCanvasSize(
  width: number,
  height: number,
  layout: LayoutSettings,
  outputAspectRatio: string,
): { width: number; height: number } | undefined {
  if (!(width > 0 && height > 0)) return undefined;
  const c = contentSize(width, height, computeCanvasLayout(width, height, layout));
  const grown = expandToOutputAspect(c.width, c.height, outputAspectRatio);
  return grown ? { width: grown.width, height: grown.height } : c;
}

/** The logical screen size in a GIF's header (0 × 0 when the bytes are too short to hold one). */
export function gifScreenSize(bytes: Uint8Array): { width: number; height: number } {
  if (bytes.length < 10) return { width: 0, height: 0 };
  return { width: bytes[6]! | (bytes[7]! << 8), height: bytes[8]! | (bytes[9]! << 8) };
}

/** The message a user sees for a failed save. */
export function saveErrorMessage(e: unknown, text: ExportHost['text']): string {
  if (e instanceof ExportError) {
    if (e.code === 'INVALID_INPUT') return text('messages:noImageToExport', 'No image to export');
    if (e.code === 'DECODE_ERROR') return text('messages:failedToProcessImageData', 'Failed to process image data');
    return e.message;
  }
  // The native side rejects with its text itself, not with an Error around it.
  const message = e instanceof Error ? e.message : typeof e === 'string' ? e : null;
  if (message !== null && message.includes('exceeds maximum')) {
    return text('messages:imageTooLargeToExport', 'Image is too large to export. Try reducing resolution.');
  }
  if (e instanceof Error) return e.message;
  if (typeof e === 'string' && e) return e;
  return text('messages:unexpectedError', 'An unexpected error occurred');
}

export class ExportController {
  /** The stage's image composed ahead of a save or copy, while the stage is at rest. */
  readonly preparation: ExportPreparation;

  constructor(private readonly host: ExportHost) {
    this.preparation = new ExportPreparation({
      stage: () => this.host.stage(),
      key: () => this.preparedKey(),
      busy: () => this.store.isExporting,
      render: async (key) => this.stagePixels(key.format as ExportFormat, key.quality),
    });
  }

  private get store() {
    return useExportSettings.getState();
  }

  canvasSize(): { width: number; height: number } | undefined {
    const img = this.host.image();
    if (!img) return undefined;
    return composedCanvasSize(img.width, img.height, this.host.layoutSettings(), this.store.outputAspectRatio);
  }

  outputSize(): { width: number; height: number } {
    const size = this.canvasSize();
    const p = this.store.pixelRatio;
    return size ? { width: Math.round(size.width * p), height: Math.round(size.height * p) } : { width: 0, height: 0 };
  }

  effectiveFormat(): ExportFormat {
    return effectiveFormat(this.store.format, this.host.backgroundType(), this.host.hasVisibleAnnotations());
  }

  /**
   * What a save from the stage renders now (the save's format, quality, pixel ratio and area), or
   * null without a stage and an image.
   */
  private preparedKey(): PreparedKey | null {
    const size = this.canvasSize();
    if (!this.host.stage() || !size || this.host.dormant?.()) return null;
    const format = this.effectiveFormat();
    return {
      format: format === 'jpeg' || format === 'webp' ? format : 'png',
      quality: this.store.quality,
      pixelRatio: this.store.pixelRatio,
      width: size.width,
      height: size.height,
    };
  }

  /** The stage's export pixels, rendered now. */
  private async stagePixels(format: ExportFormat, quality: number): Promise<RawPixels> {
    const image = await this.render(format, quality);
    if (!image || !isRawPixels(image)) throw new Error('No image to export');
    return image;
  }

  /**
   * The composed image, or null when there is nothing to export: the stage's pixels (with
   * `sendAhead` already on their way to native code, for a save), else the off-screen
   * composition (as pixels when the host offers them, else encoded in the format).
   * Without an image the stage holds only the empty canvas, which is no picture of anything.
   */
  async render(format: ExportFormat, quality: number, sendAhead = false): Promise<RawPixels | Uint8Array | null> {
    if (this.host.stage()) await this.host.awake?.();
    const stage = this.host.stage();
    const img = this.host.image();
    const pixelRatio = this.store.pixelRatio;
    if (!img) return null;
    if (stage) {
      const size = this.canvasSize();
      return renderStageExport(stage, {
        format,
        quality,
        pixelRatio,
        canvasWidth: size?.width,
        canvasHeight: size?.height,
        document: this.host.document(),
      }, { sendAhead });
    }
    if (this.host.composePixels) return this.host.composePixels(img, pixelRatio);
    return this.host.composeWithoutStage(img, format === 'gif' ? 'png' : format, quality, pixelRatio);
  }

  /** Bytes for quick save and save as, with the format-change notice. */
  async bytesForSaving(): Promise<{ bytes: ExportImage; format: ExportFormat } | null> {
    const { text } = this.host;
    const asked = this.store.format;
    const format = this.effectiveFormat();
    const title = text('messages:exportFormatChanged', 'Export Format Changed');
    if ((asked === 'jpeg' || asked === 'webp') && format === 'png') {
      this.host.toast('info', title, text('messages:transparentBackgroundExportedAsPng', 'Transparent background requires PNG. Exporting as PNG.'));
    } else if (asked === 'gif' && format === 'png') {
      this.host.toast('info', title, text('messages:gifExportedAsPng', 'GIF exported as PNG to preserve annotations'));
    }
    if (asked === 'gif') {
      const gif = this.host.gifBytes();
      if (!gif) throw new ExportError('No GIF data available', 'INVALID_INPUT');
      if (format === 'gif') return { bytes: gif, format };
    }
    const quality = this.store.quality;
    const prepared = this.preparation.take(this.preparedKey(), () => this.stagePixels(format, quality));
    if (prepared) return { bytes: prepared, format };
    const bytes = await this.render(format, quality, true);
    return bytes ? { bytes, format } : null;
  }

  /**
   * Copies the composed image as PNG. With `image` (a fresh capture that has no annotations yet)
   * that capture is composed off-screen with the current settings: the editor's stage is still
   * decoding it and its background at that moment, and a copy taken from the stage then shows
   * black where the screenshot and the background belong.
   */
  async copyToClipboard(options: { closeAfterCopy?: boolean; image?: EditorImageInfo } = {}): Promise<boolean> {
    const { text } = this.host;
    if (this.store.isExporting) return false;
    if (!options.image && !this.host.image()) {
      this.host.toast('error', text('messages:copyFailed', 'Copy Failed'), text('messages:noImageToCopy', 'No image to copy. Take a screenshot first.'));
      return false;
    }
    this.store.startExport('clipboard');
    traceUiEvent('clipboard.ui.started');
    try {
      if (this.host.commitEditingText()) await nextFrame();
      traceUiEvent('clipboard.ui.before_export');
      const prepared = options.image ? null : this.preparation.take(this.preparedKey(), () => this.stagePixels('png', 1), true);
      const bytes = prepared
        ? null
        : options.image
          ? this.host.composePixels
            ? await this.host.composePixels(options.image, this.store.pixelRatio)
            : await this.host.composeWithoutStage(options.image, 'png', 1, this.store.pixelRatio)
          : await this.render('png', 1);
      traceUiEvent('clipboard.ui.after_export');
      if (!prepared && !bytes) {
        this.host.toast('error', text('messages:copyFailed', 'Copy Failed'), text('messages:noImageToCopy', 'No image to copy. Take a screenshot first.'));
        return false;
      }
      traceUiEvent('clipboard.ui.before_native');
      if (prepared) {
        try {
          await copyPrepared(prepared);
        } catch (e) {
          if (!(e instanceof PreparedImageGone)) throw toClipboardCopyError(e);
          await copyPixelsToClipboard(await prepared.fallback());
        }
      } else if (isRawPixels(bytes)) await copyPixelsToClipboard(bytes);
      else await copyPngToClipboard(bytesToBase64(bytes!));
      traceUiEvent('clipboard.ui.after_native');
      const title = text('messages:copied', 'Copied');
      const body = options.closeAfterCopy
        ? text('messages:imageCopiedToClipboardWindowWillHide', 'Image copied to clipboard. This window will close.')
        : text('messages:imageCopiedToClipboard', 'Image copied to clipboard');
      this.host.toast('success', title, body);
      if (options.closeAfterCopy) {
        setTimeout(() => void getCurrentWindow().hide().catch(() => {}), CLOSE_AFTER_COPY_MS);
      }
      return true;
    } catch (e) {
      const category = e instanceof ClipboardCopyError ? e.category : 'internal';
      traceUiEvent('clipboard.ui.error', `category=${category}`);
      console.error('[copyToClipboard]', e);
      const title = text('messages:copyFailed', 'Copy Failed');
      const body = text('messages:couldNotCopyToClipboard', 'Could not copy to clipboard');
      // A failure is always shown, whether or not notifications are on.
      this.host.toast('error', title, body);
      return false;
    } finally {
      this.store.finishExport();
      traceUiEvent('clipboard.ui.finished');
    }
  }

  private failSave(context: string, e: unknown): null {
    console.error(`[${context}]`, e);
    const message = saveErrorMessage(e, this.host.text);
    this.host.toast('error', 'Save Failed', message);
    return null;
  }

  private noImageToSave(): null {
    const { text } = this.host;
    const title = text('messages:saveFailed', 'Failed to save file');
    const body = text('messages:noImageToSave', 'No image to save. Take a screenshot first.');
    this.host.toast('error', title, body);
    return null;
  }

  async quickSave(options: { closeAfterSave?: boolean } = {}): Promise<string | null> {
    if (this.store.isExporting) return null;
    if (!this.host.image()) return this.noImageToSave();
    this.store.startExport('quickSave');
    try {
      // The folder is looked up while the image renders; a failed lookup is told only once the
      // image is there, as when it followed the render.
      const settings = this.host.settings();
      const directory = resolveSaveDirectory(settings.saveLocation, settings.customSavePath);
      directory.catch(() => {});
      const out = await this.bytesForSaving();
      if (!out) return this.noImageToSave();
      const size = this.outputSize();
      const counter = this.store.freshCounter();
      const result = await saveImageToLocation({
        format: out.format,
        saveLocation: settings.saveLocation,
        customSavePath: settings.customSavePath,
        filenameTemplate: this.store.filenameTemplate,
        counter,
        width: size.width,
        height: size.height,
        bytes: out.bytes,
        quality: this.store.quality,
        directory,
        onSuccess: () => this.store.incrementCounter(),
      });
      const saved = stripVerbatimPrefix(result.savedPath);
      this.store.setLastSavePath(saved);
      await this.announceSaved(saved, !!options.closeAfterSave);
      return saved;
    } catch (e) {
      return this.failSave('quickSave', e);
    } finally {
      this.store.finishExport();
    }
  }

  private async announceSaved(saved: string, closeAfterSave: boolean): Promise<void> {
    const { text } = this.host;
    const filename = fileNameOfPath(saved);
    const title = text('messages:saved', 'Saved');
    const body = text('messages:imageSavedTo', `Image saved to ${filename}`, { filename });
    if (!closeAfterSave || !this.host.settings().showNotifications) {
      this.host.toast('success', title, body, saved);
      return;
    }
    try {
      let granted = await isNotificationPermissionGranted().catch(() => false);
      if (granted !== true) {
        granted = (await requestNotificationPermission().catch(() => 'denied')) === 'granted';
      }
      if (granted) {
        await notify(title, `${body}\n${saved}`);
        await hide_to_tray().catch(() => {});
      } else {
        this.host.toast('success', title, body, saved);
      }
    } catch {
      this.host.toast('success', title, body, saved);
    }
  }

  /**
   * Writes a recorded GIF as it is, whatever the editor holds and whichever format the export
   * settings name: quick save into the save location (the counter taken fresh and moved on), or
   * save as through the desktop's dialog. With `recordingId` native code writes the GIF it keeps
   * of that recording (a recording of any size; the bound of composed images is not its), else
   * the GIF's bytes are sent. Answers the saved path, or null when the dialog was
   * cancelled, another export runs or the write failed (told with an error toast naming the
   * write's reason).
   */
  async saveRecordedGif(kind: 'quick' | 'as', gif: Uint8Array, recordingId?: string | null): Promise<string | null> {
    if (this.store.isExporting) return null;
    this.store.startExport(kind === 'quick' ? 'quickSave' : 'saveAs');
    const context = kind === 'quick' ? 'quickSave' : 'saveAs';
    try {
      const bytes: ExportImage = recordingId ? { recordedGifId: recordingId } : gif;
      const { width, height } = gifScreenSize(gif);
      let saved: string;
      if (kind === 'quick') {
        const settings = this.host.settings();
        const result = await saveImageToLocation({
          format: 'gif',
          saveLocation: settings.saveLocation,
          customSavePath: settings.customSavePath,
          filenameTemplate: this.store.filenameTemplate,
          counter: this.store.freshCounter(),
          width,
          height,
          bytes,
          onSuccess: () => this.store.incrementCounter(),
        });
        saved = stripVerbatimPrefix(result.savedPath);
      } else {
        const name = buildExportFilename('gif', this.store.filenameTemplate, { counter: this.store.freshCounter(), width, height });
        const chosen = await showSaveImageDialog(name, 'gif');
        if (!chosen) return null;
        saved = stripVerbatimPrefix(await writeImage(chosen, bytes, 'gif', 1, true));
      }
      this.store.setLastSavePath(saved);
      const { text } = this.host;
      const filename = fileNameOfPath(saved);
      this.host.toast('success', text('messages:saved', 'Saved'), text('messages:imageSavedTo', `Image saved to ${filename}`, { filename }), saved);
      return saved;
    } catch (e) {
      return this.failSave(context, e);
    } finally {
      this.store.finishExport();
    }
  }

  async saveAs(): Promise<string | null> {
    if (this.store.isExporting) return null;
    // Nothing to save: no file chooser is shown for it.
    if (!this.host.image()) return this.noImageToSave();
    this.store.startExport('saveAs');
    try {
      const size = this.outputSize();
      const format = this.effectiveFormat();
      const name = buildExportFilename(format, this.store.filenameTemplate, {
        counter: this.store.freshCounter(),
        width: size.width,
        height: size.height,
      });
      const chosen = await showSaveImageDialog(name, format);
      if (!chosen) return null;
      const out = await this.bytesForSaving();
      if (!out) return this.noImageToSave();
      const saved = stripVerbatimPrefix(await writeImage(chosen, out.bytes, out.format, this.store.quality));
      this.store.setLastSavePath(saved);
      const { text } = this.host;
      const filename = fileNameOfPath(saved);
      this.host.toast('success', text('messages:saved', 'Saved'), text('messages:imageSavedTo', `Image saved to ${filename}`, { filename }), saved);
      return saved;
    } catch (e) {
      return this.failSave('saveAs', e);
    } finally {
      this.store.finishExport();
    }
  }
}

/** Sends the composed image to a pin window. */
export async function pinCurrentImage(stage: Konva.Stage | null, size: { width: number; height: number } | undefined): Promise<void> {
  if (!stage) throw new Error('Stage not ready');
  stage.draw();
  const width = Math.max(1, Math.round(size?.width ?? stage.width()));
  const height = Math.max(1, Math.round(size?.height ?? stage.height()));
  const { renderStageToDataUrl, base64OfDataUrl } = await import('./stage-export');
  const url = renderStageToDataUrl(stage, { format: 'png', quality: 1, pixelRatio: 1, canvasWidth: width, canvasHeight: height });
  const imageBase64 = base64OfDataUrl(url);
  if (!imageBase64) throw new Error('Failed to generate pin image');
  await show_pin_window({ imageBase64, width, height });
}
