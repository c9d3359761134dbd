import { describe, expect, it } from 'vitest';
import { countGifFrames } from './gif-frames';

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
