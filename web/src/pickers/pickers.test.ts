import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as util from '../lib/util';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../test/fakeBridge';
import type { CaptureContinuation } from '../lib/events';
import { MonitorPickerModel, WindowPickerModel, capturableWindows, monitorMap, type PickerHost } from './picker-models';

const windowCont: CaptureContinuation = { requestId: 'r1', sessionId: 's1', action: 'window' };
const screenCont: CaptureContinuation = { requestId: 'r2', sessionId: 's2', action: 'screen' };
const PNG_B64 = 'iVBORw0KGgo=';

function makeHost(autoCopy = false) {
  return {
    toast: vi.fn(),
    text: (_k: string, fallback: string) => fallback,
    showImage: vi.fn(),
    autoCopyWindow: () => autoCopy,
    close: vi.fn(),
  } satisfies PickerHost;
}

const win = (id: number, app: string, title = `w${id}`, width = 100, height = 80) => ({
  id, app_name: app, title, x: 0, y: 0, width, height,
});

const flush = async (n = 20) => {
  for (let i = 0; i < n; i++) await Promise.resolve();
};

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge('main');
  bridge
    .on('is_wayland_session', () => false)
    .on('acknowledge_legacy_consumer', () => ({ status: 'released' }))
    .on('cancel_capture', () => ({ status: 'released' }))
    .on('transition_capture', () => ({}))
    .on('hide_window', () => null)
    .on('show_window', () => null);
  vi.spyOn(util, 'readImageSize').mockResolvedValue({ width: 64, height: 48 });
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  removeFakeBridge();
});

const named = (name: string) => bridge.calls.filter((c) => c.name === name);

describe('window picker', () => {
  it('offers titled windows with a size, by application name, and loads thumbnails five at a time', async () => {
    const list = [
      win(1, 'zeta'),
      win(2, 'alpha', '   '),
      win(3, 'beta', 'zero width', 0),
      ...Array.from({ length: 11 }, (_, i) => win(10 + i, `app${String(i).padStart(2, '0')}`)),
    ];
    expect(capturableWindows(list).map((w) => w.id)).toEqual([...Array.from({ length: 11 }, (_, i) => 10 + i), 1]);

    let inFlight = 0;
    const batches: number[] = [];
    const release: (() => void)[] = [];
    bridge.on('get_windows', () => list).on('get_window_thumbnail', (a) => {
      inFlight++;
      if (batches.length === 0 || release.length === 0) batches.push(0);
      batches[batches.length - 1]++;
      expect(a.maxSize).toBe(80);
      return new Promise((resolve, reject) => {
        release.push(() => {
          inFlight--;
          if (a.windowId === 1) reject('window is gone');
          else resolve(PNG_B64);
        });
      });
    });
    const model = new WindowPickerModel(makeHost());
    model.open(windowCont);
    for (let round = 0; round < 3; round++) {
      await flush();
      const pending = release.splice(0);
      expect(inFlight).toBe(pending.length);
      pending.forEach((r) => r());
    }
    await flush();
    expect(batches).toEqual([5, 5, 2]);
    const entries = model.snapshot.windows;
    expect(entries).toHaveLength(12);
    expect(entries[0].thumbnail).toBe('data:image/png;base64,' + PNG_B64);
    expect(entries.find((e) => e.id === 1)).toMatchObject({ thumbnailError: true, thumbnailLoading: false, thumbnail: null });
    expect(model.snapshot.loading).toBe(false);
  });

  it.each([
    ['Fetching window list timed out after 10000ms', 'Request Timed Out'],
    ['Access to the display was refused', 'Permission Required'],
    ['No PERMISSION to read windows', 'Permission Required'],
    ['the X server went away', 'Failed to Load Windows'],
  ])('a list failure "%s" shows "%s" and an empty list', async (error, title) => {
    bridge.on('get_windows', () => {
      throw error;
    });
    const host = makeHost();
    const model = new WindowPickerModel(host);
    model.open(windowCont);
    await flush();
    expect(host.toast).toHaveBeenCalledWith('error', title, expect.any(String));
    expect(model.snapshot).toMatchObject({ windows: [], loading: false });
  });

  it('an empty list tells the user there is nothing to capture', async () => {
    bridge.on('get_windows', () => [win(1, 'a', '')]);
    const host = makeHost();
    new WindowPickerModel(host).open(windowCont);
    await flush();
    expect(host.toast).toHaveBeenCalledWith('info', 'No Windows', 'No capturable windows found. Make sure other windows are open.');
  });

  it('drops a list that arrives after the picker closed', async () => {
    let answer: (v: unknown) => void = () => {};
    bridge.on('get_windows', () => new Promise((r) => (answer = r)));
    const host = makeHost();
    const model = new WindowPickerModel(host);
    model.open(windowCont);
    await flush();
    await model.cancel();
    answer([win(1, 'a')]);
    await flush();
    expect(model.snapshot.windows).toEqual([]);
    expect(named('get_window_thumbnail')).toHaveLength(0);
    expect(named('cancel_capture')[0].args).toEqual({ requestId: 'r1' });
  });

  it('captures the chosen window once, shows it, acknowledges and closes; later actions do nothing', async () => {
    bridge.on('get_windows', () => [win(7, 'a')]).on('get_window_thumbnail', () => PNG_B64);
    let finish: (v: string) => void = () => {};
    bridge.on('capture_window', () => new Promise((r) => (finish = r)));
    const host = makeHost();
    const model = new WindowPickerModel(host);
    model.open(windowCont);
    await flush();
    void model.capture(7);
    void model.capture(7);
    await model.cancel();
    expect(model.snapshot.capturing).toBe(true);
    finish(PNG_B64);
    await flush();
    expect(named('capture_window')).toEqual([{ name: 'capture_window', args: { continuation: windowCont, windowId: 7 } }]);
    expect(host.showImage).toHaveBeenCalledWith(expect.any(Uint8Array), 64, 48);
    expect(named('acknowledge_legacy_consumer')[0].args).toEqual({ continuation: windowCont, outcome: 'delivered' });
    expect(named('cancel_capture')).toHaveLength(0);
    expect(host.close).toHaveBeenCalled();
  });

  it('with automatic copy hands the image to the controller and neither acknowledges nor closes', async () => {
    bridge.on('get_windows', () => [win(7, 'a')]).on('get_window_thumbnail', () => PNG_B64).on('capture_window', () => PNG_B64);
    const host = makeHost(true);
    const model = new WindowPickerModel(host);
    model.open(windowCont);
    await flush();
    await model.capture(7);
    const sent = bridge.emitted.find((e) => e.event === 'window-captured-auto-copy');
    expect(sent?.payload).toEqual({ bytes: Array.from(util.base64ToBytes(PNG_B64)), width: 64, height: 48, continuation: windowCont });
    expect(named('acknowledge_legacy_consumer')).toHaveLength(0);
    expect(host.close).not.toHaveBeenCalled();
  });

  it.each([
    ['Failed to capture window: timed out', 'Capture Timed Out', 'deliveryFailed'],
    ['Failed to capture window: BadWindow', 'Capture Failed', 'deliveryFailed'],
    ['Capture worker termination is pending', 'Capture Failed', null],
  ])('a failed capture "%s" shows "%s", closes and acknowledges %s', async (error, title, outcome) => {
    bridge.on('get_windows', () => [win(7, 'a')]).on('get_window_thumbnail', () => PNG_B64).on('capture_window', () => {
      throw error;
    });
    const host = makeHost();
    const model = new WindowPickerModel(host);
    model.open(windowCont);
    await flush();
    await model.capture(7);
    await flush();
    expect(host.toast).toHaveBeenCalledWith('error', title, expect.any(String));
    expect(host.close).toHaveBeenCalled();
    expect(named('acknowledge_legacy_consumer').map((c) => c.args.outcome)).toEqual(outcome ? [outcome] : []);
  });

  it('an empty image is reported and the capture released', async () => {
    bridge.on('get_windows', () => [win(7, 'a')]).on('get_window_thumbnail', () => PNG_B64).on('capture_window', () => '');
    const host = makeHost();
    const model = new WindowPickerModel(host);
    model.open(windowCont);
    await flush();
    await model.capture(7);
    expect(host.toast).toHaveBeenCalledWith('error', 'Capture Failed', 'No image data returned. The window may have been closed.');
    expect(named('cancel_capture')).toHaveLength(1);
    expect(named('acknowledge_legacy_consumer')).toHaveLength(0);
  });

  it('on Wayland offers the system picker; closing its dialog releases the capture', async () => {
    bridge.on('is_wayland_session', () => true).on('native_capture_window', () => {
      throw 'Failed to capture window: cancelled by the user';
    });
    const host = makeHost();
    const model = new WindowPickerModel(host);
    model.open(windowCont);
    await flush();
    expect(model.snapshot).toMatchObject({ systemPicker: true, windows: [], loading: false });
    expect(named('get_windows')).toHaveLength(0);
    await model.systemCapture();
    expect(named('hide_window')).toHaveLength(1);
    expect(named('show_window')).toHaveLength(1);
    expect(named('cancel_capture')[0].args).toEqual({ requestId: 'r1' });
    expect(host.close).toHaveBeenCalled();
  });
});

describe('monitor picker', () => {
  const mon = (id: number, x: number, width = 1920, height = 1080, primary = false) => ({
    id, name: `OUT-${id}`, x, y: 0, width, height, is_primary: primary, scale_factor: 1,
  });

  it('maps the desktop to at most 400 × 200 pixels', () => {
    const two = monitorMap([mon(0, 0, 1920, 1080, true), mon(1, 1920)]);
    expect(two.scale).toBeCloseTo(400 / 3840, 10);
    expect(two.width).toBeCloseTo(400, 6);
    expect(two.height).toBeCloseTo(112.5, 6);
    expect(two.boxes[1]).toMatchObject({ number: 2, primary: false, x: 200 });
    const none = monitorMap([]);
    expect(none).toMatchObject({ scale: 0.15, width: 288, height: 162, boxes: [] });
    const small = monitorMap([mon(0, 0, 800, 600)]);
    expect(small.scale).toBe(0.15);
  });

  it.each([
    ['all', 'capture_all_monitors_combined', {}],
    [1, 'capture_monitor', { monitorId: 1 }],
  ] as const)('picking %s closes, waits, moves to capturing, captures and acknowledges once', async (target, command, extra) => {
    vi.useFakeTimers();
    bridge.on('get_monitors', () => [mon(0, 0), mon(1, 1920)]).on(command, () => PNG_B64);
    const host = makeHost();
    const model = new MonitorPickerModel(host);
    model.open(screenCont);
    await vi.advanceTimersByTimeAsync(0);
    const done = model.pick(target);
    void model.pick(0);
    await model.cancel();
    expect(host.close).toHaveBeenCalledTimes(1);
    expect(named('transition_capture')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(100);
    await vi.advanceTimersByTimeAsync(100);
    await done;
    expect(named('transition_capture')[0].args).toEqual({ requestId: 'r2', next: 'capturing' });
    expect(named(command)).toEqual([{ name: command, args: { continuation: screenCont, ...extra } }]);
    expect(host.showImage).toHaveBeenCalledWith(expect.any(Uint8Array), 64, 48);
    expect(named('acknowledge_legacy_consumer').map((c) => c.args.outcome)).toEqual(['delivered']);
    expect(named('cancel_capture')).toHaveLength(0);
  });

  it('a failed monitor capture is reported and acknowledged as failed', async () => {
    vi.useFakeTimers();
    bridge.on('get_monitors', () => [mon(0, 0)]).on('capture_monitor', () => {
      throw 'Monitor not found';
    });
    const host = makeHost();
    const model = new MonitorPickerModel(host);
    model.open(screenCont);
    const done = model.pick(0);
    await vi.advanceTimersByTimeAsync(300);
    await done;
    expect(host.toast).toHaveBeenCalledWith('error', 'Capture failed', 'Could not capture screenshot');
    expect(named('acknowledge_legacy_consumer').map((c) => c.args.outcome)).toEqual(['deliveryFailed']);
  });

  it('cancel releases the capture; a list failure keeps its text for the retry panel', async () => {
    let fail = true;
    bridge.on('get_monitors', () => {
      if (fail) throw 'Failed to list monitors: no display';
      return [mon(0, 0)];
    });
    const host = makeHost();
    const model = new MonitorPickerModel(host);
    model.open(screenCont);
    await flush();
    expect(model.snapshot).toMatchObject({ monitors: [], error: 'Failed to list monitors: no display', loading: false });
    fail = false;
    await model.load();
    expect(model.snapshot).toMatchObject({ error: null, loading: false });
    expect(model.snapshot.monitors).toHaveLength(1);
    await model.cancel();
    expect(host.close).toHaveBeenCalled();
    expect(named('cancel_capture')[0].args).toEqual({ requestId: 'r2' });
  });
});
