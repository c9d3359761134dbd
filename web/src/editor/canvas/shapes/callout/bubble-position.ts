// Where a callout's bubble goes when its drawing gesture ends.
import type { Point } from '../../../model/annotation';

export const CALLOUT_DRAG_THRESHOLD = 8;
export const CALLOUT_DEFAULT_OFFSET = 80;

/** Where a callout's bubble goes: at the pointer after a real drag, else up and right of the anchor. */
export function calloutBubblePosition(anchor: Point, release: Point, stageScale: number): Point {
  const s = Number.isFinite(stageScale) && stageScale > 0 ? stageScale : 1;
  if (Math.hypot(release.x - anchor.x, release.y - anchor.y) * s >= CALLOUT_DRAG_THRESHOLD) return { ...release };
  return { x: anchor.x + CALLOUT_DEFAULT_OFFSET / s, y: Math.max(0, anchor.y - CALLOUT_DEFAULT_OFFSET / s) };
}
