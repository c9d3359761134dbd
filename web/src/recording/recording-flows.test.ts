import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../test/fakeBridge';
import type { CaptureContinuation } from '../lib/events';
import { readScrollResult, RecordingFlows, TOOLBAR_ANSWER_MS, UNSUPPORTED_SCROLL_RESULT, type RecordingFlowHost } from './recording-flows';
import { useRecordingStore } from '../stores/recording-store';
import { formatElapsed, ToolbarRun } from './toolbar-model';

const gif: CaptureContinuation = { requestId: 'r-1', sessionId: 's-1', action: 'gif' };
const scroll: CaptureContinuation = { requestId: 'r-2', sessionId: 's-2', action: 'scroll' };
const selected = (c: CaptureContinuation) => ({
  x: 10,
  y: 20,
  width: 300,
  height: 200,
  windowLabel: 'region-overlay-0',
  screenshotBase64: 'AAAA',
  continuation: c,
});

function host(over: Partial<RecordingFlowHost> = {}) {
  return {
    gifFps: () => 10,
    gifMaxSeconds: () => 5,
    captureDelay: () => 0,
    errorToast: vi.fn(),
    showImage: vi.fn(),
    ...over,
  } satisfies RecordingFlowHost;
}

/** Native side of a recording: records command names, answers a status that the test moves. */
function nativeRecorder(bridge: FakeBridge) {
  const state = { status: { state: 'recording', elapsed_ms: 0, frame_count: 0 } as Record<string, unknown> };
  for (const name of [
    'transition_capture',
    'show_window',
    'hide_window',
    'clear_screenshot_data',
    'show_recording_toolbar',
    'show_recording_border',
    'close_recording_toolbar',
    'close_recording_border',
    'close_scrolling_toolbar',
    'start_gif_recording',
    'cancel_gif_recording',
    'show_countdown_window',
    'cleanup_scroll_capture_result',
  ])
    bridge.on(name, () => null);
  bridge
    .on('get_recording_status', () => state.status)
    .on('stop_gif_recording', () => 'data:image/gif;base64,R0lGOD')
    .on('acknowledge_legacy_consumer', () => ({ status: 'released' }))
    .on('cancel_capture', () => ({ status: 'released' }));
  return state;
}

const names = (bridge: FakeBridge) => bridge.calls.map((c) => c.name);

describe('GIF flow', () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = installFakeBridge('main');
    useRecordingStore.getState().discardGif();
  });
  afterEach(() => {
    removeFakeBridge();
    vi.useRealTimers();
  });

  it('records the selected region, stops at the time limit and acknowledges once', async () => {
    vi.useFakeTimers();
    const native = nativeRecorder(bridge);
    const flows = new RecordingFlows(host());
    const uninstall = flows.install();
    await vi.advanceTimersByTimeAsync(0);
    useRecordingStore.getState().beginSelecting(gif);
    bridge.deliver('region-selected', selected(gif));
    await vi.advanceTimersByTimeAsync(0);

    const start = bridge.calls.find((c) => c.name === 'start_gif_recording')!;
    expect(start.args).toMatchObject({ x: 10, y: 20, width: 300, height: 200, fps: 10, maxSeconds: 5, continuation: gif });
    expect(start.args.monitorId).toBeUndefined();
    expect(bridge.calls.find((c) => c.name === 'show_recording_border')!.args).toEqual({
      regionX: 10,
      regionY: 20,
      regionWidth: 300,
      regionHeight: 200,
    });
    expect(useRecordingStore.getState().status).toBe('recording');

    native.status = { state: 'recording', elapsed_ms: 4999, frame_count: 49 };
    await vi.advanceTimersByTimeAsync(250);
    expect(names(bridge)).not.toContain('stop_gif_recording');
    expect(useRecordingStore.getState().elapsedSeconds).toBe(4);

    native.status = { state: 'recording', elapsed_ms: 5000, frame_count: 50 };
    await vi.advanceTimersByTimeAsync(250);
    await vi.advanceTimersByTimeAsync(1000);
    expect(names(bridge).filter((n) => n === 'stop_gif_recording')).toHaveLength(1);
    const s = useRecordingStore.getState();
    expect(s.status).toBe('done');
    expect(Array.from(s.gifBytes!)).toEqual([0x47, 0x49, 0x46, 0x38]);
    expect(s.continuation).toBeNull();
    const acks = bridge.calls.filter((c) => c.name === 'acknowledge_legacy_consumer');
    expect(acks.map((a) => a.args.outcome)).toEqual(['delivered']);
    expect(names(bridge)).toEqual(expect.arrayContaining(['close_recording_toolbar', 'close_recording_border', 'show_window']));
    // The main window is asked back while the recording windows close, not once they are gone.
    expect(names(bridge).indexOf('show_window')).toBeLessThan(names(bridge).indexOf('close_recording_border'));
    // The toolbar is told to show the encoding view at the full time.
    expect(bridge.emitted.filter((e) => e.event === 'recording-encoding').map((e) => e.payload)).toEqual([{ elapsed_ms: 5000 }]);
    uninstall();
  });

  it('a recording that fails while it runs ends with the native message in a toast and the main window back', async () => {
    vi.useFakeTimers();
    const native = nativeRecorder(bridge);
    const h = host();
    const uninstall = new RecordingFlows(h).install();
    await vi.advanceTimersByTimeAsync(0);
    useRecordingStore.getState().beginSelecting(gif);
    bridge.deliver('region-selected', selected(gif));
    await vi.advanceTimersByTimeAsync(0);
    native.status = { state: 'error', elapsed_ms: 1200, frame_count: 12, message: 'Invalid crop region while capturing GIF frame' };
    await vi.advanceTimersByTimeAsync(250);
    expect(h.errorToast).toHaveBeenCalledWith('Invalid crop region while capturing GIF frame');
    const after = names(bridge).slice(names(bridge).indexOf('get_recording_status'));
    expect(after).toEqual(expect.arrayContaining(['close_recording_toolbar', 'close_recording_border', 'show_window']));
    expect(bridge.calls.filter((c) => c.name === 'acknowledge_legacy_consumer').map((a) => a.args.outcome)).toEqual(['deliveryFailed']);
    expect(useRecordingStore.getState().status).toBe('error');
    uninstall();
  });

  it('a stop that ends at once closes the toolbar only after it shows the encoding view, or after a bound', async () => {
    vi.useFakeTimers();
    nativeRecorder(bridge);
    const flows = new RecordingFlows(host());
    useRecordingStore.getState().beginSelecting(gif);
    await flows.onRegionSelected(selected(gif));
    const stopping = flows.stopGif();
    await vi.advanceTimersByTimeAsync(500);
    expect(names(bridge)).toContain('stop_gif_recording');
    expect(names(bridge)).not.toContain('close_recording_toolbar');
    expect(useRecordingStore.getState().status).toBe('encoding');
    bridge.deliver('recording-toolbar-encoding-shown', {});
    await stopping;
    expect(names(bridge)).toContain('close_recording_toolbar');
    expect(useRecordingStore.getState().status).toBe('done');

    // A toolbar page that never answers does not hold the preview back for long.
    useRecordingStore.getState().discardGif();
    useRecordingStore.getState().beginSelecting(gif);
    await flows.onRegionSelected(selected(gif));
    bridge.calls.length = 0;
    const unanswered = flows.stopGif();
    await vi.advanceTimersByTimeAsync(TOOLBAR_ANSWER_MS - 50);
    expect(names(bridge)).not.toContain('close_recording_toolbar');
    await vi.advanceTimersByTimeAsync(100);
    await unanswered;
    expect(names(bridge)).toContain('close_recording_toolbar');
    expect(Array.from(useRecordingStore.getState().gifBytes!)).toEqual([0x47, 0x49, 0x46, 0x38]);
  });

  it('a cancel request while the GIF encodes leaves the stop to finish', async () => {
    nativeRecorder(bridge);
    let finish!: (url: string) => void;
    bridge.on('stop_gif_recording', () => new Promise<string>((resolve) => (finish = resolve)));
    const flows = new RecordingFlows(host());
    useRecordingStore.getState().beginSelecting(gif);
    await flows.onRegionSelected(selected(gif));
    const stopping = flows.stopGif();
    await vi.waitFor(() => expect(names(bridge)).toContain('stop_gif_recording'));
    await flows.cancelGif();
    expect(names(bridge)).not.toContain('cancel_gif_recording');
    finish('data:image/gif;base64,R0lGOD');
    await stopping;
    expect(useRecordingStore.getState().status).toBe('done');
    expect(Array.from(useRecordingStore.getState().gifBytes!)).toEqual([0x47, 0x49, 0x46, 0x38]);
  });

  it('places the toolbar and border on the desktop: the monitor\'s origin is added to the region', async () => {
    nativeRecorder(bridge);
    bridge.on('get_monitors', () => [
      { id: 0, x: 0, y: 0, width: 1920, height: 1080 },
      { id: 1, x: 1920, y: 0, width: 1280, height: 1024 },
    ]);
    const flows = new RecordingFlows(host());
    useRecordingStore.getState().beginSelecting(gif);
    await flows.onRegionSelected({ ...selected(gif), monitorId: 1 });
    // The recording itself crops the monitor's own image.
    expect(bridge.calls.find((c) => c.name === 'start_gif_recording')!.args).toMatchObject({ monitorId: 1, x: 10, y: 20 });
    for (const name of ['show_recording_toolbar', 'show_recording_border'])
      expect(bridge.calls.find((c) => c.name === name)!.args).toEqual({
        regionX: 1930,
        regionY: 20,
        regionWidth: 300,
        regionHeight: 200,
      });
  });

  it('with a delay the countdown follows the selection, and its cancel releases the lease', async () => {
    nativeRecorder(bridge);
    const flows = new RecordingFlows(host({ captureDelay: () => 3 }));
    useRecordingStore.getState().beginSelecting(gif);
    await flows.onRegionSelected(selected(gif));
    expect(useRecordingStore.getState().status).toBe('countdown');
    expect(bridge.calls.find((c) => c.name === 'show_countdown_window')!.args).toEqual({ seconds: 3, continuation: gif });
    expect(names(bridge)).not.toContain('start_gif_recording');

    await flows.onCountdownCancel({ reason: 'escape', continuation: gif });
    expect(names(bridge)).toContain('cancel_capture');
    expect(useRecordingStore.getState().status).toBe('idle');
    expect(names(bridge).at(-1)).toBe('show_window');
  });

  it('ignores selections of another capture', async () => {
    nativeRecorder(bridge);
    const flows = new RecordingFlows(host());
    useRecordingStore.getState().beginSelecting(gif);
    await flows.onRegionSelected(selected({ ...gif, sessionId: 'other' }));
    await flows.onRegionSelected(selected({ ...gif, action: 'region' }));
    expect(names(bridge)).toEqual([]);
  });

  it('a refused start closes the windows, acknowledges startupFailed and tells the user', async () => {
    nativeRecorder(bridge);
    bridge.on('start_gif_recording', () => {
      throw 'A scroll capture is already running';
    });
    const h = host();
    const flows = new RecordingFlows(h);
    useRecordingStore.getState().beginSelecting(gif);
    await flows.onRegionSelected(selected(gif));
    expect(bridge.calls.find((c) => c.name === 'acknowledge_legacy_consumer')!.args.outcome).toBe('startupFailed');
    expect(h.errorToast).toHaveBeenCalledWith('A scroll capture is already running');
    expect(useRecordingStore.getState()).toMatchObject({ status: 'error', error: 'A scroll capture is already running' });
    expect(names(bridge)).toEqual(expect.arrayContaining(['close_recording_toolbar', 'close_recording_border', 'show_window']));
  });

  it('a start failure that says native clean-up is pending only shows the message', async () => {
    nativeRecorder(bridge);
    bridge.on('start_gif_recording', () => {
      throw 'capture worker termination is pending';
    });
    const h = host();
    const flows = new RecordingFlows(h);
    useRecordingStore.getState().beginSelecting(gif);
    await flows.onRegionSelected(selected(gif));
    expect(names(bridge)).not.toContain('acknowledge_legacy_consumer');
    expect(h.errorToast).toHaveBeenCalledTimes(1);
  });

  it('cancel from the toolbar stops the recording and brings the main window back', async () => {
    nativeRecorder(bridge);
    const flows = new RecordingFlows(host());
    flows.install();
    useRecordingStore.getState().beginSelecting(gif);
    await flows.onRegionSelected(selected(gif));
    bridge.calls.length = 0;
    await flows.cancelGif();
    expect(names(bridge)).toEqual([
      'cancel_gif_recording',
      'cancel_capture',
      'close_recording_toolbar',
      'close_recording_border',
      'show_window',
    ]);
    expect(useRecordingStore.getState().status).toBe('idle');
  });
});

describe('scroll flow', () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = installFakeBridge('main');
    useRecordingStore.getState().discardGif();
  });
  afterEach(() => removeFakeBridge());

  it('a refused start acknowledges startupFailed, shows the message and the main window', async () => {
    nativeRecorder(bridge);
    bridge.on('start_scroll_capture', () => {
      throw 'Scroll capture is not yet supported on Linux';
    });
    const h = host();
    const flows = new RecordingFlows(h);
    useRecordingStore.getState().beginScrollSelection(scroll);
    await flows.onRegionSelected(selected(scroll));
    expect(bridge.calls.find((c) => c.name === 'acknowledge_legacy_consumer')!.args).toEqual({
      continuation: scroll,
      outcome: 'startupFailed',
    });
    expect(h.errorToast).toHaveBeenCalledWith('Scroll capture is not yet supported on Linux');
    expect(useRecordingStore.getState()).toMatchObject({ scrollStatus: 'error', captureMode: null });
    expect(names(bridge).at(-1)).toBe('show_window');
  });

  it('a result in a temporary file is read, shown and then deleted', async () => {
    nativeRecorder(bridge);
    bridge.on('start_scroll_capture', () => null).on('show_scrolling_toolbar', () => null);
    bridge.on('stop_scroll_capture', () => 'file_path:/tmp/pixmaron-scroll-capture-1-2.png');
    const png = new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10]);
    const fetchLocal = vi.fn(async () => new Response(png));
    const h = host({ fetchLocal });
    const flows = new RecordingFlows(h);
    useRecordingStore.getState().beginScrollSelection(scroll);
    // The page cannot decode the stand-in PNG here; the size reader is the only part replaced.
    const util = await import('../lib/util');
    vi.spyOn(util, 'readPngSize').mockResolvedValue({ width: 4, height: 9 });
    await flows.onRegionSelected(selected(scroll));
    await flows.stopScroll();
    expect(fetchLocal).toHaveBeenCalledWith('/tmp/pixmaron-scroll-capture-1-2.png');
    expect(h.showImage).toHaveBeenCalledWith(png, 4, 9);
    const order = names(bridge);
    expect(order.indexOf('cleanup_scroll_capture_result')).toBeGreaterThan(-1);
    expect(bridge.calls.find((c) => c.name === 'cleanup_scroll_capture_result')!.args).toEqual({
      path: '/tmp/pixmaron-scroll-capture-1-2.png',
    });
    expect(bridge.calls.find((c) => c.name === 'acknowledge_legacy_consumer')!.args.outcome).toBe('delivered');
  });
});

describe('scroll results and toolbar', () => {
  it.each([
    ['data:image/png;base64,iVBO', null],
    ['file_path:/tmp/a b.png', '/tmp/a b.png'],
    ['file:///tmp/a%20b.png', '/tmp/a b.png'],
  ])('reads %s', async (result, path) => {
    const fetchLocal = vi.fn(async () => new Response(new Uint8Array([1, 2])));
    const read = await readScrollResult(result, fetchLocal);
    expect(read.path).toBe(path);
    if (path) expect(fetchLocal).toHaveBeenCalledWith(path);
  });

  it('refuses other texts and failed reads', async () => {
    await expect(readScrollResult('/tmp/x.png', vi.fn())).rejects.toThrow(UNSUPPORTED_SCROLL_RESULT);
    await expect(
      readScrollResult('file_path:/tmp/x.png', async () => new Response('', { status: 404 })),
    ).rejects.toThrow('Failed to read captured file (404)');
  });

  it.each([
    [0, '0:00'],
    [999, '0:00'],
    [5000, '0:05'],
    [65_432, '1:05'],
    [undefined, '0:00'],
    [-20, '0:00'],
  ])('shows %s ms as %s', (ms, text) => expect(formatElapsed(ms as number)).toBe(text));

  it('a stop pressed twice sends one request, then cancel is no longer sent', async () => {
    const emit = vi.fn(async () => {});
    const trace = vi.fn();
    const run = new ToolbarRun({ emit, trace }, { stop: 'stop-req', cancel: 'cancel-req' }, true);
    run.tick({ elapsed_ms: 5400 });
    await run.stop();
    await run.stop();
    await run.cancel();
    run.tick({ elapsed_ms: 9000 });
    expect(emit.mock.calls).toEqual([['stop-req', {}]]);
    expect(run.shownMs()).toBe(5400);
    expect(trace.mock.calls).toEqual([['gif.toolbar.stop_clicked', 'elapsed_ms=5400'], ['gif.toolbar.stop_emitted']]);
  });

  it('a stop shows the busy view before its request goes out; a request that fails brings the buttons back', async () => {
    const seen: boolean[] = [];
    const emit = vi.fn(async () => {
      throw new Error('event bus gone');
    });
    const run = new ToolbarRun({ emit }, { stop: 'stop-req', cancel: 'cancel-req' }, false);
    run.tick({ elapsed_ms: 3100 });
    const shown = () => seen.push(run.stopped);
    await expect(run.stop(shown)).rejects.toThrow('event bus gone');
    expect(seen).toEqual([true, false]);
    expect(emit).toHaveBeenCalledTimes(1);
    // Stop and Cancel work again.
    expect(run.stopped).toBe(false);
    run.tick({ elapsed_ms: 4200 });
    expect(run.shownMs()).toBe(4200);
    await run.cancel().catch(() => {});
    expect(emit.mock.calls.at(-1)).toEqual(['cancel-req', {}]);
  });

  it('a stop made by the main page freezes the toolbar at the time it names and ends the offer', async () => {
    const emit = vi.fn(async () => {});
    const run = new ToolbarRun({ emit }, { stop: 'stop-req', cancel: 'cancel-req' }, false);
    run.tick({ elapsed_ms: 4020 });
    run.encoding(5000);
    run.tick({ elapsed_ms: 9000 });
    expect(formatElapsed(run.shownMs())).toBe('0:05');
    await run.stop();
    await run.cancel();
    expect(emit).not.toHaveBeenCalled();
  });
});
