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

/** The first image of a GIF, decoded, with the GIF's screen size. */
export interface GifFirstFrame {
  width: number;
  height: number;
  /** RGBA, `width` × `height`; what the first image leaves uncovered or transparent is clear. */
  rgba: Uint8ClampedArray;
}

/**
 * Decodes the first image of a GIF, or null when the bytes are not a GIF this reads (a truncated
 * file, a code the image's LZW data cannot hold). Enough to show the recording at once while the
 * engine loads the whole animation.
 */
export function decodeFirstGifFrame(b: Uint8Array): GifFirstFrame | null {
  if (b.length < 13) return null;
  const sig = String.fromCharCode(...b.subarray(0, 6));
  if (sig !== 'GIF89a' && sig !== 'GIF87a') return null;
  const width = b[6]! | (b[7]! << 8);
  const height = b[8]! | (b[9]! << 8);
  if (width === 0 || height === 0) return null;
  let at = 13;
  let palette: Uint8Array | null = null;
  if (b[10]! & 0x80) {
    const n = 3 * (1 << ((b[10]! & 0x07) + 1));
    palette = b.subarray(at, at + n);
    at += n;
  }
  let transparent = -1;
  while (at < b.length) {
    const kind = b[at];
    if (kind === 0x21) {
      // A graphic control extension names the next image's transparent index.
      if (b[at + 1] === 0xf9 && b[at + 2]! >= 4 && b[at + 3]! & 0x01) transparent = b[at + 6]!;
      at = skipSubBlocks(b, at + 2);
      if (at < 0) return null;
      continue;
    }
    if (kind !== 0x2c || at + 10 > b.length) return null;
    const left = b[at + 1]! | (b[at + 2]! << 8);
    const top = b[at + 3]! | (b[at + 4]! << 8);
    const w = b[at + 5]! | (b[at + 6]! << 8);
    const h = b[at + 7]! | (b[at + 8]! << 8);
    const flags = b[at + 9]!;
    at += 10;
    if (flags & 0x80) {
      const n = 3 * (1 << ((flags & 0x07) + 1));
      palette = b.subarray(at, at + n);
      at += n;
    }
    if (!palette || at >= b.length) return null;
    const indices = lzwDecode(b, at, w * h);
    if (!indices) return null;
    const rgba = new Uint8ClampedArray(width * height * 4);
    const rows = (flags & 0x40) ? interlacedRows(h) : null;
    // Each index's pixel as one 32-bit word, written four bytes at a time: the transparent index
    // and those past the palette stay clear, as the screen is under the first image.
    const colours = new Uint32Array(256);
    const bytes = new Uint8Array(colours.buffer);
    for (let i = 0; i < 256; i++) {
      if (i === transparent || i * 3 + 2 >= palette.length) continue;
      bytes[i * 4] = palette[i * 3]!;
      bytes[i * 4 + 1] = palette[i * 3 + 1]!;
      bytes[i * 4 + 2] = palette[i * 3 + 2]!;
      bytes[i * 4 + 3] = 255;
    }
    const pixels = new Uint32Array(rgba.buffer);
    const across = Math.min(w, width - left);
    for (let y = 0; y < h; y++) {
      const sy = top + (rows ? rows[y]! : y);
      if (sy >= height) continue;
      const from = y * w;
      const to = sy * width + left;
      for (let x = 0; x < across; x++) pixels[to + x] = colours[indices[from + x]!]!;
    }
    return { width, height, rgba };
  }
  return null;
}

/** The row of the image that each row of interlaced data fills, in the order the data holds them. */
function interlacedRows(h: number): number[] {
  const rows: number[] = [];
  for (const [start, step] of [[0, 8], [4, 8], [2, 4], [1, 2]] as const) {
    for (let y = start; y < h; y += step) rows.push(y);
  }
  return rows;
}

/** The `count` colour indices of the LZW data whose code size byte is at `at`, or null. */
function lzwDecode(b: Uint8Array, at: number, count: number): Uint8Array | null {
  const minSize = b[at]!;
  if (minSize < 1 || minSize > 11) return null;
  at += 1;
  const clear = 1 << minSize;
  const end = clear + 1;
  // Each code's string is its prefix code's string and one last index.
  const prefix = new Int32Array(4096);
  const suffix = new Uint8Array(4096);
  const first = new Uint8Array(4096);
  const length = new Int32Array(4096);
  for (let i = 0; i < clear; i++) {
    prefix[i] = -1;
    suffix[i] = i;
    first[i] = i;
    length[i] = 1;
  }
  const out = new Uint8Array(count);
  let written = 0;
  let size = minSize + 1;
  let next = end + 1;
  let previous = -1;
  let bits = 0;
  let bitCount = 0;
  let block = 0;
  // Writes the string of `code` at `pos`, as much of it as fits.
  const put = (code: number, pos: number) => {
    for (let c = code, p = pos + length[code]! - 1; c >= 0; c = prefix[c]!, p--) {
      if (p < count) out[p] = suffix[c]!;
    }
  };
  while (written < count) {
    while (bitCount < size) {
      if (block === 0) {
        block = at < b.length ? b[at++]! : 0;
        if (block === 0) return written === count ? out : null;
      }
      if (at >= b.length) return null;
      bits |= b[at++]! << bitCount;
      bitCount += 8;
      block -= 1;
    }
    const code = bits & ((1 << size) - 1);
    bits >>>= size;
    bitCount -= size;
    if (code === clear) {
      size = minSize + 1;
      next = end + 1;
      previous = -1;
      continue;
    }
    if (code === end) break;
    if (previous === -1) {
      if (code >= clear) return null;
      out[written++] = code;
      previous = code;
      continue;
    }
    let head: number;
    if (code < next) {
      put(code, written);
      written += length[code]!;
      head = first[code]!;
    } else if (code === next) {
      // The string of the previous code, then its own first index.
      put(previous, written);
      written += length[previous]!;
      head = first[previous]!;
      if (written < count) out[written] = head;
      written += 1;
    } else {
      return null;
    }
    if (next < 4096) {
      prefix[next] = previous;
      suffix[next] = head;
      first[next] = first[previous]!;
      length[next] = length[previous]! + 1;
      next += 1;
      if (next === 1 << size && size < 12) size += 1;
    }
    previous = code;
  }
  return written >= count ? out : null;
}
