// Under WebDriver automation only, the editor's stores are reachable from the page so that
// end-to-end tests can read the records that real pointer input created. A normal start never
// sets this.
import { useAnnotationStore } from '../stores/annotation-store';
import { useCanvasStore } from '../stores/canvas-store';
import { useCropStore } from '../stores/crop-store';
import { useHistoryStore } from '../stores/history-store';
import { useTextSelectStore } from '../stores/text-select-store';
import { useUiStore } from '../stores/ui-store';
import { useBackgroundStore } from '../beautify/background-store';
import { applyCurrentCrop } from '../stores/apply-crop';
import { canvasLayoutProviders } from '../stores/canvas-layout';
import { expandToOutputAspect } from '../model/presets';

export function exposeForAutomation(): () => void {
  if (typeof navigator === 'undefined' || !navigator.webdriver) return () => {};
  const g = globalThis as { __pixmaronEditor?: unknown };
  g.__pixmaronEditor = {
    annotations: useAnnotationStore,
    canvas: useCanvasStore,
    crop: useCropStore,
    history: useHistoryStore,
    textSelect: useTextSelectStore,
    ui: useUiStore,
    background: useBackgroundStore,
    applyCrop: applyCurrentCrop,
    /** Where the image's top-left corner lies on the stage (beautify insets and output aspect). */
    imageOffset() {
      const { originalWidth: w, originalHeight: h } = useCanvasStore.getState();
      const layout = canvasLayoutProviders();
      const i = layout.resolveInsets(w, h);
      const e = expandToOutputAspect(w + i.left + i.right, h + i.top + i.bottom, layout.outputAspectRatio());
      return { x: (e?.offsetX ?? 0) + i.left, y: (e?.offsetY ?? 0) + i.top };
    },
    /** The composed canvas an export renders, in stage units (the export's area). */
    composedSize() {
      const { originalWidth: w, originalHeight: h } = useCanvasStore.getState();
      const layout = canvasLayoutProviders();
      const i = layout.resolveInsets(w, h);
      const c = { width: w + i.left + i.right, height: h + i.top + i.bottom };
      const e = expandToOutputAspect(c.width, c.height, layout.outputAspectRatio());
      return e ? { width: e.width, height: e.height } : c;
    },
  };
  return () => {
    delete g.__pixmaronEditor;
  };
}
