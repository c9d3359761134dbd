// Screenshots collected for combining, in memory only.
import { create } from 'zustand';

export const MAX_COMBINE_ITEMS = 12;
export type CombineLayout = 'auto' | 'horizontal' | 'vertical';

export interface CombineItem {
  id: string;
  bytes: Uint8Array;
  width: number;
  height: number;
  label: string;
}

interface CombineState {
  items: CombineItem[];
  layout: CombineLayout;
  /** The new item's id, or "" when the list is full. */
  addItem(item: { bytes: Uint8Array; width: number; height: number; label?: string }): string;
  removeItem(id: string): void;
  clearItems(): void;
  setLayout(layout: CombineLayout): void;
}

function newCombineId(): string {
  try {
    if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  } catch {
    /* fall through */
  }
  return `combine-${Date.now()}-${Math.floor(Math.random() * 0xffffffff).toString(16)}`;
}

export const useCombineStore = create<CombineState>()((set, get) => ({
  items: [],
  layout: 'auto',
  addItem({ bytes, width, height, label }) {
    const items = get().items;
    if (items.length >= MAX_COMBINE_ITEMS) return '';
    const id = newCombineId();
    set({ items: [...items, { id, bytes: bytes.slice(), width, height, label: label ?? `Shot ${items.length + 1}` }] });
    return id;
  },
  removeItem: (id) => set({ items: get().items.filter((i) => i.id !== id) }),
  clearItems: () => set({ items: [] }),
  setLayout: (layout) => set({ layout }),
}));
