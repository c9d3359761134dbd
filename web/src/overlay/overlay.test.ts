import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../test/fakeBridge';
import type { CaptureContinuation } from '../lib/events';
import { OverlaySession } from './overlay-session';
import {
  cropScale,
  handleAt,
  moveSelection,
  normaliseDrag,
  resizeSelection,
  scaleRect,
  toPhysical,
  type Handle,
  type Rect,
} from './selection-geometry';

const WIN = { width: 800, height: 600 };

describe('selection geometry', () => {
  it.each([
    [[0, 0, 9, 40], null],
    [[0, 0, 10, 10], { x: 0, y: 0, width: 10, height: 10 }],
    [[50, 60, 20, 30], { x: 20, y: 30, width: 30, height: 30 }],
  ] as const)('drag %j gives %j', (d, expected) => {
    expect(normaliseDrag(d[0], d[1], d[2], d[3])).toEqual(expected);
  });

  const box: Rect = { x: 100, y: 100, width: 200, height: 100 };
  it.each([
    ['se left past the left edge keeps the minimum width', 'se', 20, 250, { x: 100, y: 100, width: 10, height: 150 }],
    ['nw past the far corner stops 10 px short', 'nw', 500, 500, { x: 290, y: 190, width: 10, height: 10 }],
    ['e beyond the window is clamped to it', 'e', 2000, 0, { x: 100, y: 100, width: 700, height: 100 }],
    ['n upwards grows from the bottom', 'n', 0, 40, { x: 100, y: 40, width: 200, height: 160 }],
    ['sw down past the window bottom', 'sw', 50, 900, { x: 50, y: 100, width: 250, height: 500 }],
    ['w right past the right edge', 'w', 400, 0, { x: 290, y: 100, width: 10, height: 100 }],
  ] as const)('resize: %s', (_n, handle, px, py, expected) => {
    expect(resizeSelection(box, handle as Handle, px, py, WIN)).toEqual(expected);
  });

  it('moving stops at the window edge', () => {
    expect(moveSelection(box, 1000, -500, WIN)).toEqual({ x: 600, y: 0, width: 200, height: 100 });
  });

  it('handles are hit within 8 px, corners before edges', () => {
    expect(handleAt(box, 107, 93)).toBe('nw');
    expect(handleAt(box, 200, 205)).toBe('s');
    expect(handleAt(box, 150, 150)).toBe(null);
    expect(handleAt({ x: 0, y: 0, width: 10, height: 10 }, 5, 5)).toBe('nw');
  });

  it('physical pixels come from the image over the window, per axis', () => {
    // A 2x monitor: 1600x1200 screenshot in an 800x600 window.
    const s = cropScale({ width: 1600, height: 1200 }, WIN);
    expect(scaleRect({ x: 10, y: 20, width: 100, height: 50 }, s)).toEqual({ x: 20, y: 40, width: 200, height: 100 });
    // A spanning overlay whose image is not the window times the device ratio.
    const odd = cropScale({ width: 1200, height: 600 }, WIN);
    expect(odd).toEqual({ x: 1.5, y: 1 });
    expect(cropScale({ width: 100, height: 100 }, { width: 0, height: 0 })).toEqual({ x: 1, y: 1 });
  });

  it('the Quick Markup crop stays inside the image and is at least one pixel', () => {
    const img = { width: 1600, height: 1200 };
    expect(toPhysical({ x: 790, y: 590, width: 100, height: 100 }, { x: 2, y: 2 }, img)).toEqual({
      x: 1580,
      y: 1180,
      width: 20,
      height: 20,
    });
    expect(toPhysical({ x: 900, y: 700, width: 10, height: 10 }, { x: 2, y: 2 }, img)).toEqual({
      x: 1599,
      y: 1199,
      width: 1,
      height: 1,
    });
  });
});

const cont: CaptureContinuation = { requestId: 'r1', sessionId: 's1', action: 'region' };

describe('overlay session', () => {
  let bridge: FakeBridge;
  let current: CaptureContinuation | null;
  beforeEach(() => {
    bridge = installFakeBridge('region-overlay-1');
    current = cont;
    bridge
      .on('get_overlay_capture_continuation', () => current)
      .on('get_screenshot_data', () => 'data:image/png;base64,AAAA')
      .on('get_overlay_monitor_for_window', () => ({ id: 1, x: 1920, y: 0 }))
      .on('take_screenshot_region', () => 'data:image/png;base64,UkVHSU9O')
      .on('clear_screenshot_data', () => null)
      .on('close_overlay_window', () => true)
      .on('cancel_capture', () => ({ status: 'released' }));
  });
  afterEach(() => removeFakeBridge());

  async function activated(image = { width: 2880, height: 1620 }) {
    const s = new OverlaySession({
      loadImage: async () => image,
      windowSize: () => ({ width: 1920, height: 1080 }),
      onChange: () => {},
    });
    await s.activate();
    return s;
  }
  const sent = () => bridge.emitted.filter((e) => e.event !== 'overlay-window-ready');

  it('activation shows the window and reports ready once; a second activate changes nothing', async () => {
    const s = await activated();
    expect(s.interactive).toBe(true);
    expect(bridge.emitted).toEqual([
      { event: 'overlay-window-ready', payload: { windowLabel: 'region-overlay-1', continuation: cont } },
    ]);
    expect(bridge.shellCalls.map((c) => c.op)).toEqual(['window.scale_factor', 'window.show', 'window.set_focus']);
    await s.activate();
    expect(bridge.emitted).toHaveLength(1);
  });

  it('without a continuation stays passive and sends nothing', async () => {
    current = null;
    const s = await activated();
    expect(s.interactive).toBe(false);
    expect(bridge.emitted).toEqual([]);
  });

  it('commit reports the selection in the screenshot pixels of a 1.5x monitor, with its monitor and its cut-out PNG', async () => {
    const s = await activated();
    await s.commit({ x: 10, y: 20, width: 100, height: 50 });
    const rect = { x: 15, y: 30, width: 150, height: 75 };
    // Native code cuts that rectangle out of the stored screenshot.
    expect(bridge.calls.find((c) => c.name === 'take_screenshot_region')?.args).toEqual({
      windowLabel: 'region-overlay-1',
      continuation: cont,
      ...rect,
    });
    expect(sent()).toEqual([
      {
        event: 'region-selected',
        payload: {
          ...rect,
          monitorId: 1,
          windowLabel: 'region-overlay-1',
          screenshotBase64: 'data:image/png;base64,UkVHSU9O',
          cropped: true,
          continuation: cont,
        },
      },
    ]);
    expect(bridge.calls.at(-1)!.name).toBe('close_overlay_window');
  });


  it.each([
    ['no screenshot data', () => null],
    ['a cut that native code refuses', () => {
      throw 'Captured region could not be converted to PNG';
    }],
  ])('a commit with %s reports a cancellation while the capture is still ours, then closes', async (_, take) => {
    bridge.on('take_screenshot_region', take);
    const s = await activated();
    await s.commit({ x: 0, y: 0, width: 50, height: 50 });
    expect(sent().map((e) => e.event)).toEqual(['region-selection-cancelled']);
    expect(bridge.calls.at(-1)!.name).toBe('close_overlay_window');
  });

  it('a stale overlay whose capture moved on reports nothing', async () => {
    const s = await activated();
    bridge.on('take_screenshot_region', () => null);
    current = { ...cont, requestId: 'r2' };
    await s.commit({ x: 0, y: 0, width: 50, height: 50 });
    expect(sent()).toEqual([]);
  });

  it('cancel clears the screenshot, reports and closes; a second cancel is ignored while finishing', async () => {
    bridge.on('close_overlay_window', () => false);
    const s = await activated();
    await s.cancel();
    await s.cancel();
    expect(sent()).toEqual([
      { event: 'region-selection-cancelled', payload: { windowLabel: 'region-overlay-1', continuation: cont } },
    ]);
    expect(bridge.calls.filter((c) => c.name === 'clear_screenshot_data')).toHaveLength(1);
  });

  it('when the ending event cannot be sent at all the overlay releases the lease itself', async () => {
    const s = await activated();
    bridge.emit = vi.fn(async () => {
      throw new Error('bridge gone');
    });
    await s.cancel();
    expect(bridge.calls.find((c) => c.name === 'cancel_capture')!.args).toEqual({ requestId: 'r1' });
  });

  it('a markup capture promotes with the crop in physical pixels; a failed promotion can retry', async () => {
    current = { ...cont, action: 'markup' };
    let fail = true;
    bridge.on('promote_overlay_to_quick_markup', () => {
      if (fail) throw 'Failed to promote overlay: lease moved on';
      return { sessionId: 's1', png: [], sourceBounds: { width: 2880, height: 1620 }, crop: null, activeWindowLabel: 'region-overlay-1' };
    });
    const s = await activated();
    expect(await s.promote({ x: 10, y: 20, width: 100, height: 50 })).toBe(false);
    expect(s.finishing).toBe(false);
    fail = false;
    await s.commit({ x: 10, y: 20, width: 100, height: 50 });
    const calls = bridge.calls.filter((c) => c.name === 'promote_overlay_to_quick_markup');
    expect(calls).toHaveLength(2);
    expect(calls[1].args).toEqual({
      sessionId: 's1',
      windowLabel: 'region-overlay-1',
      crop: { x: 15, y: 30, width: 150, height: 75 },
    });
    expect(s.quickMarkupSession?.sessionId).toBe('s1');
    expect(sent()).toEqual([]);
  });

  describe('a drag begun on the cover before the page was ready', () => {
    const g = (seq: number, pressed: boolean) => ({ seq, startX: 10, startY: 20, endX: 10 + seq, endY: 40, pressed });
    const heard = (label: string, continuation: CaptureContinuation, seq: number, pressed = true) => ({
      windowLabel: label,
      continuation,
      gesture: g(seq, pressed),
    });

    it('is taken from native code at activation, before the window shows', async () => {
      bridge.on('get_overlay_cover_gesture', () => g(3, true));
      const s = await activated();
      expect(s.coverGesture).toEqual(g(3, true));
      const names = bridge.calls.map((c) => c.name);
      expect(names.indexOf('get_overlay_cover_gesture')).toBeGreaterThan(-1);
      expect(bridge.calls.find((c) => c.name === 'get_overlay_cover_gesture')!.args).toEqual({
        windowLabel: 'region-overlay-1',
        continuation: cont,
      });
      expect(bridge.shellCalls.map((c) => c.op).at(-2)).toBe('window.show');
    });

    it.each([
      ['a later move of this capture wins over the kept one', [heard('region-overlay-1', cont, 5)], 5],
      ['an older report does not undo a newer one', [heard('region-overlay-1', cont, 7), heard('region-overlay-1', cont, 6)], 7],
      ['another window\'s drag is not this page\'s', [heard('region-overlay-0', cont, 9)], 3],
      ['a drag of an earlier capture is ignored', [heard('region-overlay-1', { ...cont, requestId: 'old' }, 9)], 3],
    ] as const)('%s', async (_name, events, seq) => {
      bridge.on('get_overlay_cover_gesture', () => g(3, true));
      const s = await activated();
      for (const e of events) s.hearCoverGesture(e as never);
      expect(s.coverGesture?.seq).toBe(seq);
    });

    it('a report heard before activation counts once the capture is known', async () => {
      bridge.on('get_overlay_cover_gesture', () => null);
      const s = new OverlaySession({
        loadImage: async () => ({ width: 1920, height: 1080 }),
        windowSize: () => ({ width: 1920, height: 1080 }),
        onChange: () => {},
      });
      s.hearCoverGesture(heard('region-overlay-1', cont, 4, false));
      expect(s.coverGesture).toBe(null);
      await s.activate();
      expect(s.coverGesture).toEqual(g(4, false));
    });
  });
});
