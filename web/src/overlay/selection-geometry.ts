// Geometry of the region selection. The overlay works in CSS pixels of its window and reports
// the selection in the screenshot's physical pixels.

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Size {
  width: number;
  height: number;
}

export interface Scale {
  x: number;
  y: number;
}

export type Handle = 'nw' | 'n' | 'ne' | 'e' | 'se' | 's' | 'sw' | 'w';

export const MIN_SELECTION = 10;
export const HANDLE_SIZE = 8;
const HANDLE_HIT_HALF = 8;

export const HANDLE_POSITIONS: Record<Handle, [number, number]> = {
  nw: [0, 0],
  n: [50, 0],
  ne: [100, 0],
  e: [100, 50],
  se: [100, 100],
  s: [50, 100],
  sw: [0, 100],
  w: [0, 50],
};

export const HANDLE_CURSORS: Record<Handle, string> = {
  nw: 'nwse-resize',
  se: 'nwse-resize',
  ne: 'nesw-resize',
  sw: 'nesw-resize',
  n: 'ns-resize',
  s: 'ns-resize',
  e: 'ew-resize',
  w: 'ew-resize',
};

const HIT_ORDER: Handle[] = ['nw', 'ne', 'sw', 'se', 'n', 's', 'w', 'e'];

const clamp = (v: number, lo: number, hi: number) => Math.max(lo, Math.min(v, hi));

/** The drawn rectangle, or null when it is smaller than the minimum on either axis. */
export function normaliseDrag(startX: number, startY: number, endX: number, endY: number): Rect | null {
  const rect = {
    x: Math.min(startX, endX),
    y: Math.min(startY, endY),
    width: Math.abs(endX - startX),
    height: Math.abs(endY - startY),
  };
  return rect.width < MIN_SELECTION || rect.height < MIN_SELECTION ? null : rect;
}

export function handleAt(sel: Rect, px: number, py: number): Handle | null {
  for (const h of HIT_ORDER) {
    const [fx, fy] = HANDLE_POSITIONS[h];
    const hx = sel.x + (sel.width * fx) / 100;
    const hy = sel.y + (sel.height * fy) / 100;
    if (Math.abs(px - hx) <= HANDLE_HIT_HALF && Math.abs(py - hy) <= HANDLE_HIT_HALF) return h;
  }
  return null;
}

export function contains(sel: Rect, px: number, py: number): boolean {
  return px >= sel.x && px <= sel.x + sel.width && py >= sel.y && py <= sel.y + sel.height;
}

export function clampToWindow(r: Rect, win: Size): Rect {
  const width = Math.min(r.width, win.width);
  const height = Math.min(r.height, win.height);
  return {
    x: Math.max(0, Math.min(r.x, win.width - width)),
    y: Math.max(0, Math.min(r.y, win.height - height)),
    width,
    height,
  };
}

export function moveSelection(origin: Rect, dx: number, dy: number, win: Size): Rect {
  return clampToWindow({ ...origin, x: origin.x + dx, y: origin.y + dy }, win);
}

export function resizeSelection(origin: Rect, handle: Handle, pointerX: number, pointerY: number, win: Size): Rect {
  const m = MIN_SELECTION;
  const px = clamp(pointerX, 0, win.width);
  const py = clamp(pointerY, 0, win.height);
  const { x, y, width, height } = origin;
  const right = x + width;
  const bottom = y + height;
  const nx = () => clamp(px, 0, right - m);
  const ny = () => clamp(py, 0, bottom - m);
  const nw = () => Math.max(m, px - x);
  const nh = () => Math.max(m, py - y);
  switch (handle) {
    case 'nw': {
      const x1 = nx();
      const y1 = ny();
      return { x: x1, y: y1, width: right - x1, height: bottom - y1 };
    }
    case 'n': {
      const y1 = ny();
      return { x, y: y1, width, height: bottom - y1 };
    }
    case 'ne': {
      const y1 = ny();
      return clampToWindow({ x, y: y1, width: nw(), height: bottom - y1 }, win);
    }
    case 'e':
      return clampToWindow({ x, y, width: nw(), height }, win);
    case 'se':
      return clampToWindow({ x, y, width: nw(), height: nh() }, win);
    case 's':
      return clampToWindow({ x, y, width, height: nh() }, win);
    case 'sw': {
      const x1 = nx();
      return { x: x1, y, width: right - x1, height: Math.min(nh(), win.height - y) };
    }
    case 'w': {
      const x1 = nx();
      return { x: x1, y, width: right - x1, height };
    }
  }
}

/**
 * Physical pixels per CSS pixel on each axis: the screenshot's natural size over the window's
 * inner size. This holds whatever the device pixel ratio reports, also when the image spans
 * several monitors of different scales.
 */
export function cropScale(image: Size, win: Size): Scale {
  const sx = win.width > 0 ? image.width / win.width : NaN;
  const sy = win.height > 0 ? image.height / win.height : NaN;
  return {
    x: Number.isFinite(sx) && sx > 0 ? sx : 1,
    y: Number.isFinite(sy) && sy > 0 ? sy : 1,
  };
}

/** The Quick Markup crop in the screenshot's physical pixels, kept inside the image. */
export function toPhysical(sel: Rect, scale: Scale, image: Size): Rect {
  const W = Math.max(1, Math.round(image.width));
  const H = Math.max(1, Math.round(image.height));
  const x0 = clamp(Math.round(sel.x * scale.x), 0, W - 1);
  const y0 = clamp(Math.round(sel.y * scale.y), 0, H - 1);
  const x1 = Math.max(x0 + 1, Math.min(Math.round((sel.x + sel.width) * scale.x), W));
  const y1 = Math.max(y0 + 1, Math.min(Math.round((sel.y + sel.height) * scale.y), H));
  return { x: x0, y: y0, width: x1 - x0, height: y1 - y0 };
}

/** The committed selection in physical pixels: every value scaled and rounded. */
export function scaleRect(sel: Rect, scale: Scale): Rect {
  return {
    x: Math.round(sel.x * scale.x),
    y: Math.round(sel.y * scale.y),
    width: Math.round(sel.width * scale.x),
    height: Math.round(sel.height * scale.y),
  };
}
