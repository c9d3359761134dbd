import { afterEach, describe, expect, it, vi } from 'vitest';
import { base64ToBytes, bytesToBase64, bytesToBase64Simple, nextFrame, withTimeout } from './util';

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
