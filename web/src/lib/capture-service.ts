// Wrappers of the screen-capture, monitor, window, overlay, thumbnail and shortcut commands.
// Every wrapper lets the command's error through unchanged, except where noted.
import { answerAsPicture, errorToText } from './bridge';
import { getCurrentWindow } from './shell-ops';
import { EventTimeouts, PageEvents, sameContinuation, waitForEvent } from './events';
import type { CaptureContinuation, OverlayWindowReadyPayload } from './events';
import { detectPlatform } from './platform';
import { sleep } from './util';
import {
  capture_all_monitors_combined,
  capture_fullscreen,
  capture_monitor,
  capture_window,
  check_wayland,
  clear_screenshot_data,
  close_overlay_capture,
  get_cursor_monitor,
  get_monitors,
  get_overlay_capture_continuation,
  get_screenshot_data,
  get_window_thumbnail,
  get_windows,
  hide_window,
  is_wayland_session,
  native_capture_window,
  set_printscreen_enabled,
  show_overlay_window_all_monitors,
  show_thumbnail_window,
  show_window,
  update_shortcuts,
  update_tray_shortcuts,
} from './commands';

export { sleep };

export interface MonitorRecord {
  id: number;
  name: string;
  width: number;
  height: number;
  x: number;
  y: number;
  is_primary: boolean;
  scale_factor: number;
}

export interface WindowRecord {
  id: number;
  app_name: string;
  title: string;
  x: number;
  y: number;
  width: number;
  height: number;
}

export const OVERLAY_READY_TIMEOUT_MS = EventTimeouts.overlayWindowReadyMs;
export const DEFAULT_THUMBNAIL_SIZE = 200;
export const OVERLAY_NOT_READY = 'Capture overlay did not become ready';
export const OVERLAY_OWNERSHIP_NOT_CONFIRMED = 'Exact overlay ownership was not confirmed';

export function hideDelayMs(): number {
  return detectPlatform() === 'windows' ? 200 : 50;
}

/** A capture's PNG, shown in the editor next: its decoded pixels may come beside it. */
function png(call: () => Promise<string>): Promise<Uint8Array> {
  return answerAsPicture(call);
}

export function captureFullscreenImage(continuation: CaptureContinuation) {
  return png(() => capture_fullscreen({ continuation }));
}

export function captureWindowById(continuation: CaptureContinuation, windowId: number) {
  return png(() => capture_window({ continuation, windowId }));
}

export function captureMonitor(continuation: CaptureContinuation, monitorId: number) {
  return png(() => capture_monitor({ continuation, monitorId }));
}

export function captureAllMonitors(continuation: CaptureContinuation) {
  return png(() => capture_all_monitors_combined({ continuation }));
}

/** The window the user picks in the system picker; nothing when the user cancelled it. */
export async function nativeCaptureWindow(
  continuation: CaptureContinuation,
): Promise<Uint8Array | null> {
  try {
    return await png(() => native_capture_window({ continuation }));
  } catch (e) {
    if (errorToText(e).toLowerCase().includes('cancel')) return null;
    throw e;
  }
}

export function getWindows() {
  return get_windows();
}

export function getWindowThumbnail(windowId: number, maxSize = DEFAULT_THUMBNAIL_SIZE) {
  return get_window_thumbnail({ windowId, maxSize });
}

export function getMonitors() {
  return get_monitors();
}

export function getCursorMonitor() {
  return get_cursor_monitor();
}

export function checkWayland() {
  return check_wayland();
}

export function isWaylandSession() {
  return is_wayland_session();
}

export function getOverlayCaptureContinuation() {
  return get_overlay_capture_continuation();
}

export function closeOverlayCapture(continuation: CaptureContinuation) {
  return close_overlay_capture({ continuation });
}

export function getScreenshotData(windowLabel: string, continuation: CaptureContinuation) {
  return get_screenshot_data({ windowLabel, continuation });
}

export async function clearScreenshotData(
  windowLabel: string,
  continuation: CaptureContinuation,
): Promise<void> {
  await clear_screenshot_data({ windowLabel, continuation });
}

export async function showThumbnailWindow(): Promise<void> {
  await show_thumbnail_window();
}

/** An error object's text is its kind, ": " and its message; anything else as text. */
function describeError(error: unknown): string {
  if (error instanceof Error) return `${error.name}: ${error.message}`;
  return errorToText(error);
}

/**
 * Runs the overlay start-up command and waits until an overlay of this continuation reports
 * ready. On any failure the overlays of this capture are closed and the main window brought
 * back; when that clean-up cannot be confirmed the failure says that termination is pending.
 */
async function startOverlayAndWait(
  continuation: CaptureContinuation,
  start: () => Promise<null>,
): Promise<void> {
  const ready = waitForEvent<OverlayWindowReadyPayload>(PageEvents.overlayWindowReady, {
    accept: (p) => sameContinuation(p?.continuation, continuation),
    timeoutMs: OVERLAY_READY_TIMEOUT_MS,
    timeoutMessage: OVERLAY_NOT_READY,
  });
  // The timer runs from the start of the request, while the command is still being answered.
  ready.promise.catch(() => {});
  try {
    await ready.registered;
    await Promise.race([
      start().then(() => ready.promise),
      ready.promise.then(() => undefined),
    ]);
  } catch (startupError) {
    ready.cancel();
    let cleanupError: unknown = null;
    try {
      const closed = await closeOverlayCapture(continuation);
      if (!closed) cleanupError = new Error(OVERLAY_OWNERSHIP_NOT_CONFIRMED);
    } catch (e) {
      cleanupError = e;
    }
    await focusMainWindow();
    if (cleanupError !== null) {
      throw new Error(
        `Capture overlay termination is pending: ${describeError(cleanupError)}; startup error: ${describeError(startupError)}`,
      );
    }
    throw startupError;
  } finally {
    ready.cancel();
  }
}

export function showOverlayAllMonitors(continuation: CaptureContinuation) {
  return startOverlayAndWait(continuation, () => show_overlay_window_all_monitors({ continuation }));
}

// ---- shortcuts ----
export type HotkeyMap = Record<string, string>;

/**
 * Whether a scrolling capture can start on this desktop. On Linux native code refuses every start,
 * so its global shortcut would only take a key from everyone else (Ctrl+Shift+S is "Save As" in
 * most programs, this one's GIF preview included) to say so.
 */
export function scrollCaptureCanStart(): boolean {
  return detectPlatform() !== 'linux';
}

/**
 * Registers the capture shortcuts; the scrolling-screenshot shortcut is kept in the settings but
 * left unbound where a scrolling capture cannot start.
 */
export function updateShortcuts(hotkeys: HotkeyMap) {
  const config = scrollCaptureCanStart() ? hotkeys : { ...hotkeys, captureScroll: '' };
  return update_shortcuts({ config });
}

export async function updateTrayShortcuts(hotkeys: HotkeyMap): Promise<void> {
  const shortcuts: Record<string, string> = {
    capture: hotkeys.capture,
    capture_region: hotkeys.captureRegion,
    capture_window: hotkeys.captureWindow,
    capture_ocr: hotkeys.captureOcr,
    capture_quick: hotkeys.captureQuick,
    capture_beautify: hotkeys.captureBeautify,
    capture_gif: hotkeys.captureGif,
    capture_scroll: hotkeys.captureScroll,
    capture_translate: hotkeys.captureTranslate,
  };
  if (hotkeys.captureMarkup !== undefined) shortcuts.capture_markup = hotkeys.captureMarkup;
  await update_tray_shortcuts({ shortcuts });
}

export async function setPrintScreenBinding(enabled: boolean): Promise<void> {
  await set_printscreen_enabled({ enabled });
}

// ---- the main window around a capture ----
/** Shows the main window and focuses the calling window; never fails. */
export async function focusMainWindow(): Promise<void> {
  try {
    await show_window();
  } catch {}
  try {
    await getCurrentWindow().setFocus();
  } catch {}
}

/** Hides the main window while `task` runs, then shows it again and focuses this window. */
export async function withMainHidden<T>(task: () => Promise<T>): Promise<T> {
  const self = getCurrentWindow();
  try {
    await hide_window();
    await sleep(hideDelayMs());
    return await task();
  } finally {
    // A failure to show the window again must not lose what the task produced.
    try {
      await show_window();
    } catch (e) {
      console.error('[captureService:withMainHidden]', e);
    }
    try {
      await self.setFocus();
    } catch {}
  }
}

export function captureFullscreenByMode(
  mode: string,
  continuation: CaptureContinuation,
): Promise<Uint8Array> {
  if (mode === 'all') return withMainHidden(() => captureAllMonitors(continuation));
  if (mode === 'primary') return withMainHidden(() => captureFullscreenImage(continuation));
  return withMainHidden(async () => {
    const monitor = await getCursorMonitor();
    return captureMonitor(continuation, monitor.id);
  });
}

/** True for failures that mean native clean-up is already in charge of the capture. */
export function isCleanupPendingError(error: unknown): boolean {
  if (error && typeof error === 'object' && 'code' in error) {
    const code = (error as { code?: unknown }).code;
    if (code === 'cleanupStepFailed' || code === 'cleanupIncomplete') return true;
  }
  const text = errorToText(error);
  return text.includes('termination is pending') || text.includes('before child reaping was proven');
}
