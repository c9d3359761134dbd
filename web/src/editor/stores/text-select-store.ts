// Words recognised in the image and the word selection of text-select mode.
import { create } from 'zustand';
import type { Point, Rect } from '../model/annotation';

export interface RecognisedWord {
  id: string;
  text: string;
  bbox: Rect;
  [extra: string]: unknown;
}

export interface TextSelectState {
  words: RecognisedWord[];
  isScanning: boolean;
  scanError: string | null;
  engine: string | null;
  isTextSelectMode: boolean;
  selectedWordIds: Set<string>;
  hoveredWordId: string | null;
  anchorWordId: string | null;
  isDragging: boolean;
  dragStart: Point | null;
  setWords(words: RecognisedWord[], engine?: string | null): void;
  clearWords(): void;
  setScanning(b: boolean): void;
  setScanError(message: string | null): void;
  disableTextSelectMode(): void;
  toggleTextSelectMode(): void;
  setHoveredWord(id: string | null): void;
  selectWord(id: string): void;
  addToSelection(id: string): void;
  selectRange(fromId: string, toId: string): void;
  selectWordRange(ids: Iterable<string>): void;
  clearSelection(): void;
  setDragging(b: boolean): void;
  setDragStart(point: Point | null): void;
  getSelectedText(): string;
}

/** Reading order: boxes whose tops differ by less than 10 pixels share a line and go left to right. */
export function compareReadingOrder(a: RecognisedWord, b: RecognisedWord): number {
  if (Math.abs(a.bbox.y - b.bbox.y) < 10) return a.bbox.x - b.bbox.x;
  return a.bbox.y - b.bbox.y;
}

const offMode = {
  isTextSelectMode: false,
  hoveredWordId: null,
  anchorWordId: null,
  isDragging: false,
  dragStart: null,
} as const;

export const useTextSelectStore = create<TextSelectState>((set, get) => ({
  words: [],
  isScanning: false,
  scanError: null,
  engine: null,
  isTextSelectMode: false,
  selectedWordIds: new Set(),
  hoveredWordId: null,
  anchorWordId: null,
  isDragging: false,
  dragStart: null,
  setWords: (words, engine) => set({ words, scanError: null, engine: engine ?? null }),
  clearWords: () => set({ words: [], selectedWordIds: new Set(), hoveredWordId: null, engine: null }),
  setScanning: (b) => set({ isScanning: b }),
  setScanError: (message) => set({ scanError: message }),
  disableTextSelectMode: () => set({ ...offMode, selectedWordIds: new Set() }),
  toggleTextSelectMode: () => {
    if (get().isTextSelectMode) get().disableTextSelectMode();
    else set({ isTextSelectMode: true });
  },
  setHoveredWord: (id) => set({ hoveredWordId: id }),
  selectWord: (id) => set({ selectedWordIds: new Set([id]), anchorWordId: id }),
  addToSelection: (id) => set({ selectedWordIds: new Set([...get().selectedWordIds, id]) }),
  selectRange(fromId, toId) {
    const sorted = [...get().words].sort(compareReadingOrder);
    const a = sorted.findIndex((w) => w.id === fromId);
    const b = sorted.findIndex((w) => w.id === toId);
    if (a < 0 || b < 0) return;
    const [lo, hi] = a <= b ? [a, b] : [b, a];
    set({ selectedWordIds: new Set(sorted.slice(lo, hi + 1).map((w) => w.id)) });
  },
  selectWordRange: (ids) => set({ selectedWordIds: new Set(ids) }),
  clearSelection: () => set({ selectedWordIds: new Set(), anchorWordId: null }),
  setDragging: (b) => set({ isDragging: b }),
  setDragStart: (point) => set({ dragStart: point }),
  getSelectedText() {
    const selected = get().selectedWordIds;
    return get()
      .words.filter((w) => selected.has(w.id))
      .sort(compareReadingOrder)
      .map((w) => w.text)
      .join(' ');
  },
}));
