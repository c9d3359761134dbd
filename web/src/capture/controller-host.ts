// What the capture controller and its steps need of the rest of the main page, and the little
// they share about it: the settings they read, the texts, toasts and notifications they show.
import type { OcrScanResult } from '../ocr/ocr-service';
import type { CaptureContinuation } from '../lib/events';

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

/** A selected region in physical pixels. */
export interface RegionRect {
  x: number;
  y: number;
  width: number;
  height: number;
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

export function logError(context: string, error: unknown): void {
  console.error(`[${context}]`, 'An error occurred', error);
}

/** The page's text recognition; throws while no engine is loaded. */
export function scanImage(host: ControllerHost, dataUrl: string): Promise<OcrScanResult> {
  if (!host.recognise) throw new Error('Text recognition is not available');
  return host.recognise(dataUrl);
}
