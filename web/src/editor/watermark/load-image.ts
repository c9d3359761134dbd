// Reading a watermark image chosen by the user: checked by type and size, decoded, scaled down to
// fit 512 × 512 and kept as a PNG data URL.
export const WatermarkImageTypes = ['image/png', 'image/svg+xml', 'image/jpeg', 'image/webp'] as const;
export const WATERMARK_IMAGE_ACCEPT = WatermarkImageTypes.join(',');
export const MAX_WATERMARK_IMAGE_BYTES = 2 * 1024 * 1024;
export const MAX_WATERMARK_SIDE = 512;

export const WatermarkImageErrors = {
  type: 'Only PNG, SVG, JPEG, and WebP are supported.',
  size: 'Watermark image must be 2MB or smaller.',
  read: 'Unable to read watermark image file.',
  decode: 'Failed to load watermark image.',
  context: 'Failed to process watermark image',
} as const;

/** The stored size of an image: larger ones scaled to fit 512 on both sides, each side at least 1. */
export function fittedSize(width: number, height: number): { width: number; height: number } {
  if (width <= MAX_WATERMARK_SIDE && height <= MAX_WATERMARK_SIDE) return { width, height };
  const k = Math.min(MAX_WATERMARK_SIDE / width, MAX_WATERMARK_SIDE / height);
  return { width: Math.max(1, Math.round(width * k)), height: Math.max(1, Math.round(height * k)) };
}

function readAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => (typeof r.result === 'string' ? resolve(r.result) : reject(new Error(WatermarkImageErrors.read)));
    r.onerror = () => reject(new Error(WatermarkImageErrors.read));
    r.readAsDataURL(file);
  });
}

export function decodeImage(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error(WatermarkImageErrors.decode));
    img.src = url;
  });
}

export async function loadWatermarkImage(file: File): Promise<string> {
  if (!(WatermarkImageTypes as readonly string[]).includes(file.type)) throw new Error(WatermarkImageErrors.type);
  if (file.size > MAX_WATERMARK_IMAGE_BYTES) throw new Error(WatermarkImageErrors.size);
  const url = await readAsDataUrl(file);
  const img = await decodeImage(url);
  const { width, height } = fittedSize(img.naturalWidth || img.width, img.naturalHeight || img.height);
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, width);
  canvas.height = Math.max(1, height);
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error(WatermarkImageErrors.context);
  ctx.clearRect(0, 0, canvas.width, canvas.height);
  ctx.drawImage(img, 0, 0, canvas.width, canvas.height);
  return canvas.toDataURL('image/png');
}
