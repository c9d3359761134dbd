// Where the screenshot sits on the composed canvas: padding on each side (uniform, or balanced
// against the empty margins the screenshot already has), and the empty margins themselves.
export interface ContentInsets {
  top: number;
  right: number;
  bottom: number;
  left: number;
  confidence: number;
}

export type PaddingInsets = Omit<ContentInsets, 'confidence'>;

export interface CanvasLayout {
  top: number;
  right: number;
  bottom: number;
  left: number;
}

export interface LayoutSettings {
  paddingPercent: number;
  borderWidth: number;
  autoBalance: boolean;
  paddingInsets: PaddingInsets | null;
}

/** The uniform padding: a share of the shorter side plus half the border. */
export function paddingPx(width: number, height: number, s: Pick<LayoutSettings, 'paddingPercent' | 'borderWidth'>): number {
  return Math.round((s.paddingPercent / 100) * Math.min(width, height)) + Math.ceil(s.borderWidth / 2);
}

export function computeCanvasLayout(width: number, height: number, s: LayoutSettings): CanvasLayout {
  const base = paddingPx(width, height, s);
  const half = Math.ceil(s.borderWidth / 2);
  const uniform = { top: base, right: base, bottom: base, left: base };
  const i = s.paddingInsets;
  if (!s.autoBalance || !i) return uniform;
  const sum = i.top + i.right + i.bottom + i.left;
  if (sum === 0) return uniform;
  const average = sum / 4;
  const factor = base * 0.4;
  const side = (inset: number) => Math.max(half, Math.round(base + (average - inset) * factor * 4));
  return { top: side(i.top), right: side(i.right), bottom: side(i.bottom), left: side(i.left) };
}

/** Width and height of the screenshot with its padding. */
export function contentSize(width: number, height: number, layout: CanvasLayout): { width: number; height: number } {
  return { width: width + layout.left + layout.right, height: height + layout.top + layout.bottom };
}

// ---- empty margins of a screenshot ----

const NO_INSETS: ContentInsets = { top: 0, right: 0, bottom: 0, left: 0, confidence: 0 };
export const SAMPLE_SIDE = 256;
export const INSET_CONFIDENCE_MIN = 0.3;

/** Margins of an RGBA sample whose reference colour is the average of its four corners. */
export function insetsOfPixels(data: Uint8ClampedArray | Uint8Array, w: number, h: number): ContentInsets {
  if (w <= 0 || h <= 0) return { ...NO_INSETS };
  const at = (x: number, y: number) => (y * w + x) * 4;
  const corners = [at(0, 0), at(w - 1, 0), at(0, h - 1), at(w - 1, h - 1)];
  const ref = [0, 1, 2].map((c) => Math.round(corners.reduce((s, o) => s + data[o + c], 0) / 4));
  const differs = (x: number, y: number) => {
    const o = at(x, y);
    return Math.abs(data[o] - ref[0]) + Math.abs(data[o + 1] - ref[1]) + Math.abs(data[o + 2] - ref[2]) > 30;
  };
  const rowBusy = (y: number) => {
    let n = 0;
    for (let x = 0; x < w; x += 2) if (differs(x, y)) n++;
    return n > w / 8;
  };
  const colBusy = (x: number) => {
    let n = 0;
    for (let y = 0; y < h; y += 2) if (differs(x, y)) n++;
    return n > h / 8;
  };
  let top = 0;
  let bottom = 0;
  let left = 0;
  let right = 0;
  for (let y = 0; y < h; y++) if (rowBusy(y)) { top = y / h; break; }
  for (let y = h - 1; y >= 0; y--) if (rowBusy(y)) { bottom = (h - 1 - y) / h; break; }
  for (let x = 0; x < w; x++) if (colBusy(x)) { left = x / w; break; }
  for (let x = w - 1; x >= 0; x--) if (colBusy(x)) { right = (w - 1 - x) / w; break; }
  const values = [top, right, bottom, left];
  const confidence = Math.min(1, (Math.max(...values) - Math.min(...values)) * 5);
  return { top, right, bottom, left, confidence };
}

function sampleCanvas(w: number, h: number): OffscreenCanvas | HTMLCanvasElement {
  if (typeof OffscreenCanvas !== 'undefined') return new OffscreenCanvas(w, h);
  const c = document.createElement('canvas');
  c.width = w;
  c.height = h;
  return c;
}

export async function detectContentInsets(img: HTMLImageElement): Promise<ContentInsets> {
  const w = img.naturalWidth;
  const h = img.naturalHeight;
  if (!(w > 0) || !(h > 0)) return { ...NO_INSETS };
  const s = Math.min(SAMPLE_SIDE / w, SAMPLE_SIDE / h);
  const sw = Math.max(1, Math.round(w * s));
  const sh = Math.max(1, Math.round(h * s));
  const canvas = sampleCanvas(sw, sh);
  const ctx = canvas.getContext('2d') as CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null;
  if (!ctx) return { ...NO_INSETS };
  ctx.drawImage(img, 0, 0, sw, sh);
  return insetsOfPixels(ctx.getImageData(0, 0, sw, sh).data, sw, sh);
}

/** Detected margins by image URL, at most 20, the oldest inserted dropped first. */
export class InsetCache {
  private readonly map = new Map<string, ContentInsets>();
  constructor(private readonly limit = 20) {}
  get(key: string): ContentInsets | undefined {
    return this.map.get(key);
  }
  set(key: string, value: ContentInsets): void {
    if (!this.map.has(key) && this.map.size >= this.limit) {
      const oldest = this.map.keys().next().value;
      if (oldest !== undefined) this.map.delete(oldest);
    }
    this.map.set(key, value);
  }
  get size(): number {
    return this.map.size;
  }
}

export const contentInsetCache = new InsetCache();

export function insetsToApply(i: ContentInsets): PaddingInsets | null {
  return i.confidence >= INSET_CONFIDENCE_MIN ? { top: i.top, right: i.right, bottom: i.bottom, left: i.left } : null;
}

export interface AutoBalanceSubject {
  url: string;
  image: HTMLImageElement;
  width: number;
  height: number;
}

/**
 * Runs detection for the current screenshot while auto-balance is on and applies the result
 * only when nothing changed meanwhile. `current` answers the subject as it is now.
 */
export async function runAutoBalance(
  subject: AutoBalanceSubject,
  current: () => { subject: AutoBalanceSubject | null; autoBalance: boolean },
  apply: (insets: PaddingInsets | null) => void,
  detect: (img: HTMLImageElement) => Promise<ContentInsets> = detectContentInsets,
  cache: InsetCache = contentInsetCache,
): Promise<void> {
  const cached = cache.get(subject.url);
  if (cached) {
    apply(insetsToApply(cached));
    return;
  }
  apply(null);
  const unchanged = () => {
    const now = current();
    const s = now.subject;
    return (
      now.autoBalance &&
      !!s &&
      s.image === subject.image &&
      s.url === subject.url &&
      s.width === subject.width &&
      s.height === subject.height
    );
  };
  try {
    const found = await detect(subject.image);
    if (!unchanged()) return;
    cache.set(subject.url, found);
    apply(insetsToApply(found));
  } catch {
    if (unchanged()) apply(null);
  }
}
