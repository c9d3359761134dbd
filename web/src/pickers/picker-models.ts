// What the window and monitor pickers do, apart from how they look. Each opening of a picker is
// one attempt on one capture: the first capture action claims it (later ones do nothing), and
// every answer that arrives after the picker closed or reloaded is dropped by its generation.
import { emit, errorToText } from '../lib/bridge';
import {
  captureFullscreenByMode,
  captureMonitor,
  captureWindowById,
  getMonitors,
  getWindowThumbnail,
  getWindows,
  isCleanupPendingError,
  isWaylandSession,
  nativeCaptureWindow,
  withMainHidden,
  type MonitorRecord,
  type WindowRecord,
} from '../lib/capture-service';
import { acknowledgeCapture, cancelCapture, transitionCapture } from '../lib/capture-session-api';
import { PageEvents, type CaptureContinuation } from '../lib/events';
import { readImageSize, sleep, withTimeout } from '../lib/util';

export const WINDOW_LIST_TIMEOUT_MS = 10_000;
export const THUMBNAIL_TIMEOUT_MS = 5_000;
export const THUMBNAIL_SIZE = 80;
export const THUMBNAIL_BATCH = 5;
export const MONITOR_LIST_TIMEOUT_MS = 10_000;
export const PICK_PAUSE_MS = 100;
export const FIT_DELAY_MS = 50;

export interface PickerHost {
  toast(kind: 'error' | 'info', title: string, message: string): void;
  /** Texts by translation key, with the English default. */
  text(key: string, fallback: string, values?: Record<string, unknown>): string;
  /** Puts a captured image on the editor (crop and recognised words cleared) and fits it. */
  showImage(bytes: Uint8Array, width: number, height: number): void;
  autoCopyWindow(): boolean;
  close(): void;
}

type Listener = () => void;

class Observable<S> {
  #listeners = new Set<Listener>();
  constructor(protected state: S) {}
  get snapshot(): S {
    return this.state;
  }
  subscribe = (fn: Listener) => {
    this.#listeners.add(fn);
    return () => void this.#listeners.delete(fn);
  };
  protected patch(p: Partial<S>): void {
    this.state = { ...this.state, ...p };
    for (const fn of this.#listeners) fn();
  }
}

function logError(context: string, error: unknown): void {
  console.error(`[${context}]`, 'An error occurred', error);
}

async function acknowledge(continuation: CaptureContinuation, outcome: 'delivered' | 'deliveryFailed') {
  try {
    await acknowledgeCapture(continuation, outcome);
  } catch (e) {
    console.error('[picker:acknowledge]', e);
  }
}

// ---------------------------------------------------------------- window picker

export interface WindowEntry extends WindowRecord {
  thumbnail: string | null;
  thumbnailLoading: boolean;
  thumbnailError: boolean;
}

export interface WindowPickerState {
  windows: WindowEntry[];
  loading: boolean;
  capturing: boolean;
  selectedId: number | null;
  systemPicker: boolean;
}

/** Windows worth offering: a title and a size; ordered by application name. */
export function capturableWindows(list: WindowRecord[]): WindowRecord[] {
  return list
    .filter((w) => typeof w.title === 'string' && w.title.trim() !== '' && w.width > 0 && w.height > 0)
    .sort((a, b) => String(a.app_name ?? '').localeCompare(String(b.app_name ?? '')));
}

export class WindowPickerModel extends Observable<WindowPickerState> {
  generation = 0;
  #claimed = false;
  #continuation: CaptureContinuation | null = null;

  constructor(private readonly host: PickerHost) {
    super({ windows: [], loading: false, capturing: false, selectedId: null, systemPicker: false });
  }

  open(continuation: CaptureContinuation): void {
    this.#continuation = continuation;
    this.#claimed = false;
    this.generation++;
    this.patch({ selectedId: null, capturing: false });
    void this.load();
  }

  select(id: number): void {
    this.patch({ selectedId: id });
  }

  async load(): Promise<void> {
    const gen = ++this.generation;
    const t = this.host.text.bind(this.host);
    this.patch({ loading: true });
    try {
      const wayland = await isWaylandSession().catch(() => false);
      if (gen !== this.generation) return;
      if (wayland) {
        this.patch({ systemPicker: true, windows: [] });
        return;
      }
      const list = capturableWindows(
        await withTimeout(getWindows(), WINDOW_LIST_TIMEOUT_MS, 'Fetching window list'),
      );
      if (gen !== this.generation) return;
      if (list.length === 0) {
        this.host.toast(
          'info',
          t('modals:windowPicker.noWindowsTitle', 'No Windows'),
          t('modals:windowPicker.noWindowsMessage', 'No capturable windows found. Make sure other windows are open.'),
        );
      }
      this.patch({
        systemPicker: false,
        windows: list.map((w) => ({ ...w, thumbnail: null, thumbnailLoading: true, thumbnailError: false })),
        loading: false,
      });
      await this.#loadThumbnails(gen, list);
    } catch (error) {
      if (gen !== this.generation) return;
      logError('WindowPickerModal:fetchWindows', error);
      const text = errorToText(error);
      const lower = text.toLowerCase();
      if (text.includes('timed out')) {
        this.host.toast('error', t('modals:windowPicker.requestTimedOutTitle', 'Request Timed Out'), t('modals:windowPicker.requestTimedOutMessage', 'Failed to load window list. The system took too long to respond.'));
      } else if (lower.includes('permission') || lower.includes('access')) {
        this.host.toast('error', t('modals:windowPicker.permissionRequiredTitle', 'Permission Required'), t('modals:windowPicker.permissionRequiredMessage', 'Screen recording permission is required to list windows.'));
      } else {
        this.host.toast('error', t('modals:windowPicker.loadFailedTitle', 'Failed to Load Windows'), t('modals:windowPicker.loadFailedMessage', `Error: ${text}. Check screen recording permissions.`, { error: text }));
      }
      this.patch({ windows: [] });
    } finally {
      if (gen === this.generation) this.patch({ loading: false });
    }
  }

  async #loadThumbnails(gen: number, list: WindowRecord[]): Promise<void> {
    for (let i = 0; i < list.length; i += THUMBNAIL_BATCH) {
      if (gen !== this.generation) return;
      await Promise.all(
        list.slice(i, i + THUMBNAIL_BATCH).map(async (w) => {
          let update: Partial<WindowEntry>;
          try {
            const png = await withTimeout(getWindowThumbnail(w.id, THUMBNAIL_SIZE), THUMBNAIL_TIMEOUT_MS, 'Loading thumbnail');
            update = { thumbnail: 'data:image/png;base64,' + png, thumbnailLoading: false };
          } catch {
            update = { thumbnailError: true, thumbnailLoading: false };
          }
          if (gen !== this.generation) return;
          this.patch({ windows: this.state.windows.map((e) => (e.id === w.id ? { ...e, ...update } : e)) });
        }),
      );
    }
  }

  #claim(): CaptureContinuation | null {
    const c = this.#continuation;
    if (this.#claimed || !c || c.action !== 'window') return null;
    this.#claimed = true;
    this.patch({ capturing: true });
    return c;
  }

  /** Captures the selected window (or `id`, which is selected first). */
  async capture(id: number | null = this.state.selectedId): Promise<void> {
    if (id === null) return;
    this.select(id);
    const continuation = this.#claim();
    if (!continuation) return;
    try {
      const bytes = await captureWindowById(continuation, id);
      await this.#deliver(continuation, bytes);
    } catch (error) {
      this.#failed(continuation, 'WindowPickerModal:capture', error);
    }
  }

  /** The desktop's own window chooser (Wayland). */
  async systemCapture(): Promise<void> {
    const continuation = this.#claim();
    if (!continuation) return;
    try {
      const bytes = await withMainHidden(() => nativeCaptureWindow(continuation));
      if (!bytes) {
        this.#claimed = false;
        this.patch({ capturing: false });
        await this.cancel();
        return;
      }
      await this.#deliver(continuation, bytes);
    } catch (error) {
      this.#failed(continuation, 'WindowPickerModal:nativeCapture', error);
    }
  }

  #failed(continuation: CaptureContinuation, context: string, error: unknown): void {
    const t = this.host.text.bind(this.host);
    logError(context, error);
    const text = errorToText(error);
    if (text.includes('timed out')) {
      this.host.toast('error', t('modals:windowPicker.captureTimedOutTitle', 'Capture Timed Out'), t('modals:windowPicker.captureTimedOutMessage', 'Window capture took too long. Please try again.'));
    } else {
      this.host.toast('error', t('modals:windowPicker.captureFailedTitle', 'Capture Failed'), t('modals:windowPicker.captureFailedMessage', `Could not capture window: ${text}`, { error: text }));
    }
    // When native clean-up owns the capture it ends the lease; the dialog still goes away.
    this.close();
    if (!isCleanupPendingError(error)) void acknowledge(continuation, 'deliveryFailed');
  }

  async #deliver(continuation: CaptureContinuation, bytes: Uint8Array | null): Promise<void> {
    if (continuation.action !== 'window') return;
    if (!bytes || bytes.length === 0) {
      const t = this.host.text.bind(this.host);
      this.host.toast('error', t('modals:windowPicker.captureFailedTitle', 'Capture Failed'), t('modals:windowPicker.noImageDataMessage', 'No image data returned. The window may have been closed.'));
      this.close();
      await cancelCapture(continuation.requestId).catch((e) => console.error('[WindowPickerModal:cancel]', e));
      return;
    }
    const { width, height } = await readImageSize(bytes);
    if (this.host.autoCopyWindow()) {
      // The main page's controller copies, acknowledges and closes the picker.
      await emit(PageEvents.windowCapturedAutoCopy, { bytes: Array.from(bytes), width, height, continuation });
      return;
    }
    this.host.showImage(bytes, width, height);
    await acknowledge(continuation, 'delivered');
    this.close();
  }

  /** Escape, the backdrop, × and Cancel: releases the capture unless one already claimed it. */
  async cancel(): Promise<void> {
    const c = this.#continuation;
    if (!c || c.action !== 'window' || this.#claimed) return;
    this.close();
    await cancelCapture(c.requestId).catch((e) => console.error('[WindowPickerModal:cancel]', e));
  }

  close(): void {
    this.generation++;
    this.patch({ loading: false, capturing: false });
    this.host.close();
  }
}

// ---------------------------------------------------------------- monitor picker

export interface MonitorPickerState {
  monitors: MonitorRecord[];
  loading: boolean;
  error: string | null;
  selected: number | 'all' | null;
}

export interface MonitorMap {
  scale: number;
  width: number;
  height: number;
  boxes: { id: number; number: number; primary: boolean; x: number; y: number; width: number; height: number }[];
}

/** The small map of the desktop: every monitor as a box, scaled to fit 400 × 200 at most. */
export function monitorMap(monitors: MonitorRecord[]): MonitorMap {
  let box = { x: 0, y: 0, width: 1920, height: 1080 };
  if (monitors.length > 0) {
    const x0 = Math.min(...monitors.map((m) => m.x));
    const y0 = Math.min(...monitors.map((m) => m.y));
    const x1 = Math.max(...monitors.map((m) => m.x + m.width));
    const y1 = Math.max(...monitors.map((m) => m.y + m.height));
    box = { x: x0, y: y0, width: x1 - x0, height: y1 - y0 };
  }
  const scale = Math.min(400 / box.width, 200 / box.height, 0.15);
  return {
    scale,
    width: box.width * scale,
    height: box.height * scale,
    boxes: monitors.map((m, i) => ({
      id: m.id,
      number: i + 1,
      primary: m.is_primary,
      x: (m.x - box.x) * scale,
      y: (m.y - box.y) * scale,
      width: m.width * scale,
      height: m.height * scale,
    })),
  };
}

export class MonitorPickerModel extends Observable<MonitorPickerState> {
  generation = 0;
  #claimed = false;
  #continuation: CaptureContinuation | null = null;

  constructor(private readonly host: PickerHost) {
    super({ monitors: [], loading: false, error: null, selected: null });
  }

  open(continuation: CaptureContinuation): void {
    this.#continuation = continuation;
    this.#claimed = false;
    this.generation++;
    this.patch({ selected: null });
    void this.load();
  }

  async load(): Promise<void> {
    const gen = ++this.generation;
    this.patch({ loading: true, error: null });
    try {
      const monitors = await withTimeout(getMonitors(), MONITOR_LIST_TIMEOUT_MS, 'Loading monitor list');
      if (gen !== this.generation) return;
      this.patch({ monitors: Array.isArray(monitors) ? monitors : [] });
    } catch (error) {
      if (gen !== this.generation) return;
      logError('MonitorPickerModal:fetchMonitors', error);
      this.patch({ monitors: [], error: errorToText(error) });
    } finally {
      if (gen === this.generation) this.patch({ loading: false });
    }
  }

  /** Captures one monitor (its id) or, with "all", the whole desktop. */
  async pick(target: number | 'all'): Promise<void> {
    const continuation = this.#continuation;
    if (this.#claimed || !continuation || continuation.action !== 'screen') return;
    this.#claimed = true;
    this.patch({ selected: target });
    this.close();
    try {
      await sleep(PICK_PAUSE_MS);
      await transitionCapture(continuation.requestId, 'capturing');
      const bytes =
        target === 'all'
          ? await captureFullscreenByMode('all', continuation)
          : await withMainHidden(() => captureMonitor(continuation, target));
      const { width, height } = await readImageSize(bytes);
      this.host.showImage(bytes, width, height);
      await acknowledge(continuation, 'delivered');
    } catch (error) {
      logError(target === 'all' ? 'MonitorPickerModal:selectAllMonitors' : 'MonitorPickerModal:selectMonitor', error);
      const t = this.host.text.bind(this.host);
      this.host.toast('error', t('messages:captureFailed', 'Capture failed'), t('messages:couldNotCaptureScreenshot', 'Could not capture screenshot'));
      if (!isCleanupPendingError(error)) await acknowledge(continuation, 'deliveryFailed');
    }
  }

  async cancel(): Promise<void> {
    const c = this.#continuation;
    if (!c || this.#claimed) return;
    this.#claimed = true;
    this.close();
    await cancelCapture(c.requestId).catch((e) => console.error('[MonitorPickerModal:cancel]', e));
  }

  close(): void {
    this.generation++;
    this.host.close();
  }
}
