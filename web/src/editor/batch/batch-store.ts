// The batch export queue: up to 50 image files with their status, the output folder and the run's
// counters. In memory only.
import { create } from 'zustand';

export const MAX_BATCH_ITEMS = 50;
export type BatchStatus = 'pending' | 'processing' | 'complete' | 'error' | 'cancelled';

export interface BatchItem {
  id: string;
  file: File;
  fileName: string;
  fileSize: number;
  status: BatchStatus;
  progress: number;
  error?: string;
  previewUrl?: string;
}

export interface BatchState {
  isOpen: boolean;
  items: BatchItem[];
  outputDir: string | null;
  isExporting: boolean;
  currentIndex: number;
  completedCount: number;
  errorCount: number;
  cancelRequested: boolean;
  open(): void;
  close(): void;
  addFiles(files: readonly File[]): number;
  removeItem(id: string): void;
  clearItems(): void;
  setOutputDir(path: string | null): void;
  setExporting(on: boolean): void;
  updateItemStatus(id: string, changes: Partial<Omit<BatchItem, 'id' | 'file'>>): void;
  requestCancel(): void;
  reset(): void;
}

function newId(): string {
  try {
    if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  } catch {
    /* fall through */
  }
  return `batch-${Date.now()}-${Math.random().toString(16).slice(2)}`;
}

function preview(file: File): string | undefined {
  try {
    return URL.createObjectURL(file);
  } catch {
    return undefined;
  }
}

function revoke(items: readonly BatchItem[]): void {
  for (const i of items) if (i.previewUrl) URL.revokeObjectURL(i.previewUrl);
}

const initial = {
  isOpen: false,
  items: [] as BatchItem[],
  outputDir: null as string | null,
  isExporting: false,
  currentIndex: -1,
  completedCount: 0,
  errorCount: 0,
  cancelRequested: false,
};

export const useBatchStore = create<BatchState>()((set, get) => ({
  ...initial,
  open: () => set({ isOpen: true }),
  close() {
    revoke(get().items);
    set({ isOpen: false, items: get().items.map((i) => ({ ...i, previewUrl: undefined })) });
  },
  addFiles(files) {
    const s = get();
    if (s.isExporting || files.length === 0) return 0;
    const room = Math.max(0, MAX_BATCH_ITEMS - s.items.length);
    const taken = files.slice(0, room).map<BatchItem>((file) => ({
      id: newId(),
      file,
      fileName: file.name,
      fileSize: file.size,
      status: 'pending',
      progress: 0,
      previewUrl: preview(file),
    }));
    if (taken.length) set({ items: [...s.items, ...taken] });
    return taken.length;
  },
  removeItem(id) {
    if (get().isExporting) return;
    revoke(get().items.filter((i) => i.id === id));
    set({ items: get().items.filter((i) => i.id !== id) });
  },
  clearItems() {
    if (get().isExporting) return;
    revoke(get().items);
    set({ items: [] });
  },
  setOutputDir: (outputDir) => set({ outputDir }),
  setExporting(on) {
    if (on) {
      set({
        isExporting: true,
        cancelRequested: false,
        currentIndex: 0,
        completedCount: 0,
        errorCount: 0,
        items: get().items.map((i) => ({ ...i, status: 'pending', progress: 0, error: undefined })),
      });
    } else {
      set({ isExporting: false, currentIndex: -1, cancelRequested: false });
    }
  },
  updateItemStatus(id, changes) {
    set({ items: get().items.map((i) => (i.id === id ? { ...i, ...changes } : i)) });
  },
  requestCancel: () => set({ cancelRequested: true }),
  reset() {
    revoke(get().items);
    set({ ...initial, items: [] });
  },
}));
