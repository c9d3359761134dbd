import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge } from '../test/fakeBridge';
import {
  flushPendingTraces,
  PENDING_TRACE_KEY,
  readPendingTraces,
  startHeartbeat,
  traceUiEvent,
} from './support-trace';

const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => localStorage.clear());
afterEach(() => {
  vi.useRealTimers();
  removeFakeBridge();
});

describe('support trace client', () => {
  it('keeps a trace queued while native code is unreachable and writes it on the next flush', async () => {
    const fake = installFakeBridge();
    fake.on('write_support_trace', () => {
      throw 'Main thread operation did not complete';
    });
    traceUiEvent('capture.overlay.selection_received', 'window_label=region-overlay-0 data=transferred');
    await flush();
    const [queued] = readPendingTraces();
    expect(queued.event).toBe('capture.overlay.selection_received');

    const written: Record<string, unknown>[] = [];
    fake.on('write_support_trace', (args) => written.push(args));
    flushPendingTraces();
    await flush();
    expect(written).toEqual([
      {
        event: 'capture.overlay.selection_received',
        detail: `ui_timestamp=${queued.timestamp} window_label=region-overlay-0 data=transferred`,
      },
    ]);
    expect(readPendingTraces()).toEqual([]);
  });

  it('writes a trace without detail as the timestamp alone', async () => {
    const fake = installFakeBridge();
    const written: Record<string, unknown>[] = [];
    fake.on('write_support_trace', (args) => written.push(args));
    vi.spyOn(Date, 'now').mockReturnValue(1_700_000_000_123);
    traceUiEvent('app.main.started');
    traceUiEvent('gif.main.stop_error', '');
    await flush();
    expect(written.map((w) => w.detail)).toEqual([
      'ui_timestamp=1700000000123',
      'ui_timestamp=1700000000123',
    ]);
  });

  it('keeps at most 160 entries, dropping the oldest', () => {
    // Outside the shell nothing is sent, so everything stays queued.
    for (let i = 0; i < 161; i++) traceUiEvent(`e${i}`);
    const queue = readPendingTraces();
    expect(queue).toHaveLength(160);
    expect(queue[0].event).toBe('e1');
    expect(queue[159].event).toBe('e160');
  });

  it('reads an unreadable queue as empty', () => {
    for (const raw of ['{broken', '{"a":1}', '42']) {
      localStorage.setItem(PENDING_TRACE_KEY, raw);
      expect(readPendingTraces()).toEqual([]);
    }
  });

  it('drops queued entries that are not well formed, so the rest still drains', async () => {
    const good = { id: 'a', timestamp: 5, event: 'kept' };
    localStorage.setItem(
      PENDING_TRACE_KEY,
      JSON.stringify([null, 7, 'x', { id: 1, timestamp: 5, event: 'e' }, { id: 'b', timestamp: 'now', event: 'e' }, { id: 'c', timestamp: 5, event: {} }, good]),
    );
    expect(readPendingTraces()).toEqual([good]);
    const fake = installFakeBridge();
    const written: Record<string, unknown>[] = [];
    fake.on('write_support_trace', (args) => written.push(args));
    flushPendingTraces();
    await flush();
    expect(written).toEqual([{ event: 'kept', detail: 'ui_timestamp=5' }]);
    expect(readPendingTraces()).toEqual([]);
  });

  it('beats every 5 s and at most 240 times', () => {
    vi.useFakeTimers();
    const fake = installFakeBridge();
    let beats = 0;
    fake.on('write_support_trace', (args) => {
      if (args.event === 'app.main.heartbeat') beats += 1;
    });
    const stop = startHeartbeat();
    vi.advanceTimersByTime(5_000);
    expect(beats).toBe(1);
    vi.advanceTimersByTime(60 * 60_000);
    expect(beats).toBeGreaterThanOrEqual(239);
    expect(beats).toBeLessThanOrEqual(240);
    stop();
  });
});
