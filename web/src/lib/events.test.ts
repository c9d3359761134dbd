import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge } from '../test/fakeBridge';
import { listenForContinuation, sameContinuation, waitForEvent, type CaptureContinuation } from './events';

const a: CaptureContinuation = { requestId: 'r1', sessionId: 's1', action: 'region' };

afterEach(() => {
  vi.useRealTimers();
  removeFakeBridge();
});

describe('continuation filter', () => {
  it.each([
    [a, a, true],
    [a, { ...a }, true],
    [a, { ...a, action: 'ocr' }, false],
    [a, { ...a, requestId: 'r2' }, false],
    [a, { ...a, sessionId: 's2' }, false],
    [a, null, false],
    [undefined, null, true],
  ])('%j and %j match: %s', (x, y, expected) => {
    expect(sameContinuation(x as CaptureContinuation, y as CaptureContinuation)).toBe(expected);
  });

  it('passes on only deliveries of its own capture', async () => {
    const fake = installFakeBridge();
    const seen: unknown[] = [];
    await listenForContinuation('region-selected', a, (d) => seen.push(d.payload));
    fake.deliver('region-selected', { x: 1, continuation: { ...a, requestId: 'old' } });
    fake.deliver('region-selected', { x: 2 });
    fake.deliver('region-selected', { x: 3, continuation: { ...a } });
    expect(seen).toEqual([{ x: 3, continuation: a }]);
  });
});

describe('waitForEvent', () => {
  it('ends on its time limit and removes its listener', async () => {
    vi.useFakeTimers();
    const fake = installFakeBridge();
    const wait = waitForEvent('thumbnail-ready', { timeoutMs: 3_000, timeoutMessage: 'late' });
    await wait.registered;
    const settled = expect(wait.promise).rejects.toThrow('late');
    await vi.advanceTimersByTimeAsync(3_000);
    await settled;
    expect(fake.listenerCount('thumbnail-ready')).toBe(0);
  });

  it('keeps listening through deliveries it does not accept and survives a throwing filter', async () => {
    const fake = installFakeBridge();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const wait = waitForEvent<{ n: number }>('tick', {
      timeoutMs: 1_000,
      accept: (p) => {
        if (p.n === 0) throw new Error('bad payload');
        return p.n === 2;
      },
    });
    await wait.registered;
    fake.deliver('tick', { n: 0 });
    fake.deliver('tick', { n: 1 });
    fake.deliver('tick', { n: 2 });
    await expect(wait.promise).resolves.toEqual({ n: 2 });
    expect(fake.listenerCount('tick')).toBe(0);
  });
});
