// One overlay window's part in a capture: activation against the capture it serves, then
// reporting the selection (or its cancellation) to the main page, or promoting it into a Quick
// Markup session in this window. Every asynchronous step stops when the page was activated anew
// or unmounted meanwhile (the generation moved on).
import { currentLabel, errorToText } from '../lib/bridge';
import { getCurrentWindow } from '../lib/shell-ops';
import {
  clearScreenshotData,
  getOverlayCaptureContinuation,
  getScreenshotData,
} from '../lib/capture-service';
import type { QuickMarkupSessionView } from '../lib/capture-session-api';
import { PageEvents, sameContinuation, type CaptureContinuation } from '../lib/events';
import { emitViaMain } from '../lib/page-emit';
import { cropScale, scaleRect, toPhysical, type Rect, type Scale, type Size } from './selection-geometry';
import type { CoverGesture } from '../lib/native-records';
import {
  cancel_capture,
  close_overlay_window,
  get_overlay_cover_gesture,
  get_overlay_monitor_for_window,
  promote_overlay_to_quick_markup,
  take_screenshot_region,
} from '../lib/commands';
export type { CoverGesture } from '../lib/native-records';

export const NO_CONTINUATION = 'Overlay activation has no capture continuation';

export interface OverlayHooks {
  /** Loads the screenshot; resolves with its natural size, rejects when it cannot be decoded. */
  loadImage(url: string): Promise<Size>;
  windowSize(): Size;
  onChange(): void;
}

export interface CoverGestureEvent {
  windowLabel: string;
  continuation: CaptureContinuation;
  gesture: CoverGesture;
}

export function toDataUrl(data: string): string {
  return data.startsWith('data:') ? data : 'data:image/png;base64,' + data;
}

export class OverlaySession {
  generation = 0;
  activation: { generation: number; continuation: CaptureContinuation } | null = null;
  activating = false;
  activated = false;
  interactive = false;
  finishing = false;
  promoting = false;
  screenshotUrl: string | null = null;
  imageBounds: Size = { width: 1, height: 1 };
  scale: Scale = { x: 1, y: 1 };
  quickMarkupSession: QuickMarkupSessionView | null = null;
  /** The latest drag on this capture's cover; the page takes over from it once interactive. */
  coverGesture: CoverGesture | null = null;
  private heardGesture: CoverGestureEvent | null = null;
  readonly label = currentLabel();

  constructor(private readonly hooks: OverlayHooks) {}

  private current(gen: number, activation = this.activation): boolean {
    return gen === this.generation && activation === this.activation;
  }

  /** Runs on page start and on every "overlay-activate"; ignored after a successful one. */
  async activate(): Promise<void> {
    if (this.activating || this.activated) return;
    this.activating = true;
    const gen = ++this.generation;
    this.activation = null;
    this.quickMarkupSession = null;
    this.screenshotUrl = null;
    this.promoting = false;
    this.finishing = false;
    this.coverGesture = null;
    this.imageBounds = this.boundsFromWindow({ x: 1, y: 1 });
    this.hooks.onChange();
    let continuation: CaptureContinuation | null = null;
    try {
      continuation = await getOverlayCaptureContinuation();
      if (gen !== this.generation) return;
      if (!continuation) throw new Error(NO_CONTINUATION);
      this.activation = { generation: gen, continuation };
      const activation = this.activation;
      const [factor, data] = await Promise.all([
        getCurrentWindow()
          .scaleFactor()
          .catch(() => null),
        getScreenshotData(this.label, continuation),
      ]);
      if (!this.current(gen, activation)) return;
      const ratio =
        typeof window !== 'undefined' && window.devicePixelRatio
          ? window.devicePixelRatio
          : (factor ?? 1);
      this.scale = { x: ratio, y: ratio };
      this.imageBounds = this.boundsFromWindow(this.scale);
      if (data) {
        const url = toDataUrl(data);
        try {
          const natural = await this.hooks.loadImage(url);
          if (!this.current(gen, activation)) return;
          this.imageBounds = {
            width: Math.max(1, natural.width),
            height: Math.max(1, natural.height),
          };
          // The crop scale is the image over the window, whatever the pixel ratio says.
          this.scale = cropScale(this.imageBounds, this.hooks.windowSize());
          this.screenshotUrl = url;
        } catch (e) {
          if (!this.current(gen, activation)) return;
          console.error('Failed to load screenshot', e);
        }
      } else {
        console.warn('No screenshot data available');
      }
      this.activated = true;
      await this.becomeReady(continuation);
    } catch (error) {
      if (gen !== this.generation) return;
      if (!this.activation) {
        this.interactive = false;
        this.hooks.onChange();
        return;
      }
      console.error('Overlay activation failed:', error);
      this.scale = { x: 1, y: 1 };
      await this.becomeReady(this.activation.continuation).catch(() => {});
    } finally {
      if (gen === this.generation) this.activating = false;
    }
  }

  private boundsFromWindow(scale: Scale): Size {
    const w = this.hooks.windowSize();
    return {
      width: Math.max(1, Math.round(w.width * scale.x)),
      height: Math.max(1, Math.round(w.height * scale.y)),
    };
  }

  /** A drag on a cover as the native side reports it; only this window's, of its own capture. */
  hearCoverGesture(event: CoverGestureEvent): void {
    if (event?.windowLabel !== this.label || !event.gesture) return;
    if (this.heardGesture && this.heardGesture.gesture.seq >= event.gesture.seq &&
        sameContinuation(this.heardGesture.continuation, event.continuation)) return;
    this.heardGesture = event;
    if (this.adoptGesture(this.heardGesture.continuation, event.gesture)) this.hooks.onChange();
  }

  private adoptGesture(continuation: CaptureContinuation, gesture: CoverGesture | null): boolean {
    const activation = this.activation;
    if (!gesture || !activation || !sameContinuation(continuation, activation.continuation)) return false;
    if (this.coverGesture && this.coverGesture.seq >= gesture.seq) return false;
    this.coverGesture = gesture;
    return true;
  }

  private async becomeReady(continuation: CaptureContinuation): Promise<void> {
    // A drag begun on the cover before this page was ready (events sent before this page
    // listened are kept natively).
    const kept = await get_overlay_cover_gesture({
      windowLabel: this.label,
      continuation,
    }).catch(() => null);
    this.adoptGesture(continuation, kept);
    if (this.heardGesture) this.adoptGesture(this.heardGesture.continuation, this.heardGesture.gesture);
    this.interactive = true;
    this.hooks.onChange();
    const win = getCurrentWindow();
    await win.show().catch(() => {});
    await win.setFocus().catch(() => {});
    await emitViaMain(PageEvents.overlayWindowReady, {
      windowLabel: this.label,
      continuation,
    }).catch((e) => console.error('Emit error:', e));
  }

  /** Commit of a selection in CSS pixels. */
  async commit(selection: Rect): Promise<void> {
    if (this.activation?.continuation.action === 'markup') await this.promote(selection);
    else await this.finish(scaleRect(selection, this.scale));
  }

  cancel(): Promise<void> {
    return this.finish(null);
  }

  /** Reports a physical-pixel rectangle, or a cancellation when `rect` is null, then closes. */
  private async finish(rect: Rect | null): Promise<void> {
    const activation = this.activation;
    if (!activation || this.finishing) return;
    const gen = this.generation;
    const { continuation } = activation;
    this.finishing = true;
    this.interactive = false;
    this.screenshotUrl = null;
    this.hooks.onChange();
    const base = { windowLabel: this.label, continuation };
    let event: string | null = null;
    let payload: unknown = null;
    if (rect) {
      try {
        // Native code cuts the selection out of the screenshot it keeps, so that only the
        // region's PNG crosses to the pages, not the whole screen's.
        const [monitor, data] = await Promise.all([
          get_overlay_monitor_for_window(base),
          take_screenshot_region({ ...base, ...rect }),
        ]);
        if (!this.current(gen, activation)) return;
        if (!data) throw new Error('Screenshot data unavailable for ' + this.label);
        event = PageEvents.regionSelected;
        payload = {
          ...rect,
          ...(monitor ? { monitorId: monitor.id } : {}),
          windowLabel: this.label,
          screenshotBase64: data,
          cropped: true,
          continuation,
        };
      } catch (error) {
        if (!this.current(gen, activation)) return;
        const now = await getOverlayCaptureContinuation().catch(() => null);
        if (!this.current(gen, activation)) return;
        if (sameContinuation(now, continuation)) {
          console.error('Failed to get overlay monitor:', error);
          event = PageEvents.regionSelectionCancelled;
          payload = base;
        }
      }
    } else {
      await clearScreenshotData(this.label, continuation).catch(() => {});
      if (!this.current(gen, activation)) return;
      event = PageEvents.regionSelectionCancelled;
      payload = base;
    }
    if (event) {
      try {
        await emitViaMain(event, payload);
      } catch (e) {
        console.error('Emit error:', e);
        // Nobody will hear about this capture: release its lease here.
        await cancel_capture({ requestId: continuation.requestId }).catch((c) =>
          console.error('Cancel capture error:', c),
        );
      }
    }
    if (!this.current(gen, activation)) return;
    try {
      const closed = await close_overlay_window(base);
      if (closed === false) return;
    } catch (error) {
      console.error('Close overlay error:', error);
      await getCurrentWindow()
        .hide()
        .catch((e) => console.error('Hide window error:', e));
    }
    if (!this.current(gen, activation)) return;
    this.finishing = false;
    this.hooks.onChange();
  }

  /** Turns the selection into this window's Quick Markup session. */
  async promote(selection: Rect): Promise<boolean> {
    const activation = this.activation;
    if (!activation || activation.continuation.action !== 'markup') return false;
    if (this.finishing || this.promoting) return false;
    const gen = this.generation;
    const crop = toPhysical(selection, this.scale, this.imageBounds);
    this.promoting = true;
    this.finishing = true;
    this.hooks.onChange();
    try {
      const session = await promote_overlay_to_quick_markup({
        sessionId: activation.continuation.sessionId,
        windowLabel: this.label,
        crop,
      });
      if (!this.current(gen, activation)) return false;
      this.quickMarkupSession = session;
      this.interactive = false;
      this.screenshotUrl = null;
      this.hooks.onChange();
      return true;
    } catch (error) {
      if (!this.current(gen, activation)) return false;
      this.promoting = false;
      this.finishing = false;
      console.error('Quick Markup promotion failed:', errorToText(error));
      this.hooks.onChange();
      return false;
    }
  }

  dispose(): void {
    this.generation += 1;
  }
}
