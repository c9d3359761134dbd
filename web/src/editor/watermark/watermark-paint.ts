// Where a watermark goes and how it is painted on a plain 2-D context. The editor's watermark
// layer and the off-screen renderer both paint through these functions, so the watermark of an
// export looks the same whichever of the two made it.
import type { WatermarkSettings } from './watermark-store';

type Ctx2D = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;
export type WatermarkImage = HTMLImageElement | ImageBitmap | HTMLCanvasElement;

export interface Box {
  width: number;
  height: number;
}

export const MIN_AUTO_TEXT = 28;
export const MAX_TEXT = 150;

/** The text size: with auto size a fortieth of the shorter side, kept within 28–150. */
export function effectiveTextSize(s: Pick<WatermarkSettings, 'autoSize' | 'fontSize'>, W: number, H: number): number {
  if (!s.autoSize) return s.fontSize;
  return Math.min(MAX_TEXT, Math.max(MIN_AUTO_TEXT, Math.min(W, H) * 0.025));
}

export function fontOf(size: number, family: string): string {
  return `${size}px ${family}`;
}

let measurer: CanvasRenderingContext2D | null | undefined;
function measuringContext(): CanvasRenderingContext2D | null {
  if (measurer === undefined) {
    try {
      measurer = typeof document === 'undefined' ? null : document.createElement('canvas').getContext('2d');
    } catch {
      measurer = null;
    }
  }
  return measurer;
}

/** The box of a trimmed text at a size; without a measuring context, 0.6 of the size per character. */
export function textBox(text: string, size: number, family: string, ctx: Ctx2D | null = measuringContext()): Box {
  let width = text.length * size * 0.6;
  if (ctx) {
    ctx.save();
    ctx.font = fontOf(size, family);
    const m = ctx.measureText(text).width;
    ctx.restore();
    if (Number.isFinite(m)) width = m;
  }
  return { width: Math.max(1, Math.ceil(width)), height: Math.max(1, Math.ceil(size)) };
}

export function imageBox(naturalWidth: number, naturalHeight: number, scale: number): Box {
  return { width: Math.max(1, Math.round(naturalWidth * scale)), height: Math.max(1, Math.round(naturalHeight * scale)) };
}

/** Top-left corner of a w × h box at an anchor with margin m on a W × H canvas. */
export function anchorPosition(position: string, box: Box, margin: number, W: number, H: number): { x: number; y: number } {
  const { width: w, height: h } = box;
  const m = margin;
  switch (position) {
    case 'top-left':
      return { x: m, y: m };
    case 'top-right':
      return { x: Math.max(0, W - m - w), y: m };
    case 'bottom-left':
      return { x: m, y: Math.max(0, H - m - h) };
    case 'center':
      return { x: Math.max(0, (W - w) / 2), y: Math.max(0, (H - h) / 2) };
    default:
      return { x: Math.max(0, W - m - w), y: Math.max(0, H - m - h) };
  }
}

/** Where the single watermark's box starts: the dragged position when there is one, else the anchor. */
export function singlePosition(s: WatermarkSettings, box: Box, W: number, H: number): { x: number; y: number } {
  return s.manualPosition ?? anchorPosition(s.position, box, s.margin, W, H);
}

function naturalSize(img: WatermarkImage): Box {
  const el = img as HTMLImageElement;
  return { width: el.naturalWidth || img.width, height: el.naturalHeight || img.height };
}

/**
 * What the watermark draws on a W × H canvas: nothing when it is off, the text is blank, the
 * image is missing, or the canvas has no area.
 */
export type WatermarkContent =
  | { kind: 'text'; text: string; size: number; box: Box }
  | { kind: 'image'; image: WatermarkImage; box: Box };

export function watermarkContent(
  s: WatermarkSettings,
  W: number,
  H: number,
  image: WatermarkImage | null,
  ctx: Ctx2D | null = measuringContext(),
): WatermarkContent | null {
  if (!s.enabled || !(W > 0 && H > 0)) return null;
  if (s.type === 'image') {
    if (!image) return null;
    const n = naturalSize(image);
    if (!(n.width > 0 && n.height > 0)) return null;
    return { kind: 'image', image, box: imageBox(n.width, n.height, s.imageScale) };
  }
  const text = (s.text ?? '').trim();
  if (!text) return null;
  const size = effectiveTextSize(s, W, H);
  return { kind: 'text', text, size, box: textBox(text, size, s.fontFamily, ctx) };
}

function drawContentAt(ctx: Ctx2D, s: WatermarkSettings, c: WatermarkContent): void {
  if (c.kind === 'text') {
    ctx.font = fontOf(c.size, s.fontFamily);
    ctx.fillStyle = s.color;
    ctx.textBaseline = 'top';
    ctx.textAlign = 'left';
    ctx.fillText(c.text, 0, 0);
  } else {
    ctx.drawImage(c.image, 0, 0, c.box.width, c.box.height);
  }
}

/** The single watermark's box drawn with its top-left corner at (0, 0), unrotated, at full alpha. */
export function paintSingleBox(ctx: Ctx2D, s: WatermarkSettings, c: WatermarkContent): void {
  ctx.save();
  drawContentAt(ctx, s, c);
  ctx.restore();
}

/** The largest canvas area (width × height) that the webview backs with pixels. */
export const MAX_CANVAS_AREA = 268_435_456;

let toldTile = '';

function tellUnpaintableTile(c: WatermarkContent, e: unknown): void {
  const key = `${Math.round(c.box.width)}x${Math.round(c.box.height)}`;
  if (toldTile === key) return;
  toldTile = key;
  const why = e instanceof Error ? `${e.name}: ${e.message}` : 'larger than a canvas can be';
  console.warn(`[watermark] the tiled watermark (tile ${key}) cannot be painted and is left out (${why})`);
}

/** One tile: the box with the spacing to its right and below it. */
export function makeTile(s: WatermarkSettings, c: WatermarkContent): HTMLCanvasElement | OffscreenCanvas | null {
  const w = Math.max(1, Math.round(c.box.width + s.tileSpacingX));
  const h = Math.max(1, Math.round(c.box.height + s.tileSpacingY));
  // Larger than the webview makes a canvas: such a canvas would have no pixels to draw with.
  if (w * h > MAX_CANVAS_AREA) return null;
  let tile: HTMLCanvasElement | OffscreenCanvas;
  if (typeof document !== 'undefined') {
    tile = document.createElement('canvas');
    tile.width = w;
    tile.height = h;
  } else if (typeof OffscreenCanvas !== 'undefined') {
    tile = new OffscreenCanvas(w, h);
  } else {
    return null;
  }
  const tctx = tile.getContext('2d') as Ctx2D | null;
  if (!tctx) return null;
  drawContentAt(tctx, s, c);
  return tile;
}

/**
 * Paints the watermark over a W × H canvas in layout units (the context may already be scaled).
 * Single: at its position, rotated about the box's top-left corner. Tile: the canvas turned
 * about its centre and a square of the canvas diagonal × √2 filled with the repeated tile, so
 * that the turned pattern still covers every corner.
 */
export function paintWatermark(ctx: Ctx2D, s: WatermarkSettings, W: number, H: number, image: WatermarkImage | null): void {
  const c = watermarkContent(s, W, H, image);
  if (!c) return;
  ctx.save();
  try {
    ctx.globalAlpha = Math.min(1, Math.max(0, s.opacity));
    if (s.mode === 'tile') {
      // A tile larger than a canvas can be (a very long text) cannot become a pattern: the
      // watermark is then left out, on the screen and in the export alike, and said so once.
      let pattern: CanvasPattern | null = null;
      let failure: unknown = null;
      try {
        const tile = makeTile(s, c);
        pattern = tile ? ctx.createPattern(tile as CanvasImageSource, 'repeat') : null;
      } catch (e) {
        failure = e;
      }
      if (!pattern) {
        tellUnpaintableTile(c, failure);
        return;
      }
      ctx.beginPath();
      ctx.rect(0, 0, W, H);
      ctx.clip();
      const D = Math.sqrt(W * W + H * H) * Math.SQRT2;
      ctx.translate(W / 2, H / 2);
      ctx.rotate((s.rotation * Math.PI) / 180);
      ctx.translate(-W / 2, -H / 2);
      ctx.fillStyle = pattern;
      ctx.fillRect(-(D - W) / 2, -(D - H) / 2, D, D);
      return;
    }
    const p = singlePosition(s, c.box, W, H);
    ctx.translate(p.x, p.y);
    ctx.rotate((s.rotation * Math.PI) / 180);
    drawContentAt(ctx, s, c);
  } finally {
    ctx.restore();
  }
}
