// Rendering and saving of the Quick Markup result until the shared export routines are part of
// the pages: the stage drawn at source size without its editing aids, cut to the crop, and the
// PNG written into the save location of the settings under the file-name template.
import type Konva from 'konva';
import { invoke } from '../lib/bridge';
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

function two(n: number): string {
  return String(n).padStart(2, '0');
}

/** "quick-markup_<YYYYMMDD_HHMMSS>.png" in the settings' save location. */
export async function savePng(
  bytes: Uint8Array,
  saveLocation: string,
  customSavePath: string | null,
  now = new Date(),
): Promise<string> {
  const dir =
    saveLocation === 'desktop'
      ? await invoke<string>('get_desktop_dir')
      : saveLocation === 'custom' && customSavePath?.trim()
        ? customSavePath.trim()
        : await invoke<string>('get_pictures_dir');
  const stamp = `${now.getFullYear()}${two(now.getMonth() + 1)}${two(now.getDate())}_${two(now.getHours())}${two(now.getMinutes())}${two(now.getSeconds())}`;
  const path = `${dir.replace(/\/+$/, '')}/quick-markup_${stamp}.png`;
  const saved = await invoke<string>('save_file', { path, data: Array.from(bytes) });
  return (typeof saved === 'string' && saved ? saved : path).replace(/^\\\\\?\\/, '');
}
