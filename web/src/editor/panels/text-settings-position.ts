// Where the text settings dialog opens, remembered under "textSettingsPosition".
export const TEXT_SETTINGS_POSITION_KEY = 'textSettingsPosition';
export const TEXT_PANEL_WIDTH = 280;
export const TEXT_PANEL_HEIGHT = 420;
export const TEXT_PANEL_MARGIN = 12;

export interface Point {
  x: number;
  y: number;
}

/** The stored position; centred when nothing is stored; (24, 24) for an unreadable value. */
export function storedTextPanelPosition(raw: string | null, windowWidth: number, windowHeight: number): Point {
  if (raw === null) {
    return {
      x: Math.max(TEXT_PANEL_MARGIN, Math.round((windowWidth - TEXT_PANEL_WIDTH) / 2)),
      y: Math.max(TEXT_PANEL_MARGIN, Math.round((windowHeight - TEXT_PANEL_HEIGHT) / 2)),
    };
  }
  try {
    const v = JSON.parse(raw) as Partial<Point> | null;
    if (v && typeof v.x === 'number' && typeof v.y === 'number' && Number.isFinite(v.x) && Number.isFinite(v.y)) return { x: v.x, y: v.y };
  } catch {
    /* unreadable */
  }
  return { x: 24, y: 24 };
}

export function clampTextPanelPosition(p: Point, windowWidth: number, windowHeight: number): Point {
  const m = TEXT_PANEL_MARGIN;
  return {
    x: Math.min(Math.max(m, windowWidth - TEXT_PANEL_WIDTH - m), Math.max(m, p.x)),
    y: Math.min(Math.max(m, windowHeight - TEXT_PANEL_HEIGHT - m), Math.max(m, p.y)),
  };
}

/** The stored record font size for a size shown in screen pixels at the stage's scale. */
export function recordFontSize(shown: number, scale: number): number {
  return Math.round(shown / (scale > 0 ? scale : 1));
}
