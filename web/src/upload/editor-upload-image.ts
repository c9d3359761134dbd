// The image an upload takes when no data is given: the editor's composed canvas at pixel ratio 1,
// JPEG at quality 0.85, or PNG on a transparent background (JPEG has no alpha: it would turn
// black). Without a stage the image is composed off screen the same way.
import { editorExport, editorExportHost } from '../editor/export/editor-export';
import { base64OfDataUrl, renderStageToDataUrl } from '../editor/export/stage-export';
import { bytesToBase64 } from '../lib/util';

export function uploadFormat(backgroundType: string): 'png' | 'jpeg' {
  return backgroundType === 'transparent' ? 'png' : 'jpeg';
}

export async function editorUploadImage(): Promise<string | null> {
  const host = editorExportHost;
  const image = host.image();
  const size = editorExport.canvasSize();
  if (!image || !size) return null;
  const format = uploadFormat(host.backgroundType());
  if (host.stage()) await host.awake?.();
  const stage = host.stage();
  if (stage) {
    stage.draw();
    const url = renderStageToDataUrl(stage, {
      format,
      quality: 0.85,
      pixelRatio: 1,
      canvasWidth: size.width,
      canvasHeight: size.height,
      document: host.document() ?? undefined,
    });
    return base64OfDataUrl(url) || null;
  }
  return bytesToBase64(await host.composeWithoutStage(image, format, 0.85, 1));
}
