// The canvas eyedropper: a raster of the stage as shown, sampled under the pointer.

export interface StageRaster {
  data: Uint8ClampedArray;
  width: number;
  height: number;
}

const hex2 = (v: number) => v.toString(16).padStart(2, '0');

/** The colour at a stage position rounded to whole pixels, as "#rrggbb" (alpha ignored); null outside. */
export function sampleRaster(raster: StageRaster | null, x: number, y: number): string | null {
  if (!raster) return null;
  const px = Math.round(x);
  const py = Math.round(y);
  if (!(px >= 0 && py >= 0 && px < raster.width && py < raster.height)) return null;
  const i = (py * raster.width + px) * 4;
  return `#${hex2(raster.data[i])}${hex2(raster.data[i + 1])}${hex2(raster.data[i + 2])}`;
}

/** Rasterises the stage at pixel ratio 1 as it is on the screen; null when it cannot be read. */
export function rasteriseStage(stage: { toCanvas(config: { pixelRatio: number }): HTMLCanvasElement }): StageRaster | null {
  try {
    const canvas = stage.toCanvas({ pixelRatio: 1 });
    const ctx = canvas.getContext('2d');
    if (!ctx || !(canvas.width > 0 && canvas.height > 0)) return null;
    const { data, width, height } = ctx.getImageData(0, 0, canvas.width, canvas.height);
    return { data, width, height };
  } catch (e) {
    console.error('[EditorCanvas:eyedropper]', e);
    return null;
  }
}
