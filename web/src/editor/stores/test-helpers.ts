// Puts every editor store back to its first state between tests.
import { useAnnotationStore } from './annotation-store';
import { useCanvasStore } from './canvas-store';
import { useCropStore } from './crop-store';
import { useHistoryStore } from './history-store';
import { useTextSelectStore } from './text-select-store';
import { useUiStore } from './ui-store';

export function resetEditorStores(): void {
  useAnnotationStore.getState().clearAnnotations();
  for (const store of [useAnnotationStore, useCanvasStore, useCropStore, useHistoryStore, useTextSelectStore, useUiStore] as const) {
    (store as { setState(s: unknown, replace: true): void }).setState(store.getInitialState(), true);
  }
  localStorage.clear();
}
