import { describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { countGifFrames, decodeFirstGifFrame } from './gif-frames';

// A 1 × 1 GIF with a global colour table of two entries and `n` frames, each behind a graphic
// control extension; `localTable` gives every frame a local table of two entries too.
function gif(n: number, { localTable = false } = {}): Uint8Array {
  const out = [...'GIF89a'].map((c) => c.charCodeAt(0));
  out.push(1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255);
  out.push(0x21, 0xff, 11, ...[...'NETSCAPE2.0'].map((c) => c.charCodeAt(0)), 3, 1, 0, 0, 0);
  for (let i = 0; i < n; i++) {
    out.push(0x21, 0xf9, 4, 0, 10, 0, 0, 0);
    out.push(0x2c, 0, 0, 0, 0, 1, 0, 1, 0, localTable ? 0x80 : 0);
    if (localTable) out.push(0, 0, 0, 255, 255, 255);
    out.push(2, 2, 0x44, 0x01, 0);
  }
  out.push(0x3b);
  return Uint8Array.from(out);
}

describe('counting the frames of a GIF', () => {
  it.each([
    ['one frame', gif(1), 1],
    ['many frames', gif(598), 598],
    ['frames with local colour tables', gif(7, { localTable: true }), 7],
    ['no frames', gif(0), 0],
  ])('%s', (_name, bytes, frames) => {
    expect(countGifFrames(bytes)).toBe(frames);
  });

  it.each([
    ['a cut file', gif(3).subarray(0, 60)],
    ['no trailer', gif(3).subarray(0, gif(3).length - 1)],
    ['not a GIF', Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 13, 10, 26, 10, 0, 0, 0, 0, 0, 0])],
    ['an unknown block', Uint8Array.from([...gif(1).subarray(0, gif(1).length - 1), 0x99, 0x3b])],
  ])('%s is not counted', (_name, bytes) => {
    expect(countGifFrames(bytes)).toBeNull();
  });
});

// The colours, by (x, y), of images made by another encoder: 11 × 7 of four colours, as they are,
// interlaced, and with white transparent; and 96 × 64 of 256 colours in a noise that fills the
// LZW table and makes the encoder start it again.
const FOUR = [[255, 0, 0], [0, 255, 0], [0, 0, 255], [255, 255, 255]];
const fourColours = (x: number, y: number) => FOUR[(x + 2 * y) % 4]!;
function noiseColour(x: number, y: number): number[] {
  let v = (Math.imul(x, 73856093) ^ Math.imul(y, 19349663)) >>> 0;
  v = (Math.imul(v, 1103515245) + 12345) >>> 0;
  const i = (v >>> 16) & 255;
  return [i, 255 - i, (i * 7) & 255];
}
const base64 = (text: string) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
const SMALL = base64('R0lGODlhCwAHAPEDAP8AAAD/AAAA/////yH5BAAAAAAALAAAAAALAAcAAAIQRDSGupcO1GuCziTzsVnTAgA7');
const SMALL_INTERLACED = base64('R0lGODlhCwAHAPEDAP8AAAD/AAAA/////yH5BAAAAAAALAAAAAALAAcAQAIQRDSGqnkumjxzHYtTlvuBAgA7');
const SMALL_TRANSPARENT = base64('R0lGODlhCwAHAPEAAP8AAAD/AAAA/wAAACH5BAEAAAMALAAAAAALAAcAAAIQRDSGupcO1GuCziTzsVnTAgA7');
const NOISE = new Uint8Array(readFileSync(join(__dirname, 'fixtures', 'noise-96x64.gif')));

function expected(width: number, height: number, colour: (x: number, y: number) => number[], clear?: number[]) {
  const rgba = new Uint8ClampedArray(width * height * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const c = colour(x, y);
      if (clear && c.every((v, i) => v === clear[i])) continue;
      rgba.set([...c, 255], (y * width + x) * 4);
    }
  }
  return rgba;
}

describe('decoding the first image of a GIF', () => {
  it.each([
    ['as it is', SMALL, 11, 7, fourColours, undefined],
    ['interlaced', SMALL_INTERLACED, 11, 7, fourColours, undefined],
    ['with a transparent colour', SMALL_TRANSPARENT, 11, 7, fourColours, [255, 255, 255]],
    ['a noise that starts the code table again', NOISE, 96, 64, noiseColour, undefined],
  ] as const)('%s', (_name, bytes, width, height, colour, clear) => {
    const frame = decodeFirstGifFrame(bytes);
    expect(frame).not.toBeNull();
    expect([frame!.width, frame!.height]).toEqual([width, height]);
    expect(Array.from(frame!.rgba)).toEqual(Array.from(expected(width, height, colour, clear as number[] | undefined)));
  });

  it('an image placed inside a smaller screen is clipped at its edges, the rest left clear', () => {
    // SMALL on an 8 x 5 screen, its image moved to (1, 1): it runs past the right and bottom.
    const bytes = SMALL.slice();
    bytes.set([8, 0, 5, 0], 6);
    const at = 13 + 12 + 8;
    expect(bytes[at]).toBe(0x2c);
    bytes.set([1, 0, 1, 0], at + 1);
    const frame = decodeFirstGifFrame(bytes);
    expect([frame!.width, frame!.height]).toEqual([8, 5]);
    const want = new Uint8ClampedArray(8 * 5 * 4);
    for (let y = 1; y < 5; y++) for (let x = 1; x < 8; x++) want.set([...fourColours(x - 1, y - 1), 255], (y * 8 + x) * 4);
    expect(Array.from(frame!.rgba)).toEqual(Array.from(want));
  });

  it.each([
    ['not a GIF', new Uint8Array([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14])],
    ['cut inside its image data', NOISE.subarray(0, NOISE.length / 2)],
    ['cut after its header', NOISE.subarray(0, 13)],
  ])('%s gives nothing', (_name, bytes) => {
    expect(decodeFirstGifFrame(bytes)).toBeNull();
  });
});
