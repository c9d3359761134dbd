// The document of one Quick Markup session: built from the session view, with its own tool
// defaults, a bounded undo history with gesture baselines, text-draft rules, the Escape ladder
// and the detached copy handed to finalisation. It implements `AnnotationDocument`, so the
// shared annotation components and the drawing controller work on it unchanged.
import { createStore } from 'zustand/vanilla';
import {
  DEFAULT_TOOL_SETTINGS,
  isTextLike,
  QuickMarkupTools,
  type Annotation,
  type DocumentToolSettings,
  type QuickMarkupTool,
  type Rect,
  type Tool,
  type ToolSettings,
} from '../model/annotation';
import { deepCopy, newAnnotationId } from '../model/geometry';
import {
  OWNER_DISPOSED,
  type AnnotationDocument,
  type AnnotationDocumentFields,
  type AnnotationDocumentStore,
  type CommitTextDraftResult,
  type DocumentSource,
} from './annotation-document';
import { applyPatch } from './annotation-store';

export interface QuickMarkupSessionView {
  sessionId: string;
  png: Uint8Array | ArrayBuffer | readonly number[] | unknown;
  sourceBounds: { width: number; height: number };
  crop: Rect | null;
  activeWindowLabel?: string | null;
}

export const QM_DEBOUNCE_MS = 300;
export const QM_MAX_HISTORY = 50;
export const QM_BOUNDS_INVALID = 'Quick Markup source bounds must be positive';
export const QM_PNG_REQUIRED = 'Quick Markup source PNG is required';
export const QM_PNG_INVALID = 'Quick Markup source PNG is invalid';
export const toolNotAvailable = (tool: unknown) => `Tool ${String(tool)} is not available in Quick Markup`;

const DRAWING_TOOLS = ['arrow', 'rectangle', 'freehand', 'text', 'blur'] as const;

export const QuickMarkupToolDefaults: Readonly<DocumentToolSettings> = Object.freeze({
  ...DEFAULT_TOOL_SETTINGS,
  numberCounter: 1,
});

/** Fields set on every switch to a tool (switching back to a tool resets them). */
export const QuickMarkupPerTool: Readonly<Record<QuickMarkupTool, Partial<ToolSettings>>> = Object.freeze({
  select: {},
  arrow: { strokeWidth: 3, strokeColor: '#ff0000', lineStyle: 'solid', arrowCurved: false },
  rectangle: { strokeWidth: 3, strokeColor: '#ff0000', lineStyle: 'solid', fillOpacity: 1 },
  freehand: { strokeWidth: 4, strokeColor: '#ff0000' },
  text: {
    fontSize: 30,
    fontFamily: 'Inter',
    strokeColor: '#ff0000',
    textAlign: 'left',
    textEffect: 'stroke',
    textBgColor: '#000000',
    textBgOpacity: 0.85,
  },
  blur: { blurIntensity: 15, blurEffectType: 'blur' },
});

/** A crop in source pixels made whole: flipped, clamped and at least one pixel each way. */
export function normalizeQuickMarkupCrop(rect: Partial<Rect> | null | undefined, sourceWidth: number, sourceHeight: number): Rect {
  const W = Math.max(1, sourceWidth);
  const H = Math.max(1, sourceHeight);
  if (!rect) return { x: 0, y: 0, width: W, height: H };
  const fin = (v: unknown, d: number) => (typeof v === 'number' && Number.isFinite(v) ? v : d);
  let x = fin(rect.x, 0);
  let y = fin(rect.y, 0);
  let w = fin(rect.width, W);
  let h = fin(rect.height, H);
  if (w < 0) {
    x += w;
    w = -w;
  }
  if (h < 0) {
    y += h;
    h = -h;
  }
  const c = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
  let left = c(x, 0, W);
  let right = c(x + w, 0, W);
  let top = c(y, 0, H);
  let bottom = c(y + h, 0, H);
  if (right <= left) {
    left = c(Math.min(left, W - 1), 0, W - 1);
    right = left + 1;
  }
  if (bottom <= top) {
    top = c(Math.min(top, H - 1), 0, H - 1);
    bottom = top + 1;
  }
  return { x: left, y: top, width: Math.min(W - left, right - left), height: Math.min(H - top, bottom - top) };
}

export interface QuickMarkupSnapshot {
  annotations: Annotation[];
  cropRect: Rect;
  selectedId: string | null;
  editingTextId: string | null;
  editingTextDraft: string | null;
}

/** Undo history of a Quick Markup document: 50 steps, a 300 ms burst records one. */
export class QuickMarkupHistory {
  past: QuickMarkupSnapshot[] = [];
  future: QuickMarkupSnapshot[] = [];
  private pending = false;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private disposed = false;

  private clearDebounce() {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.pending = false;
  }
  push(snapshot: QuickMarkupSnapshot): void {
    if (this.disposed) return;
    this.clearDebounce();
    this.past.push(snapshot);
    while (this.past.length > QM_MAX_HISTORY) this.past.shift();
    this.future = [];
  }
  saveToHistoryDebounced(snapshot: QuickMarkupSnapshot): void {
    if (this.disposed) return;
    if (!this.pending) {
      this.push(snapshot);
      this.pending = true;
    }
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      this.pending = false;
    }, QM_DEBOUNCE_MS);
  }
  undo(current: QuickMarkupSnapshot): QuickMarkupSnapshot | null {
    if (this.disposed) return null;
    this.clearDebounce();
    const entry = this.past.pop();
    if (!entry) return null;
    this.future.push(current);
    return entry;
  }
  redo(current: QuickMarkupSnapshot): QuickMarkupSnapshot | null {
    if (this.disposed) return null;
    this.clearDebounce();
    const entry = this.future.pop();
    if (!entry) return null;
    this.past.push(current);
    return entry;
  }
  canUndo(): boolean {
    return !this.disposed && this.past.length > 0;
  }
  canRedo(): boolean {
    return !this.disposed && this.future.length > 0;
  }
  clear(): void {
    this.past = [];
    this.future = [];
  }
  dispose(): void {
    this.clearDebounce();
    this.clear();
    this.disposed = true;
  }
}

function copyPng(png: unknown): Uint8Array {
  if (png === undefined || png === null) throw new Error(QM_PNG_REQUIRED);
  if (png instanceof Uint8Array) return new Uint8Array(png);
  if (png instanceof ArrayBuffer) return new Uint8Array(png.slice(0));
  if (Array.isArray(png)) {
    if (!png.every((v) => typeof v === 'number' && Number.isInteger(v) && v >= 0 && v <= 255)) throw new Error(QM_PNG_INVALID);
    return Uint8Array.from(png as number[]);
  }
  throw new Error(QM_PNG_INVALID);
}

function pngObjectUrl(bytes: Uint8Array): { url: string; blob: boolean } {
  try {
    if (typeof URL.createObjectURL === 'function') {
      return { url: URL.createObjectURL(new Blob([bytes as BlobPart], { type: 'image/png' })), blob: true };
    }
  } catch {
    /* fall back to a data URL */
  }
  let s = '';
  for (let i = 0; i < bytes.length; i += 32768) s += String.fromCharCode(...bytes.subarray(i, i + 32768));
  return { url: 'data:image/png;base64,' + btoa(s), blob: false };
}

export type EscapeResult = 'gesture-cancelled' | 'draft-committed' | 'session-cancelled';

export interface QuickMarkupFinalizeCopy {
  source: DocumentSource;
  annotations: Annotation[];
  selectedId: string | null;
  editingTextId: string | null;
  editingTextDraft: string | null;
  currentTool: Tool;
  cropRect: Rect;
  toolSettings: DocumentToolSettings;
}

export interface QuickMarkupDocumentOwner {
  readonly sessionId: string;
  readonly store: AnnotationDocumentStore;
  readonly disposed: boolean;
  prepareForFinalize(): QuickMarkupFinalizeCopy;
  handleEscape(): EscapeResult;
  escape(): EscapeResult;
  cancel(): void;
  dispose(): void;
}

export function createQuickMarkupDocument(view: QuickMarkupSessionView): QuickMarkupDocumentOwner {
  const { width, height } = view.sourceBounds ?? ({} as { width: number; height: number });
  if (!(typeof width === 'number' && Number.isFinite(width) && width > 0 && typeof height === 'number' && Number.isFinite(height) && height > 0)) {
    throw new Error(QM_BOUNDS_INVALID);
  }
  const bytes = copyPng(view.png);
  const { url, blob } = pngObjectUrl(bytes);
  const imageElement = typeof Image !== 'undefined' ? new Image() : null;
  if (imageElement) imageElement.src = url;
  const source: DocumentSource = { bytes, objectUrl: url, imageElement, width, height, generation: 1 };

  const history = new QuickMarkupHistory();
  let baseline: QuickMarkupSnapshot | null = null;
  let disposed = false;

  // eslint-disable-next-line prefer-const
  let store: AnnotationDocumentStore;
  const get = () => store.getState();
  const set = (patch: Partial<AnnotationDocument>) => store.setState(patch);
  const find = (id: string | null) => (id == null ? undefined : get().annotations.find((a) => a.id === id));
  const guard = () => {
    if (disposed) throw new Error(OWNER_DISPOSED);
  };

  const snapshot = (keepEditing = false): QuickMarkupSnapshot => {
    const d = get();
    const annotations = deepCopy(d.annotations);
    const has = (id: string | null) => id !== null && annotations.some((a) => a.id === id);
    const editing =
      keepEditing && d.editingTextId !== null && isTextLike(annotations.find((a) => a.id === d.editingTextId)) ? d.editingTextId : null;
    return {
      annotations,
      cropRect: { ...d.cropRect },
      selectedId: has(d.selectedId) ? d.selectedId : null,
      editingTextId: editing,
      editingTextDraft: editing !== null ? d.editingTextDraft : null,
    };
  };
  const comparable = (s: QuickMarkupSnapshot) =>
    JSON.stringify({ ...s, editingTextId: null, editingTextDraft: null });
  const refresh = () => set({ canUndo: history.canUndo(), canRedo: history.canRedo() });
  const restore = (s: QuickMarkupSnapshot) =>
    set({
      annotations: deepCopy(s.annotations),
      cropRect: { ...s.cropRect },
      selectedId: s.selectedId,
      editingTextId: s.editingTextId,
      editingTextDraft: s.editingTextDraft,
      dragLivePosition: null,
      focusBlurDrawingPreview: null,
    });
  const beginGesture = () => {
    if (!baseline) baseline = snapshot();
  };
  const endGesture = () => {
    if (baseline) {
      const b = baseline;
      baseline = null;
      if (comparable(b) !== comparable(snapshot())) history.push(b);
    }
    refresh();
  };
  const discrete = (change: () => void) => {
    endGesture();
    history.push(snapshot());
    change();
    refresh();
  };
  const endEditing = (extra: Partial<AnnotationDocumentFields> = {}) =>
    set({ editingTextId: null, editingTextDraft: null, ...extra });
  const removeRecord = (id: string) => {
    const d = get();
    set({
      annotations: d.annotations.filter((a) => a.id !== id),
      ...(d.selectedId === id ? { selectedId: null } : {}),
      ...(d.editingTextId === id ? { editingTextId: null, editingTextDraft: null } : {}),
    });
  };

  const commitTextDraft = (): CommitTextDraftResult => {
    const d = get();
    const id = d.editingTextId;
    if (id === null) return 'none';
    const rec = find(id);
    if (!isTextLike(rec)) {
      endEditing(d.selectedId === id ? { selectedId: null } : {});
      return 'discarded';
    }
    const draft = d.editingTextDraft ?? rec.text;
    if (draft.trim()) {
      if (draft !== rec.text) {
        discrete(() => set({ annotations: get().annotations.map((a) => (a.id === id ? applyPatch(a, { text: draft }) : a)) }));
      }
      endEditing();
      return 'committed';
    }
    discrete(() => removeRecord(id));
    endEditing(get().selectedId === id ? { selectedId: null } : {});
    return 'discarded';
  };

  const discardGesture = (): boolean => {
    const d = get();
    const had = baseline !== null || d.dragLivePosition !== null || d.focusBlurDrawingPreview !== null;
    if (baseline) {
      const b = baseline;
      baseline = null;
      const editingId = d.editingTextId;
      const keepEditing = editingId !== null && isTextLike(b.annotations.find((a) => a.id === editingId));
      const selectedKept = d.selectedId !== null && b.annotations.some((a) => a.id === d.selectedId);
      restore({
        ...b,
        selectedId: selectedKept ? d.selectedId : null,
        editingTextId: keepEditing ? editingId : null,
        editingTextDraft: keepEditing ? d.editingTextDraft : null,
      });
      refresh();
    }
    set({ dragLivePosition: null, focusBlurDrawingPreview: null });
    return had;
  };

  const fields: AnnotationDocumentFields = {
    source,
    annotations: [],
    selectedId: null,
    editingTextId: null,
    editingTextDraft: null,
    currentTool: 'select',
    cropRect: normalizeQuickMarkupCrop(view.crop, width, height),
    toolSettings: { ...QuickMarkupToolDefaults },
    dragLivePosition: null,
    focusBlurDrawingPreview: null,
    canUndo: false,
    canRedo: false,
  };

  store = createStore<AnnotationDocument>(() => ({
    ...fields,
    addAnnotation(record) {
      guard();
      if (!(DRAWING_TOOLS as readonly string[]).includes(record.type)) throw new Error(toolNotAvailable(record.type));
      const id = newAnnotationId();
      discrete(() => set({ annotations: [...get().annotations, { ...deepCopy(record), id } as Annotation] }));
      return id;
    },
    updateAnnotation(id, patch) {
      guard();
      const rec = find(id);
      if (!rec || !changes(rec, patch)) return;
      discrete(() => set({ annotations: get().annotations.map((a) => (a.id === id ? applyPatch(a, patch) : a)) }));
    },
    updateAnnotationSilent(id, patch) {
      guard();
      const rec = find(id);
      if (!rec || !changes(rec, patch)) return;
      beginGesture();
      set({ annotations: get().annotations.map((a) => (a.id === id ? applyPatch(a, patch) : a)) });
    },
    commitHistory() {
      guard();
      endGesture();
    },
    deleteAnnotation(id) {
      guard();
      if (!find(id)) return;
      discrete(() => removeRecord(id));
      set({ dragLivePosition: null, focusBlurDrawingPreview: null });
    },
    setSelectedId(id) {
      guard();
      commitTextDraft();
      set({ selectedId: find(id) ? id : null, editingTextId: null, editingTextDraft: null });
    },
    setEditingTextId(id) {
      guard();
      const rec = find(id);
      if (id === null || !isTextLike(rec)) {
        endEditing();
        return;
      }
      set({ selectedId: id, editingTextId: id, editingTextDraft: rec.text });
    },
    setEditingTextDraft(text) {
      guard();
      set({ editingTextDraft: text });
    },
    setCurrentTool(tool) {
      guard();
      if (!(QuickMarkupTools as readonly string[]).includes(tool)) throw new Error(toolNotAvailable(tool));
      commitTextDraft();
      set({
        currentTool: tool,
        selectedId: null,
        editingTextId: null,
        editingTextDraft: null,
        toolSettings: { ...get().toolSettings, ...QuickMarkupPerTool[tool as QuickMarkupTool] },
      });
    },
    setCropRect(rect) {
      guard();
      const next = normalizeQuickMarkupCrop(rect, width, height);
      const cur = get().cropRect;
      if (next.x === cur.x && next.y === cur.y && next.width === cur.width && next.height === cur.height) return;
      discrete(() => set({ cropRect: next }));
    },
    setDragLivePosition(value) {
      guard();
      set({ dragLivePosition: value });
    },
    setFocusBlurDrawingPreview(value) {
      guard();
      set({ focusBlurDrawingPreview: value });
    },
    getNextNumber() {
      guard();
      const n = get().toolSettings.numberCounter;
      set({ toolSettings: { ...get().toolSettings, numberCounter: n + 1 } });
      return n;
    },
    commitTextDraft() {
      guard();
      return commitTextDraft();
    },
    updateTextContent(id, text) {
      guard();
      const rec = find(id);
      if (!isTextLike(rec)) return;
      const wasEditing = get().editingTextId === id;
      if (!text.trim()) {
        discrete(() => removeRecord(id));
      } else if (text !== rec.text) {
        discrete(() => set({ annotations: get().annotations.map((a) => (a.id === id ? applyPatch(a, { text }) : a)) }));
      }
      if (wasEditing) endEditing();
    },
    discardGesture() {
      guard();
      return discardGesture();
    },
    saveToHistoryDebounced() {
      guard();
      beginGesture();
    },
    undo() {
      guard();
      commitTextDraft();
      endGesture();
      const entry = history.undo(snapshot());
      if (entry) restore(entry);
      refresh();
    },
    redo() {
      guard();
      commitTextDraft();
      endGesture();
      const entry = history.redo(snapshot());
      if (entry) restore(entry);
      refresh();
    },
  }));

  const dispose = () => {
    if (disposed) return;
    disposed = true;
    baseline = null;
    history.dispose();
    if (imageElement) imageElement.removeAttribute('src');
    if (blob) {
      try {
        URL.revokeObjectURL(url);
      } catch {
        /* already gone */
      }
    }
    set({
      source: { bytes: new Uint8Array(0), objectUrl: '', imageElement: null, width: 0, height: 0, generation: 0 },
      annotations: [],
      selectedId: null,
      editingTextId: null,
      editingTextDraft: null,
      cropRect: { x: 0, y: 0, width: 0, height: 0 },
      dragLivePosition: null,
      focusBlurDrawingPreview: null,
      canUndo: false,
      canRedo: false,
    });
  };

  const handleEscape = (): EscapeResult => {
    if (disposed) return 'session-cancelled';
    const d = get();
    if (baseline || d.dragLivePosition || d.focusBlurDrawingPreview) {
      discardGesture();
      return 'gesture-cancelled';
    }
    if (d.editingTextId !== null && commitTextDraft() !== 'none') return 'draft-committed';
    dispose();
    return 'session-cancelled';
  };

  return {
    sessionId: view.sessionId,
    store,
    get disposed() {
      return disposed;
    },
    prepareForFinalize() {
      guard();
      endGesture();
      commitTextDraft();
      endGesture();
      set({ dragLivePosition: null, focusBlurDrawingPreview: null });
      const d = get();
      return {
        source: { ...d.source, bytes: new Uint8Array(d.source.bytes) },
        annotations: deepCopy(d.annotations),
        selectedId: d.selectedId,
        editingTextId: d.editingTextId,
        editingTextDraft: d.editingTextDraft,
        currentTool: d.currentTool,
        cropRect: { ...d.cropRect },
        toolSettings: { ...d.toolSettings },
      };
    },
    handleEscape,
    escape: handleEscape,
    cancel: dispose,
    dispose,
  };
}

/** Whether a patch gives any field a different value (compared by identity; the type never changes). */
function changes(rec: Annotation, patch: Record<string, unknown>): boolean {
  const r = rec as unknown as Record<string, unknown>;
  return Object.entries(patch).some(([k, v]) => k !== 'type' && k !== 'id' && r[k] !== v);
}
