// The user's templates, kept newest first under "pixmaron-templates", and the 20 built-ins made
// from the edit presets. A failed write never loses the list in memory: the user is told and the
// templates stay until the page closes.
import { create } from 'zustand';
import { showToast } from '../../ui/toast-store';
import { useBackgroundStore } from '../beautify/background-store';
import { useExportSettings } from '../export/export-settings';
import { useWatermarkStore, watermarkSettingsOf } from '../watermark/watermark-store';
import {
  BuiltInTemplates,
  MAX_USER_TEMPLATES,
  limitWatermarkImage,
  newTemplateId,
  normaliseBackground,
  normaliseExport,
  normaliseWatermark,
  pickTemplateBackground,
  validateTemplateFile,
  type Template,
  type TemplateFile,
} from './template-model';
import { deleteTemplateImage, getTemplateImage, putTemplateImage } from './template-images';
import { makeTemplateThumbnail } from './thumbnail';

export const TEMPLATES_KEY = 'pixmaron-templates';
export const TEMPLATES_VERSION = 1;
export const STORAGE_TITLE = 'Templates';

export interface TemplateState {
  userTemplates: Template[];
  builtInTemplates: Template[];
  builtInThumbnailsReady: boolean;
  initBuiltInThumbnails(): Promise<void>;
  saveCurrentAsTemplate(name: string): Template;
  applyTemplate(id: string): boolean;
  deleteTemplate(id: string): boolean;
  renameTemplate(id: string, name: string): boolean;
  duplicateTemplate(id: string): Template | null;
  exportTemplates(): TemplateFile;
  importTemplates(file: unknown): { imported: number; skipped: number };
  getStorageUsage(): { usedBytes: number; usedKB: number };
  getAllTemplates(): Template[];
  getTemplateById(id: string): Template | undefined;
}

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export function storageUsage(): { usedBytes: number; usedKB: number } {
  const s = storage();
  let used = 0;
  if (s) {
    for (let i = 0; i < s.length; i++) {
      const k = s.key(i);
      if (k === null) continue;
      used += k.length + (s.getItem(k)?.length ?? 0);
    }
  }
  return { usedBytes: used, usedKB: Math.round((used / 1024) * 10) / 10 };
}

export function isQuotaError(e: unknown): boolean {
  const x = e as { code?: unknown; name?: unknown } | null;
  return !!x && (x.code === 22 || x.code === 1014 || x.name === 'QuotaExceededError' || x.name === 'NS_ERROR_DOM_QUOTA_REACHED');
}

export function storageErrorMessage(e: unknown): string {
  const { usedKB } = storageUsage();
  return isQuotaError(e)
    ? `Storage is full (${usedKB} KB used). Delete some templates and try again.`
    : `Failed to save templates to local storage (${usedKB} KB used).`;
}

function reportStorageError(e: unknown): void {
  console.error('[templates] storage', e);
  showToast.error(STORAGE_TITLE, storageErrorMessage(e));
}

/** The list as stored: own image bytes go to IndexedDB, the document keeps which ones exist. */
function writeDocument(list: readonly Template[]): void {
  const imageIds: string[] = [];
  const userTemplates = list.map((t) => {
    if (!t.background.customImageBytes?.length) return t;
    imageIds.push(t.id);
    return { ...t, background: { ...t.background, customImageBytes: null } };
  });
  for (const t of list) {
    const bytes = t.background.customImageBytes;
    if (bytes?.length) void putTemplateImage(t.id, Uint8Array.from(bytes)).catch(reportStorageError);
  }
  const s = storage();
  if (!s) throw new Error('Local storage is not available');
  s.setItem(TEMPLATES_KEY, JSON.stringify({ state: { userTemplates, imageIds }, version: TEMPLATES_VERSION }));
}

/** After a change: every new id must be in the stored document, else the user is told. */
function verifyWrite(ids: readonly string[]): void {
  try {
    const raw = storage()?.getItem(TEMPLATES_KEY);
    const doc = raw ? (JSON.parse(raw) as { state?: { userTemplates?: { id?: unknown }[] } }) : null;
    const stored = new Set((doc?.state?.userTemplates ?? []).map((t) => t?.id));
    if (ids.every((id) => stored.has(id))) return;
    reportStorageError(new Error('templates missing after write'));
  } catch (e) {
    reportStorageError(e);
  }
}

function restore(): { list: Template[]; imageIds: string[] } {
  try {
    const raw = storage()?.getItem(TEMPLATES_KEY);
    if (!raw) return { list: [], imageIds: [] };
    const doc = JSON.parse(raw) as { state?: { userTemplates?: unknown; imageIds?: unknown } };
    const list = Array.isArray(doc?.state?.userTemplates) ? doc.state.userTemplates : [];
    const imageIds = Array.isArray(doc?.state?.imageIds) ? doc.state.imageIds.filter((x): x is string => typeof x === 'string') : [];
    const out: Template[] = [];
    for (const t of list) {
      if (!t || typeof t !== 'object' || typeof (t as Template).id !== 'string') continue;
      const r = t as Template;
      out.push({
        id: r.id,
        name: typeof r.name === 'string' ? r.name : 'Untitled Template',
        schemaVersion: 1,
        createdAt: Number.isFinite(r.createdAt) ? r.createdAt : 0,
        updatedAt: Number.isFinite(r.updatedAt) ? r.updatedAt : 0,
        isBuiltIn: false,
        thumbnail: typeof r.thumbnail === 'string' ? r.thumbnail : null,
        background: normaliseBackground(r.background, { imported: false }),
        watermark: normaliseWatermark(r.watermark),
        export: normaliseExport(r.export),
      });
    }
    return { list: out, imageIds };
  } catch (e) {
    setTimeout(() => reportStorageError(e), 0);
    return { list: [], imageIds: [] };
  }
}

/** The current look of the editor as a template body. */
export function captureCurrentLook(): Pick<Template, 'background' | 'watermark' | 'export'> {
  const b = useBackgroundStore.getState();
  const w = watermarkSettingsOf(useWatermarkStore.getState());
  const ex = useExportSettings.getState();
  return {
    background: {
      ...pickTemplateBackground(b),
      customImageBytes: b.customImageBytes ? Array.from(b.customImageBytes) : null,
    },
    watermark: { ...w, imageDataUrl: limitWatermarkImage(w.imageDataUrl), manualPosition: w.mode === 'tile' ? null : w.manualPosition },
    export: { outputAspectRatio: ex.outputAspectRatio, pixelRatio: ex.pixelRatio },
  };
}

/** The first of id, id-1, id-2, … that no template (nor one in `taken`) uses. */
export function freeTemplateId(wanted: string, taken: ReadonlySet<string>): string {
  if (!taken.has(wanted)) return wanted;
  for (let n = 1; ; n++) if (!taken.has(`${wanted}-${n}`)) return `${wanted}-${n}`;
}

function usedIds(list: readonly Template[]): Set<string> {
  return new Set([...BuiltInTemplates.map((t) => t.id), ...list.map((t) => t.id)]);
}

let thumbnailsRun: Promise<void> | null = null;
const restored = restore();

export const useTemplateStore = create<TemplateState>()((set, get) => {
  const commit = (next: Template[], newIds: string[]) => {
    set({ userTemplates: next });
    try {
      writeDocument(next);
    } catch (e) {
      reportStorageError(e);
      return;
    }
    if (newIds.length) verifyWrite(newIds);
  };
  return {
    userTemplates: restored.list,
    builtInTemplates: BuiltInTemplates.map((t) => ({ ...t })),
    builtInThumbnailsReady: false,
    initBuiltInThumbnails() {
      if (!thumbnailsRun) {
        thumbnailsRun = (async () => {
          await Promise.resolve();
          set({ builtInTemplates: get().builtInTemplates.map((t) => (t.thumbnail ? t : { ...t, thumbnail: makeTemplateThumbnail(t) })), builtInThumbnailsReady: true });
        })();
      }
      return thumbnailsRun;
    },
    saveCurrentAsTemplate(name) {
      const now = Date.now();
      const look = captureCurrentLook();
      const t: Template = {
        id: freeTemplateId(newTemplateId(now), usedIds(get().userTemplates)),
        name: name.trim() || 'Untitled Template',
        schemaVersion: 1,
        createdAt: now,
        updatedAt: now,
        isBuiltIn: false,
        thumbnail: makeTemplateThumbnail(look),
        ...look,
      };
      commit([t, ...get().userTemplates], [t.id]);
      return t;
    },
    applyTemplate(id) {
      const t = get().getTemplateById(id);
      if (!t) return false;
      const b = t.background;
      const bytes = b.customImageBytes?.length ? Uint8Array.from(b.customImageBytes) : null;
      const bg = useBackgroundStore.getState();
      let url: string | null = null;
      if (bytes) url = URL.createObjectURL(new Blob([bytes as BlobPart], { type: 'image/png' }));
      else if (b.customImageUrl?.startsWith('data:image/')) url = b.customImageUrl;
      const old = bg.customImageUrl;
      useBackgroundStore.setState({
        ...pickTemplateBackground(b),
        customImageUrl: url,
        customImageBytes: bytes,
        autoBalance: b.autoBalance ?? false,
        paddingInsets: null,
      });
      if (old && old !== url && old.startsWith('blob:')) URL.revokeObjectURL(old);
      // An image from the library comes back by its id.
      if (!url && b.type === 'image' && b.selectedImageId) void useBackgroundStore.getState().selectFromLibrary(b.selectedImageId);
      const w = t.watermark;
      useWatermarkStore.setState({ ...w, imageDataUrl: limitWatermarkImage(w.imageDataUrl), manualPosition: w.mode === 'tile' ? null : w.manualPosition });
      const ex = useExportSettings.getState();
      ex.setOutputAspectRatio(t.export.outputAspectRatio);
      ex.setPixelRatio(t.export.pixelRatio);
      return true;
    },
    deleteTemplate(id) {
      const t = get().userTemplates.find((x) => x.id === id);
      if (!t) return false;
      commit(
        get().userTemplates.filter((x) => x.id !== id),
        [],
      );
      if (t.background.customImageBytes?.length) void deleteTemplateImage(id).catch(() => {});
      return true;
    },
    renameTemplate(id, name) {
      const trimmed = name.trim();
      if (!trimmed || !get().userTemplates.some((x) => x.id === id)) return false;
      commit(
        get().userTemplates.map((x) => (x.id === id ? { ...x, name: trimmed, updatedAt: Date.now() } : x)),
        [],
      );
      return true;
    },
    duplicateTemplate(id) {
      const t = get().getTemplateById(id);
      if (!t) return null;
      const now = Date.now();
      const copy: Template = {
        ...structuredClone(t),
        id: freeTemplateId(`${t.id}-copy`, usedIds(get().userTemplates)),
        name: `${t.name} (Copy)`,
        isBuiltIn: false,
        createdAt: now,
        updatedAt: now,
      };
      commit([copy, ...get().userTemplates], [copy.id]);
      return copy;
    },
    exportTemplates: () => ({ schemaVersion: 1, exportedAt: Date.now(), templates: get().userTemplates }),
    importTemplates(file) {
      const parsed = validateTemplateFile(file);
      const names = new Set(get().userTemplates.map((t) => t.name.trim().toLowerCase()).filter(Boolean));
      const taken = usedIds(get().userTemplates);
      const now = Date.now();
      const incoming: Template[] = [];
      let skipped = 0;
      for (const t of parsed.templates) {
        const key = t.name.trim().toLowerCase();
        if (key && names.has(key)) {
          skipped++;
          continue;
        }
        const id = freeTemplateId(t.id, taken);
        taken.add(id);
        if (key) names.add(key);
        incoming.push({ ...t, id, isBuiltIn: false, updatedAt: now, thumbnail: t.thumbnail ?? makeTemplateThumbnail(t) });
      }
      if (get().userTemplates.length + incoming.length > MAX_USER_TEMPLATES) {
        throw new Error(`Too many templates: at most ${MAX_USER_TEMPLATES} can be kept. Delete some templates and try again.`);
      }
      if (incoming.length) commit([...incoming, ...get().userTemplates], incoming.map((t) => t.id));
      return { imported: incoming.length, skipped };
    },
    getStorageUsage: storageUsage,
    getAllTemplates: () => [...get().builtInTemplates, ...get().userTemplates],
    getTemplateById: (id) => get().builtInTemplates.find((t) => t.id === id) ?? get().userTemplates.find((t) => t.id === id),
  };
});

// Own images come back from IndexedDB after a restart.
if (restored.imageIds.length && typeof indexedDB !== 'undefined') {
  void (async () => {
    for (const id of restored.imageIds) {
      try {
        const bytes = await getTemplateImage(id);
        if (!bytes) continue;
        useTemplateStore.setState({
          userTemplates: useTemplateStore
            .getState()
            .userTemplates.map((t) => (t.id === id ? { ...t, background: { ...t.background, customImageBytes: Array.from(bytes) } } : t)),
        });
      } catch (e) {
        console.error('[templates] image', e);
      }
    }
  })();
}

/** The file name of an export: "pixmaron-templates-<YYYY-MM-DD>.json" by the UTC date. */
export function templateFileName(now = new Date()): string {
  return `pixmaron-templates-${now.toISOString().slice(0, 10)}.json`;
}
