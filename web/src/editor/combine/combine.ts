// Several screenshots laid out as one PNG: a row, a column or a near-square grid of equal cells,
// each image centred in its cell at its natural size.
import type { CombineItem, CombineLayout } from './combine-store';

export const CombineErrors = {
  none: 'Add at least one screenshot to combine.',
  decode: 'Could not decode screenshot for combining',
  context: 'Could not prepare combined screenshot canvas.',
  timeout: 'Timed out while combining screenshots',
  empty: 'Could not create combined screenshot',
  read: 'Could not read combined screenshot',
} as const;

export interface CombinePlan {
  columns: number;
  rows: number;
  cellWidth: number;
  cellHeight: number;
  width: number;
  height: number;
  /** Top-left corner of each item on the canvas. */
  places: { x: number; y: number }[];
}

export function combinePlan(items: readonly Pick<CombineItem, 'width' | 'height'>[], layout: CombineLayout | string, gap: number): CombinePlan {
  const n = items.length;
  let columns: number;
  let rows: number;
  if (layout === 'horizontal') {
    columns = n;
    rows = 1;
  } else if (layout === 'vertical') {
    columns = 1;
    rows = n;
  } else {
    columns = Math.ceil(Math.sqrt(n));
    rows = Math.ceil(n / columns);
  }
  const cellWidth = Math.max(0, ...items.map((i) => i.width));
  const cellHeight = Math.max(0, ...items.map((i) => i.height));
  const places = items.map((it, i) => {
    const col = i % columns;
    const row = Math.floor(i / columns);
    return {
      x: col * (cellWidth + gap) + Math.round((cellWidth - it.width) / 2),
      y: row * (cellHeight + gap) + Math.round((cellHeight - it.height) / 2),
    };
  });
  return {
    columns,
    rows,
    cellWidth,
    cellHeight,
    width: columns * cellWidth + (columns - 1) * gap,
    height: rows * cellHeight + (rows - 1) * gap,
    places,
  };
}

type Decoded = { image: CanvasImageSource; release(): void };

async function decodePng(bytes: Uint8Array): Promise<Decoded> {
  const blob = new Blob([bytes as BlobPart], { type: 'image/png' });
  if (typeof createImageBitmap === 'function') {
    try {
      const bmp = await createImageBitmap(blob);
      return { image: bmp, release: () => bmp.close() };
    } catch {
      throw new Error(CombineErrors.decode);
    }
  }
  const url = URL.createObjectURL(blob);
  try {
    const img = await new Promise<HTMLImageElement>((resolve, reject) => {
      const el = new Image();
      el.onload = () => resolve(el);
      el.onerror = () => reject(new Error(CombineErrors.decode));
      el.src = url;
    });
    return { image: img, release: () => img.removeAttribute('src') };
  } finally {
    URL.revokeObjectURL(url);
  }
}

export interface CombinedPng {
  bytes: Uint8Array;
  width: number;
  height: number;
}

export async function combineScreenshots(
  items: readonly CombineItem[],
  { layout, gap, background = '#ffffff', timeoutMs = 10_000 }: { layout: CombineLayout; gap: number; background?: string; timeoutMs?: number },
): Promise<CombinedPng> {
  if (items.length === 0) throw new Error(CombineErrors.none);
  const plan = combinePlan(items, layout, gap);
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, plan.width);
  canvas.height = Math.max(1, plan.height);
  try {
    const ctx = canvas.getContext('2d');
    if (!ctx) throw new Error(CombineErrors.context);
    ctx.fillStyle = background;
    ctx.fillRect(0, 0, canvas.width, canvas.height);
    for (let i = 0; i < items.length; i++) {
      const d = await decodePng(items[i].bytes);
      try {
        ctx.drawImage(d.image, plan.places[i].x, plan.places[i].y, items[i].width, items[i].height);
      } finally {
        d.release();
      }
    }
    let timer: ReturnType<typeof setTimeout> | undefined;
    const blob = await Promise.race([
      new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png')),
      new Promise<never>((_, reject) => {
        timer = setTimeout(() => reject(new Error(CombineErrors.timeout)), timeoutMs);
      }),
    ]).finally(() => clearTimeout(timer));
    if (!blob || blob.size === 0) throw new Error(CombineErrors.empty);
    let bytes: Uint8Array;
    try {
      bytes = new Uint8Array(await blob.arrayBuffer());
    } catch {
      throw new Error(CombineErrors.read);
    }
    return { bytes, width: canvas.width, height: canvas.height };
  } finally {
    canvas.width = 1;
    canvas.height = 1;
  }
}
