// Counts the frames of a GIF by walking its blocks (no pixel is decoded). The recording's preview
// names this count: the frame count polled while recording can lag the stop by a few frames.

function skipSubBlocks(b: Uint8Array, at: number): number {
  while (at < b.length) {
    const size = b[at];
    at += 1;
    if (size === 0) return at;
    at += size;
  }
  return -1;
}

/** The number of images in a GIF, or null when the bytes are not a whole GIF. */
export function countGifFrames(b: Uint8Array): number | null {
  if (b.length < 13) return null;
  const sig = String.fromCharCode(...b.subarray(0, 6));
  if (sig !== 'GIF89a' && sig !== 'GIF87a') return null;
  let at = 13;
  if (b[10] & 0x80) at += 3 * (1 << ((b[10] & 0x07) + 1));
  let frames = 0;
  while (at < b.length) {
    const kind = b[at];
    if (kind === 0x3b) return frames;
    if (kind === 0x21) {
      at = skipSubBlocks(b, at + 2);
    } else if (kind === 0x2c) {
      if (at + 10 > b.length) return null;
      const flags = b[at + 9];
      at += 10;
      if (flags & 0x80) at += 3 * (1 << ((flags & 0x07) + 1));
      at = skipSubBlocks(b, at + 1);
      frames += 1;
    } else {
      return null;
    }
    if (at < 0) return null;
  }
  return null;
}
