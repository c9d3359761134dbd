// The annotations of the current image, the selection and text editing, the current tool and the
// tool settings (flat and remembered per tool), the in-page annotation clipboard, the badge
// counter and the eyedropper state. Only the tool settings are stored, as
// "pixmaron-annotation-settings".
import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import {
  BlurEffects,
  DEFAULT_TOOL_SETTINGS,
  isTextLike,
  pickToolSettings,
  readTextDecoration,
  ToolDefaults,
  type Annotation,
  type AnnotationPatch,
  type AnnotationType,
  type BlurEffectType,
  type FontStyle,
  type FontWeight,
  type LineStyle,
  type NewAnnotation,
  type PointerStyle,
  type Rect,
  type TextAlign,
  type TextDecoration,
  type TextEffect,
  type TextEffectPreset,
  type Tool,
  type ToolSettings,
} from '../model/annotation';
import {
  ANNOTATION_SETTINGS_KEY,
  ANNOTATION_SETTINGS_VERSION,
  mergeAnnotationSettings,
  migrateAnnotationSettings,
  persistedAnnotationSettings,
  type PerToolSettings,
  type PersistedAnnotationSettings,
} from '../model/annotation-settings';
import { clamp, computeNextNumber, deepCopy, defaultControlPoint, makeOffsetCopy, newAnnotationId } from '../model/geometry';
import { useHistoryStore, type HistoryEntry, type ImageSnapshot } from './history-store';
import { safeJsonStorage } from './safe-storage';

export const HISTORY_DEBOUNCE_MS = 300;

export type DragLivePosition = { id: string } & Rect;

export interface AnnotationFields extends ToolSettings {
  annotations: Annotation[];
  clipboardAnnotations: Annotation[];
  selectedId: string | null;
  editingTextId: string | null;
  editingTextDraft: string | null;
  currentTool: Tool;
  previousTool: Tool | null;
  dragLivePosition: DragLivePosition | null;
  focusBlurDrawingPreview: Rect | null;
  isEyedropperActive: boolean;
  eyedropperPreviousTool: Tool | null;
  toolSettings: PerToolSettings;
  numberCounter: number;
  restoreImageFromHistory: ((snapshot: ImageSnapshot) => void) | null;
  getCurrentImageSnapshot: (() => ImageSnapshot) | null;
}

export interface AnnotationActions {
  setRestoreImageCallback(fn: ((snapshot: ImageSnapshot) => void) | null): void;
  setGetImageSnapshotCallback(fn: (() => ImageSnapshot) | null): void;
  /** `cropOffset`: pushed by a crop, its top-left corner in the current image. */
  saveToHistory(image?: ImageSnapshot, cropOffset?: { x: number; y: number }): void;
  saveToHistoryDebounced(): void;
  addAnnotation(record: NewAnnotation | Omit<Annotation, 'id'>): string;
  getNextNumber(): number;
  resetNumberCounter(): void;
  updateAnnotation(id: string, patch: AnnotationPatch): void;
  updateAnnotationSilent(id: string, patch: AnnotationPatch): void;
  deleteAnnotation(id: string): void;
  deleteSelected(): void;
  copySelected(): void;
  cutSelected(): void;
  pasteAnnotations(): void;
  duplicateSelected(): void;
  moveToFront(id: string): void;
  moveToBack(id: string): void;
  moveUp(id: string): void;
  moveDown(id: string): void;
  toggleVisibility(id: string): void;
  setSelectedId(id: string | null): void;
  setEditingTextId(id: string | null): void;
  setEditingTextDraft(text: string | null): void;
  updateTextContent(id: string, text: string): void;
  activateEyedropper(): void;
  deactivateEyedropper(): void;
  setCurrentTool(tool: Tool): void;
  setPreviousTool(tool: Tool | null): void;
  setDragLivePosition(value: DragLivePosition | null): void;
  setFocusBlurDrawingPreview(value: Rect | null): void;
  setStrokeColor(c: string): void;
  setFillColor(c: string): void;
  setFillOpacity(v: number): void;
  setStrokeWidth(w: number): void;
  setLineStyle(s: LineStyle): void;
  setFontSize(n: number): void;
  setFontFamily(f: string): void;
  setFontWeight(w: FontWeight): void;
  setFontStyle(s: FontStyle): void;
  setTextAlign(a: TextAlign): void;
  setTextDecoration(d: TextDecoration): void;
  setArrowPointerAtStart(b: boolean): void;
  setArrowPointerStyle(s: PointerStyle): void;
  setArrowCurved(b: boolean): void;
  setBlurEffectType(t: BlurEffectType): void;
  setBlurIntensity(v: number): void;
  setFocusBlurIntensity(v: number): void;
  setHighlighterColor(c: string): void;
  setHighlighterWidth(w: number): void;
  setHighlighterOpacity(v: number): void;
  setTextBgColor(c: string): void;
  setTextBgOpacity(v: number): void;
  applyTextEffectPreset(preset: Pick<TextEffectPreset, 'effect' | 'strokeColor' | 'strokeWidth'>): void;
  saveCurrentStyleAsDefault(): void;
  undo(): void;
  redo(): void;
  canUndo(): boolean;
  canRedo(): boolean;
  clearAnnotations(): void;
  resetToolDefaults(): void;
}

export type AnnotationState = AnnotationFields & AnnotationActions;

function initialFields(): AnnotationFields {
  return {
    annotations: [],
    clipboardAnnotations: [],
    selectedId: null,
    editingTextId: null,
    editingTextDraft: null,
    currentTool: 'select',
    previousTool: null,
    dragLivePosition: null,
    focusBlurDrawingPreview: null,
    isEyedropperActive: false,
    eyedropperPreviousTool: null,
    ...DEFAULT_TOOL_SETTINGS,
    toolSettings: {},
    numberCounter: 1,
    restoreImageFromHistory: null,
    getCurrentImageSnapshot: null,
  };
}

const num = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** Which record fields a tool-settings setter writes into the selected record. */
type RecordWriter = (rec: Annotation) => AnnotationPatch | null;

export const useAnnotationStore = create<AnnotationState>()(
  persist(
    (set, get) => {
      let debouncePending = false;
      let debounceTimer: ReturnType<typeof setTimeout> | null = null;
      const cancelDebounce = () => {
        if (debounceTimer !== null) clearTimeout(debounceTimer);
        debounceTimer = null;
        debouncePending = false;
      };
      const history = () => useHistoryStore.getState();
      const find = (id: string | null) => (id == null ? undefined : get().annotations.find((a) => a.id === id));
      const merge = (id: string, patch: AnnotationPatch) => {
        set({ annotations: get().annotations.map((a) => (a.id === id ? applyPatch(a, patch) : a)) });
      };
      const applyEntry = (annotations: Annotation[], image: ImageSnapshot | undefined) => {
        set({
          annotations,
          selectedId: null,
          editingTextId: null,
          editingTextDraft: null,
          dragLivePosition: null,
          focusBlurDrawingPreview: null,
          numberCounter: computeNextNumber(annotations),
        });
        const restore = get().restoreImageFromHistory;
        if (image && restore) restore(image);
      };
      const currentSnapshot = () => {
        const snap = get().getCurrentImageSnapshot;
        return snap ? snap() : undefined;
      };
      const finalizePendingTextEdit = () => {
        const s = get();
        if (s.selectedId !== null && !find(s.selectedId)) set({ selectedId: null });
        const id = get().editingTextId;
        if (id === null) return;
        const rec = find(id);
        if (!isTextLike(rec)) {
          set({
            editingTextId: null,
            editingTextDraft: null,
            ...(get().selectedId === id ? { selectedId: null } : {}),
          });
          return;
        }
        const draft = get().editingTextDraft ?? rec.text;
        if (draft.trim() === rec.text.trim()) set({ editingTextId: null, editingTextDraft: null });
        else get().updateTextContent(id, draft);
      };

      /** Stores setting values flat and for the current tool, and writes them into the selection. */
      const applySetting = (fields: Partial<ToolSettings>, writer?: RecordWriter) => {
        const s = get();
        const next: Partial<AnnotationFields> = { ...fields };
        if (s.currentTool !== 'select') {
          next.toolSettings = { ...s.toolSettings, [s.currentTool]: { ...s.toolSettings[s.currentTool], ...fields } };
        }
        set(next);
        const rec = find(get().selectedId);
        if (!rec || !writer) return;
        const patch = writer(rec);
        if (!patch) return;
        get().saveToHistoryDebounced();
        merge(rec.id, patch);
      };
      const only =
        (types: readonly AnnotationType[], patch: (rec: Annotation) => AnnotationPatch): RecordWriter =>
        (rec) =>
          types.includes(rec.type) ? patch(rec) : null;
      const TEXTS: AnnotationType[] = ['text', 'callout'];
      const SHAPES: AnnotationType[] = ['rectangle', 'ellipse'];

      return {
        ...initialFields(),
        setRestoreImageCallback: (fn) => set({ restoreImageFromHistory: fn }),
        setGetImageSnapshotCallback: (fn) => set({ getCurrentImageSnapshot: fn }),
        saveToHistory(image, cropOffset) {
          cancelDebounce();
          const entry: HistoryEntry = { annotations: [...get().annotations] };
          if (image) entry.image = image;
          if (image && cropOffset) entry.cropOffset = { x: cropOffset.x, y: cropOffset.y };
          history().pushState(entry);
        },
        saveToHistoryDebounced() {
          if (!debouncePending) {
            get().saveToHistory();
            debouncePending = true;
          }
          if (debounceTimer !== null) clearTimeout(debounceTimer);
          debounceTimer = setTimeout(() => {
            debounceTimer = null;
            debouncePending = false;
          }, HISTORY_DEBOUNCE_MS);
        },
        addAnnotation(record) {
          const id = newAnnotationId();
          get().saveToHistory();
          set({ annotations: [...get().annotations, { ...record, id } as Annotation] });
          return id;
        },
        getNextNumber() {
          const n = get().numberCounter;
          set({ numberCounter: n + 1 });
          return n;
        },
        resetNumberCounter: () => set({ numberCounter: 1 }),
        updateAnnotation(id, patch) {
          if (!find(id)) return;
          get().saveToHistory();
          merge(id, patch);
        },
        updateAnnotationSilent(id, patch) {
          if (find(id)) merge(id, patch);
        },
        deleteAnnotation(id) {
          const rec = find(id);
          if (!rec) return;
          get().saveToHistory();
          const annotations = get().annotations.filter((a) => a.id !== id);
          set({
            annotations,
            dragLivePosition: null,
            focusBlurDrawingPreview: null,
            ...(get().selectedId === id ? { selectedId: null } : {}),
            ...(rec.type === 'number' ? { numberCounter: computeNextNumber(annotations) } : {}),
          });
        },
        deleteSelected() {
          const id = get().selectedId;
          if (id !== null) get().deleteAnnotation(id);
        },
        copySelected() {
          const rec = find(get().selectedId);
          if (rec) set({ clipboardAnnotations: [deepCopy(rec)] });
        },
        cutSelected() {
          get().copySelected();
          get().deleteSelected();
        },
        pasteAnnotations() {
          let last: string | null = null;
          for (const rec of get().clipboardAnnotations) {
            last = get().addAnnotation(makeOffsetCopy(rec, 20, 20, () => get().getNextNumber()));
          }
          if (last !== null) set({ selectedId: last, editingTextId: null, editingTextDraft: null });
        },
        duplicateSelected() {
          const rec = find(get().selectedId);
          if (!rec) return;
          const id = get().addAnnotation(makeOffsetCopy(rec, 20, 20, () => get().getNextNumber()));
          set({ selectedId: id, editingTextId: null, editingTextDraft: null });
        },
        moveToFront(id) {
          const list = get().annotations;
          const i = list.findIndex((a) => a.id === id);
          if (i < 0 || i === list.length - 1) return;
          get().saveToHistory();
          set({ annotations: [...list.slice(0, i), ...list.slice(i + 1), list[i]] });
        },
        moveToBack(id) {
          const list = get().annotations;
          const i = list.findIndex((a) => a.id === id);
          if (i <= 0) return;
          get().saveToHistory();
          set({ annotations: [list[i], ...list.slice(0, i), ...list.slice(i + 1)] });
        },
        moveUp(id) {
          const list = get().annotations;
          const i = list.findIndex((a) => a.id === id);
          if (i < 0 || i === list.length - 1) return;
          get().saveToHistory();
          const next = [...list];
          [next[i], next[i + 1]] = [next[i + 1], next[i]];
          set({ annotations: next });
        },
        moveDown(id) {
          const list = get().annotations;
          const i = list.findIndex((a) => a.id === id);
          if (i <= 0) return;
          get().saveToHistory();
          const next = [...list];
          [next[i], next[i - 1]] = [next[i - 1], next[i]];
          set({ annotations: next });
        },
        toggleVisibility(id) {
          const rec = find(id);
          if (!rec) return;
          get().saveToHistory();
          const hide = rec.visible !== false;
          set({
            annotations: get().annotations.map((a) => {
              if (a.id !== id) return a;
              const copy = { ...a };
              if (hide) copy.visible = false;
              else delete copy.visible;
              return copy;
            }),
            ...(hide && get().selectedId === id ? { selectedId: null } : {}),
          });
        },
        setSelectedId(id) {
          const rec = find(id);
          if (!rec) {
            set({ selectedId: id, editingTextId: null, editingTextDraft: null });
            return;
          }
          const follow: Partial<ToolSettings> = {};
          const r = rec as Annotation & Record<string, unknown>;
          if (rec.type === 'text') {
            follow.strokeColor = (r.fill as string) ?? (r.strokeColor as string) ?? '#ff0000';
            follow.fontFamily = rec.fontFamily ?? 'Inter';
            follow.fontWeight = rec.fontWeight ?? 'normal';
            follow.fontStyle = rec.fontStyle ?? 'normal';
            follow.textAlign = rec.textAlign ?? 'left';
            follow.textDecoration = rec.textDecoration ? readTextDecoration(rec.textDecoration) : 'none';
            follow.textEffect = rec.textEffect ?? 'none';
          } else if (rec.type === 'callout') {
            if (rec.fontFamily !== undefined) follow.fontFamily = rec.fontFamily;
            if (rec.fontWeight !== undefined) follow.fontWeight = rec.fontWeight;
            if (rec.fontStyle !== undefined) follow.fontStyle = rec.fontStyle;
            follow.textAlign = rec.textAlign ?? 'left';
            if (rec.textDecoration !== undefined) follow.textDecoration = readTextDecoration(rec.textDecoration);
            if (rec.fill !== undefined) follow.strokeColor = rec.fill;
            if (rec.bubbleFill !== undefined) follow.fillColor = rec.bubbleFill;
            if (num(rec.bubbleStrokeWidth)) follow.strokeWidth = rec.bubbleStrokeWidth;
            follow.textEffect = rec.textEffect ?? 'none';
          } else if (rec.type === 'number') {
            if (rec.fill !== undefined) follow.strokeColor = rec.fill;
          } else if (typeof r.stroke === 'string') {
            follow.strokeColor = r.stroke;
          }
          if (rec.type === 'rectangle' || rec.type === 'ellipse') {
            if (rec.fill !== undefined) follow.fillColor = rec.fill;
            follow.fillOpacity = num(rec.fillOpacity) ? rec.fillOpacity : 1;
          }
          if (rec.type === 'rectangle' || rec.type === 'ellipse' || rec.type === 'line' || rec.type === 'arrow') {
            follow.lineStyle = rec.lineStyle ?? 'solid';
          }
          if (rec.type === 'arrow') {
            follow.arrowPointerAtStart = rec.pointerAtStart ?? false;
            follow.arrowPointerStyle = rec.pointerStyle ?? 'triangle';
            follow.arrowCurved = rec.curved ?? false;
          }
          set({ selectedId: id, editingTextId: null, editingTextDraft: null, ...follow });
        },
        setEditingTextId(id) {
          if (id === null) {
            set({ editingTextId: null, editingTextDraft: null });
            return;
          }
          const rec = find(id);
          set({ editingTextId: id, selectedId: id, editingTextDraft: isTextLike(rec) ? rec.text : null });
        },
        setEditingTextDraft: (text) => set({ editingTextDraft: text }),
        updateTextContent(id, text) {
          const trimmed = text.trim();
          const rec = find(id);
          if (trimmed) {
            if (isTextLike(rec) && rec.text !== trimmed) get().updateAnnotation(id, { text: trimmed });
          } else {
            get().deleteAnnotation(id);
          }
          set({ editingTextId: null, editingTextDraft: null });
        },
        activateEyedropper: () => set({ isEyedropperActive: true, eyedropperPreviousTool: get().currentTool }),
        deactivateEyedropper: () =>
          set({ isEyedropperActive: false, currentTool: get().eyedropperPreviousTool ?? 'select', eyedropperPreviousTool: null }),
        setCurrentTool(tool) {
          finalizePendingTextEdit();
          const s = get();
          const toolSettings: PerToolSettings =
            s.currentTool === 'select' ? s.toolSettings : { ...s.toolSettings, [s.currentTool]: pickToolSettings(s) };
          if (tool === 'select') {
            set({ toolSettings, currentTool: 'select', selectedId: null, editingTextId: null });
            return;
          }
          set({
            ...pickToolSettings(s),
            ...ToolDefaults[tool],
            ...toolSettings[tool],
            toolSettings,
            currentTool: tool,
            selectedId: null,
            editingTextId: null,
          });
        },
        setPreviousTool: (tool) => set({ previousTool: tool }),
        setDragLivePosition: (value) => set({ dragLivePosition: value }),
        setFocusBlurDrawingPreview: (value) => set({ focusBlurDrawingPreview: value }),

        setStrokeColor: (c) =>
          applySetting({ strokeColor: c }, (rec) =>
            rec.type === 'text' || rec.type === 'number'
              ? { fill: c }
              : rec.type === 'callout'
                ? { fill: c, bubbleStroke: c, leaderStroke: c }
                : { stroke: c },
          ),
        setFillColor: (c) => applySetting({ fillColor: c }, only(SHAPES, () => ({ fill: c }))),
        setFillOpacity: (v) => {
          const value = clamp(v, 0, 1);
          applySetting({ fillOpacity: value }, only(SHAPES, () => ({ fillOpacity: value })));
        },
        setStrokeWidth: (w) =>
          applySetting({ strokeWidth: w }, (rec) =>
            rec.type === 'callout'
              ? { bubbleStrokeWidth: w, leaderStrokeWidth: w }
              : 'strokeWidth' in rec
                ? { strokeWidth: w }
                : null,
          ),
        setLineStyle: (v) =>
          applySetting({ lineStyle: v }, only(['rectangle', 'ellipse', 'line', 'arrow'], () => ({ lineStyle: v }))),
        setFontSize: (v) => applySetting({ fontSize: v }, only(TEXTS, () => ({ fontSize: v }))),
        setFontFamily: (v) => applySetting({ fontFamily: v }, only(TEXTS, () => ({ fontFamily: v }))),
        setFontWeight: (v) => applySetting({ fontWeight: v }, only(TEXTS, () => ({ fontWeight: v }))),
        setFontStyle: (v) => applySetting({ fontStyle: v }, only(TEXTS, () => ({ fontStyle: v }))),
        setTextAlign: (v) => applySetting({ textAlign: v }, only(TEXTS, () => ({ textAlign: v }))),
        setTextDecoration: (v) => applySetting({ textDecoration: v }, only(TEXTS, () => ({ textDecoration: v }))),
        setArrowPointerAtStart: (b) => applySetting({ arrowPointerAtStart: b }, only(['arrow'], () => ({ pointerAtStart: b }))),
        setArrowPointerStyle: (v) => applySetting({ arrowPointerStyle: v }, only(['arrow'], () => ({ pointerStyle: v }))),
        setArrowCurved: (b) =>
          applySetting({ arrowCurved: b }, (rec) => {
            if (rec.type !== 'arrow') return null;
            if (!b) return { curved: false, controlPoint: undefined };
            const [x1 = 0, y1 = 0, x2 = 0, y2 = 0] = rec.points;
            return { curved: true, controlPoint: rec.controlPoint ?? defaultControlPoint(x1, y1, x2, y2) };
          }),
        setBlurEffectType: (t) => {
          const intensity = BlurEffects[t]?.defaultIntensity ?? 15;
          applySetting({ blurEffectType: t, blurIntensity: intensity }, only(['blur'], () => ({ effectType: t, intensity })));
        },
        setBlurIntensity: (v) => applySetting({ blurIntensity: v }, only(['blur'], () => ({ intensity: v }))),
        setFocusBlurIntensity: (v) => {
          const value = clamp(v, 1, 100);
          applySetting({ focusBlurIntensity: value }, only(['focusBlur'], () => ({ intensity: value })));
        },
        setHighlighterColor: (c) => applySetting({ highlighterColor: c }, only(['highlighter'], () => ({ stroke: c }))),
        setHighlighterWidth: (w) => {
          const value = clamp(w, 1, 100);
          applySetting({ highlighterWidth: value }, only(['highlighter'], () => ({ strokeWidth: value })));
        },
        setHighlighterOpacity: (v) => {
          const value = clamp(v, 0, 1);
          applySetting({ highlighterOpacity: value }, only(['highlighter'], () => ({ opacity: value })));
        },
        setTextBgColor: (c) => applySetting({ textBgColor: c }, only(TEXTS, () => ({ textBgColor: c }))),
        setTextBgOpacity: (v) => {
          const value = clamp(v, 0, 1);
          applySetting({ textBgOpacity: value }, only(TEXTS, () => ({ textBgOpacity: value })));
        },
        applyTextEffectPreset(preset) {
          const s = get();
          const fields: Partial<ToolSettings> = {
            textEffect: preset.effect,
            textStroke: preset.strokeColor ?? s.textStroke,
            textStrokeWidth: preset.strokeWidth ?? s.textStrokeWidth,
          };
          applySetting(
            fields,
            only(TEXTS, () =>
              preset.effect === 'stroke'
                ? { textEffect: 'stroke', stroke: fields.textStroke, strokeWidth: fields.textStrokeWidth }
                : { textEffect: preset.effect, stroke: undefined, strokeWidth: undefined },
            ),
          );
        },
        saveCurrentStyleAsDefault() {
          const s = get();
          const rec = find(s.selectedId);
          const type: Tool | null = rec ? rec.type : s.currentTool !== 'select' ? s.currentTool : null;
          if (!type) return;
          const style: ToolSettings = { ...pickToolSettings(s), ...(rec ? styleOfRecord(rec, s) : {}) };
          set({ ...style, toolSettings: { ...s.toolSettings, [type]: { ...s.toolSettings[type], ...style } } });
        },
        undo() {
          finalizePendingTextEdit();
          cancelDebounce();
          const past = history().past;
          if (past.length === 0) return;
          // The image is kept with the opposite entry only when this step changes the image, so
          // annotation steps neither copy the PNG nor make the canvas decode it again.
          const last = past[past.length - 1];
          history().pushFuture(withImage([...get().annotations], last.image ? currentSnapshot() : undefined, last.cropOffset));
          const entry = history().undo()!;
          applyEntry(entry.annotations, entry.image);
        },
        redo() {
          finalizePendingTextEdit();
          cancelDebounce();
          const future = history().future;
          if (future.length === 0) return;
          const next = future[future.length - 1];
          history().pushPast(withImage([...get().annotations], next.image ? currentSnapshot() : undefined, next.cropOffset));
          const entry = history().redo()!;
          applyEntry(entry.annotations, entry.image);
        },
        canUndo: () => history().canUndo(),
        canRedo: () => history().canRedo(),
        clearAnnotations() {
          cancelDebounce();
          history().clear();
          set({
            annotations: [],
            selectedId: null,
            editingTextId: null,
            editingTextDraft: null,
            dragLivePosition: null,
            focusBlurDrawingPreview: null,
            numberCounter: 1,
          });
        },
        resetToolDefaults: () => set({ ...DEFAULT_TOOL_SETTINGS, toolSettings: {} }),
      };
    },
    {
      name: ANNOTATION_SETTINGS_KEY,
      version: ANNOTATION_SETTINGS_VERSION,
      storage: safeJsonStorage<PersistedAnnotationSettings>('AnnotationStore'),
      partialize: (s) => persistedAnnotationSettings(s),
      migrate: (stored, version) => migrateAnnotationSettings(stored, version) as unknown as PersistedAnnotationSettings,
      merge: (stored, current) => mergeAnnotationSettings(stored, current),
    },
  ),
);

/** Merges a patch into a record; a field given as undefined is removed, id and type never change. */
export function applyPatch(rec: Annotation, patch: AnnotationPatch): Annotation {
  const out = { ...rec } as Record<string, unknown>;
  for (const [k, v] of Object.entries(patch)) {
    if (k === 'id' || k === 'type') continue;
    if (v === undefined) delete out[k];
    else out[k] = v;
  }
  return out as unknown as Annotation;
}

/** An entry of the opposite stack; a crop step keeps its offset, so redoing it can be trimmed alike. */
function withImage(annotations: Annotation[], image: ImageSnapshot | undefined, cropOffset?: HistoryEntry['cropOffset']): HistoryEntry {
  if (!image) return { annotations };
  return cropOffset ? { annotations, image, cropOffset } : { annotations, image };
}

/** The style values read back from a record by "save as default". */
function styleOfRecord(rec: Annotation, s: ToolSettings): Partial<ToolSettings> {
  const out: Partial<ToolSettings> = {};
  const r = rec as Annotation & Record<string, unknown>;
  if (rec.type === 'rectangle' || rec.type === 'ellipse' || rec.type === 'line' || rec.type === 'arrow') {
    if (typeof rec.stroke === 'string' && rec.stroke) out.strokeColor = rec.stroke;
    if (num(rec.strokeWidth)) out.strokeWidth = rec.strokeWidth;
    out.lineStyle = rec.lineStyle ?? 'solid';
  }
  if (rec.type === 'rectangle' || rec.type === 'ellipse') {
    out.fillColor = rec.fill;
    out.fillOpacity = num(rec.fillOpacity) ? rec.fillOpacity : 1;
  }
  if (rec.type === 'arrow') {
    out.arrowPointerAtStart = rec.pointerAtStart ?? false;
    out.arrowPointerStyle = rec.pointerStyle ?? 'triangle';
    out.arrowCurved = rec.curved ?? false;
  }
  if (rec.type === 'text' || rec.type === 'callout') {
    out.strokeColor = rec.fill ?? s.strokeColor;
    out.fontSize = num(rec.fontSize) ? rec.fontSize : s.fontSize;
    out.fontFamily = rec.fontFamily ?? s.fontFamily;
    out.fontWeight = rec.fontWeight ?? s.fontWeight;
    out.fontStyle = rec.fontStyle ?? s.fontStyle;
    out.textAlign = rec.textAlign ?? 'left';
    out.textDecoration = rec.textDecoration ? readTextDecoration(rec.textDecoration) : s.textDecoration;
    out.textEffect = (rec.textEffect as TextEffect | undefined) ?? 'none';
    out.textBgColor = rec.textBgColor ?? s.textBgColor;
    out.textBgOpacity = num(rec.textBgOpacity) ? rec.textBgOpacity : s.textBgOpacity;
    out.textStroke = rec.stroke ?? s.textStroke;
    out.textStrokeWidth = num(rec.strokeWidth) ? rec.strokeWidth : s.textStrokeWidth;
  }
  if (rec.type === 'callout') {
    out.fillColor = rec.bubbleFill ?? s.fillColor;
    out.strokeWidth = num(rec.bubbleStrokeWidth) ? rec.bubbleStrokeWidth : s.strokeWidth;
    const keep = <K extends keyof ToolSettings>(k: K) => {
      const v = r[k];
      out[k] = (typeof v === typeof s[k] ? v : s[k]) as ToolSettings[K];
    };
    keep('bubblePadding');
    keep('bubbleCornerRadius');
    keep('bubbleStrokeWidth');
    keep('bubbleShadowColor');
    keep('bubbleShadowBlur');
    keep('bubbleShadowOffsetX');
    keep('bubbleShadowOffsetY');
    keep('bubbleShadowOpacity');
  }
  if (rec.type === 'blur') {
    out.blurEffectType = rec.effectType;
    out.blurIntensity = rec.intensity;
  }
  if (rec.type === 'focusBlur') out.focusBlurIntensity = rec.intensity;
  if (rec.type === 'highlighter') {
    out.highlighterColor = rec.stroke;
    out.highlighterWidth = rec.strokeWidth;
    out.highlighterOpacity = rec.opacity;
  }
  return out;
}
