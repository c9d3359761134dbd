// Undo and redo stacks of the editor. Image snapshots (whole PNG byte arrays) are kept on at
// most the five newest entries that carry one; older entries keep their annotations only.
import { create } from 'zustand';
import type { Annotation } from '../model/annotation';
import { shiftAnnotations } from '../model/geometry';

export interface ImageSnapshot {
  imageBytes: Uint8Array | null;
  originalWidth: number;
  originalHeight: number;
}

export interface HistoryEntry {
  annotations: Annotation[];
  image?: ImageSnapshot;
  /**
   * On the entry a crop pushed: the crop's top-left corner in this entry's image. The crop moved
   * the annotations by minus this offset.
   */
  cropOffset?: { x: number; y: number };
}

/**
 * Drops the image of entry `i`. Undoing that far then leaves a later image on the canvas, so the
 * annotations of that entry and of every older one (which have no image either) are moved into
 * that image's coordinates: they come back on the same content.
 */
function dropImage(past: HistoryEntry[], i: number): void {
  const offset = past[i].cropOffset;
  past[i] = { annotations: past[i].annotations };
  if (!offset || (offset.x === 0 && offset.y === 0)) return;
  for (let j = 0; j <= i; j++) {
    past[j] = { ...past[j], annotations: shiftAnnotations(past[j].annotations, -offset.x, -offset.y) };
  }
}

export const MAX_HISTORY = 50;
export const MAX_IMAGE_SNAPSHOTS = 5;

export interface HistoryState {
  past: HistoryEntry[];
  future: HistoryEntry[];
  maxHistory: number;
  pushState(entry: HistoryEntry): void;
  undo(): HistoryEntry | null;
  redo(): HistoryEntry | null;
  canUndo(): boolean;
  canRedo(): boolean;
  clear(): void;
  /** Appends to `future` without trimming or touching `past` (used by undo). */
  pushFuture(entry: HistoryEntry): void;
  /** Appends to `past` without trimming or touching `future` (used by redo). */
  pushPast(entry: HistoryEntry): void;
}

export const useHistoryStore = create<HistoryState>((set, get) => ({
  past: [],
  future: [],
  maxHistory: MAX_HISTORY,
  pushState(entry) {
    const past = [...get().past, entry];
    if (past.length > MAX_HISTORY) past.shift();
    if (entry.image) {
      let seen = 0;
      for (let i = past.length - 1; i >= 0; i--) {
        if (!past[i].image) continue;
        seen += 1;
        if (seen > MAX_IMAGE_SNAPSHOTS) dropImage(past, i);
      }
    }
    set({ past, future: [] });
  },
  undo() {
    const past = get().past;
    if (past.length === 0) return null;
    const entry = past[past.length - 1];
    set({ past: past.slice(0, -1) });
    return entry;
  },
  redo() {
    const future = get().future;
    if (future.length === 0) return null;
    const entry = future[future.length - 1];
    set({ future: future.slice(0, -1) });
    return entry;
  },
  canUndo: () => get().past.length > 0,
  canRedo: () => get().future.length > 0,
  clear: () => set({ past: [], future: [] }),
  pushFuture: (entry) => set({ future: [...get().future, entry] }),
  pushPast: (entry) => set({ past: [...get().past, entry] }),
}));
