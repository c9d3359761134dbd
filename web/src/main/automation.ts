// The test hooks of the main page, under WebDriver automation only (a normal start never sets
// them): end-to-end tests read the records that real pointer input created, compare what the UI
// produced with a reference rendering, and scan images with the page's own recognisers in the
// real webview. This module sits at the top and reaches down; nothing below it imports it.
import { useAnnotationStore } from '../editor/stores/annotation-store';
import { useCanvasStore } from '../editor/stores/canvas-store';
import { useCropStore } from '../editor/stores/crop-store';
import { useHistoryStore } from '../editor/stores/history-store';
import { useTextSelectStore } from '../editor/stores/text-select-store';
import { useUiStore } from '../editor/stores/ui-store';
import { useBackgroundStore } from '../editor/beautify/background-store';
import { applyCurrentCrop } from '../editor/stores/apply-crop';
import { canvasLayoutProviders } from '../editor/stores/canvas-layout';
import { expandToOutputAspect } from '../editor/model/presets';
import { composeCurrentPng } from '../editor/export/current';
import { editorExport } from '../editor/export/editor-export';
import { useBatchStore } from '../editor/batch/batch-store';
import { useCombineStore } from '../editor/combine/combine-store';
import { useTemplateStore } from '../editor/templates/template-store';
import { useWatermarkStore } from '../editor/watermark/watermark-store';
import { ocrService, OcrService } from '../ocr/ocr-service';
import { scanQrCode } from '../ocr/qr-scanner';

declare global {
  interface Window {
    pixmaronRecognisers?: { ocr: OcrService; OcrService: typeof OcrService; scanQrCode: typeof scanQrCode };
  }
}

const automated = () => typeof navigator !== 'undefined' && !!navigator.webdriver;

/** The editor's stores, while the editor canvas is mounted; answers the remover. */
export function exposeEditorForAutomation(): () => void {
  if (!automated()) return () => {};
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
    /** The image prepared for a save or copy: its id and whether it is the stage's image now. */
    preparedExport: () => editorExport.preparation.state(),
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

/** The beautify tools' stores and the off-screen composition. */
export function exposeBeautifyToolsForAutomation(): void {
  if (!automated()) return;
  (globalThis as { __pixmaronBeautify?: unknown }).__pixmaronBeautify = {
    background: useBackgroundStore,
    watermark: useWatermarkStore,
    templates: useTemplateStore,
    combine: useCombineStore,
    batch: useBatchStore,
    composeCurrentPng,
  };
}

/** The page's recognisers (OCR and QR), and the OCR engine's life cycle. */
export function exposeRecognisersForAutomation(): void {
  if (!automated()) return;
  window.pixmaronRecognisers = { ocr: ocrService, OcrService, scanQrCode };
}
