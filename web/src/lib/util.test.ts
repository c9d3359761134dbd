import { afterEach, describe, expect, it, vi } from 'vitest';
import { base64ToBytes, bytesToBase64, bytesToBase64Simple, nextFrame, readPngSize, withTimeout } from './util';

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('page helpers', () => {
  it('fails a slow promise with the label and the limit, and clears its timer', async () => {
    vi.useFakeTimers();
    const slow = withTimeout(new Promise(() => {}), 250, 'Clipboard export');
    const check = expect(slow).rejects.toThrow('Clipboard export timed out after 250ms');
    await vi.advanceTimersByTimeAsync(250);
    await check;
    await expect(withTimeout(Promise.resolve(7), 250, 'x')).resolves.toBe(7);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('encodes large byte arrays across slice boundaries like the byte-wise encoder', () => {
    const bytes = new Uint8Array(40_000);
    for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 31 + 7) & 0xff;
    const encoded = bytesToBase64(bytes);
    expect(encoded).toBe(bytesToBase64Simple(bytes));
    const decoded = base64ToBytes(encoded);
    expect(decoded.length).toBe(bytes.length);
    expect(decoded.every((b, i) => b === bytes[i])).toBe(true);
    expect(Array.from(base64ToBytes(`data:image/png;base64,${btoa('\x01\x02')}`))).toEqual([1, 2]);
  });

  it('reads a PNG size from its header without decoding it; other bytes go to an image bitmap', async () => {
    const decode = vi.fn(async () => ({ width: 7, height: 5, close: () => {} }));
    vi.stubGlobal('createImageBitmap', decode);
    // Signature, IHDR length and type, 3840 x 2160, and nothing of the picture after it.
    const header = new Uint8Array([
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52,
      0, 0, 0x0f, 0x00, 0, 0, 0x08, 0x70, 8, 2, 0, 0, 0,
    ]);
    expect(await readPngSize(header)).toEqual({ width: 3840, height: 2160 });
    // The same header at an offset into a larger buffer.
    const inner = new Uint8Array(header.length + 3);
    inner.set(header, 3);
    expect(await readPngSize(inner.subarray(3))).toEqual({ width: 3840, height: 2160 });
    expect(decode).not.toHaveBeenCalled();
    const cases: [string, Uint8Array][] = [
      ['not a PNG', new Uint8Array(32).fill(0xff)],
      ['cut short', header.subarray(0, 20)],
      ['zero width', Uint8Array.from(header, (b, i) => (i >= 16 && i < 20 ? 0 : b))],
    ];
    for (const [name, bytes] of cases) {
      expect(await readPngSize(bytes), name).toEqual({ width: 7, height: 5 });
    }
    expect(decode).toHaveBeenCalledTimes(cases.length);
    decode.mockRejectedValueOnce(new Error('The source image could not be decoded.'));
    await expect(readPngSize(new Uint8Array(4))).rejects.toThrow('could not be decoded');
  });

  it('ends a frame wait on its timer when no animation frame comes (hidden window)', async () => {
    vi.useFakeTimers();
    vi.stubGlobal('requestAnimationFrame', () => 0);
    let done = false;
    void nextFrame(50).then(() => (done = true));
    await vi.advanceTimersByTimeAsync(49);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toBe(true);
  });
});
