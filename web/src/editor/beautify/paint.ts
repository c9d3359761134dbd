// Painting helpers shared by the editor's background and the off-screen renderer: rounded
// rectangles, gradient geometry, cover scaling, and blurs computed in script (the webview's
// canvas has no `filter`, so a blur or a soft shadow is made from the pixels themselves).
type Ctx2D = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

export function roundedRectPath(ctx: Ctx2D, x: number, y: number, w: number, h: number, radius: number): void {
  const r = Math.max(0, Math.min(radius, Math.min(w, h) / 2));
  ctx.beginPath();
  if (r === 0) {
    ctx.rect(x, y, w, h);
    return;
  }
  ctx.moveTo(x + r, y);
  ctx.lineTo(x + w - r, y);
  ctx.arc(x + w - r, y + r, r, -Math.PI / 2, 0);
  ctx.lineTo(x + w, y + h - r);
  ctx.arc(x + w - r, y + h - r, r, 0, Math.PI / 2);
  ctx.lineTo(x + r, y + h);
  ctx.arc(x + r, y + h - r, r, Math.PI / 2, Math.PI);
  ctx.lineTo(x, y + r);
  ctx.arc(x + r, y + r, r, Math.PI, (3 * Math.PI) / 2);
  ctx.closePath();
}

/** Ends of a linear gradient through the centre; 0 degrees points right, 90 down. */
export function linearGradientPoints(angle: number, w: number, h: number): [number, number, number, number] {
  const r = (angle * Math.PI) / 180;
  const cx = w / 2;
  const cy = h / 2;
  return [cx - Math.cos(r) * cx, cy - Math.sin(r) * cy, cx + Math.cos(r) * cx, cy + Math.sin(r) * cy];
}

export interface ColorStop {
  offset: number;
  color: string;
}

export interface GradientSpec {
  kind: 'linear' | 'radial';
  angle: number;
  stops: ColorStop[];
}

/** Colour i of n at i / (n - 1); a single colour at 0. */
export function evenStops(colors: readonly string[]): ColorStop[] {
  const n = colors.length;
  return colors.map((color, i) => ({ offset: n > 1 ? i / (n - 1) : 0, color }));
}

/** Splits at commas that are not inside parentheses; empty parts are dropped. */
export function splitTopLevel(text: string): string[] {
  const parts: string[] = [];
  let depth = 0;
  let cur = '';
  for (const ch of text) {
    if (ch === '(') depth++;
    else if (ch === ')') depth = Math.max(0, depth - 1);
    if (ch === ',' && depth === 0) {
      parts.push(cur);
      cur = '';
    } else cur += ch;
  }
  parts.push(cur);
  return parts.map((p) => p.trim()).filter(Boolean);
}

/**
 * A CSS gradient text: "linear-gradient(<angle or direction>, <stops>)" or
 * "radial-gradient(<shape>, <stops>)"; null for anything else.
 */
export function parseCssGradient(css: string): GradientSpec | null {
  const m = /^\s*(linear|radial)-gradient\s*\(([\s\S]*)\)\s*$/i.exec(css);
  if (!m) return null;
  const kind = m[1].toLowerCase() as 'linear' | 'radial';
  const parts = splitTopLevel(m[2]);
  if (parts.length < 2) return null;
  const [first, ...rest] = parts;
  let angle = 180;
  if (kind === 'linear' && first.includes('deg')) {
    const v = parseFloat(first);
    if (Number.isFinite(v)) angle = v;
  }
  const n = rest.length;
  const stops = rest.map((stop, i) => {
    const pm = /\s+(-?[\d.]+)%\s*$/.exec(stop);
    const color = pm ? stop.slice(0, pm.index).trim() : stop;
    const offset = pm
      ? Math.min(1, Math.max(0, parseFloat(pm[1]) / 100))
      : n > 1
        ? i / (n - 1)
        : 0;
    return { offset, color };
  });
  return { kind, angle, stops };
}

export function fillGradient(ctx: Ctx2D, spec: GradientSpec, w: number, h: number): void {
  const g =
    spec.kind === 'radial'
      ? ctx.createRadialGradient(w / 2, h / 2, 0, w / 2, h / 2, Math.max(w, h) / 2)
      : ctx.createLinearGradient(...linearGradientPoints(spec.angle, w, h));
  for (const s of spec.stops) {
    try {
      g.addColorStop(s.offset, s.color);
    } catch {
      // A stop the canvas cannot read is left out rather than failing the whole paint.
    }
  }
  ctx.fillStyle = g;
}

/** Scale and position that cover a w × h box with an iw × ih image, centred. */
export function coverRect(iw: number, ih: number, w: number, h: number) {
  const scale = Math.max(w / iw, h / ih);
  const dw = iw * scale;
  const dh = ih * scale;
  return { x: (w - dw) / 2, y: (h - dh) / 2, width: dw, height: dh };
}

// ---- blur in script ----

/** Widths of three box blurs whose sequence approximates a Gaussian of this sigma. */
export function boxesForGauss(sigma: number, n = 3): number[] {
  const ideal = Math.sqrt((12 * sigma * sigma) / n + 1);
  let wl = Math.floor(ideal);
  if (wl % 2 === 0) wl--;
  const wu = wl + 2;
  const m = Math.round((12 * sigma * sigma - n * wl * wl - 4 * n * wl - 3 * n) / (-4 * wl - 4));
  return Array.from({ length: n }, (_, i) => (i < m ? wl : wu));
}

// One box pass along rows (horizontal) of `src` into `dst`, each of `channels` interleaved
// values per pixel; edges are extended with zeros (transparent), like a shadow's surroundings.
function boxPass(src: Float32Array, dst: Float32Array, w: number, h: number, r: number, channels: number, horizontal: boolean) {
  const len = horizontal ? w : h;
  const lines = horizontal ? h : w;
  const step = (horizontal ? 1 : w) * channels;
  const lineStep = (horizontal ? w : 1) * channels;
  const norm = 1 / (2 * r + 1);
  for (let line = 0; line < lines; line++) {
    const base = line * lineStep;
    for (let c = 0; c < channels; c++) {
      let acc = 0;
      for (let i = 0; i <= r && i < len; i++) acc += src[base + i * step + c];
      for (let i = 0; i < len; i++) {
        dst[base + i * step + c] = acc * norm;
        const add = i + r + 1;
        const sub = i - r;
        if (add < len) acc += src[base + add * step + c];
        if (sub >= 0) acc -= src[base + sub * step + c];
      }
    }
  }
}

/** Blurs interleaved float values in place with three box passes in each direction. */
export function gaussianBlurValues(values: Float32Array, w: number, h: number, sigma: number, channels: number): void {
  if (!(sigma > 0) || w <= 0 || h <= 0) return;
  const tmp = new Float32Array(values.length);
  for (const size of boxesForGauss(sigma)) {
    const r = (size - 1) / 2;
    boxPass(values, tmp, w, h, r, channels, true);
    boxPass(tmp, values, w, h, r, channels, false);
  }
}

// The three box passes of a Gaussian along one axis only.
function blurAxis(values: Float32Array, w: number, h: number, sigma: number, horizontal: boolean): void {
  const tmp = new Float32Array(values.length);
  for (const size of boxesForGauss(sigma)) {
    boxPass(values, tmp, w, h, (size - 1) / 2, 1, horizontal);
    values.set(tmp);
  }
}

/**
 * The Gaussian blur of a w × h alpha mask, as gaussianBlurValues gives it (to float rounding),
 * for masks that are mostly a rectangle, such as a rounded rectangle. Blurs are linear, so the
 * mask is split into the product of its middle row and middle column (a rectangle, whose blur is
 * the product of two blurred lines) and what differs from it (the corners), and only the corners
 * are blurred as an area: a few small windows instead of the whole mask.
 */
export function blurMostlyRectMask(alpha: Float32Array, w: number, h: number, sigma: number): Float32Array {
  const out = new Float32Array(w * h);
  if (w <= 0 || h <= 0) return out;
  if (!(sigma > 0)) {
    out.set(alpha);
    return out;
  }
  const midX = w >> 1;
  const midY = h >> 1;
  const row = alpha.slice(midY * w, midY * w + w);
  const col = new Float32Array(h);
  for (let y = 0; y < h; y++) col[y] = alpha[y * w + midX];
  // What differs from the rectangle, and its extent in each quarter around the middle.
  const diff = new Float32Array(w * h);
  const boxes = [0, 1, 2, 3].map(() => ({ x0: w, y0: h, x1: -1, y1: -1 }));
  for (let y = 0; y < h; y++) {
    const cy = col[y] / 255;
    const qy = y < midY ? 0 : 2;
    for (let x = 0; x < w; x++) {
      const i = y * w + x;
      const d = row[x] * cy - alpha[i];
      if (d === 0) continue;
      diff[i] = d;
      const b = boxes[qy + (x < midX ? 0 : 1)];
      if (x < b.x0) b.x0 = x;
      if (x > b.x1) b.x1 = x;
      if (y < b.y0) b.y0 = y;
      if (y > b.y1) b.y1 = y;
    }
  }
  blurAxis(row, w, 1, sigma, true);
  blurAxis(col, 1, h, sigma, false);
  for (let y = 0; y < h; y++) {
    const cy = col[y] / 255;
    for (let x = 0; x < w; x++) out[y * w + x] = row[x] * cy;
  }
  // Each quarter's difference spreads at most the sum of the box radii; blurred in a window that
  // wide around it (cut at the mask's edges, as the whole blur is), it is taken off the product.
  const reach = boxesForGauss(sigma).reduce((sum, size) => sum + (size - 1) / 2, 0);
  for (const b of boxes) {
    if (b.x1 < 0) continue;
    const x0 = Math.max(0, b.x0 - reach);
    const y0 = Math.max(0, b.y0 - reach);
    const ww = Math.min(w - 1, b.x1 + reach) - x0 + 1;
    const wh = Math.min(h - 1, b.y1 + reach) - y0 + 1;
    const win = new Float32Array(ww * wh);
    for (let y = b.y0; y <= b.y1; y++)
      for (let x = b.x0; x <= b.x1; x++) {
        // Only this quarter's own part of the difference.
        if ((y < midY) !== (b.y0 < midY) || (x < midX) !== (b.x0 < midX)) continue;
        win[(y - y0) * ww + (x - x0)] = diff[y * w + x];
      }
    gaussianBlurValues(win, ww, wh, sigma, 1);
    for (let y = 0; y < wh; y++) {
      const o = (y + y0) * w + x0;
      for (let x = 0; x < ww; x++) out[o + x] -= win[y * ww + x];
    }
  }
  return out;
}

/** Blurs RGBA pixels in place (premultiplied while blurring, so transparent areas do not darken). */
export function blurImageData(data: Uint8ClampedArray, w: number, h: number, sigma: number): void {
  if (!(sigma > 0)) return;
  const v = new Float32Array(w * h * 4);
  for (let i = 0; i < w * h; i++) {
    const a = data[i * 4 + 3] / 255;
    v[i * 4] = data[i * 4] * a;
    v[i * 4 + 1] = data[i * 4 + 1] * a;
    v[i * 4 + 2] = data[i * 4 + 2] * a;
    v[i * 4 + 3] = data[i * 4 + 3];
  }
  gaussianBlurValues(v, w, h, sigma, 4);
  for (let i = 0; i < w * h; i++) {
    const a = v[i * 4 + 3];
    const k = a > 0 ? 255 / a : 0;
    data[i * 4] = v[i * 4] * k;
    data[i * 4 + 1] = v[i * 4 + 1] * k;
    data[i * 4 + 2] = v[i * 4 + 2] * k;
    data[i * 4 + 3] = a;
  }
}

export type AnyCanvas = HTMLCanvasElement | OffscreenCanvas;

export function makeCanvas(w: number, h: number): AnyCanvas {
  if (typeof document !== 'undefined') {
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    return c;
  }
  return new OffscreenCanvas(w, h);
}

/** The blur of the canvas's own pixels, drawn back in place. */
export function blurCanvas(canvas: AnyCanvas, sigma: number): void {
  if (!(sigma > 0)) return;
  const ctx = canvas.getContext('2d') as Ctx2D | null;
  if (!ctx) return;
  const img = ctx.getImageData(0, 0, canvas.width, canvas.height);
  blurImageData(img.data, canvas.width, canvas.height, sigma);
  ctx.putImageData(img, 0, 0);
}

export interface ShadowImage {
  canvas: AnyCanvas;
  /** Where the canvas's top-left corner goes, relative to the caster's top-left corner. */
  x: number;
  y: number;
}

// The blurred mask of a rounded rectangle drawn at (margin, margin) on a cw × ch canvas.
function shadowMask(cw: number, ch: number, margin: number, rw: number, rh: number, radius: number, sigma: number): AnyCanvas | null {
  const canvas = makeCanvas(cw, ch);
  const ctx = canvas.getContext('2d') as Ctx2D | null;
  if (!ctx) return null;
  ctx.fillStyle = '#000';
  roundedRectPath(ctx, margin, margin, rw, rh, radius);
  ctx.fill();
  const img = ctx.getImageData(0, 0, cw, ch);
  const mask = new Float32Array(cw * ch);
  for (let i = 0; i < mask.length; i++) mask[i] = img.data[i * 4 + 3];
  const alpha = blurMostlyRectMask(mask, cw, ch, sigma);
  for (let i = 0; i < alpha.length; i++) {
    img.data[i * 4] = 0;
    img.data[i * 4 + 1] = 0;
    img.data[i * 4 + 2] = 0;
    img.data[i * 4 + 3] = alpha[i];
  }
  ctx.putImageData(img, 0, 0);
  return canvas;
}

/**
 * Source and destination spans along one axis of a shadow `length` pixels long made from one
 * `edge + 1 + edge` pixels long: both ends as they are, the middle pixel stretched over the rest.
 * A single span when the shadow is no longer than that.
 */
function shadowSpans(length: number, edge: number): { from: number; to: number; size: number; toSize: number }[] {
  if (length <= 2 * edge + 1) return [{ from: 0, to: 0, size: length, toSize: length }];
  return [
    { from: 0, to: 0, size: edge, toSize: edge },
    { from: edge, to: edge, size: 1, toSize: length - 2 * edge },
    { from: edge + 1, to: length - edge, size: edge, toSize: edge },
  ];
}

/**
 * The sizes of a shadow in pixels: its blur, the margin around the rectangle, the rectangle
 * (rw × rh, corner radius r) and the canvas (cw × ch), and the spans along each axis by which it
 * is made from a small one.
 */
export function shadowLayout(w: number, h: number, radius: number, blur: number, scale = 1) {
  const sigma = (blur / 2) * scale;
  const margin = Math.ceil(sigma * 3) + 1;
  const rw = w * scale;
  const rh = h * scale;
  const cw = Math.max(1, Math.ceil(rw) + 2 * margin);
  const ch = Math.max(1, Math.ceil(rh) + 2 * margin);
  const r = Math.max(0, Math.min(radius * scale, Math.min(rw, rh) / 2));
  // Past this distance from the canvas's edge the blur no longer sees a corner or an end.
  const reach = sigma > 0 ? boxesForGauss(sigma).reduce((sum, size) => sum + (size - 1) / 2, 0) : 0;
  const edge = margin + Math.ceil(r) + Math.ceil(reach) + 2;
  return { sigma, margin, rw, rh, cw, ch, r, xs: shadowSpans(cw, edge), ys: shadowSpans(ch, edge) };
}

/**
 * The soft black shadow of a rounded w × h rectangle: what a canvas draws for shadowBlur `blur`
 * (a Gaussian of sigma blur / 2), without the offset. The mask is drawn at `scale` pixels per
 * unit; the returned position is in units.
 *
 * Away from the corners each column of the shadow along the top and bottom edges is the same,
 * and so is each row along the sides; so the shadow is blurred for a rectangle only a little
 * larger than its corners, and stretched to its size along the middle row and column. A
 * full-screen capture's shadow then costs about what a small one does.
 */
export function shadowImage(w: number, h: number, radius: number, blur: number, scale = 1): ShadowImage | null {
  const { sigma, margin, rw, rh, cw, ch, r, xs, ys } = shadowLayout(w, h, radius, blur, scale);
  const cutX = cw - xs.reduce((n, s) => n + s.size, 0);
  const cutY = ch - ys.reduce((n, s) => n + s.size, 0);
  const small = shadowMask(cw - cutX, ch - cutY, margin, rw - cutX, rh - cutY, r, sigma);
  if (!small) return null;
  const at = { x: -margin / scale, y: -margin / scale };
  if (cutX === 0 && cutY === 0) return { canvas: small, ...at };
  const canvas = makeCanvas(cw, ch);
  const ctx = canvas.getContext('2d') as Ctx2D | null;
  if (!ctx) return null;
  // Whole pixels onto whole pixels, and one pixel stretched: no filtering to blend them.
  ctx.imageSmoothingEnabled = false;
  for (const y of ys)
    for (const x of xs) ctx.drawImage(small, x.from, y.from, x.size, y.size, x.to, y.to, x.toSize, y.toSize);
  small.width = 1;
  small.height = 1;
  return { canvas, ...at };
}
