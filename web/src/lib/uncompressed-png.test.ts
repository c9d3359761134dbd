import { describe, expect, it } from 'vitest';
import { uncompressedPngPixels } from './uncompressed-png';

function be32(n: number): number[] {
  return [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
}

function chunk(type: string, data: number[]): number[] {
  // The reader trusts the program's own files and does not check CRCs: zeros stand in.
  return [...be32(data.length), ...Array.from(type, (c) => c.charCodeAt(0)), ...data, 0, 0, 0, 0];
}

interface FileShape {
  width: number;
  height: number;
  colour?: number;
  depth?: number;
  /** Bytes per stored block; the last block is shorter. */
  block?: number;
  /** IDAT chunks the zlib stream is cut into. */
  chunks?: number;
  /** Overrides of a row's filter byte, by row. */
  filters?: Record<number, number>;
  /** A block type other than stored for the first block. */
  firstBlockType?: number;
  cut?: number;
}

/** A PNG of `pixels` (rows of RGB or RGBA bytes) written the way the capture answers it. */
function png(pixels: number[], shape: FileShape): Uint8Array {
  const { width, height, colour = 2, depth = 8, block = 65535, chunks = 1 } = shape;
  const channels = colour === 6 ? 4 : 3;
  const raw: number[] = [];
  for (let y = 0; y < height; y++) {
    raw.push(shape.filters?.[y] ?? 0, ...pixels.slice(y * width * channels, (y + 1) * width * channels));
  }
  const stream = [0x78, 0x01];
  for (let at = 0; at < raw.length; at += block) {
    const part = raw.slice(at, at + block);
    const last = at + block >= raw.length ? 1 : 0;
    const type = at === 0 && shape.firstBlockType !== undefined ? shape.firstBlockType : 0;
    stream.push(last | (type << 1), part.length & 255, part.length >> 8, ~part.length & 255, (~part.length >> 8) & 255, ...part);
  }
  stream.push(0, 0, 0, 0);
  const ihdr = [...be32(width), ...be32(height), depth, colour, 0, 0, 0];
  const out = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, ...chunk('IHDR', ihdr)];
  const size = Math.ceil(stream.length / chunks);
  for (let i = 0; i < chunks; i++) {
    out.push(...chunk('IDAT', stream.slice(i * size, (i + 1) * size)));
    if (i === 0) out.push(...chunk('tEXt', [65, 0, 66]));
  }
  out.push(...chunk('IEND', []));
  return new Uint8Array(shape.cut ? out.slice(0, shape.cut) : out);
}

const rgb = [10, 20, 30, 40, 50, 60, 70, 80, 90, 1, 2, 3, 4, 5, 6, 7, 8, 9];
const rgba = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16];

describe('uncompressed PNG pixels', () => {
  it.each([
    ['RGB in one block', rgb, { width: 3, height: 2 }],
    ['RGB in blocks that cut rows, across two IDAT chunks and a chunk between', rgb, { width: 3, height: 2, block: 4, chunks: 2 }],
    ['RGBA in one-byte blocks across three IDAT chunks', rgba, { width: 2, height: 2, colour: 6, block: 1, chunks: 3 }],
  ] as const)('%s', (_name, pixels, shape) => {
    const got = uncompressedPngPixels(png([...pixels], shape));
    expect(got).not.toBeNull();
    const channels = 'colour' in shape && shape.colour === 6 ? 4 : 3;
    const want: number[] = [];
    for (let i = 0; i < pixels.length; i += channels) want.push(pixels[i], pixels[i + 1], pixels[i + 2], channels === 4 ? pixels[i + 3] : 255);
    expect({ width: got!.width, height: got!.height, rgba: Array.from(got!.rgba) }).toEqual({
      width: shape.width,
      height: shape.height,
      rgba: want,
    });
  });

  it.each([
    ['a compressed block', { width: 3, height: 2, firstBlockType: 1 }],
    ['a filtered row', { width: 3, height: 2, filters: { 1: 1 } }],
    ['a palette image', { width: 3, height: 2, colour: 3 }],
    ['a 16-bit image', { width: 3, height: 2, depth: 16 }],
    ['a file cut inside its IDAT', { width: 3, height: 2, cut: 50 }],
    ['a file cut before its IEND', { width: 3, height: 2, block: 4, cut: 110 }],
  ] as const)('%s is not for this road', (_name, shape) => {
    expect(uncompressedPngPixels(png([...rgb], shape))).toBeNull();
  });

  it('a stream with fewer bytes than the rows need is not for this road', () => {
    const file = png([...rgb], { width: 3, height: 2 });
    // The same file claiming three rows.
    file[23] = 3;
    expect(uncompressedPngPixels(file)).toBeNull();
    expect(uncompressedPngPixels(new TextEncoder().encode('GIF89a and more bytes than a header needs'))).toBeNull();
  });
});
