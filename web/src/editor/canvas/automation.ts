// Under WebDriver automation only, the editor's stores are reachable from the page so that
// end-to-end tests can read the records that real pointer input created. A normal start never
// sets this.
import { useAnnotationStore } from '../stores/annotation-store';
import { useCanvasStore } from '../stores/canvas-store';
import { useCropStore } from '../stores/crop-store';
import { useHistoryStore } from '../stores/history-store';
import { applyCurrentCrop } from '../stores/apply-crop';

export function exposeForAutomation(): () => void {
  if (typeof navigator === 'undefined' || !navigator.webdriver) return () => {};
  const g = globalThis as { __pixmaronEditor?: unknown };
  g.__pixmaronEditor = {
    annotations: useAnnotationStore,
    canvas: useCanvasStore,
    crop: useCropStore,
    history: useHistoryStore,
    applyCrop: applyCurrentCrop,
  };
  return () => {
    delete g.__pixmaronEditor;
  };
}
