// The main window's export controller over the editor's image and the beautify settings.
import i18n from '../../i18n';
import { showToast } from '../../ui/toast-store';
import { useAnnotationStore } from '../stores/annotation-store';
import { editorAwake, useCanvasStore } from '../stores/canvas-store';
import { useRecordingStore } from '../../stores/recording-store';
import { registerCanvasLayoutProviders } from '../stores/canvas-layout';
import { useSettingsStore } from '../../stores/settings-store';
import { useBackgroundStore } from '../beautify/background-store';
import { composeCurrentPixels, composeCurrentPng } from './current';
import { bytesToBase64 } from '../../lib/util';
import { ExportController, type ExportHost } from './export-controller';
import type { ExportDocument } from './stage-export';
import { encodeCanvas } from './encode';
import { useExportSettings } from './export-settings';
import { editorSourceSignature } from '../stores/editor-source';
import { useWatermarkStore } from '../watermark/watermark-store';
import type Konva from 'konva';

// The editor sizes its composed canvas with the beautify padding and the output aspect ratio.
registerCanvasLayoutProviders({
  resolveInsets: (w, h) => useBackgroundStore.getState().resolveCanvasLayout(w, h),
  outputAspectRatio: () => useExportSettings.getState().outputAspectRatio,
});

async function reencode(png: Uint8Array, format: string, quality: number): Promise<Uint8Array> {
  if (format === 'png') return png;
  const url = URL.createObjectURL(new Blob([png as BlobPart], { type: 'image/png' }));
  try {
    const img = await new Promise<HTMLImageElement>((resolve, reject) => {
      const el = new Image();
      el.onload = () => resolve(el);
      el.onerror = () => reject(new Error('Failed to load image'));
      el.src = url;
    });
    const canvas = document.createElement('canvas');
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const ctx = canvas.getContext('2d');
    if (!ctx) throw new Error('Failed to generate image blob.');
    ctx.drawImage(img, 0, 0);
    try {
      return await encodeCanvas(canvas, format, quality);
    } finally {
      canvas.width = 1;
      canvas.height = 1;
    }
  } finally {
    URL.revokeObjectURL(url);
  }
}

export const editorExportHost: ExportHost = {
  stage: () => useCanvasStore.getState().stageRef?.current ?? null,
  dormant: () => useCanvasStore.getState().dormant,
  awake: editorAwake,
  image() {
    const c = useCanvasStore.getState();
    return c.imageBytes && c.originalWidth > 0 && c.originalHeight > 0
      ? { bytes: c.imageBytes, width: c.originalWidth, height: c.originalHeight }
      : null;
  },
  document() {
    const c = useCanvasStore.getState();
    return {
      source: { width: c.originalWidth, height: c.originalHeight, imageElement: c.imageElement, objectUrl: c.imageUrl },
      annotations: useAnnotationStore.getState().annotations as unknown as ExportDocument['annotations'],
      sourceSignature: editorSourceSignature(),
    };
  },
  backgroundType: () => useBackgroundStore.getState().type,
  layoutSettings: () => useBackgroundStore.getState(),
  hasVisibleAnnotations: () => useAnnotationStore.getState().annotations.some((a) => a.visible !== false),
  gifBytes: () => useRecordingStore.getState().gifBytes,
  commitEditingText() {
    const a = useAnnotationStore.getState();
    if (!a.editingTextId) return false;
    const current = a.annotations.find((x) => x.id === a.editingTextId) as { text?: string } | undefined;
    a.updateTextContent(a.editingTextId, a.editingTextDraft ?? current?.text ?? '');
    return true;
  },
  async composeWithoutStage(image, format, quality, pixelRatio) {
    const composed = await composeCurrentPng(image.bytes, { pixelRatio });
    return reencode(composed.bytes, format, quality);
  },
  composePixels: (image, pixelRatio) => composeCurrentPixels(image.bytes, { pixelRatio }),
  settings: () => useSettingsStore.getState(),
  text: (key, fallback, values) => i18n.t(key, { defaultValue: fallback, ...values }),
  toast(kind, title, message, filePath) {
    if (kind === 'error') showToast.error(title, message);
    else if (kind === 'info') showToast.info(title, message);
    else showToast.success(title, message, filePath, { respectPreference: true });
  },
};

export const editorExport = new ExportController(editorExportHost);

/**
 * Prepares the editor's image for a save or copy whenever the stage comes to rest: any draw of
 * its layers on screen and any change of the stores it is drawn from counts as a change.
 * Answers the remover.
 */
export function prepareEditorExports(stage: Konva.Stage): () => void {
  const changed = () => editorExport.preparation.changed();
  const removers = [
    useAnnotationStore.subscribe(changed),
    useCanvasStore.subscribe(changed),
    useBackgroundStore.subscribe(changed),
    useWatermarkStore.subscribe(changed),
    // The export's parameters are in the prepared image's key; the export's own busy state is not
    // a change of the image at all.
    useExportSettings.subscribe((now, before) => {
      if (now.format !== before.format || now.quality !== before.quality || now.pixelRatio !== before.pixelRatio || now.outputAspectRatio !== before.outputAspectRatio) {
        editorExport.preparation.parametersChanged();
      }
    }),
    editorExport.preparation.watch(stage),
  ];
  return () => removers.forEach((remove) => remove());
}

/** Plain base64 PNG of a screenshot composed with the current settings at pixel ratio 1. */
export async function composedBase64(bytes: Uint8Array): Promise<string> {
  return bytesToBase64((await composeCurrentPng(bytes, { pixelRatio: 1 })).bytes);
}
