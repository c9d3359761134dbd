// Pixels of an uncompressed PNG (8-bit RGB or RGBA, no interlace, every row unfiltered, the
// zlib stream made of stored blocks only), as the whole-screen captures answer the main page:
// its rows are copied out in a few tens of milliseconds, where the webview's image loading and
// decoding of a 4K screen takes seconds. Any other PNG answers null, and is shown the usual way.
const SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

function chunkType(b: Uint8Array, at: number): string {
  return String.fromCharCode(b[at], b[at + 1], b[at + 2], b[at + 3]);
}

/** The image's RGBA pixels, or null when it is not such a PNG or is cut short. */
export function uncompressedPngPixels(bytes: Uint8Array): { width: number; height: number; rgba: Uint8ClampedArray } | null {
  if (bytes.length < 33 || !SIGNATURE.every((v, i) => bytes[i] === v)) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (view.getUint32(8) !== 13 || chunkType(bytes, 12) !== 'IHDR') return null;
  const width = view.getUint32(16);
  const height = view.getUint32(20);
  const [depth, colour, compression, filter, interlace] = bytes.subarray(24, 29);
  if (depth !== 8 || (colour !== 2 && colour !== 6) || compression !== 0 || filter !== 0 || interlace !== 0) return null;
  if (!(width > 0 && height > 0)) return null;
  const channels = colour === 6 ? 4 : 3;
  const rowBytes = width * channels + 1;
  const raw = rowBytes * height;
  // A picture too large for one canvas is not for this road either.
  if (width * height > 0x10000000) return null;

  // The IDAT chunks' data, in order.
  const parts: Uint8Array[] = [];
  let at = 33;
  for (;;) {
    if (at + 12 > bytes.length) return null;
    const length = view.getUint32(at);
    const type = chunkType(bytes, at + 4);
    if (at + 12 + length > bytes.length) return null;
    if (type === 'IDAT') parts.push(bytes.subarray(at + 8, at + 8 + length));
    if (type === 'IEND') break;
    at += 12 + length;
  }
  let total = 0;
  for (const p of parts) total += p.length;
  let stream: Uint8Array;
  if (parts.length === 1) stream = parts[0];
  else {
    stream = new Uint8Array(total);
    let o = 0;
    for (const p of parts) {
      stream.set(p, o);
      o += p.length;
    }
  }

  // The stored blocks' bytes are the filtered rows themselves.
  if (stream.length < 2 || (stream[0] & 0x0f) !== 8 || (stream[1] & 0x20) !== 0) return null;
  const rows = new Uint8Array(raw);
  let s = 2;
  let filled = 0;
  for (;;) {
    if (s + 5 > stream.length) return null;
    const head = stream[s];
    if ((head & 0x06) !== 0) return null; // a compressed block: not this road
    const len = stream[s + 1] | (stream[s + 2] << 8);
    const nlen = stream[s + 3] | (stream[s + 4] << 8);
    if ((len ^ 0xffff) !== nlen || s + 5 + len > stream.length || filled + len > raw) return null;
    rows.set(stream.subarray(s + 5, s + 5 + len), filled);
    filled += len;
    s += 5 + len;
    if (head & 1) break;
  }
  if (filled !== raw) return null;

  const rgba = new Uint8ClampedArray(width * height * 4);
  const stride = width * 4;
  for (let y = 0; y < height; y++) {
    const r = y * rowBytes;
    if (rows[r] !== 0) return null; // a filtered row: not this road
    if (channels === 4) {
      rgba.set(rows.subarray(r + 1, r + rowBytes), y * stride);
      continue;
    }
    let i = r + 1;
    let o = y * stride;
    for (let x = 0; x < width; x++, i += 3, o += 4) {
      rgba[o] = rows[i];
      rgba[o + 1] = rows[i + 1];
      rgba[o + 2] = rows[i + 2];
      rgba[o + 3] = 255;
    }
  }
  return { width, height, rgba };
}
