// Geometry of drawing gestures: the Shift constraints and the box of a drag.
import type { Point, Rect } from '../model/annotation';

/** Snaps the direction start → end to the nearest multiple of 45°, keeping the length. */
export function constrainLine(start: Point, end: Point): Point {
  const dx = end.x - start.x;
  const dy = end.y - start.y;
  const len = Math.hypot(dx, dy);
  if (len === 0) return { ...end };
  const step = Math.PI / 4;
  const angle = Math.round(Math.atan2(dy, dx) / step) * step;
  return { x: start.x + len * Math.cos(angle), y: start.y + len * Math.sin(angle) };
}

/** Makes the drag box square with side max(|dx|, |dy|), in the direction of the drag. */
export function constrainSquare(start: Point, end: Point): Point {
  const dx = end.x - start.x;
  const dy = end.y - start.y;
  const side = Math.max(Math.abs(dx), Math.abs(dy));
  return { x: start.x + (dx < 0 ? -side : side), y: start.y + (dy < 0 ? -side : side) };
}

export function boxOf(a: Point, b: Point): Rect {
  return { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), width: Math.abs(b.x - a.x), height: Math.abs(b.y - a.y) };
}

export const SQUARE_TOOLS = new Set(['rectangle', 'ellipse', 'spotlight', 'blur', 'focusBlur']);
export const LINE_TOOLS = new Set(['line', 'arrow']);

export function constrained(tool: string, start: Point, end: Point, shift: boolean): Point {
  if (!shift) return end;
  if (LINE_TOOLS.has(tool)) return constrainLine(start, end);
  if (SQUARE_TOOLS.has(tool)) return constrainSquare(start, end);
  return end;
}
