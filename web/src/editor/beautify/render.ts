// The off-screen renderer: the screenshot on its background with padding, aspect enlargement,
// shadow, rounded corners and border, on a plain 2-D canvas. The capture controller's
// "Capture & Beautify", the batch export and the thumbnail use it; the editor's scene graph
// draws the same geometry.
import { expandToOutputAspect } from '../model/presets';
import { computeCanvasLayout, contentSize, type CanvasLayout, type PaddingInsets } from './layout';
import {
  blurCanvas,
  coverRect,
  evenStops,
  fillGradient,
  makeCanvas,
  parseCssGradient,
  roundedRectPath,
  shadowImage,
  type GradientSpec,
} from './paint';
import type { BackgroundType } from './background-store';
import { paintWatermark } from '../watermark/watermark-paint';
import { watermarkOfSnapshot, type WatermarkSnapshotFields } from '../watermark/snapshot';

export const IMAGE_PLACEHOLDER = '#1a1a2e';
export const OTHER_BACKGROUND = '#111827';
export const AUTO_FALLBACK = '#808080';
export const MAX_BLUR = 100;

export interface BeautifyAssets {
  backgroundImage: HTMLImageElement | ImageBitmap | null;
  wallpaperGradientCss: string | null;
  /** The watermark image when the watermark is on and of type "image", else null. */
  watermarkImage?: HTMLImageElement | ImageBitmap | null;
}

export interface BeautifySettingsSnapshot extends WatermarkSnapshotFields {
  format: string;
  quality: number;
  pixelRatio: number;
  outputAspectRatio: string;
  backgroundType: BackgroundType;
  gradientColors: string[];
  gradientDirection: 'linear' | 'radial';
  gradientAngle: number;
  solidColor: string;
  autoColor: string | null;
  blurAmount: number;
  shadowBlur: number;
  cornerRadius: number;
  backgroundCornerRadius: number;
  paddingPercent: number;
  borderWidth: number;
  borderColor: string;
  borderOpacity: number;
  autoBalance: boolean;
  paddingInsets: PaddingInsets | null;
  wallpaperUrl: string | null;
  customImageUrl: string | null;
  assets: BeautifyAssets;
}

export interface ComposedGeometry {
  layout: CanvasLayout;
  width: number;
  height: number;
  offsetX: number;
  offsetY: number;
}

/** Size of the composed canvas and where the padded screenshot lies in it, in layout units. */
export function composedGeometry(
  w: number,
  h: number,
  s: Pick<BeautifySettingsSnapshot, 'paddingPercent' | 'borderWidth' | 'autoBalance' | 'paddingInsets' | 'outputAspectRatio'>,
): ComposedGeometry {
  const layout = computeCanvasLayout(w, h, s);
  const content = contentSize(w, h, layout);
  const grown = expandToOutputAspect(content.width, content.height, s.outputAspectRatio);
  return grown
    ? { layout, width: grown.width, height: grown.height, offsetX: grown.offsetX, offsetY: grown.offsetY }
    : { layout, width: content.width, height: content.height, offsetX: 0, offsetY: 0 };
}

type Ctx2D = CanvasRenderingContext2D;
type Drawable = HTMLImageElement | ImageBitmap | HTMLCanvasElement;

function sizeOf(img: Drawable): { w: number; h: number } {
  const el = img as HTMLImageElement;
  return { w: el.naturalWidth || img.width, h: el.naturalHeight || img.height };
}

/** Average colour of the image drawn into 8 × 8 pixels, transparent pixels left out. */
export function averageImageColor(img: Drawable): string {
  const c = makeCanvas(8, 8);
  const ctx = c.getContext('2d') as Ctx2D | null;
  if (!ctx) return AUTO_FALLBACK;
  try {
    ctx.drawImage(img, 0, 0, 8, 8);
    const d = ctx.getImageData(0, 0, 8, 8).data;
    let r = 0;
    let g = 0;
    let b = 0;
    let n = 0;
    for (let i = 0; i < d.length; i += 4) {
      if (d[i + 3] === 0) continue;
      r += d[i];
      g += d[i + 1];
      b += d[i + 2];
      n++;
    }
    if (!n) return AUTO_FALLBACK;
    return toHex(r / n, g / n, b / n);
  } catch {
    return AUTO_FALLBACK;
  }
}

export function toHex(r: number, g: number, b: number): string {
  const h = (v: number) => Math.min(255, Math.max(0, Math.round(v))).toString(16).padStart(2, '0');
  return `#${h(r)}${h(g)}${h(b)}`;
}

function drawCover(ctx: Ctx2D, img: Drawable, w: number, h: number): void {
  const { w: iw, h: ih } = sizeOf(img);
  if (!(iw > 0) || !(ih > 0)) return;
  const r = coverRect(iw, ih, w, h);
  ctx.drawImage(img, r.x, r.y, r.width, r.height);
}

function snapshotGradient(s: BeautifySettingsSnapshot): GradientSpec {
  const colors = s.gradientColors.length ? s.gradientColors : ['#111827', '#4b5563'];
  return { kind: s.gradientDirection === 'radial' ? 'radial' : 'linear', angle: s.gradientAngle, stops: evenStops(colors) };
}

/** Paints the background over w × h layout units (the context already scaled). */
function paintBackground(ctx: Ctx2D, s: BeautifySettingsSnapshot, screenshot: Drawable, w: number, h: number): void {
  switch (s.backgroundType) {
    case 'solid':
      ctx.fillStyle = s.solidColor;
      ctx.fillRect(0, 0, w, h);
      return;
    case 'auto':
      ctx.fillStyle = averageImageColor(screenshot);
      ctx.fillRect(0, 0, w, h);
      return;
    case 'gradient':
      fillGradient(ctx, snapshotGradient(s), w, h);
      ctx.fillRect(0, 0, w, h);
      return;
    case 'wallpaper': {
      const css = s.assets.wallpaperGradientCss ? parseCssGradient(s.assets.wallpaperGradientCss) : null;
      if (css) {
        fillGradient(ctx, css, w, h);
        ctx.fillRect(0, 0, w, h);
      } else if (s.assets.backgroundImage) {
        drawCover(ctx, s.assets.backgroundImage, w, h);
      } else {
        ctx.fillStyle = IMAGE_PLACEHOLDER;
        ctx.fillRect(0, 0, w, h);
      }
      return;
    }
    case 'image':
      if (s.assets.backgroundImage) drawCover(ctx, s.assets.backgroundImage, w, h);
      else {
        ctx.fillStyle = IMAGE_PLACEHOLDER;
        ctx.fillRect(0, 0, w, h);
      }
      return;
    default:
      ctx.fillStyle = OTHER_BACKGROUND;
      ctx.fillRect(0, 0, w, h);
  }
}

/** The parts of a composition that are the same for every screenshot of one size. */
interface SizeParts {
  key: string;
  /** Background, shadow and the screenshot's black underlay: everything below the screenshot. */
  under: HTMLCanvasElement;
  /** The watermark over the whole canvas, or null without one. */
  over: HTMLCanvasElement | null;
}

function release(c: HTMLCanvasElement | null): void {
  if (!c) return;
  c.width = 1;
  c.height = 1;
}

function context(c: HTMLCanvasElement): Ctx2D {
  const ctx = c.getContext('2d') as Ctx2D | null;
  if (!ctx) throw new Error('Failed to create canvas context for batch render.');
  return ctx;
}

/** Background (clipped to its rounded frame), shadow and the black underlay, at pixel ratio p. */
function paintUnder(ctx: Ctx2D, s: BeautifySettingsSnapshot, screenshot: Drawable, geo: ComposedGeometry, iw: number, ih: number, p: number): void {
  const { width, height } = ctx.canvas;
  // Background, on a layer of its own so that its blur leaves the screenshot sharp.
  if (s.backgroundType !== 'transparent' && iw > 0 && ih > 0) {
    const bg = makeCanvas(width, height) as HTMLCanvasElement;
    try {
      const bctx = context(bg);
      bctx.scale(p, p);
      paintBackground(bctx, s, screenshot, geo.width, geo.height);
      const blur = Math.min(MAX_BLUR, Math.max(0, s.blurAmount || 0));
      if (blur > 0) blurCanvas(bg, blur * p);
      ctx.save();
      ctx.scale(p, p);
      roundedRectPath(ctx, 0, 0, geo.width, geo.height, s.backgroundCornerRadius);
      ctx.clip();
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.drawImage(bg, 0, 0);
      ctx.restore();
    } finally {
      release(bg);
    }
  }
  if (s.shadowBlur > 0) {
    ctx.save();
    ctx.scale(p, p);
    const x = geo.offsetX + geo.layout.left;
    const y = geo.offsetY + geo.layout.top;
    const shadow = shadowImage(iw, ih, s.cornerRadius, s.shadowBlur * 0.6, p);
    if (shadow) {
      ctx.drawImage(
        shadow.canvas,
        x + s.shadowBlur * 0.15 + shadow.x,
        y + s.shadowBlur * 0.25 + shadow.y,
        shadow.canvas.width / p,
        shadow.canvas.height / p,
      );
      shadow.canvas.width = 1;
      shadow.canvas.height = 1;
    }
    ctx.fillStyle = '#000';
    roundedRectPath(ctx, x, y, iw, ih, s.cornerRadius);
    ctx.fill();
    ctx.restore();
  }
}

export interface BeautifyComposer {
  /**
   * The composed image of one screenshot on a canvas of its own, of round(size × pixel ratio);
   * the caller releases it.
   */
  compose(screenshot: Drawable): HTMLCanvasElement;
  /** Frees what was kept for the last size. */
  release(): void;
}

/**
 * Composes screenshots with one snapshot. What does not depend on a screenshot's pixels (the
 * background with its blur, the shadow, the watermark) is painted once per size and background
 * colour and reused while the next screenshot has the same, so a batch of equal screens pays
 * for it once. A single composition paints exactly what a batch of one would.
 */
export function beautifyComposer(s: BeautifySettingsSnapshot): BeautifyComposer {
  const p = Math.max(1, s.pixelRatio || 1);
  const watermark = watermarkOfSnapshot(s);
  let parts: SizeParts | null = null;
  const drop = () => {
    if (!parts) return;
    release(parts.under);
    release(parts.over);
    parts = null;
  };
  const partsFor = (screenshot: Drawable, iw: number, ih: number, geo: ComposedGeometry, w: number, h: number): SizeParts => {
    // An automatic background takes each screenshot's own colour: equal colours share the parts.
    const auto = s.backgroundType === 'auto' ? averageImageColor(screenshot) : '';
    const key = `${iw}x${ih} ${auto}`;
    if (parts?.key === key) return parts;
    drop();
    const under = makeCanvas(w, h) as HTMLCanvasElement;
    try {
      const paintS = auto ? { ...s, backgroundType: 'solid' as const, solidColor: auto } : s;
      paintUnder(context(under), paintS, screenshot, geo, iw, ih, p);
      let over: HTMLCanvasElement | null = null;
      if (watermark) {
        over = makeCanvas(w, h) as HTMLCanvasElement;
        const octx = context(over);
        octx.scale(p, p);
        paintWatermark(octx, watermark, geo.width, geo.height, s.assets.watermarkImage ?? null);
      }
      parts = { key, under, over };
      return parts;
    } catch (e) {
      release(under);
      throw e;
    }
  };
  return {
    compose(screenshot) {
      const { w: iw, h: ih } = sizeOf(screenshot);
      const geo = composedGeometry(iw, ih, s);
      const w = Math.max(1, Math.round(geo.width * p));
      const h = Math.max(1, Math.round(geo.height * p));
      const { under, over } = partsFor(screenshot, iw, ih, geo, w, h);
      const canvas = makeCanvas(w, h) as HTMLCanvasElement;
      try {
        const ctx = context(canvas);
        ctx.drawImage(under, 0, 0);
        ctx.save();
        ctx.scale(p, p);
        const x = geo.offsetX + geo.layout.left;
        const y = geo.offsetY + geo.layout.top;
        ctx.save();
        roundedRectPath(ctx, x, y, iw, ih, s.cornerRadius);
        ctx.clip();
        ctx.drawImage(screenshot, x, y, iw, ih);
        ctx.restore();
        if (s.borderWidth > 0 && !(s.backgroundType === 'transparent' && s.paddingPercent === 0)) {
          ctx.globalAlpha = Math.min(1, Math.max(0, s.borderOpacity / 100));
          ctx.strokeStyle = s.borderColor;
          ctx.lineWidth = s.borderWidth;
          const bw = s.borderWidth;
          roundedRectPath(ctx, x - bw / 2, y - bw / 2, iw + bw, ih + bw, s.cornerRadius + bw / 2);
          ctx.stroke();
          ctx.globalAlpha = 1;
        }
        ctx.restore();
        // The watermark over the whole composed canvas.
        if (over) ctx.drawImage(over, 0, 0);
        return canvas;
      } catch (e) {
        release(canvas);
        throw e;
      }
    },
    release: drop,
  };
}

/** The composed image on a canvas of round(size × pixel ratio). */
export function composeBeautified(screenshot: Drawable, s: BeautifySettingsSnapshot): HTMLCanvasElement {
  const composer = beautifyComposer(s);
  try {
    return composer.compose(screenshot);
  } finally {
    composer.release();
  }
}

// ---- images ----

export const IMAGE_LOAD_TIMEOUT_MS = 4_000;

/**
 * Loads an image with anonymous cross-origin access; null when it fails or takes longer than
 * the time limit (a photo service that cannot be reached never holds up a render). A null limit
 * waits for as long as the image takes.
 */
export function loadImage(url: string, timeoutMs: number | null = IMAGE_LOAD_TIMEOUT_MS): Promise<HTMLImageElement | null> {
  return new Promise((resolve) => {
    const img = new Image();
    img.crossOrigin = 'anonymous';
    let settled = false;
    const finish = (v: HTMLImageElement | null) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      img.onload = null;
      img.onerror = null;
      if (!v) img.src = '';
      resolve(v);
    };
    const timer = timeoutMs === null ? undefined : setTimeout(() => finish(null), timeoutMs);
    img.onload = () => finish(img);
    img.onerror = () => finish(null);
    img.src = url;
  });
}

/** Average colour of the outer band (a tenth of the side) of an s × s RGBA sample. */
export function bandAverage(data: Uint8ClampedArray | Uint8Array, s: number): string {
  const band = Math.max(1, Math.floor(s * 0.1));
  let r = 0;
  let g = 0;
  let b = 0;
  let n = 0;
  const add = (x: number, y: number) => {
    const o = (y * s + x) * 4;
    r += data[o];
    g += data[o + 1];
    b += data[o + 2];
    n++;
  };
  for (let y = 0; y < s; y++) {
    const edgeRow = y < band || y >= s - band;
    for (let x = 0; x < s; x++) if (edgeRow || x < band || x >= s - band) add(x, y);
  }
  return n ? toHex(r / n, g / n, b / n) : AUTO_FALLBACK;
}

/** The automatic background colour of a screenshot: the average of its outer band. */
export async function extractAutoColor(url: string): Promise<string> {
  const img = await loadImage(url);
  if (!img) throw new Error('Failed to load image');
  const s = Math.min(img.naturalWidth, img.naturalHeight, 100);
  if (!(s > 0)) return AUTO_FALLBACK;
  const c = makeCanvas(s, s);
  const ctx = c.getContext('2d') as Ctx2D | null;
  if (!ctx) return AUTO_FALLBACK;
  try {
    ctx.drawImage(img, 0, 0, s, s);
    return bandAverage(ctx.getImageData(0, 0, s, s).data, s);
  } catch {
    return AUTO_FALLBACK;
  }
}
