// Whether an image file holds all of itself. The webview's decoders draw what they can of a file
// that ends early (a PNG cut after its first IDAT bytes decodes as an image whose missing rows
// are black, without any error), so the batch checks the file's own structure before decoding.
// Formats not named here are left to the decoder.

const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

function startsWith(b: Uint8Array, sig: number[]): boolean {
  return b.length >= sig.length && sig.every((v, i) => b[i] === v);
}

function u32be(b: Uint8Array, o: number): number {
  return ((b[o]! << 24) >>> 0) + (b[o + 1]! << 16) + (b[o + 2]! << 8) + b[o + 3]!;
}

function u32le(b: Uint8Array, o: number): number {
  return b[o]! + (b[o + 1]! << 8) + (b[o + 2]! << 16) + ((b[o + 3]! << 24) >>> 0);
}

/** Every chunk lies inside the file, and the chunks reach IEND. */
function pngWhole(b: Uint8Array): boolean {
  let o = PNG_SIGNATURE.length;
  while (o + 8 <= b.length) {
    const length = u32be(b, o);
    const type = String.fromCharCode(b[o + 4]!, b[o + 5]!, b[o + 6]!, b[o + 7]!);
    const end = o + 12 + length;
    if (end > b.length) return false;
    if (type === 'IEND') return true;
    o = end;
  }
  return false;
}

/** An end-of-image marker after the last start-of-scan marker (of the main image, not a thumbnail). */
function jpegWhole(b: Uint8Array): boolean {
  let lastScan = -1;
  let lastEnd = -1;
  for (let i = 2; i + 1 < b.length; i++) {
    if (b[i] !== 0xff) continue;
    if (b[i + 1] === 0xda) lastScan = i;
    else if (b[i + 1] === 0xd9) lastEnd = i;
  }
  return lastScan > 0 && lastEnd > lastScan;
}

/** The RIFF container's stated size fits in the file. */
function webpWhole(b: Uint8Array): boolean {
  return b.length >= 12 && u32le(b, 4) + 8 <= b.length;
}

/** The file size stated in the header fits in the file (0 there means "not stated"). */
function bmpWhole(b: Uint8Array): boolean {
  if (b.length < 14) return false;
  const size = u32le(b, 2);
  const pixels = u32le(b, 10);
  return size <= b.length && pixels < b.length;
}

/** The trailer byte that ends every GIF. */
function gifWhole(b: Uint8Array): boolean {
  return b.length > 13 && b[b.length - 1] === 0x3b;
}

/** False when the bytes are a PNG, JPEG, WebP, BMP or GIF that ends before it is whole. */
export function isWholeImage(bytes: Uint8Array): boolean {
  const b = bytes;
  if (startsWith(b, PNG_SIGNATURE)) return pngWhole(b);
  if (startsWith(b, [0xff, 0xd8, 0xff])) return jpegWhole(b);
  if (startsWith(b, [0x52, 0x49, 0x46, 0x46]) && b.length >= 12 && String.fromCharCode(b[8]!, b[9]!, b[10]!, b[11]!) === 'WEBP') return webpWhole(b);
  if (startsWith(b, [0x42, 0x4d])) return bmpWhole(b);
  if (startsWith(b, [0x47, 0x49, 0x46, 0x38])) return gifWhole(b);
  return true;
}

/** The message of a file that does not decode whole. */
export function incompleteImageMessage(name: string): string {
  return `${name} is incomplete or damaged and cannot be read`;
}

/** Rejects with `incompleteImageMessage` when the file does not hold all of its image. */
export async function checkWholeImage(file: Blob & { name?: string }): Promise<void> {
  const bytes = new Uint8Array(await file.arrayBuffer());
  if (!isWholeImage(bytes)) throw new IncompleteImageError(incompleteImageMessage(file.name || 'image'));
}

export class IncompleteImageError extends Error {}
