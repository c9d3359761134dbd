import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { CaptureController, isGifShortcut, type ControllerHost, type ControllerSettings } from './capture-controller';
import type { CaptureAction, CaptureContinuation } from '../lib/events';

const SESSION = 'sess-1';

function makeHost(settings: Partial<ControllerSettings> = {}) {
  const s: ControllerSettings = {
    captureDelay: 0,
    fullscreenCaptureMode: 'cursor',
    printScreenAction: 'capture',
    autoCopyScreen: false,
    autoCopyRegion: false,
    ...settings,
  };
  const host = {
    settings: () => s,
    toast: vi.fn(),
    notify: vi.fn(),
    text: (_k: string, fallback: string) => fallback,
    showImage: vi.fn(),
    fitToView: vi.fn(),
    cropToPng: vi.fn(async () => new Uint8Array([137, 80, 78, 71])),
    copyPng: vi.fn(async () => {}),
  } satisfies ControllerHost;
  return { host, s };
}

/** A coordinator stand-in: one lease at a time, phases recorded, overlays that report ready. */
function coordinator(bridge: FakeBridge, overlay: 'ready' | 'fail' | 'pending' = 'ready') {
  let lease: { requestId: string; sessionId: string; action: CaptureAction; phase: string; activeWindowLabel: string | null } | null = null;
  const phases: string[] = [];
  bridge
    .on('acquire_capture', (a) => {
      if (lease) return { status: 'existingSession', lease };
      lease = { requestId: a.requestId as string, sessionId: SESSION, action: a.action as CaptureAction, phase: 'delayed', activeWindowLabel: 'main' };
      return { status: 'acquired', lease };
    })
    .on('transition_capture', (a) => {
      phases.push(a.next as string);
      lease!.phase = a.next as string;
      return lease;
    })
    .on('acknowledge_legacy_consumer', () => {
      lease = null;
      return { status: 'released' };
    })
    .on('cancel_capture', () => {
      lease = null;
      return { status: 'released' };
    })
    .on('show_overlay_window_all_monitors', (a) => {
      if (overlay === 'fail') throw 'Failed to capture screen: no display';
      if (overlay === 'pending') throw 'Capture overlay termination is pending: worker still running';
      queueMicrotask(() =>
        bridge.deliver('overlay-window-ready', { windowLabel: 'region-overlay-0', continuation: a.continuation }),
      );
      return null;
    })
    .on('close_overlay_capture', () => true)
    .on('hide_window', () => null)
    .on('show_window', () => null)
    .on('show_countdown_window', () => null)
    .on('close_countdown_window', () => null)
    .on('clear_screenshot_data', () => null);
  return { phases, lease: () => lease };
}

const names = (b: FakeBridge) => b.calls.map((c) => c.name);
const acks = (b: FakeBridge) =>
  b.calls.filter((c) => c.name === 'acknowledge_legacy_consumer').map((c) => c.args.outcome);

function selection(c: CaptureContinuation, extra: Record<string, unknown> = {}) {
  return {
    x: 10,
    y: 20,
    width: 200,
    height: 100,
    monitorId: 0,
    windowLabel: 'region-overlay-0',
    screenshotBase64: 'data:image/png;base64,AAAA',
    continuation: c,
    ...extra,
  };
}

describe('capture controller', () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = installFakeBridge('main');
  });
  afterEach(() => {
    vi.useRealTimers();
    removeFakeBridge();
  });

  it.each([
    ['an update is offered', { found: true, error: null }, null],
    ['no update', { found: false, error: null }, ['info', 'No Updates', 'You are running the latest version']],
    ['a failed check', { found: false, error: 'No updater is available in this build' }, ['error', 'Update check failed', 'No updater is available in this build']],
  ])('the tray\'s check for updates: %s', async (_n, answer, toast) => {
    const { host } = makeHost();
    const checkForUpdates = vi.fn(async () => answer);
    const controller = new CaptureController({ ...host, checkForUpdates, openDialog: vi.fn() });
    const remove = controller.install();
    await vi.waitFor(() => expect(bridge.listenerCount('tray-check-updates')).toBeGreaterThan(0));
    bridge.deliver('tray-check-updates', null);
    await vi.waitFor(() => expect(checkForUpdates).toHaveBeenCalledTimes(1));
    await new Promise((r) => setTimeout(r, 0));
    if (toast) expect(host.toast).toHaveBeenCalledWith(...toast);
    else expect(host.toast).not.toHaveBeenCalled();
    remove();
  });

  it('region: lease through capturing and selecting, one delivery for a repeated selection, acknowledged', async () => {
    const coord = coordinator(bridge);
    const { host } = makeHost();
    const ctl = new CaptureController(host);
    const started = await ctl.requestCapture('region');
    expect(started.status).toBe('started');
    const c = (started as { continuation: CaptureContinuation }).continuation;
    expect(coord.phases).toEqual(['capturing', 'selecting']);
    expect(ctl.awaitingSelection).toEqual(c);

    // A stale capture's selection is ignored.
    await ctl.onRegionSelected(selection({ ...c, requestId: 'other' }));
    expect(host.cropToPng).not.toHaveBeenCalled();

    const first = ctl.onRegionSelected(selection(c));
    const second = ctl.onRegionSelected(selection(c));
    await Promise.all([first, second]);
    expect(host.cropToPng).toHaveBeenCalledTimes(1);
    expect(host.cropToPng).toHaveBeenCalledWith('data:image/png;base64,AAAA', { x: 10, y: 20, width: 200, height: 100 });
    expect(host.showImage).toHaveBeenCalledWith(expect.any(Uint8Array), 200, 100);
    expect(acks(bridge)).toEqual(['delivered']);
    const i = names(bridge);
    expect(i.indexOf('clear_screenshot_data')).toBeLessThan(i.indexOf('acknowledge_legacy_consumer'));
    expect(i.lastIndexOf('show_window')).toBeGreaterThan(i.indexOf('acknowledge_legacy_consumer'));
    expect(coord.lease()).toBe(null);
    expect(ctl.awaitingSelection).toBe(null);
  });

  it.each(['region', 'quick'] as const)(
    '%s: a selection that native code cut out already is delivered as it came, without a crop',
    async (action) => {
      coordinator(bridge);
      const { host } = makeHost();
      const ctl = new CaptureController(host);
      const r = (await ctl.requestCapture(action)) as { continuation: CaptureContinuation };
      // "REGION" as the bytes of the cut-out PNG.
      await ctl.onRegionSelected(
        selection(r.continuation, { screenshotBase64: 'data:image/png;base64,UkVHSU9O', cropped: true }),
      );
      expect(host.cropToPng).not.toHaveBeenCalled();
      const region = new TextEncoder().encode('REGION');
      if (action === 'region') {
        expect(host.showImage).toHaveBeenCalledWith(region, 200, 100);
        // The window comes back while the image loads, and once more after the acknowledgement.
        const i = names(bridge);
        expect(i.indexOf('show_window')).toBeLessThan(i.indexOf('acknowledge_legacy_consumer'));
        expect(i.lastIndexOf('show_window')).toBeGreaterThan(i.indexOf('acknowledge_legacy_consumer'));
      } else {
        expect(host.copyPng).toHaveBeenCalledWith('UkVHSU9O');
        expect(names(bridge)).not.toContain('show_window');
      }
      expect(acks(bridge)).toEqual(['delivered']);
    },
  );

  it('installed listeners route the overlay and countdown events of the running capture only', async () => {
    coordinator(bridge);
    const { host } = makeHost();
    const ctl = new CaptureController(host);
    const remove = ctl.install();
    await new Promise((r) => setTimeout(r, 0));
    const r = (await ctl.requestCapture('region')) as { continuation: CaptureContinuation };
    bridge.deliver('region-selected', selection({ ...r.continuation, action: 'quick' }));
    bridge.deliver('countdown-cancel', { reason: 'escape', continuation: r.continuation });
    await new Promise((res) => setTimeout(res, 0));
    expect(names(bridge)).not.toContain('cancel_capture');
    expect(acks(bridge)).toEqual([]);
    bridge.deliver('region-selected', selection(r.continuation));
    await vi.waitFor(() => expect(acks(bridge)).toEqual(['delivered']));
    remove();
    await new Promise((res) => setTimeout(res, 0));
    expect(bridge.listenerCount('region-selected')).toBe(0);
  });

  it('beautify copies, shows the thumbnail only with notifications on, and its copy action reuses the image', async () => {
    for (const on of [false, true]) {
      bridge = installFakeBridge('main');
      coordinator(bridge);
      bridge.on('show_thumbnail_window', () => {
        queueMicrotask(() => bridge.deliver('thumbnail-ready', null));
        return null;
      });
      const { host } = makeHost();
      const ctl = new CaptureController({ ...host, notificationsOn: () => on });
      const r = (await ctl.requestCapture('beautify')) as { continuation: CaptureContinuation };
      await ctl.onRegionSelected(selection(r.continuation));
      expect(host.copyPng).toHaveBeenCalledWith('iVBORw==');
      expect(acks(bridge)).toEqual(['delivered']);
      expect(names(bridge).includes('show_thumbnail_window')).toBe(on);
      expect(bridge.emitted.filter((e) => e.event === 'show-thumbnail')).toEqual(
        on ? [{ event: 'show-thumbnail', payload: { imageBase64: 'iVBORw==', width: 80, height: 56 } }] : [],
      );
      await ctl.onThumbnailAction({ action: 'copy' });
      expect(host.copyPng).toHaveBeenCalledTimes(2);
    }
  });

  it('a thumbnail page that never reports ready still gets the image, and its window is hidden', async () => {
    vi.useFakeTimers();
    coordinator(bridge);
    bridge.on('show_thumbnail_window', () => null);
    const { host } = makeHost();
    const ctl = new CaptureController({ ...host, notificationsOn: () => true });
    const r = (await ctl.requestCapture('beautify')) as { continuation: CaptureContinuation };
    const delivered = ctl.onRegionSelected(selection(r.continuation));
    await vi.advanceTimersByTimeAsync(2_999);
    expect(bridge.shellCalls.filter((c) => c.op === 'window.hide')).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await delivered;
    expect(bridge.shellCalls.filter((c) => c.op === 'window.hide').map((c) => c.args)).toEqual([{ label: 'thumbnail' }]);
    expect(bridge.emitted.filter((e) => e.event === 'show-thumbnail')).toHaveLength(1);
    expect(acks(bridge)).toEqual(['delivered']);
  });

  it('a thumbnail page that reports ready late is sent its card again; a later capture stops the wait', async () => {
    vi.useFakeTimers();
    coordinator(bridge);
    bridge.on('show_thumbnail_window', () => null);
    const { host } = makeHost();
    const ctl = new CaptureController({ ...host, notificationsOn: () => true });
    const cards = () => bridge.emitted.filter((e) => e.event === 'show-thumbnail').map((e) => e.payload);
    const card = { imageBase64: 'iVBORw==', width: 80, height: 56 };
    const r = (await ctl.requestCapture('beautify')) as { continuation: CaptureContinuation };
    const delivered = ctl.onRegionSelected(selection(r.continuation));
    await vi.advanceTimersByTimeAsync(3_000);
    await delivered;
    expect(cards()).toEqual([card]);
    await vi.advanceTimersByTimeAsync(4_000);
    bridge.deliver('thumbnail-ready', null);
    await vi.advanceTimersByTimeAsync(0);
    expect(cards()).toEqual([card, card]);
    // Announced once, the page is not sent the card again.
    bridge.deliver('thumbnail-ready', null);
    await vi.advanceTimersByTimeAsync(0);
    expect(cards()).toHaveLength(2);

    // A late page of an earlier capture is not sent the earlier card once a newer one is shown.
    bridge.emitted.length = 0;
    const r2 = (await ctl.requestCapture('beautify')) as { continuation: CaptureContinuation };
    const second = ctl.onRegionSelected(selection(r2.continuation));
    await vi.advanceTimersByTimeAsync(3_000);
    await second;
    const r3 = (await ctl.requestCapture('beautify')) as { continuation: CaptureContinuation };
    bridge.on('show_thumbnail_window', () => {
      queueMicrotask(() => bridge.deliver('thumbnail-ready', null));
      return null;
    });
    await ctl.onRegionSelected(selection(r3.continuation));
    expect(cards()).toHaveLength(2);
  });

  it('screen in "ask" mode opens the monitor picker and leaves the lease selecting', async () => {
    const coord = coordinator(bridge);
    const { host } = makeHost({ fullscreenCaptureMode: 'ask' });
    const openMonitorPicker = vi.fn(async () => {});
    const ctl = new CaptureController({ ...host, openMonitorPicker });
    const r = (await ctl.requestCapture('screen')) as { continuation: CaptureContinuation };
    expect(openMonitorPicker).toHaveBeenCalledWith(r.continuation);
    expect(coord.phases).toEqual(['capturing', 'selecting']);
    expect(coord.lease()?.phase).toBe('selecting');
    expect(names(bridge)).not.toContain('capture_monitor');
    expect(acks(bridge)).toEqual([]);
  });

  describe('a window capture handed over for automatic copy', () => {
    const held: CaptureContinuation = { requestId: 'w1', sessionId: SESSION, action: 'window' };
    const payload = (c: CaptureContinuation) => ({ bytes: [137, 80, 78, 71], width: 30, height: 20, continuation: c });
    const setup = (copyFails = false) => {
      coordinator(bridge);
      let open: CaptureContinuation | null = held;
      const { host } = makeHost();
      const closeWindowPicker = vi.fn(() => {
        open = null;
      });
      const ctl = new CaptureController({
        ...host,
        copyPng: vi.fn(async () => {
          if (copyFails) throw 'Failed to copy image: no clipboard';
        }),
        windowPickerContinuation: () => open,
        closeWindowPicker,
      });
      return { ctl, host, closeWindowPicker };
    };

    it('is copied, acknowledged delivered and the picker closed; another capture\'s payload is ignored', async () => {
      const { ctl, host, closeWindowPicker } = setup();
      await ctl.onWindowCapturedAutoCopy(payload({ ...held, requestId: 'other' }));
      expect(acks(bridge)).toEqual([]);
      await ctl.onWindowCapturedAutoCopy(payload(held));
      expect(host.showImage).toHaveBeenCalledWith(Uint8Array.from([137, 80, 78, 71]), 30, 20);
      expect(bridge.calls.find((c) => c.name === 'acknowledge_legacy_consumer')?.args).toEqual({ continuation: held, outcome: 'delivered' });
      expect(closeWindowPicker).toHaveBeenCalledTimes(1);
    });

    it('a failed copy is acknowledged deliveryFailed and still closes the picker', async () => {
      const { ctl, closeWindowPicker } = setup(true);
      await expect(ctl.onWindowCapturedAutoCopy(payload(held))).rejects.toBe('Failed to copy image: no clipboard');
      expect(acks(bridge)).toEqual(['deliveryFailed']);
      expect(closeWindowPicker).toHaveBeenCalledTimes(1);
    });
  });

  it('a thumbnail save writes the last image into the save location and says where', async () => {
    const { host } = makeHost({ saveLocation: 'custom', customSavePath: '/tmp/shots' } as Partial<ControllerSettings>);
    const ctl = new CaptureController(host);
    await ctl.onThumbnailAction({ action: 'save' });
    expect(host.toast).toHaveBeenCalledWith('error', 'Failed to save file', 'No image available to save');
    const util = await import('../lib/util');
    vi.spyOn(util, 'readPngSize').mockResolvedValue({ width: 640, height: 480 });
    bridge.on('save_file', (a) => a.path);
    ctl.lastCaptureImage = 'iVBORw==';
    await ctl.onThumbnailAction({ action: 'save' });
    const saved = bridge.calls.find((c) => c.name === 'save_file')!;
    expect(String(saved.args.path)).toMatch(/^\/tmp\/shots\/.+\.png$/);
    expect(saved.args.data).toBeInstanceOf(Uint8Array);
    expect(Array.from(saved.args.data as Uint8Array)).toEqual([137, 80, 78, 71]);
    const name = String(saved.args.path).split('/').pop();
    expect(host.toast).toHaveBeenLastCalledWith('success', 'Saved', `Saved to ${name}`);
    vi.restoreAllMocks();
  });

  it('a thumbnail copy without a capture reports that nothing is there', async () => {
    const { host } = makeHost();
    await new CaptureController(host).onThumbnailAction({ action: 'copy' });
    expect(host.toast).toHaveBeenCalledWith('error', 'Copy Failed', 'No image available to copy');
    expect(host.copyPng).not.toHaveBeenCalled();
  });

  it('a selection without screenshot data is acknowledged deliveryFailed with an error toast', async () => {
    coordinator(bridge);
    const { host } = makeHost();
    const ctl = new CaptureController(host);
    const r = (await ctl.requestCapture('region')) as { continuation: CaptureContinuation };
    await ctl.onRegionSelected(selection(r.continuation, { screenshotBase64: '' }));
    expect(acks(bridge)).toEqual(['deliveryFailed']);
    expect(host.toast).toHaveBeenCalledWith('error', 'Capture failed', 'Could not process screenshot');
  });

  it('quick: hides the main window, copies and never shows it again', async () => {
    coordinator(bridge);
    const { host } = makeHost();
    const ctl = new CaptureController(host);
    const r = (await ctl.requestCapture('quick')) as { continuation: CaptureContinuation };
    await ctl.onRegionSelected(selection(r.continuation));
    expect(host.copyPng).toHaveBeenCalledWith('iVBORw==');
    expect(host.showImage).not.toHaveBeenCalled();
    expect(names(bridge)).toContain('hide_window');
    expect(names(bridge)).not.toContain('show_window');
    expect(acks(bridge)).toEqual(['delivered']);
  });

  it('a request while a capture runs brings that window forward, toasts and makes no second lease', async () => {
    coordinator(bridge);
    const { host } = makeHost();
    const ctl = new CaptureController(host);
    await ctl.requestCapture('region');
    const transitions = bridge.calls.filter((c) => c.name === 'transition_capture').length;
    const again = await ctl.requestCapture('region');
    expect(again.status).toBe('existingSession');
    expect(bridge.calls.filter((c) => c.name === 'transition_capture')).toHaveLength(transitions);
    expect(bridge.shellCalls.map((c) => c.op)).toEqual(
      expect.arrayContaining(['window.show', 'window.set_focus']),
    );
    expect(host.toast).toHaveBeenCalledWith('info', 'Capture in progress', 'Finish or cancel the current capture first');
  });

  it.each([
    ['a plain failure is acknowledged startupFailed', 'fail', ['startupFailed']],
    ['a failure whose clean-up is pending is left to native code', 'pending', []],
  ] as const)('overlay start-up: %s', async (_name, mode, expected) => {
    coordinator(bridge, mode);
    const { host } = makeHost();
    const ctl = new CaptureController(host);
    await expect(ctl.requestCapture('region')).rejects.toBeDefined();
    expect(acks(bridge)).toEqual(expected);
    expect(names(bridge)).not.toContain('cancel_capture');
    expect(ctl.awaitingSelection).toBe(null);
  });

  it('markup with a pending clean-up neither cancels nor acknowledges', async () => {
    coordinator(bridge, 'pending');
    const ctl = new CaptureController(makeHost().host);
    await expect(ctl.requestCapture('markup')).rejects.toBeDefined();
    expect(names(bridge)).not.toContain('cancel_capture');
    expect(acks(bridge)).toEqual([]);
  });

  it('a cancelled selection releases the lease and shows the main window', async () => {
    const coord = coordinator(bridge);
    const ctl = new CaptureController(makeHost().host);
    const r = (await ctl.requestCapture('region')) as { continuation: CaptureContinuation };
    await ctl.onRegionSelectionCancelled({ windowLabel: 'region-overlay-0', continuation: { ...r.continuation, sessionId: 'x' } });
    expect(names(bridge)).not.toContain('cancel_capture');
    await ctl.onRegionSelectionCancelled({ windowLabel: 'region-overlay-0', continuation: r.continuation });
    expect(names(bridge)).toContain('cancel_capture');
    expect(coord.lease()).toBe(null);
    expect(ctl.awaitingSelection).toBe(null);
    expect(names(bridge).at(-1)).toBe('show_window');
  });

  it('a cancel answered pendingIndeterminate keeps waiting', async () => {
    coordinator(bridge);
    bridge.on('cancel_capture', () => ({ status: 'pendingIndeterminate', lease: {} }));
    const ctl = new CaptureController(makeHost().host);
    const r = (await ctl.requestCapture('region')) as { continuation: CaptureContinuation };
    await ctl.onRegionSelectionCancelled({ windowLabel: 'region-overlay-0', continuation: r.continuation });
    expect(ctl.awaitingSelection).toEqual(r.continuation);
  });

  describe('with a capture delay', () => {
    beforeEach(() => vi.useFakeTimers());

    it('hides the main window, opens the countdown 200 ms later, runs the capture on completion', async () => {
      const coord = coordinator(bridge);
      const ctl = new CaptureController(makeHost({ captureDelay: 3 }).host);
      const req = ctl.requestCapture('region');
      await vi.advanceTimersByTimeAsync(199);
      expect(names(bridge)).toEqual(['acquire_capture', 'hide_window']);
      await vi.advanceTimersByTimeAsync(1);
      const r = (await req) as { continuation: CaptureContinuation };
      const countdown = bridge.calls.find((c) => c.name === 'show_countdown_window')!;
      expect(countdown.args).toEqual({ seconds: 3, continuation: r.continuation });

      // Another capture's completion changes nothing.
      ctl.onCountdownComplete({ continuation: { ...r.continuation, requestId: 'zzz' } });
      expect(coord.phases).toEqual([]);
      ctl.onCountdownComplete({ continuation: r.continuation });
      await vi.advanceTimersByTimeAsync(10);
      expect(coord.phases).toEqual(['capturing', 'selecting']);
      expect(names(bridge)).toContain('show_overlay_window_all_monitors');
    });

    it('Escape in the countdown releases the lease and shows the main window', async () => {
      const coord = coordinator(bridge);
      const ctl = new CaptureController(makeHost({ captureDelay: 5 }).host);
      const req = ctl.requestCapture('screen');
      await vi.advanceTimersByTimeAsync(200);
      const r = (await req) as { continuation: CaptureContinuation };
      await ctl.onCountdownCancel({ reason: 'escape', continuation: r.continuation });
      expect(names(bridge).slice(-2)).toEqual(['cancel_capture', 'show_window']);
      expect(coord.lease()).toBe(null);
      expect(coord.phases).toEqual([]);
    });

    it('a countdown window that fails to open is acknowledged startupFailed (markup: cancelled)', async () => {
      for (const [action, expected] of [
        ['region', 'acknowledge_legacy_consumer'],
        ['markup', 'cancel_capture'],
      ] as const) {
        bridge = installFakeBridge('main');
        coordinator(bridge).phases;
        bridge.on('show_countdown_window', () => {
          throw 'Failed to create countdown window: no display';
        });
        const ctl = new CaptureController(makeHost({ captureDelay: 3 }).host);
        const req = ctl.requestCapture(action);
        req.catch(() => {});
        await vi.advanceTimersByTimeAsync(200);
        await expect(req).rejects.toBe('Failed to create countdown window: no display');
        expect(names(bridge)).toContain('close_countdown_window');
        expect(names(bridge).at(-1)).toBe(expected);
        expect(ctl.pendingCountdown).toBe(null);
      }
    });

    it('unmounting while the countdown waits cancels that capture', async () => {
      coordinator(bridge);
      const ctl = new CaptureController(makeHost({ captureDelay: 3 }).host);
      const remove = ctl.install();
      const req = ctl.requestCapture('region');
      await vi.advanceTimersByTimeAsync(200);
      await req;
      remove();
      await vi.advanceTimersByTimeAsync(0);
      expect(names(bridge).at(-1)).toBe('cancel_capture');
    });
  });

  it('full screen in cursor mode captures the pointer monitor and delivers to the editor', async () => {
    vi.useFakeTimers();
    coordinator(bridge);
    bridge.on('get_cursor_monitor', () => ({ id: 1 }));
    bridge.on('capture_monitor', () => 'iVBORw0KGgo=');
    const { host } = makeHost();
    const ctl = new CaptureController(host);
    const util = await import('../lib/util');
    vi.spyOn(util, 'readPngSize').mockResolvedValue({ width: 640, height: 480 });
    const req = ctl.requestCapture('screen');
    await vi.advanceTimersByTimeAsync(200);
    await req;
    expect(bridge.calls.find((c) => c.name === 'capture_monitor')!.args.monitorId).toBe(1);
    expect(host.showImage).toHaveBeenCalledWith(expect.any(Uint8Array), 640, 480);
    expect(host.fitToView).toHaveBeenCalled();
    expect(host.notify).toHaveBeenCalledWith('success', 'Screenshot Captured', 'Ready to edit');
    expect(acks(bridge)).toEqual(['delivered']);
  });

  it('a permission failure of a full-screen capture sends permission-denied and acknowledges permissionDenied', async () => {
    vi.useFakeTimers();
    coordinator(bridge);
    bridge.on('get_cursor_monitor', () => ({ id: 0 }));
    bridge.on('capture_monitor', () => {
      throw 'Failed to capture screen: Screen recording permission denied';
    });
    const ctl = new CaptureController(makeHost().host);
    const req = ctl.requestCapture('screen');
    req.catch(() => {});
    await vi.advanceTimersByTimeAsync(200);
    await expect(req).rejects.toBeDefined();
    expect(bridge.emitted.map((e) => e.event)).toEqual(['permission-denied']);
    expect(acks(bridge)).toEqual(['permissionDenied']);
  });

  it('tray and shortcut events start captures; PrintScreen follows its setting', async () => {
    coordinator(bridge);
    const { host, s } = makeHost({ printScreenAction: 'captureRegion' });
    const ctl = new CaptureController(host);
    const spy = vi.spyOn(ctl, 'requestCapture').mockResolvedValue({ status: 'started', continuation: { requestId: 'a', sessionId: 'b', action: 'region' } });
    ctl.install();
    await Promise.resolve();
    await new Promise((r) => setTimeout(r, 0));
    bridge.deliver('tray-capture-window', null);
    bridge.deliver('hotkey-capture', null);
    bridge.deliver('hotkey-capture-markup', null);
    bridge.deliver('printscreen-pressed', null);
    await new Promise((r) => setTimeout(r, 0));
    s.printScreenAction = 'somethingElse';
    bridge.deliver('printscreen-pressed', null);
    await new Promise((r) => setTimeout(r, 0));
    expect(spy.mock.calls.map((c) => c[0])).toEqual(['window', 'screen', 'markup', 'region', 'screen']);
  });
});

describe('Shift+G', () => {
  const key = (over: Record<string, unknown> = {}) => ({
    key: 'G',
    shiftKey: true,
    ctrlKey: false,
    metaKey: false,
    altKey: false,
    repeat: false,
    target: document.body,
    ...over,
  });
  it.each([
    ['plain Shift+G', key(), false, true],
    ['a key repeat', key({ repeat: true }), false, false],
    ['with Ctrl', key({ ctrlKey: true }), false, false],
    ['without Shift', key({ key: 'g', shiftKey: false }), false, false],
    ['typing in an input', key({ target: document.createElement('input') }), false, false],
    ['while editing annotation text', key(), true, false],
  ])('%s', (_n, e, editing, expected) => {
    expect(isGifShortcut(e as never, editing as boolean)).toBe(expected);
  });
});
