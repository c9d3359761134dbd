// Prepares an image for text recognition: grey, more contrast, then black and white at the
// threshold that best splits its grey levels (Otsu's method). Same size in, PNG data URL out.

export function loadImage(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.crossOrigin = 'anonymous';
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error('Failed to load image'));
    img.src = url;
  });
}

/** Grey (0.299 R + 0.587 G + 0.114 B), then contrast 1.5 about 128, in place; alpha kept. */
export function greyWithContrast(data: Uint8ClampedArray): void {
  for (let i = 0; i < data.length; i += 4) {
    const grey = 0.299 * data[i] + 0.587 * data[i + 1] + 0.114 * data[i + 2];
    const v = Math.min(255, Math.max(0, grey * 1.5 - 64));
    data[i] = v;
    data[i + 1] = v;
    data[i + 2] = v;
  }
}

/**
 * Otsu's threshold of a 256-bin histogram over `total` pixels: the first grey level with the
 * greatest between-class variance, 128 when no split has any.
 */
export function otsuThreshold(histogram: ArrayLike<number>, total: number): number {
  let sum = 0;
  for (let t = 0; t < 256; t++) sum += t * histogram[t];
  let sumB = 0;
  let wB = 0;
  let best = 0;
  let threshold = 128;
  for (let t = 0; t < 256; t++) {
    wB += histogram[t];
    if (wB === 0) continue;
    const wF = total - wB;
    if (wF === 0) break;
    sumB += t * histogram[t];
    const mB = sumB / wB;
    const mF = (sum - sumB) / wF;
    const between = wB * wF * (mB - mF) * (mB - mF);
    if (between > best) {
      best = between;
      threshold = t;
    }
  }
  return threshold;
}

/** Binarises grey pixels in place: above the Otsu threshold white, else black. Answers it. */
export function binarise(data: Uint8ClampedArray): number {
  const histogram = new Uint32Array(256);
  const pixels = data.length / 4;
  for (let i = 0; i < data.length; i += 4) histogram[Math.round(data[i])] += 1;
  const threshold = otsuThreshold(histogram, pixels);
  for (let i = 0; i < data.length; i += 4) {
    const v = data[i] > threshold ? 255 : 0;
    data[i] = v;
    data[i + 1] = v;
    data[i + 2] = v;
  }
  return threshold;
}

/** The image at `url` drawn at its own size on a new canvas. */
export async function drawOnCanvas(url: string): Promise<{ canvas: HTMLCanvasElement; ctx: CanvasRenderingContext2D }> {
  const img = await loadImage(url);
  const canvas = document.createElement('canvas');
  canvas.width = img.naturalWidth || img.width;
  canvas.height = img.naturalHeight || img.height;
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('Failed to get canvas context');
  ctx.drawImage(img, 0, 0);
  return { canvas, ctx };
}

export async function prepareImageForOcr(url: string): Promise<string> {
  const { canvas, ctx } = await drawOnCanvas(url);
  const image = ctx.getImageData(0, 0, canvas.width, canvas.height);
  greyWithContrast(image.data);
  binarise(image.data);
  ctx.putImageData(image, 0, 0);
  return canvas.toDataURL('image/png');
}
