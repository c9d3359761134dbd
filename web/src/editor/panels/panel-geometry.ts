// Keeping a floating panel inside the window. A panel sits at its placement and is moved by an
// offset (a CSS translation); `base` is its rectangle without that translation.

import type { Offset } from './panel-documents';

export const SNAP_DISTANCE = 8;

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

interface Range {
  lo: number;
  hi: number;
}

function allowed(start: number, size: number, windowSize: number): Range {
  const lo = -start;
  const hi = windowSize - (start + size);
  // A panel larger than the window keeps its leading edge visible.
  return hi < lo ? { lo, hi: lo } : { lo, hi };
}

function fit(v: number, r: Range, snap: boolean): number {
  let out = Math.min(r.hi, Math.max(r.lo, v));
  if (snap) {
    if (Math.abs(out - r.lo) <= SNAP_DISTANCE) out = r.lo;
    else if (Math.abs(out - r.hi) <= SNAP_DISTANCE) out = r.hi;
  }
  return out;
}

/** The offset moved just enough that the whole panel lies inside the window (snapping while dragged). */
export function constrainOffset(
  offset: Offset,
  base: Box,
  windowSize: { width: number; height: number },
  { snap = false } = {},
): Offset {
  return {
    x: fit(offset.x, allowed(base.left, base.width, windowSize.width), snap),
    y: fit(offset.y, allowed(base.top, base.height, windowSize.height), snap),
  };
}

export const sameOffset = (a: Offset | null, b: Offset | null) => !!a && !!b && a.x === b.x && a.y === b.y;

/** Reads the translation of a CSS transform ("translate(…px, …px)" or a matrix). */
export function translationOf(transform: string): Offset {
  const t = /translate(?:3d)?\(\s*(-?[\d.]+)px\s*,\s*(-?[\d.]+)px/.exec(transform);
  if (t) return { x: Number(t[1]), y: Number(t[2]) };
  const m = /matrix\(([^)]+)\)/.exec(transform);
  if (m) {
    const p = m[1].split(',').map(Number);
    return { x: p[4] || 0, y: p[5] || 0 };
  }
  return { x: 0, y: 0 };
}
