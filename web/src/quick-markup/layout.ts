// Where the Quick Markup view puts the image, the crop and its two toolbars.
import type { Rect } from '../editor/model/annotation';

export const SAFE_INSET = 12;
export const GAP = 12;
export const RAIL_LONG = 310;
export const RAIL_SHORT = 60;
export const ACTION_BAR = { width: 276, height: 60 } as const;

export interface Size {
  width: number;
  height: number;
}

export interface MarkupLayout {
  viewport: Size;
  scale: number;
  safeInsets: { top: number; right: number; bottom: number; left: number };
  /** The fitted image on the screen. */
  source: Rect;
  /** The crop on the screen. */
  crop: Rect;
}

/** Fits the source into the view without enlarging it, centred; the crop follows the image. */
export function fitLayout(view: Size, sourceW: number, sourceH: number, crop: Rect): MarkupLayout {
  const viewport = { width: Math.max(1, view.width), height: Math.max(1, view.height) };
  const scale = Math.max(
    0.01,
    Math.min(1, viewport.width / Math.max(1, sourceW), viewport.height / Math.max(1, sourceH)),
  );
  const w = sourceW * scale;
  const h = sourceH * scale;
  const x = Math.max(0, (viewport.width - w) / 2);
  const y = Math.max(0, (viewport.height - h) / 2);
  return {
    viewport,
    scale,
    safeInsets: { top: SAFE_INSET, right: SAFE_INSET, bottom: SAFE_INSET, left: SAFE_INSET },
    source: { x, y, width: w, height: h },
    crop: { x: x + crop.x * scale, y: y + crop.y * scale, width: crop.width * scale, height: crop.height * scale },
  };
}

export type Side = 'right' | 'left' | 'bottom' | 'top';

function overlap(a: Rect, b: Rect): number {
  const w = Math.min(a.x + a.width, b.x + b.width) - Math.max(a.x, b.x);
  const h = Math.min(a.y + a.height, b.y + b.height) - Math.max(a.y, b.y);
  return w > 0 && h > 0 ? w * h : 0;
}

function clampAlong(start: number, size: number, areaStart: number, areaSize: number): number {
  // An area too small for the bar puts it at the area's start.
  if (size >= areaSize) return areaStart;
  return Math.min(Math.max(start, areaStart), areaStart + areaSize - size);
}

function inside(r: Rect, area: Rect): boolean {
  return r.x >= area.x && r.y >= area.y && r.x + r.width <= area.x + area.width && r.y + r.height <= area.y + area.height;
}

/**
 * The first side whose bar lies wholly in the usable area clear of the crop and the obstacles
 * wins; otherwise the one with the least overlap once clamped into the area (earlier on ties).
 */
export function placeBar(
  sides: readonly Side[],
  size: (side: Side) => Size,
  crop: Rect,
  area: Rect,
  obstacles: readonly Rect[],
): { side: Side; rect: Rect } {
  const candidates = sides.map((side) => {
    const s = size(side);
    let x: number;
    let y: number;
    if (side === 'right' || side === 'left') {
      x = side === 'right' ? crop.x + crop.width + GAP : crop.x - GAP - s.width;
      y = clampAlong(crop.y + crop.height / 2 - s.height / 2, s.height, area.y, area.height);
    } else {
      y = side === 'bottom' ? crop.y + crop.height + GAP : crop.y - GAP - s.height;
      x = clampAlong(crop.x + crop.width / 2 - s.width / 2, s.width, area.x, area.width);
    }
    return { side, rect: { x, y, width: s.width, height: s.height } };
  });
  const blockers = [crop, ...obstacles];
  for (const c of candidates) {
    if (inside(c.rect, area) && blockers.every((b) => overlap(c.rect, b) === 0)) return c;
  }
  let best: { side: Side; rect: Rect } | null = null;
  let bestOverlap = Infinity;
  for (const c of candidates) {
    const rect = {
      ...c.rect,
      x: clampAlong(c.rect.x, c.rect.width, area.x, area.width),
      y: clampAlong(c.rect.y, c.rect.height, area.y, area.height),
    };
    const total = blockers.reduce((sum, b) => sum + overlap(rect, b), 0);
    if (total < bestOverlap) {
      bestOverlap = total;
      best = { side: c.side, rect };
    }
  }
  return best!;
}

export interface ToolbarPlacement {
  rail: { side: Side; rect: Rect; horizontal: boolean };
  actions: { side: Side; rect: Rect };
}

/** The tool rail and the action bar around the crop, clear of the tool settings bar. */
export function placeToolbars(layout: MarkupLayout, settingsBar: Size | null): ToolbarPlacement {
  const { viewport, crop } = layout;
  const area = {
    x: SAFE_INSET,
    y: SAFE_INSET,
    width: Math.max(0, viewport.width - 2 * SAFE_INSET),
    height: Math.max(0, viewport.height - 2 * SAFE_INSET),
  };
  const obstacles: Rect[] = settingsBar
    ? [{ x: (viewport.width - settingsBar.width) / 2, y: SAFE_INSET, width: settingsBar.width, height: settingsBar.height }]
    : [];
  const rail = placeBar(
    ['right', 'left', 'bottom', 'top'],
    (side) =>
      side === 'right' || side === 'left'
        ? { width: RAIL_SHORT, height: RAIL_LONG }
        : { width: RAIL_LONG, height: RAIL_SHORT },
    crop,
    area,
    obstacles,
  );
  const actions = placeBar(['bottom', 'top', 'right', 'left'], () => ACTION_BAR, crop, area, [...obstacles, rail.rect]);
  return { rail: { ...rail, horizontal: rail.side === 'top' || rail.side === 'bottom' }, actions };
}

/** Where a rail's tooltips open: towards the crop. */
export function railTooltipSide(side: Side | null): 'left' | 'right' | 'bottom' | 'top' {
  switch (side) {
    case 'left':
      return 'right';
    case 'top':
      return 'bottom';
    case 'bottom':
      return 'top';
    default:
      return 'left';
  }
}

/** The tooltip id of an action button: variant and shortcut, letters and digits only. */
export function actionTooltipId(variant: string, shortcut: string): string {
  return `quick-markup-action-${variant}-${shortcut.replace(/[^A-Za-z0-9]/g, '').toLowerCase()}`;
}

/** A crop frame after a drag or resize: at least 12 px, inside the image. */
export function settleCrop(
  box: { x: number; y: number; width: number; height: number; scaleX: number; scaleY: number },
  sourceW: number,
  sourceH: number,
): Rect {
  let width = Math.max(12, box.width * box.scaleX);
  let height = Math.max(12, box.height * box.scaleY);
  const x = Math.min(Math.max(0, box.x), Math.max(0, sourceW - 12));
  const y = Math.min(Math.max(0, box.y), Math.max(0, sourceH - 12));
  width = Math.min(width, sourceW - x);
  height = Math.min(height, sourceH - y);
  return { x, y, width, height };
}
