import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { CountdownRun, parseContinuation, parseSeconds, type CountdownView } from './countdown-run';
import type { CaptureContinuation } from '../lib/events';

const cont: CaptureContinuation = { requestId: 'r1', sessionId: 's1', action: 'region' };

describe('countdown address', () => {
  it.each([
    [null, 3],
    ['abc', 3],
    ['0', 3],
    ['-2', 3],
    ['2.9', 2],
    ['0.5', 1],
    ['5', 5],
  ])('seconds %s counts from %i', (raw, expected) => {
    expect(parseSeconds(raw)).toBe(expected);
  });

  it('takes a continuation only with all three values and a known action', () => {
    expect(parseContinuation(new URLSearchParams('requestId=a&sessionId=b&action=gif'))).toEqual({
      requestId: 'a',
      sessionId: 'b',
      action: 'gif',
    });
    expect(parseContinuation(new URLSearchParams('requestId=a&sessionId=b&action=video'))).toBe(
      null,
    );
    expect(parseContinuation(new URLSearchParams('requestId=&sessionId=b&action=gif'))).toBe(null);
    expect(parseContinuation(new URLSearchParams('sessionId=b&action=gif'))).toBe(null);
  });
});

describe('countdown timer', () => {
  let bridge: FakeBridge;
  let views: CountdownView[];
  beforeEach(() => {
    vi.useFakeTimers();
    bridge = installFakeBridge('countdown');
    bridge.on('close_countdown_window', () => null);
    views = [];
  });
  afterEach(() => {
    vi.useRealTimers();
    removeFakeBridge();
  });
  const events = () => bridge.emitted.map((e) => e.event);
  const counts = () => [...new Set(views.map((v) => v.count))];

  it('counts 5..1, shows the camera at 5 s and reports completion 250 ms later', async () => {
    const run = new CountdownRun(5, cont, (v) => views.push(v));
    run.start();
    await vi.advanceTimersByTimeAsync(4_999);
    expect(run.view.count).toBe(1);
    expect(run.view.done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(run.view.done).toBe(true);
    expect(run.view.count).toBe(0);
    await vi.advanceTimersByTimeAsync(249);
    expect(events()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(counts()).toEqual([5, 4, 3, 2, 1, 0]);
    expect(bridge.emitted).toEqual([{ event: 'countdown-complete', payload: { continuation: cont } }]);
    expect(bridge.calls.map((c) => c.name)).toEqual(['close_countdown_window']);
    // Escape after the camera symbol is ignored.
    expect(run.key('Escape', 'Escape')).toBe(false);
    run.dispose();
  });

  it('Escape while counting sends one cancel and no completion; a second Escape is ignored', async () => {
    const run = new CountdownRun(3, cont, (v) => views.push(v));
    run.start();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(run.key('Escape', '')).toBe(true);
    expect(run.key('', 'Escape')).toBe(false);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(bridge.emitted).toEqual([
      { event: 'countdown-cancel', payload: { reason: 'escape', continuation: cont } },
    ]);
    expect(bridge.calls.filter((c) => c.name === 'close_countdown_window')).toHaveLength(1);
    run.dispose();
  });

  it('without a continuation sends nothing and falls back to destroying its own window', async () => {
    const run = new CountdownRun(1, null, (v) => views.push(v));
    run.start();
    await vi.advanceTimersByTimeAsync(1_300);
    expect(bridge.emitted).toEqual([]);
    expect(bridge.calls).toEqual([]);
    expect(bridge.shellCalls.map((c) => c.op)).toContain('window.destroy');
  });

  it('a rejected close falls back to destroy after the event went out', async () => {
    bridge.on('close_countdown_window', () => {
      throw 'stale continuation';
    });
    const run = new CountdownRun(1, cont, () => {});
    run.start();
    await vi.advanceTimersByTimeAsync(1_300);
    expect(events()).toEqual(['countdown-complete']);
    expect(bridge.shellCalls.map((c) => c.op)).toContain('window.destroy');
  });

  it.each([
    ['completion', false],
    ['Escape', true],
  ])('when the %s event cannot be sent at all the page releases the lease itself', async (_, escape) => {
    bridge.on('cancel_capture', () => ({ status: 'released' }));
    bridge.emit = vi.fn(async () => {
      throw new Error('bridge gone');
    });
    const run = new CountdownRun(1, cont, () => {});
    run.start();
    if (escape) run.key('Escape', 'Escape');
    await vi.advanceTimersByTimeAsync(1_300);
    expect(bridge.calls.filter((c) => c.name === 'cancel_capture').map((c) => c.args)).toEqual([
      { requestId: 'r1' },
    ]);
    run.dispose();
  });

  it('every tick swells the square for 220 ms', async () => {
    const run = new CountdownRun(3, cont, (v) => views.push(v));
    run.start();
    await vi.advanceTimersByTimeAsync(1_000 + 20);
    expect(run.view.pulse).toBe(true);
    await vi.advanceTimersByTimeAsync(220);
    expect(run.view.pulse).toBe(false);
    run.dispose();
  });

  it('unmounting stops a pending completion', async () => {
    const run = new CountdownRun(1, cont, () => {});
    run.start();
    await vi.advanceTimersByTimeAsync(1_100);
    run.dispose();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(bridge.emitted).toEqual([]);
  });
});
