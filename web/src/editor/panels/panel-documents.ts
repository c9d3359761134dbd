// The floating panels' three local-storage documents, plain JSON objects keyed by panel id:
// whether a panel is pinned, its offset from its placement, and whether it is minimised.
// An unreadable document counts as empty; a failed write is ignored.

export const PANEL_PINS_KEY = 'pixmaron-panel-pins';
export const PANEL_POSITIONS_KEY = 'pixmaron-panel-positions';
export const PANEL_MINIMIZED_KEY = 'pixmaron-panel-minimized';

export interface Offset {
  x: number;
  y: number;
}

function storage(): Storage | null {
  try {
    return typeof localStorage !== 'undefined' ? localStorage : null;
  } catch {
    return null;
  }
}

function readObject(key: string): Record<string, unknown> {
  try {
    const raw = storage()?.getItem(key);
    if (!raw) return {};
    const value: unknown = JSON.parse(raw);
    return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

function writeObject(key: string, value: Record<string, unknown>): void {
  try {
    storage()?.setItem(key, JSON.stringify(value));
  } catch {
    // A full or refused storage only loses the remembered panel state.
  }
}

function readFlag(key: string, panelId: string): boolean {
  return readObject(key)[panelId] === true;
}

function writeFlag(key: string, panelId: string, value: boolean): void {
  const doc = readObject(key);
  doc[panelId] = value;
  writeObject(key, doc);
}

export const readPinned = (panelId: string) => readFlag(PANEL_PINS_KEY, panelId);
export const writePinned = (panelId: string, value: boolean) => writeFlag(PANEL_PINS_KEY, panelId, value);
export const readMinimized = (panelId: string) => readFlag(PANEL_MINIMIZED_KEY, panelId);
export const writeMinimized = (panelId: string, value: boolean) => writeFlag(PANEL_MINIMIZED_KEY, panelId, value);

const isOffset = (v: unknown): v is Offset =>
  !!v &&
  typeof v === 'object' &&
  Number.isFinite((v as Offset).x) &&
  Number.isFinite((v as Offset).y);

/**
 * The stored offset of a panel, or null. Entries whose x or y is not a finite number are
 * removed from the document as it is read.
 */
export function readOffset(panelId: string): Offset | null {
  const doc = readObject(PANEL_POSITIONS_KEY);
  let changed = false;
  for (const [id, v] of Object.entries(doc)) {
    if (!isOffset(v)) {
      delete doc[id];
      changed = true;
    }
  }
  if (changed) writeObject(PANEL_POSITIONS_KEY, doc);
  const v = doc[panelId];
  return isOffset(v) ? { x: v.x, y: v.y } : null;
}

export function writeOffset(panelId: string, offset: Offset): void {
  const doc = readObject(PANEL_POSITIONS_KEY);
  doc[panelId] = { x: offset.x, y: offset.y };
  writeObject(PANEL_POSITIONS_KEY, doc);
}
