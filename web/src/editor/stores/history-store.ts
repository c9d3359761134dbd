// Undo and redo stacks of the editor. Image snapshots (whole PNG byte arrays) are kept on at
// most the five newest entries that carry one; older entries keep their annotations only.
import { create } from 'zustand';
import type { Annotation } from '../model/annotation';

export interface ImageSnapshot {
  imageBytes: Uint8Array | null;
  originalWidth: number;
  originalHeight: number;
}

export interface HistoryEntry {
  annotations: Annotation[];
  image?: ImageSnapshot;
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
        if (seen > MAX_IMAGE_SNAPSHOTS) past[i] = { annotations: past[i].annotations };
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
