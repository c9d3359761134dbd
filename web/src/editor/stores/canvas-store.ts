// The loaded image (PNG bytes, object URL, decoded element, pixel size), the stage size, zoom and
// pan, and the handle of the stage that export renders.
import { create } from 'zustand';
import type Konva from 'konva';
import { clamp, shiftAnnotations } from '../model/geometry';

export { shiftAnnotations };
import { expandToOutputAspect, ZoomLimits } from '../model/presets';
import type { Annotation, Rect } from '../model/annotation';
import { useAnnotationStore } from './annotation-store';
import { useHistoryStore, type ImageSnapshot } from './history-store';
import { canvasLayoutProviders } from './canvas-layout';
import { takeDecodedPixels } from '../../lib/bridge';
import { offerDecodedPixels, withdrawDecodedPixels } from '../../ui/image-element';

export const URL_RELEASE_DELAY_MS = 100;

export interface CanvasState {
  stageRef: { current: Konva.Stage | null } | null;
  imageUrl: string | null;
  imageElement: HTMLImageElement | null;
  imageBytes: Uint8Array | null;
  originalWidth: number;
  originalHeight: number;
  stageWidth: number;
  stageHeight: number;
  /**
   * Set while the main window is hidden: the stage then keeps no canvases, no decoded picture
   * and no shadow, all drawn again from the image bytes and the stores once it shows.
   */
  dormant: boolean;
  scale: number;
  position: { x: number; y: number };
  setStageRef(ref: { current: Konva.Stage | null } | null): void;
  setImageElement(element: HTMLImageElement | null): void;
  setStageSize(width: number, height: number): void;
  setDormant(dormant: boolean): void;
  setPosition(x: number, y: number): void;
  setImageFromBytes(bytes: Uint8Array, width: number, height: number): void;
  setScale(scale: number): void;
  fitToView(): void;
  clearCanvas(): void;
  cropImage(rect: Rect): Promise<void>;
  restoreFromSnapshot(snapshot: ImageSnapshot): void;
  getImageSnapshot(): ImageSnapshot;
  initHistoryCallbacks(): void;
}

const pendingRelease = new Set<string>();

/** Revokes an object URL that stopped being current, 100 ms later and only once. */
function releaseUrl(url: string | null) {
  if (!url || pendingRelease.has(url)) return;
  withdrawDecodedPixels(url);
  pendingRelease.add(url);
  setTimeout(() => {
    pendingRelease.delete(url);
    try {
      URL.revokeObjectURL(url);
    } catch {
      /* already gone */
    }
  }, URL_RELEASE_DELAY_MS);
}

function pngUrl(bytes: Uint8Array): string {
  return URL.createObjectURL(new Blob([bytes as BlobPart], { type: 'image/png' }));
}

/** The image encoder used by `cropImage`; tests replace it. */
export interface CropEncoder {
  cut(url: string, rect: Rect): Promise<Uint8Array>;
}

export const CROP_LOAD_FAILED = 'Failed to load image for cropping';
export const CROP_ENCODE_FAILED = 'Failed to encode the cropped image';

export const browserCropEncoder: CropEncoder = {
  async cut(url, rect) {
    const img = await new Promise<HTMLImageElement>((resolve, reject) => {
      const el = new Image();
      el.onload = () => resolve(el);
      el.onerror = () => reject(new Error(CROP_LOAD_FAILED));
      el.src = url;
    });
    const canvas = document.createElement('canvas');
    canvas.width = rect.width;
    canvas.height = rect.height;
    const ctx = canvas.getContext('2d');
    if (!ctx) throw new Error(CROP_ENCODE_FAILED);
    ctx.drawImage(img, rect.x, rect.y, rect.width, rect.height, 0, 0, rect.width, rect.height);
    const blob = await new Promise<Blob | null>((resolve) => {
      try {
        canvas.toBlob(resolve, 'image/png');
      } catch {
        resolve(null);
      }
    });
    if (!blob) throw new Error(CROP_ENCODE_FAILED);
    return new Uint8Array(await blob.arrayBuffer());
  },
};

let cropEncoder: CropEncoder = browserCropEncoder;
export function setCropEncoder(encoder: CropEncoder): void {
  cropEncoder = encoder;
}

export const useCanvasStore = create<CanvasState>((set, get) => ({
  stageRef: null,
  imageUrl: null,
  imageElement: null,
  imageBytes: null,
  originalWidth: 0,
  originalHeight: 0,
  stageWidth: 800,
  stageHeight: 600,
  dormant: false,
  scale: 1,
  position: { x: 0, y: 0 },
  setStageRef: (ref) => set({ stageRef: ref }),
  setImageElement: (element) => set({ imageElement: element }),
  setStageSize: (width, height) => set({ stageWidth: width, stageHeight: height }),
  setDormant: (dormant) => {
    if (get().dormant !== dormant) set({ dormant });
  },
  setPosition: (x, y) => set({ position: { x, y } }),
  setImageFromBytes(bytes, width, height) {
    const previous = get().imageUrl;
    const url = pngUrl(bytes);
    // A capture's pixels, when they came decoded beside its PNG, are drawn without decoding it.
    const pixels = takeDecodedPixels(bytes);
    if (pixels && pixels.width === width && pixels.height === height) offerDecodedPixels(url, pixels);
    useAnnotationStore.getState().clearAnnotations();
    set({ imageUrl: url, imageBytes: bytes, originalWidth: width, originalHeight: height, imageElement: null });
    if (previous !== url) releaseUrl(previous);
  },
  setScale(scale) {
    const { stageWidth, stageHeight, position, scale: old } = get();
    const next = clamp(Number.isFinite(scale) ? scale : old, ZoomLimits.MIN_SCALE, ZoomLimits.MAX_SCALE);
    const cx = stageWidth / 2;
    const cy = stageHeight / 2;
    const px = (cx - position.x) / old;
    const py = (cy - position.y) / old;
    set({ scale: next, position: { x: cx - px * next, y: cy - py * next } });
  },
  fitToView() {
    const { originalWidth: iw, originalHeight: ih, stageWidth: sw, stageHeight: sh } = get();
    if (!(iw > 0 && ih > 0 && sw > 0 && sh > 0)) return;
    const layout = canvasLayoutProviders();
    const insets = layout.resolveInsets(iw, ih);
    let w = iw + insets.left + insets.right;
    let h = ih + insets.top + insets.bottom;
    const expanded = expandToOutputAspect(w, h, layout.outputAspectRatio());
    if (expanded) {
      w = expanded.width;
      h = expanded.height;
    }
    const z = Math.min((sw - 40) / w, (sh - 40) / h, 1);
    const scale = clamp(z, ZoomLimits.MIN_SCALE, ZoomLimits.MAX_SCALE);
    set({ scale, position: { x: (sw - w * z) / 2, y: (sh - h * z) / 2 } });
  },
  clearCanvas() {
    const previous = get().imageUrl;
    set({ imageUrl: null, imageElement: null, imageBytes: null, originalWidth: 0, originalHeight: 0 });
    releaseUrl(previous);
  },
  async cropImage(rect) {
    const { imageUrl, imageBytes } = get();
    if (!imageUrl || !imageBytes) return;
    const r = {
      x: Math.round(rect.x),
      y: Math.round(rect.y),
      width: Math.round(rect.width),
      height: Math.round(rect.height),
    };
    if (!(r.width > 0 && r.height > 0)) throw new Error(CROP_ENCODE_FAILED);
    // The entry goes in before the first await; a crop that cannot be made takes it out again so
    // that nothing looks applied.
    const history = useHistoryStore.getState();
    const before = { past: history.past, future: history.future };
    useAnnotationStore.getState().saveToHistory(get().getImageSnapshot(), { x: r.x, y: r.y });
    let bytes: Uint8Array;
    try {
      bytes = await cropEncoder.cut(imageUrl, r);
    } catch (e) {
      useHistoryStore.setState(before);
      throw e instanceof Error ? e : new Error(String(e));
    }
    const previous = get().imageUrl;
    set({ imageBytes: bytes, imageUrl: pngUrl(bytes), imageElement: null, originalWidth: r.width, originalHeight: r.height });
    releaseUrl(previous);
    // The annotations keep pointing at the same content, in the same undo step.
    const annotations = useAnnotationStore.getState().annotations;
    if (annotations.length > 0 && (r.x !== 0 || r.y !== 0)) {
      useAnnotationStore.setState({ annotations: shiftAnnotations(annotations, -r.x, -r.y) });
    }
  },
  restoreFromSnapshot(snapshot) {
    const previous = get().imageUrl;
    if (snapshot.imageBytes) {
      const copy = new Uint8Array(snapshot.imageBytes);
      set({
        imageBytes: copy,
        imageUrl: pngUrl(copy),
        imageElement: null,
        originalWidth: snapshot.originalWidth,
        originalHeight: snapshot.originalHeight,
      });
    } else {
      set({ imageBytes: null, imageUrl: null, imageElement: null, originalWidth: 0, originalHeight: 0 });
    }
    releaseUrl(previous);
  },
  getImageSnapshot() {
    const { imageBytes, originalWidth, originalHeight } = get();
    return { imageBytes: imageBytes ? new Uint8Array(imageBytes) : null, originalWidth, originalHeight };
  },
  initHistoryCallbacks() {
    const annotations = useAnnotationStore.getState();
    annotations.setRestoreImageCallback((snap) => get().restoreFromSnapshot(snap));
    annotations.setGetImageSnapshotCallback(() => get().getImageSnapshot());
  },
}));

/** How long an export waits for the editor's picture to be decoded again before it goes on. */
export const AWAKE_TIMEOUT_MS = 5000;

let waking: Promise<void> | null = null;

/** Settles once the woken stage holds its decoded picture again, or after AWAKE_TIMEOUT_MS. */
function watchWaking(): Promise<void> {
  const ready = (c: CanvasState) => c.dormant || !c.imageUrl || !!c.imageElement;
  const run = new Promise<void>((resolve) => {
    if (ready(useCanvasStore.getState())) {
      resolve();
      return;
    }
    const done = () => {
      clearTimeout(timer);
      off();
      resolve();
    };
    const timer = setTimeout(done, AWAKE_TIMEOUT_MS);
    const off = useCanvasStore.subscribe((c) => ready(c) && done());
  });
  const tracked = run.then(() => {
    if (waking === tracked) waking = null;
  });
  return tracked;
}

useCanvasStore.subscribe((now, before) => {
  if (before.dormant && !now.dormant) waking = watchWaking();
});

/**
 * Wakes a dormant editor; resolves once its stage holds the decoded picture again (at once when
 * it was awake and not waking). A picture that is not back within AWAKE_TIMEOUT_MS (one that
 * cannot be decoded) lets the caller go on as it would have.
 */
export function editorAwake(): Promise<void> {
  useCanvasStore.getState().setDormant(false);
  return waking ?? Promise.resolve();
}
