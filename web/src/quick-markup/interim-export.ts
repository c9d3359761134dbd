// Rendering of the Quick Markup result: the stage drawn at source size (its own size too, so
// that a scaled-down view still renders the whole crop) without its editing aids, cut to the
// crop.
import type Konva from 'konva';
import { base64ToBytes } from '../lib/util';
import type { Rect } from '../editor/model/annotation';

/** Draws the stage at scale 1 and answers the crop as a PNG data URL. */
export function renderCropDataUrl(stage: Konva.Stage, crop: Rect, sourceW: number, sourceH: number): string {
  const scale = stage.scaleX();
  const size = stage.size();
  const hidden = stage.find('.visual-only').filter((n) => n.visible());
  hidden.forEach((n) => n.visible(false));
  try {
    stage.scale({ x: 1, y: 1 });
    stage.size({ width: sourceW, height: sourceH });
    return stage.toDataURL({ mimeType: 'image/png', pixelRatio: 1, x: crop.x, y: crop.y, width: crop.width, height: crop.height });
  } finally {
    stage.scale({ x: scale, y: scale });
    stage.size(size);
    hidden.forEach((n) => n.visible(true));
  }
}

export function dataUrlBytes(url: string): Uint8Array {
  const i = url.indexOf(',');
  if (!url.startsWith('data:image/png') || i < 0) throw new Error('Stage returned an invalid PNG data URL');
  return base64ToBytes(url.slice(i + 1));
}
