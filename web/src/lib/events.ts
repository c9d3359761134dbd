// Names and payloads of every event exchanged between native code and pages. Every event is
// broadcast to every window; listeners filter by continuation, operation id or their own state.
import { listen, type EventDelivery, type UnlistenFn } from './bridge';

export type CaptureAction =
  | 'screen'
  | 'region'
  | 'window'
  | 'ocr'
  | 'translate'
  | 'quick'
  | 'beautify'
  | 'gif'
  | 'scroll'
  | 'markup';

export interface CaptureContinuation {
  requestId: string;
  sessionId: string;
  action: CaptureAction;
}

/** Two continuations match when they are the same value or all three fields are equal. */
export function sameContinuation(
  a: CaptureContinuation | null | undefined,
  b: CaptureContinuation | null | undefined,
): boolean {
  if (a === b) return true;
  if (a == null || b == null) return a == null && b == null;
  return a.requestId === b.requestId && a.sessionId === b.sessionId && a.action === b.action;
}

/** Events sent by native code. */
export const NativeEvents = {
  trayCaptureScreen: 'tray-capture-screen',
  trayCaptureRegion: 'tray-capture-region',
  trayCaptureWindow: 'tray-capture-window',
  trayCaptureOcr: 'tray-capture-ocr',
  trayCaptureTranslate: 'tray-capture-translate',
  trayCaptureQuick: 'tray-capture-quick',
  trayCaptureBeautify: 'tray-capture-beautify',
  trayCaptureGif: 'tray-capture-gif',
  trayCaptureScroll: 'tray-capture-scroll',
  trayCaptureMarkup: 'tray-capture-markup',
  trayUploadLast: 'tray-upload-last',
  trayPreferences: 'tray-preferences',
  trayAbout: 'tray-about',
  trayCheckUpdates: 'tray-check-updates',
  hotkeyCapture: 'hotkey-capture',
  hotkeyCaptureRegion: 'hotkey-capture-region',
  hotkeyCaptureWindow: 'hotkey-capture-window',
  hotkeyCaptureOcr: 'hotkey-capture-ocr',
  hotkeyCaptureTranslate: 'hotkey-capture-translate',
  hotkeyCaptureQuick: 'hotkey-capture-quick',
  hotkeyCaptureBeautify: 'hotkey-capture-beautify',
  hotkeyCaptureGif: 'hotkey-capture-gif',
  hotkeyCaptureScroll: 'hotkey-capture-scroll',
  printscreenPressed: 'printscreen-pressed',
  overlayActivate: 'overlay-activate',
  overlayCoverGesture: 'overlay-cover-gesture',
  uploadProgress: 'upload-progress',
  recordingTick: 'recording-tick',
  clipboardProgress: 'clipboard-progress',
} as const;

/** Events sent by pages (and the names pages listen to that nothing in this program sends). */
export const PageEvents = {
  overlayWindowReady: 'overlay-window-ready',
  regionSelected: 'region-selected',
  regionSelectionCancelled: 'region-selection-cancelled',
  countdownComplete: 'countdown-complete',
  countdownCancel: 'countdown-cancel',
  recordingToolbarStopRequest: 'recording-toolbar-stop-request',
  recordingToolbarCancelRequest: 'recording-toolbar-cancel-request',
  /** The main page stops the GIF recording (any way): the toolbar shows the encoding view. */
  recordingEncoding: 'recording-encoding',
  /** The recording toolbar answers `recordingEncoding` once its encoding view is on screen. */
  recordingToolbarEncodingShown: 'recording-toolbar-encoding-shown',
  scrollingToolbarStopRequest: 'scrolling-toolbar-stop-request',
  scrollingToolbarCancelRequest: 'scrolling-toolbar-cancel-request',
  thumbnailReady: 'thumbnail-ready',
  showThumbnail: 'show-thumbnail',
  thumbnailAction: 'thumbnail-action',
  translationPopupReady: 'translation-popup-ready',
  translationResult: 'translation-result',
  syncTranslationTargetLanguage: 'sync-translation-target-language',
  windowCapturedAutoCopy: 'window-captured-auto-copy',
  hotkeyCaptureMarkup: 'hotkey-capture-markup',
  permissionDenied: 'permission-denied',
  scrollCaptureTick: 'scroll-capture-tick',
  scrollCaptureAutoStopped: 'scroll-capture-auto-stopped',
} as const;

// ---- payloads ----
export interface UploadProgressPayload {
  status: 'uploading' | 'complete' | 'error';
  progress?: number;
  message?: string;
}

export interface ClipboardProgressPayload {
  operationId: string;
  phase: 'stillWorking';
  elapsedMs: number;
}

export interface OverlayWindowReadyPayload {
  windowLabel: string;
  continuation: CaptureContinuation;
}

export interface RegionSelectedPayload {
  x: number;
  y: number;
  width: number;
  height: number;
  monitorId?: number;
  windowLabel: string;
  /**
   * A PNG data URL: the overlay's whole screenshot, or with `cropped` only the selected
   * rectangle of it, already cut out by native code.
   */
  screenshotBase64: string;
  cropped?: boolean;
  continuation: CaptureContinuation;
}

export interface RegionSelectionCancelledPayload {
  windowLabel: string;
  continuation: CaptureContinuation;
}

export interface CountdownCompletePayload {
  continuation: CaptureContinuation;
}

export interface CountdownCancelPayload {
  reason: 'escape';
  continuation: CaptureContinuation;
}

export interface ShowThumbnailPayload {
  imageBase64: string;
  width: number;
  height: number;
}

export type ThumbnailActionName = 'edit' | 'copy' | 'ocr' | 'translate' | 'upload' | 'save';

export interface ThumbnailActionPayload {
  action: ThumbnailActionName;
}

export interface SyncTranslationTargetLanguagePayload {
  targetLang: string;
}

export interface WindowCapturedAutoCopyPayload {
  bytes: number[];
  width: number;
  height: number;
  continuation: CaptureContinuation;
}

/** Listener-side time limits. */
export const EventTimeouts = {
  overlayWindowReadyMs: 10_000,
  thumbnailReadyMs: 3_000,
  /** How long a thumbnail page that missed `thumbnailReadyMs` is still sent its card when it announces itself. */
  thumbnailLateReadyMs: 30_000,
  translationPopupReadyMs: 5_000,
} as const;

/** Reads the continuation carried by an event payload, if any. */
export function payloadContinuation(payload: unknown): CaptureContinuation | null {
  if (payload && typeof payload === 'object' && 'continuation' in payload) {
    const c = (payload as { continuation?: unknown }).continuation;
    if (c && typeof c === 'object') return c as CaptureContinuation;
  }
  return null;
}

/**
 * Listens to an event but only passes on deliveries whose payload carries the given
 * continuation.
 */
export function listenForContinuation<T>(
  event: string,
  continuation: CaptureContinuation,
  handler: (delivery: EventDelivery<T>) => void,
): Promise<UnlistenFn> {
  return listen<T>(event, (delivery) => {
    if (sameContinuation(payloadContinuation(delivery.payload), continuation)) handler(delivery);
  });
}

export interface EventWait<T> {
  /** Settles with the first matching payload; fails with `timeoutMessage` when the time is up. */
  promise: Promise<T>;
  /** Settles once the listener is registered with the shell (or registration failed). */
  registered: Promise<void>;
  /** Stops waiting: removes the listener and clears the timer (the promise stays pending). */
  cancel(): void;
}

/**
 * Waits for the first delivery of `event` that `accept` takes, for at most `timeoutMs`. The
 * listener is registered before this returns its handle, so an event sent right after the
 * caller's next step is not missed.
 */
export function waitForEvent<T>(
  event: string,
  {
    accept = () => true,
    timeoutMs,
    timeoutMessage = `Timed out waiting for ${event}`,
  }: { accept?: (payload: T) => boolean; timeoutMs: number; timeoutMessage?: string },
): EventWait<T> {
  let unlisten: UnlistenFn | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let done = false;
  const finish = () => {
    done = true;
    if (timer !== null) clearTimeout(timer);
    timer = null;
    if (unlisten) unlisten();
    unlisten = null;
  };
  let markRegistered: () => void = () => {};
  const registered = new Promise<void>((resolve) => {
    markRegistered = resolve;
  });
  const promise = new Promise<T>((resolve, reject) => {
    timer = setTimeout(() => {
      if (done) return;
      finish();
      reject(new Error(timeoutMessage));
    }, timeoutMs);
    listen<T>(event, (delivery) => {
      if (done) return;
      let ok = false;
      try {
        ok = accept(delivery.payload);
      } catch (e) {
        console.error(`[waitForEvent:${event}]`, e);
      }
      if (!ok) return;
      finish();
      resolve(delivery.payload);
    }).then(
      (fn) => {
        if (done) fn();
        else unlisten = fn;
        markRegistered();
      },
      (e) => {
        markRegistered();
        if (done) return;
        finish();
        reject(e);
      },
    );
  });
  return { promise, registered, cancel: finish };
}
