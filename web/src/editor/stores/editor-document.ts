// The editor's `AnnotationDocument`: a document store kept in step with the annotation, canvas,
// crop and history stores, whose actions forward to those stores.
import { createStore } from 'zustand/vanilla';
import { isTextLike, pickToolSettings, type DocumentToolSettings, type Rect } from '../model/annotation';
import { useAnnotationStore, type AnnotationState } from './annotation-store';
import { useCanvasStore, type CanvasState } from './canvas-store';
import { useCropStore } from './crop-store';
import { useHistoryStore } from './history-store';
import {
  OWNER_DISPOSED,
  type AnnotationDocument,
  type AnnotationDocumentActions,
  type AnnotationDocumentFields,
  type AnnotationDocumentStore,
  type DocumentSource,
} from './annotation-document';

const EMPTY_BYTES = new Uint8Array(0);

function sourceOf(c: CanvasState, generation: number): DocumentSource {
  return {
    bytes: c.imageBytes ?? EMPTY_BYTES,
    objectUrl: c.imageUrl ?? '',
    imageElement: c.imageElement,
    width: c.originalWidth,
    height: c.originalHeight,
    generation,
  };
}

function cropOf(c: CanvasState): Rect {
  const rect = useCropStore.getState().cropRect;
  return rect ? { ...rect } : { x: 0, y: 0, width: Math.max(0, c.originalWidth), height: Math.max(0, c.originalHeight) };
}

function toolSettingsOf(a: AnnotationState, previous?: DocumentToolSettings): DocumentToolSettings {
  const next: DocumentToolSettings = { ...pickToolSettings(a), numberCounter: a.numberCounter };
  if (previous && (Object.keys(next) as (keyof DocumentToolSettings)[]).every((k) => next[k] === previous[k])) return previous;
  return next;
}

function annotationFields(a: AnnotationState, previous?: DocumentToolSettings) {
  return {
    annotations: a.annotations,
    selectedId: a.selectedId,
    editingTextId: a.editingTextId,
    editingTextDraft: a.editingTextDraft,
    currentTool: a.currentTool,
    dragLivePosition: a.dragLivePosition,
    focusBlurDrawingPreview: a.focusBlurDrawingPreview,
    toolSettings: toolSettingsOf(a, previous),
  };
}

export class AnnotationDocumentOwner {
  readonly store: AnnotationDocumentStore;
  private subscriptions: (() => void)[] | null = null;
  private disposed = false;
  private generation = 1;

  constructor() {
    this.store = createStore<AnnotationDocument>(() => ({ ...this.currentFields(), ...this.actions() }));
  }

  private currentFields(): AnnotationDocumentFields {
    const c = useCanvasStore.getState();
    const h = useHistoryStore.getState();
    return {
      ...annotationFields(useAnnotationStore.getState()),
      source: sourceOf(c, this.generation),
      cropRect: cropOf(c),
      canUndo: h.canUndo(),
      canRedo: h.canRedo(),
    };
  }

  get isConnected(): boolean {
    return this.subscriptions !== null;
  }

  connect(): void {
    if (this.disposed) throw new Error(OWNER_DISPOSED);
    if (this.subscriptions) return;
    this.store.setState(this.currentFields());
    this.subscriptions = [
      useAnnotationStore.subscribe((a) => {
        this.store.setState(annotationFields(a, this.store.getState().toolSettings));
      }),
      useCanvasStore.subscribe((c, prev) => {
        const doc = this.store.getState();
        const s = doc.source;
        const patch: Partial<AnnotationDocumentFields> = {};
        if (
          (c.imageBytes ?? EMPTY_BYTES) !== s.bytes ||
          (c.imageUrl ?? '') !== s.objectUrl ||
          c.originalWidth !== s.width ||
          c.originalHeight !== s.height
        ) {
          this.generation += 1;
          patch.source = sourceOf(c, this.generation);
        } else if (c.imageElement !== s.imageElement) {
          patch.source = { ...s, imageElement: c.imageElement };
        }
        if (!useCropStore.getState().cropRect && (c.originalWidth !== prev.originalWidth || c.originalHeight !== prev.originalHeight)) {
          patch.cropRect = cropOf(c);
        }
        if (Object.keys(patch).length) this.store.setState(patch);
      }),
      useCropStore.subscribe(() => this.store.setState({ cropRect: cropOf(useCanvasStore.getState()) })),
      useHistoryStore.subscribe((h) => this.store.setState({ canUndo: h.past.length > 0, canRedo: h.future.length > 0 })),
    ];
  }

  disconnect(): void {
    for (const off of this.subscriptions ?? []) off();
    this.subscriptions = null;
  }

  dispose(): void {
    this.disconnect();
    this.disposed = true;
  }

  private actions(): AnnotationDocumentActions {
    const live = <A extends unknown[], R>(fn: (...args: A) => R) =>
      (...args: A): R => {
        if (this.disposed) throw new Error(OWNER_DISPOSED);
        return fn(...args);
      };
    const a = () => useAnnotationStore.getState();
    return {
      addAnnotation: live((record) => a().addAnnotation(record)),
      updateAnnotation: live((id, patch) => a().updateAnnotation(id, patch)),
      updateAnnotationSilent: live((id, patch) => a().updateAnnotationSilent(id, patch)),
      commitHistory: live(() => a().saveToHistory()),
      deleteAnnotation: live((id) => a().deleteAnnotation(id)),
      setSelectedId: live((id) => a().setSelectedId(id)),
      setEditingTextId: live((id) => a().setEditingTextId(id)),
      setEditingTextDraft: live((text) => a().setEditingTextDraft(text)),
      setCurrentTool: live((tool) => a().setCurrentTool(tool)),
      setCropRect: live((rect) => useCropStore.getState().setCropRect({ ...rect })),
      setDragLivePosition: live((v) => a().setDragLivePosition(v)),
      setFocusBlurDrawingPreview: live((v) => a().setFocusBlurDrawingPreview(v)),
      getNextNumber: live(() => a().getNextNumber()),
      commitTextDraft: live(() => {
        const s = a();
        const id = s.editingTextId;
        if (id === null) return 'none';
        const rec = s.annotations.find((r) => r.id === id);
        if (!isTextLike(rec)) {
          useAnnotationStore.setState({
            editingTextId: null,
            editingTextDraft: null,
            ...(s.selectedId === id ? { selectedId: null } : {}),
          });
          return 'discarded';
        }
        // Without a draft the record's own text stands: nothing typed never deletes a text.
        const draft = s.editingTextDraft ?? rec.text;
        s.updateTextContent(id, draft);
        return draft.trim() ? 'committed' : 'discarded';
      }),
      updateTextContent: live((id, text) => a().updateTextContent(id, text)),
      discardGesture: live(() => {
        const s = a();
        if (!s.dragLivePosition && !s.focusBlurDrawingPreview) return false;
        useAnnotationStore.setState({ dragLivePosition: null, focusBlurDrawingPreview: null });
        return true;
      }),
      saveToHistoryDebounced: live(() => a().saveToHistoryDebounced()),
      undo: live(() => a().undo()),
      redo: live(() => a().redo()),
    };
  }
}
