// The export settings document "pixmaron-export-settings": format, quality, resolution, output
// aspect ratio, file-name template, counter and the last saved path. The counter is read again
// from storage right before it is used and follows storage events, so two pages never hand out
// one number twice.
import { create } from 'zustand';
import { createJSONStorage, persist } from 'zustand/middleware';

export const EXPORT_SETTINGS_KEY = 'pixmaron-export-settings';
export const EXPORT_SETTINGS_VERSION = 1;
export const DEFAULT_FILENAME_TEMPLATE = '{name}_{timestamp}';

export type ExportFormat = 'png' | 'jpeg' | 'webp' | 'gif';
export type ExportOperation = 'idle' | 'clipboard' | 'quickSave' | 'saveAs';

export interface ExportSettingsData {
  format: ExportFormat;
  quality: number;
  pixelRatio: number;
  outputAspectRatio: string;
  autoName: boolean;
  filenameTemplate: string;
  exportCounter: number;
  lastSavePath: string | null;
}

export interface ExportSettingsState extends ExportSettingsData {
  isExporting: boolean;
  exportOperation: ExportOperation;
  selectedSocialPresetId: string | null;
  setFormat(f: ExportFormat): void;
  setQuality(q: number): void;
  setPixelRatio(p: number): void;
  setOutputAspectRatio(id: string): void;
  setSelectedSocialPresetId(id: string | null): void;
  setAutoName(v: boolean): void;
  setFilenameTemplate(t: string): void;
  incrementCounter(): void;
  resetCounter(): void;
  setLastSavePath(p: string | null): void;
  startExport(op: Exclude<ExportOperation, 'idle'>): void;
  finishExport(): void;
  /** The counter as stored right now (another page may have moved it). */
  freshCounter(): number;
}

const clamp = (v: number, lo: number, hi: number, fallback: number) =>
  Number.isFinite(v) ? Math.min(hi, Math.max(lo, v)) : fallback;

export const exportDefaults = (): ExportSettingsData => ({
  format: 'png',
  quality: 0.9,
  pixelRatio: 1,
  outputAspectRatio: 'auto',
  autoName: true,
  filenameTemplate: DEFAULT_FILENAME_TEMPLATE,
  exportCounter: 0,
  lastSavePath: null,
});

const FORMATS: readonly ExportFormat[] = ['png', 'jpeg', 'webp', 'gif'];

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

let lastSeen: string | null = null;

/**
 * Local storage that skips writing a document equal to the one this page last read or wrote:
 * starting or finishing an export changes only fields that are not stored, and writing the
 * unchanged document back would undo a counter that another page moved meanwhile.
 */
function unchangedWritesSkipped(): Storage {
  const ls = storage();
  return {
    getItem(key: string) {
      const v = ls?.getItem(key) ?? null;
      lastSeen = v;
      return v;
    },
    setItem(key: string, value: string) {
      if (value === lastSeen) return;
      lastSeen = value;
      ls?.setItem(key, value);
    },
    removeItem(key: string) {
      lastSeen = null;
      ls?.removeItem(key);
    },
  } as Storage;
}

/** The stored counter, or null when the document cannot be read. */
export function storedCounter(): number | null {
  try {
    const raw = storage()?.getItem(EXPORT_SETTINGS_KEY);
    if (!raw) return null;
    const v = JSON.parse(raw)?.state?.exportCounter;
    return Number.isSafeInteger(v) && v >= 0 ? v : null;
  } catch {
    return null;
  }
}

/** Stored values laid over the current ones, field by field; unusable fields keep theirs. */
export function mergeExportSettings(stored: unknown, current: ExportSettingsData): ExportSettingsData {
  if (!stored || typeof stored !== 'object') return current;
  const s = stored as Record<string, unknown>;
  const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : NaN);
  return {
    format: FORMATS.includes(s.format as ExportFormat) ? (s.format as ExportFormat) : current.format,
    quality: clamp(num(s.quality), 0.1, 1, current.quality),
    pixelRatio: clamp(num(s.pixelRatio), 1, 3, current.pixelRatio),
    outputAspectRatio: typeof s.outputAspectRatio === 'string' ? s.outputAspectRatio : current.outputAspectRatio,
    autoName: typeof s.autoName === 'boolean' ? s.autoName : current.autoName,
    filenameTemplate: typeof s.filenameTemplate === 'string' ? s.filenameTemplate : current.filenameTemplate,
    exportCounter:
      Number.isSafeInteger(s.exportCounter) && (s.exportCounter as number) >= 0
        ? (s.exportCounter as number)
        : current.exportCounter,
    lastSavePath: typeof s.lastSavePath === 'string' ? s.lastSavePath : s.lastSavePath === null ? null : current.lastSavePath,
  };
}

export const useExportSettings = create<ExportSettingsState>()(
  persist(
    (set, get) => ({
      ...exportDefaults(),
      isExporting: false,
      exportOperation: 'idle',
      selectedSocialPresetId: null,
      setFormat: (f) => set({ format: f }),
      setQuality: (q) => set({ quality: clamp(q, 0.1, 1, get().quality) }),
      setPixelRatio: (p) => set({ pixelRatio: clamp(p, 1, 3, get().pixelRatio) }),
      setOutputAspectRatio: (id) => set({ outputAspectRatio: id, selectedSocialPresetId: null }),
      setSelectedSocialPresetId: (id) => set({ selectedSocialPresetId: id }),
      setAutoName: (v) => set({ autoName: v }),
      setFilenameTemplate: (t) => set({ filenameTemplate: t }),
      incrementCounter: () => set({ exportCounter: get().freshCounter() + 1 }),
      resetCounter: () => set({ exportCounter: 0 }),
      setLastSavePath: (p) => set({ lastSavePath: p }),
      startExport: (op) => set({ isExporting: true, exportOperation: op }),
      finishExport: () => set({ isExporting: false, exportOperation: 'idle' }),
      freshCounter() {
        const stored = storedCounter();
        const mine = get().exportCounter;
        const value = stored === null ? mine : Math.max(stored, mine);
        if (value !== mine) set({ exportCounter: value });
        return value;
      },
    }),
    {
      name: EXPORT_SETTINGS_KEY,
      version: EXPORT_SETTINGS_VERSION,
      storage: createJSONStorage(() => unchangedWritesSkipped()),
      partialize: (s) => {
        const { format, quality, pixelRatio, outputAspectRatio, autoName, filenameTemplate, exportCounter, lastSavePath } = s;
        return { format, quality, pixelRatio, outputAspectRatio, autoName, filenameTemplate, exportCounter, lastSavePath };
      },
      migrate: (stored, version) => {
        if (!stored || typeof stored !== 'object') return stored as ExportSettingsState;
        if (version < 1) {
          return { ...(stored as object), filenameTemplate: DEFAULT_FILENAME_TEMPLATE, exportCounter: 0 } as ExportSettingsState;
        }
        return stored as ExportSettingsState;
      },
      merge: (stored, current) => ({ ...current, ...mergeExportSettings(stored, current) }),
    },
  ),
);

/** Takes up changes that another page wrote to the stored document. */
export function followExportSettingsChanges(): () => void {
  if (typeof window === 'undefined') return () => {};
  const onStorage = (e: StorageEvent) => {
    if (e.key !== EXPORT_SETTINGS_KEY) return;
    void useExportSettings.persist.rehydrate();
  };
  window.addEventListener('storage', onStorage);
  return () => window.removeEventListener('storage', onStorage);
}
