// The document interface through which the shared annotation components and the drawing
// controller read and change annotations. The editor provides it over its stores
// (`AnnotationDocumentOwner`), the Quick Markup page with a document of its own.
import { createContext, createElement, useContext, type ReactNode } from 'react';
import { useStore, type StoreApi } from 'zustand';
import type {
  Annotation,
  AnnotationPatch,
  DocumentToolSettings,
  NewAnnotation,
  Rect,
  Tool,
} from '../model/annotation';
import type { DragLivePosition } from './annotation-store';

export interface DocumentSource {
  bytes: Uint8Array;
  objectUrl: string;
  imageElement: HTMLImageElement | null;
  width: number;
  height: number;
  /** Counts replacements of the source; part of the signature of rendered effects. */
  generation?: number;
}

export type CommitTextDraftResult = 'none' | 'committed' | 'discarded';

export interface AnnotationDocumentFields {
  source: DocumentSource;
  annotations: Annotation[];
  selectedId: string | null;
  editingTextId: string | null;
  editingTextDraft: string | null;
  currentTool: Tool;
  /** Never null: the whole image when no crop is set. */
  cropRect: Rect;
  toolSettings: DocumentToolSettings;
  dragLivePosition: DragLivePosition | null;
  focusBlurDrawingPreview: Rect | null;
  canUndo: boolean;
  canRedo: boolean;
}

export interface AnnotationDocumentActions {
  addAnnotation(record: NewAnnotation | Omit<Annotation, 'id'>): string;
  updateAnnotation(id: string, patch: AnnotationPatch): void;
  updateAnnotationSilent(id: string, patch: AnnotationPatch): void;
  commitHistory(): void;
  deleteAnnotation(id: string): void;
  setSelectedId(id: string | null): void;
  setEditingTextId(id: string | null): void;
  setEditingTextDraft(text: string | null): void;
  setCurrentTool(tool: Tool): void;
  setCropRect(rect: Rect): void;
  setDragLivePosition(value: DragLivePosition | null): void;
  setFocusBlurDrawingPreview(value: Rect | null): void;
  getNextNumber(): number;
  commitTextDraft(): CommitTextDraftResult;
  updateTextContent(id: string, text: string): void;
  discardGesture(): boolean;
  saveToHistoryDebounced(): void;
  undo(): void;
  redo(): void;
}

export type AnnotationDocument = AnnotationDocumentFields & AnnotationDocumentActions;
export type AnnotationDocumentStore = StoreApi<AnnotationDocument>;

export const OWNER_DISPOSED = 'AnnotationDocumentOwner has been disposed';
export const NO_PROVIDER = 'useAnnotationDocument must be used within an AnnotationDocumentProvider';

const DocumentContext = createContext<AnnotationDocumentStore | null>(null);

export function AnnotationDocumentProvider({ store, children }: { store: AnnotationDocumentStore; children?: ReactNode }) {
  return createElement(DocumentContext.Provider, { value: store }, children);
}

/** The store itself, for handlers that read the latest state with `getState`. */
export function useAnnotationDocumentStore(): AnnotationDocumentStore {
  const store = useContext(DocumentContext);
  if (!store) throw new Error(NO_PROVIDER);
  return store;
}

export function useAnnotationDocument<T>(selector: (doc: AnnotationDocument) => T): T {
  return useStore(useAnnotationDocumentStore(), selector);
}
