// Cuts the selected rectangle out of an overlay's screenshot and encodes it as PNG.
export function screenshotSource(data: string): string {
  return data.startsWith('data:') ? data : 'data:image/png;base64,' + data;
}

export async function cropToPng(
  screenshot: string,
  rect: { x: number; y: number; width: number; height: number },
): Promise<Uint8Array> {
  const img = await new Promise<HTMLImageElement>((resolve, reject) => {
    const el = new Image();
    el.onload = () => resolve(el);
    el.onerror = () => reject(new Error('Failed to load image for cropping'));
    el.src = screenshotSource(screenshot);
  });
  const canvas = document.createElement('canvas');
  canvas.width = rect.width;
  canvas.height = rect.height;
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('Failed to get canvas context');
  ctx.drawImage(img, rect.x, rect.y, rect.width, rect.height, 0, 0, rect.width, rect.height);
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'));
  if (!blob) throw new Error('Captured region could not be converted to PNG');
  return new Uint8Array(await blob.arrayBuffer());
}
