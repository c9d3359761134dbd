// The main page's side of GIF recording and scrolling capture: from the selected region to the
// native recording, its toolbar and border windows, the status poll, stop and cancel, and the
// acknowledgement of the capture. The capture controller acquires the lease and opens the
// overlays; everything after the selection happens here.
import { answerAsBytes, convertFileSrc, emit, errorToText, listen, type UnlistenFn } from '../lib/bridge';
import {
  acknowledgeCapture,
  cancelCapture,
  transitionCapture,
  type LegacyOutcome,
} from '../lib/capture-session-api';
import { clearScreenshotData, getMonitors, isCleanupPendingError } from '../lib/capture-service';
import {
  PageEvents,
  sameContinuation,
  type CaptureContinuation,
  type CountdownCancelPayload,
  type CountdownCompletePayload,
  type RegionSelectedPayload,
  type RegionSelectionCancelledPayload,
} from '../lib/events';
import { traceUiEvent } from '../lib/support-trace';
import { base64ToBytes, readPngSize } from '../lib/util';
import { countGifFrames } from './gif-frames';
import { useRecordingStore, type RecordingRegion } from '../stores/recording-store';
import type { GifStatusRecord, ScrollStatusRecord } from '../lib/native-records';
import {
  cancel_gif_recording,
  cancel_scroll_capture,
  cleanup_scroll_capture_result,
  close_recording_border,
  close_recording_toolbar,
  close_scrolling_toolbar,
  get_recording_status,
  get_scroll_capture_status,
  hide_window,
  show_countdown_window,
  show_recording_border,
  show_recording_toolbar,
  show_scrolling_toolbar,
  show_window,
  start_gif_recording,
  start_scroll_capture,
  stop_gif_recording,
  stop_scroll_capture,
} from '../lib/commands';

export const POLL_INTERVAL_MS = 250;
/** How long a stop waits for the toolbar to show its encoding view before closing it anyway. */
export const TOOLBAR_ANSWER_MS = 1000;
export const UNSUPPORTED_SCROLL_RESULT = 'Unsupported scroll capture result format';

export interface RecordingFlowHost {
  gifFps(): number;
  gifMaxSeconds(): number;
  captureDelay(): number;
  /** Error toast "Error" with the message. */
  errorToast(message: string): void;
  /** Puts a PNG on the editor and fits it to the view. */
  showImage(bytes: Uint8Array, width: number, height: number): void;
  /** Reads a local file through the shell's asset address. */
  fetchLocal?(path: string): Promise<Response>;
}

const store = () => useRecordingStore.getState();

function regionArgs(r: RecordingRegion) {
  return { regionX: r.x, regionY: r.y, regionWidth: r.width, regionHeight: r.height };
}

/**
 * The overlay reports a region in the pixels of its monitor's screenshot, while the toolbar and
 * border windows are placed on the desktop: the monitor's origin is added for them.
 */
export async function desktopRegion(r: RecordingRegion): Promise<RecordingRegion> {
  if (r.monitorId < 0) return r;
  try {
    const m = (await getMonitors()).find((m) => m.id === r.monitorId);
    return m ? { ...r, x: r.x + m.x, y: r.y + m.y } : r;
  } catch {
    return r;
  }
}

function regionFrom(p: RegionSelectedPayload): RecordingRegion {
  return {
    x: p.x,
    y: p.y,
    width: p.width,
    height: p.height,
    monitorId: typeof p.monitorId === 'number' ? p.monitorId : -1,
  };
}

async function showMain(): Promise<void> {
  try {
    await show_window();
  } catch {}
}

async function hideMain(): Promise<void> {
  try {
    await hide_window();
  } catch {}
}

/** What both native recordings start from: the capture they belong to and the region. */
interface NativeRecordingArgs {
  continuation: CaptureContinuation;
  monitorId?: number;
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Moves the lease to capturing, hides the main window and starts the native recording. */
async function startNative<Extra extends object>(
  start: (args: NativeRecordingArgs & Extra) => Promise<null>,
  continuation: CaptureContinuation,
  region: RecordingRegion,
  extra: Extra,
): Promise<void> {
  await transitionCapture(continuation.requestId, 'capturing');
  await hideMain();
  await start({
    continuation,
    monitorId: region.monitorId >= 0 ? region.monitorId : undefined,
    x: region.x,
    y: region.y,
    width: region.width,
    height: region.height,
    ...extra,
  });
}

/** Decodes a scroll result into PNG bytes, and the temporary file it named, if any. */
export async function readScrollResult(
  result: string,
  fetchLocal: (path: string) => Promise<Response>,
): Promise<{ bytes: Uint8Array; path: string | null }> {
  const dataPrefix = 'data:image/png;base64,';
  if (result.startsWith(dataPrefix)) return { bytes: base64ToBytes(result.slice(dataPrefix.length)), path: null };
  let path: string | null = null;
  if (result.startsWith('file_path:')) path = result.slice('file_path:'.length);
  else if (result.startsWith('file://')) path = decodeURIComponent(result.slice('file://'.length));
  if (path === null) throw new Error(UNSUPPORTED_SCROLL_RESULT);
  const response = await fetchLocal(path);
  if (!response.ok) throw new Error(`Failed to read captured file (${response.status})`);
  return { bytes: new Uint8Array(await response.arrayBuffer()), path };
}

export class RecordingFlows {
  private unlisteners: Promise<UnlistenFn | null>[] = [];
  private gifPoll: ReturnType<typeof setInterval> | null = null;
  private scrollPoll: ReturnType<typeof setInterval> | null = null;
  private gifStopping = false;
  private scrollStopping = false;

  constructor(private readonly host: RecordingFlowHost) {}

  /** Installs the listeners; the returned function removes them and closes the windows. */
  install(): () => void {
    const on = <T>(event: string, fn: (p: T) => void | Promise<void>) =>
      this.unlisteners.push(
        listen<T>(event, (d) => void fn(d.payload)).catch((e) => {
          console.error('[RecordingFlows:listen]', e);
          return null;
        }),
      );
    on<RegionSelectedPayload>(PageEvents.regionSelected, (p) => this.onRegionSelected(p));
    on<RegionSelectionCancelledPayload>(PageEvents.regionSelectionCancelled, (p) => this.onSelectionCancelled(p));
    on<CountdownCompletePayload>(PageEvents.countdownComplete, (p) => this.onCountdownComplete(p));
    on<CountdownCancelPayload>(PageEvents.countdownCancel, (p) => this.onCountdownCancel(p));
    on(PageEvents.recordingToolbarStopRequest, () => {
      traceUiEvent('gif.main.stop_event_received');
      return this.stopGif();
    });
    on(PageEvents.recordingToolbarCancelRequest, () => this.cancelGif());
    on(PageEvents.scrollingToolbarStopRequest, () => this.stopScroll());
    on(PageEvents.scrollingToolbarCancelRequest, () => this.cancelScroll());
    on<{ continuation?: CaptureContinuation }>(PageEvents.scrollCaptureAutoStopped, (p) => {
      if (sameContinuation(p?.continuation, store().continuation)) return this.stopScroll();
    });
    const unsub = useRecordingStore.subscribe(() => this.syncPolling());
    return () => {
      unsub();
      this.stopPolling();
      for (const u of this.unlisteners) void u.then((fn) => fn?.());
      this.unlisteners = [];
      void this.closeWindows('gif');
      void this.closeWindows('scroll');
    };
  }

  // ---- shared steps ----
  private async acknowledgeAndClear(continuation: CaptureContinuation, outcome: LegacyOutcome) {
    try {
      const answer = await acknowledgeCapture(continuation, outcome);
      if (answer?.status === 'released') store().clearContinuation(continuation);
    } catch (e) {
      console.error('[RecordingFlows:acknowledge]', e);
    }
  }

  private async cancelAndReset(continuation: CaptureContinuation, mode: 'gif' | 'scroll'): Promise<boolean> {
    const answer = await cancelCapture(continuation.requestId);
    if (answer?.status !== 'released') return false;
    if (mode === 'gif') store().resetRecording();
    else store().resetScrollCapture();
    return true;
  }

  private async closeWindows(mode: 'gif' | 'scroll'): Promise<void> {
    try {
      await (mode === 'gif' ? close_recording_toolbar() : close_scrolling_toolbar());
    } catch {}
    try {
      await close_recording_border();
    } catch {}
  }

  private matches(payload: { continuation?: CaptureContinuation } | null | undefined, action: 'gif' | 'scroll') {
    const c = store().continuation;
    return !!c && c.action === action && sameContinuation(payload?.continuation, c);
  }

  // ---- selection and countdown ----
  async onRegionSelected(p: RegionSelectedPayload): Promise<void> {
    const s = store();
    if (!p?.windowLabel) return;
    if (s.captureMode === 'gif' && s.status === 'selecting' && this.matches(p, 'gif')) {
      const continuation = s.continuation!;
      s.setRegion(regionFrom(p));
      await clearScreenshotData(p.windowLabel, continuation).catch(() => {});
      await hideMain();
      const delay = this.host.captureDelay();
      if (delay > 0) {
        store().setStatus('countdown');
        try {
          await show_countdown_window({ seconds: delay, continuation });
        } catch (e) {
          await this.failGifStart(continuation, e);
        }
      } else {
        await this.startGif();
      }
    } else if (s.captureMode === 'scroll' && s.scrollStatus === 'selecting' && this.matches(p, 'scroll')) {
      s.setRegion(regionFrom(p));
      await clearScreenshotData(p.windowLabel, s.continuation!).catch(() => {});
      await this.startScroll();
    }
  }

  async onSelectionCancelled(p: RegionSelectionCancelledPayload): Promise<void> {
    const s = store();
    const mode =
      s.captureMode === 'gif' && s.status === 'selecting' && this.matches(p, 'gif')
        ? 'gif'
        : s.captureMode === 'scroll' && s.scrollStatus === 'selecting' && this.matches(p, 'scroll')
          ? 'scroll'
          : null;
    if (!mode) return;
    await this.closeWindows(mode);
    if (await this.cancelAndReset(s.continuation!, mode).catch(() => false)) await showMain();
  }

  async onCountdownComplete(p: CountdownCompletePayload): Promise<void> {
    const s = store();
    if (s.captureMode === 'gif' && s.status === 'countdown' && s.region && this.matches(p, 'gif')) {
      await this.startGif();
    }
  }

  async onCountdownCancel(p: CountdownCancelPayload): Promise<void> {
    const s = store();
    if (!(s.captureMode === 'gif' && s.status === 'countdown' && s.region && this.matches(p, 'gif'))) return;
    await this.closeWindows('gif');
    if (await this.cancelAndReset(s.continuation!, 'gif').catch(() => false)) await showMain();
  }

  // ---- GIF ----
  private async failGifStart(continuation: CaptureContinuation, error: unknown): Promise<void> {
    await this.closeWindows('gif');
    const message = errorToText(error) || 'An unexpected error occurred';
    if (!isCleanupPendingError(error)) {
      await this.acknowledgeAndClear(continuation, 'startupFailed');
      store().setError(message);
    }
    this.host.errorToast(message);
    await showMain();
  }

  async startGif(): Promise<void> {
    const s = store();
    const continuation = s.continuation;
    const region = s.region;
    if (!continuation || !region) return;
    try {
      await startNative(start_gif_recording, continuation, region, {
        fps: this.host.gifFps(),
        maxSeconds: this.host.gifMaxSeconds(),
      });
      store().setStatus('recording');
      const placed = regionArgs(await desktopRegion(region));
      await show_recording_toolbar(placed);
      await show_recording_border(placed);
    } catch (error) {
      await this.failGifStart(continuation, error);
    }
  }

  private async pollGif(): Promise<void> {
    const s = store();
    if (s.captureMode !== 'gif' || (s.status !== 'recording' && s.status !== 'encoding')) return;
    if (s.status === 'encoding') return;
    let status: GifStatusRecord;
    try {
      status = await get_recording_status();
    } catch {
      return;
    }
    const now = store();
    if (now.captureMode !== 'gif' || now.status !== 'recording') return;
    if (status.state === 'recording') {
      const seconds = Math.floor((status.elapsed_ms ?? 0) / 1000);
      now.setRecordingProgress(seconds, status.frame_count ?? 0);
      if (seconds >= this.host.gifMaxSeconds() && !this.gifStopping) await this.stopGif();
    } else if (status.state === 'encoding') {
      now.setStatus('encoding');
    } else if (status.state === 'error') {
      // A recording that fails while it runs ends like a failed stop: the native message in an
      // error toast and the main window back.
      await this.closeWindows('gif');
      const message = status.message || 'Recording failed';
      const c = now.continuation;
      if (c && c.action === 'gif') await this.acknowledgeAndClear(c, 'deliveryFailed');
      store().setError(message);
      this.host.errorToast(message);
      await showMain();
    }
  }

  async stopGif(): Promise<void> {
    const continuation = store().continuation;
    if (this.gifStopping || !continuation || continuation.action !== 'gif') return;
    this.gifStopping = true;
    traceUiEvent('gif.main.stop_started');
    try {
      store().setStatus('encoding');
      // The toolbar freezes its time and offers no Stop or Cancel while the GIF encodes, also
      // when the stop came from the time limit or the status panel. Its window closes only once
      // it answers that it shows that view: frames encoded while recording can make the stop
      // end within milliseconds, before the event has reached the toolbar page.
      const toolbarShown = this.toolbarEncodingShown();
      void emit(PageEvents.recordingEncoding, { elapsed_ms: store().elapsedSeconds * 1000 }).catch(() => {});
      traceUiEvent('gif.main.before_native_stop');
      const gif = await answerAsBytes(() => stop_gif_recording({ continuation }));
      traceUiEvent('gif.main.after_native_stop', `gif_bytes=${gif.length}`);
      await toolbarShown;
      // The main window is asked back while the recording windows close, before the preview is
      // put together: it takes a moment to show, and the page's work on the preview fits in it.
      const windowsBack = Promise.all([showMain(), this.closeWindows('gif')]);
      store().setGif(gif, continuation.requestId);
      // The preview names the frames the GIF holds, not the last count polled while recording.
      const frames = gifFrameCount(gif);
      if (frames !== null) store().setRecordingProgress(store().elapsedSeconds, frames);
      store().setStatus('done');
      await windowsBack;
      await this.acknowledgeAndClear(continuation, 'delivered');
    } catch (error) {
      const message = errorToText(error);
      traceUiEvent('gif.main.stop_error', message);
      if (!isCleanupPendingError(error)) {
        await this.acknowledgeAndClear(continuation, 'deliveryFailed');
        store().setError(message);
      }
      await showMain();
      this.host.errorToast(message);
      await this.closeWindows('gif');
    } finally {
      traceUiEvent('gif.main.stop_finished');
      this.gifStopping = false;
    }
  }

  /**
   * Listens for the toolbar's answer to `recordingEncoding`; settles on that answer, or after
   * `TOOLBAR_ANSWER_MS` for a toolbar page that cannot answer (it never rejects). The listener is
   * asked for before the event is sent, on the same channel, so it is in place before any answer;
   * the stop is not held up for it, since the recording takes frames until the stop reaches it.
   */
  private toolbarEncodingShown(): Promise<void> {
    return new Promise<void>((resolve) => {
      let off: UnlistenFn | null = null;
      let settled = false;
      const settle = () => {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        off?.();
        resolve();
      };
      const timer = setTimeout(settle, TOOLBAR_ANSWER_MS);
      listen(PageEvents.recordingToolbarEncodingShown, settle).then(
        (fn) => {
          if (settled) fn();
          else off = fn;
        },
        settle,
      );
    });
  }

  async cancelGif(): Promise<void> {
    const continuation = store().continuation;
    if (!continuation || continuation.action !== 'gif') return;
    // Once a stop runs the recording is being encoded: it ends with the stop's result.
    if (this.gifStopping) return;
    try {
      await cancel_gif_recording({ continuation });
      if (!(await this.cancelAndReset(continuation, 'gif'))) return;
      await this.closeWindows('gif');
      await showMain();
    } catch (error) {
      if (!isCleanupPendingError(error)) this.host.errorToast(errorToText(error));
    }
  }

  // ---- scrolling capture ----
  async startScroll(): Promise<void> {
    const s = store();
    const continuation = s.continuation;
    const region = s.region;
    if (!continuation || !region) return;
    try {
      await startNative(start_scroll_capture, continuation, region, {});
      store().setScrollCapturing();
      const placed = regionArgs(await desktopRegion(region));
      await show_scrolling_toolbar(placed);
      await show_recording_border(placed);
    } catch (error) {
      await this.closeWindows('scroll');
      const message = errorToText(error) || 'An unexpected error occurred';
      if (isCleanupPendingError(error)) {
        this.host.errorToast(message);
        return;
      }
      await this.acknowledgeAndClear(continuation, 'startupFailed');
      store().setScrollError(message);
      this.host.errorToast(message);
      await showMain();
    }
  }

  private async pollScroll(): Promise<void> {
    const s = store();
    if (s.captureMode !== 'scroll' || (s.scrollStatus !== 'capturing' && s.scrollStatus !== 'stitching')) return;
    let status: ScrollStatusRecord;
    try {
      status = await get_scroll_capture_status();
    } catch {
      return;
    }
    const now = store();
    if (now.captureMode !== 'scroll') return;
    if (status.state === 'capturing') {
      now.setScrollProgress(status.frame_count ?? 0, status.unique_frames ?? 0, status.elapsed_ms ?? 0);
    } else if (status.state === 'stitching') {
      now.setScrollStitching();
    } else if (status.state === 'error') {
      const c = now.continuation;
      if (c) await this.acknowledgeAndClear(c, 'deliveryFailed');
      store().setScrollError(status.message ?? 'Scroll capture failed');
      await this.closeWindows('scroll');
      await showMain();
    }
  }

  async stopScroll(): Promise<void> {
    const continuation = store().continuation;
    if (this.scrollStopping || !continuation || continuation.action !== 'scroll') return;
    this.scrollStopping = true;
    try {
      store().setScrollStitching();
      const result = await stop_scroll_capture({ continuation });
      store().setScrollResult(result);
      await this.loadScrollResult(result);
      await this.closeWindows('scroll');
      await showMain();
      await this.acknowledgeAndClear(continuation, 'delivered');
    } catch (error) {
      if (!isCleanupPendingError(error)) {
        await this.acknowledgeAndClear(continuation, 'deliveryFailed');
        store().setScrollError(errorToText(error));
      }
      await this.closeWindows('scroll');
      await showMain();
      this.host.errorToast(errorToText(error));
    } finally {
      this.scrollStopping = false;
    }
  }

  async cancelScroll(): Promise<void> {
    const continuation = store().continuation;
    if (!continuation || continuation.action !== 'scroll') return;
    try {
      await cancel_scroll_capture({ continuation });
      if (!(await this.cancelAndReset(continuation, 'scroll'))) return;
      await this.closeWindows('scroll');
      await showMain();
    } catch (error) {
      if (!isCleanupPendingError(error)) this.host.errorToast(errorToText(error));
    }
  }

  private async loadScrollResult(result: string): Promise<void> {
    const fetchLocal = this.host.fetchLocal ?? ((path: string) => fetch(convertFileSrc(path)));
    const { bytes, path } = await readScrollResult(result, fetchLocal);
    const { width, height } = await readPngSize(bytes);
    this.host.showImage(bytes, width, height);
    if (path !== null) {
      try {
        await cleanup_scroll_capture_result({ path });
      } catch (e) {
        console.warn('Failed to clean up scroll capture temp file:', e);
      }
    }
  }

  // ---- polling ----
  private syncPolling(): void {
    const s = store();
    const gif = s.captureMode === 'gif' && (s.status === 'recording' || s.status === 'encoding');
    if (gif && !this.gifPoll) this.gifPoll = setInterval(() => void this.pollGif(), POLL_INTERVAL_MS);
    if (!gif && this.gifPoll) {
      clearInterval(this.gifPoll);
      this.gifPoll = null;
    }
    const scroll = s.captureMode === 'scroll' && (s.scrollStatus === 'capturing' || s.scrollStatus === 'stitching');
    if (scroll && !this.scrollPoll) this.scrollPoll = setInterval(() => void this.pollScroll(), POLL_INTERVAL_MS);
    if (!scroll && this.scrollPoll) {
      clearInterval(this.scrollPoll);
      this.scrollPoll = null;
    }
  }

  private stopPolling(): void {
    if (this.gifPoll) clearInterval(this.gifPoll);
    if (this.scrollPoll) clearInterval(this.scrollPoll);
    this.gifPoll = this.scrollPoll = null;
  }
}

function gifFrameCount(gif: Uint8Array): number | null {
  try {
    return countGifFrames(gif);
  } catch {
    return null;
  }
}
