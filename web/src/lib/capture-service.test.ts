import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../test/fakeBridge';
import {
  captureFullscreenByMode,
  getWindowThumbnail,
  isCleanupPendingError,
  nativeCaptureWindow,
  showOverlayAllMonitors,
  updateTrayShortcuts,
  withMainHidden,
} from './capture-service';
import { requireQuickMarkupSession, startCapture } from './capture-session-api';
import type { CaptureContinuation } from './events';

const cont: CaptureContinuation = {
  requestId: '11111111-1111-4111-8111-111111111111',
  sessionId: '22222222-2222-4222-8222-222222222222',
  action: 'region',
};
const other: CaptureContinuation = { ...cont, sessionId: '33333333-3333-4333-8333-333333333333' };

let fake: FakeBridge;
beforeEach(() => {
  fake = installFakeBridge('main');
  fake.on('show_window', () => null).on('hide_window', () => null);
});
afterEach(() => {
  vi.useRealTimers();
  removeFakeBridge();
});

const names = () => fake.calls.map((c) => c.name);

describe('overlay start-up', () => {
  it('waits for the ready event of its own continuation only', async () => {
    fake.on('show_overlay_window_all_monitors', () => {
      setTimeout(() => {
        fake.deliver('overlay-window-ready', { windowLabel: 'region-overlay-1', continuation: other });
        fake.deliver('overlay-window-ready', { windowLabel: 'region-overlay-0', continuation: cont });
      }, 0);
      return null;
    });
    await showOverlayAllMonitors(cont);
    expect(names()).toEqual(['show_overlay_window_all_monitors']);
    expect(fake.listenerCount('overlay-window-ready')).toBe(0);
  });

  it('counts the ready signal sent before the command answered', async () => {
    fake.on('show_overlay_window_all_monitors', () => {
      fake.deliver('overlay-window-ready', { windowLabel: 'region-overlay', continuation: cont });
      return new Promise((r) => setTimeout(() => r(null), 5));
    });
    await expect(showOverlayAllMonitors(cont)).resolves.toBeUndefined();
  });

  it('times out after 10 s, closes its overlays, brings main back and ignores a late ready', async () => {
    vi.useFakeTimers();
    fake.on('show_overlay_window_all_monitors', () => null).on('close_overlay_capture', () => true);
    const p = showOverlayAllMonitors(cont);
    const result = expect(p).rejects.toThrow(/^Capture overlay did not become ready$/);
    await vi.advanceTimersByTimeAsync(9_999);
    expect(names()).not.toContain('close_overlay_capture');
    await vi.advanceTimersByTimeAsync(1);
    await result;
    expect(names()).toEqual(['show_overlay_window_all_monitors', 'close_overlay_capture', 'show_window']);
    expect(fake.calls[1].args).toEqual({ continuation: cont });
    expect(fake.shellCalls.map((c) => c.op)).toEqual(['window.set_focus']);
    expect(fake.listenerCount('overlay-window-ready')).toBe(0);
    fake.deliver('overlay-window-ready', { windowLabel: 'region-overlay', continuation: cont });
  });

  it('passes a command failure on unchanged once the overlays are closed', async () => {
    fake
      .on('show_overlay_window_all_monitors', () => {
        throw 'StaleRequest { request_id: 1 }';
      })
      .on('close_overlay_capture', () => true);
    await expect(showOverlayAllMonitors(cont)).rejects.toBe('StaleRequest { request_id: 1 }');
    expect(names()).toContain('close_overlay_capture');
  });

  it('says termination is pending when the overlays could not be confirmed closed', async () => {
    fake
      .on('show_overlay_window_all_monitors', () => {
        throw 'Failed to capture screen: boom';
      })
      .on('close_overlay_capture', () => false);
    const error = await showOverlayAllMonitors(cont).catch((e) => e);
    expect(error.message).toBe(
      'Capture overlay termination is pending: Error: Exact overlay ownership was not confirmed; startup error: Failed to capture screen: boom',
    );
    expect(isCleanupPendingError(error)).toBe(true);

    fake.on('close_overlay_capture', () => {
      throw 'Main thread operation did not complete';
    });
    const second = await showOverlayAllMonitors(cont).catch((e) => e);
    expect(second.message).toBe(
      'Capture overlay termination is pending: Main thread operation did not complete; startup error: Failed to capture screen: boom',
    );
  });
});

describe('capture wrappers', () => {
  it('sends no capture_markup key when the markup shortcut is undefined', async () => {
    fake.on('update_tray_shortcuts', () => null);
    await updateTrayShortcuts({ capture: 'A', captureRegion: 'B', captureScroll: 'S' });
    const shortcuts = fake.calls[0].args.shortcuts as Record<string, unknown>;
    expect(shortcuts).not.toHaveProperty('capture_markup');
    expect(shortcuts).toMatchObject({ capture: 'A', capture_region: 'B', capture_scroll: 'S' });
    await updateTrayShortcuts({ capture: 'A', captureMarkup: '' });
    expect(fake.calls[1].args.shortcuts).toHaveProperty('capture_markup', '');
  });

  it('asks for 200 px thumbnails by default', async () => {
    fake.on('get_window_thumbnail', () => 'AAAA');
    await getWindowThumbnail(7);
    expect(fake.calls[0].args).toEqual({ windowId: 7, maxSize: 200 });
  });

  it('turns a cancelled system picker into nothing and passes other failures on', async () => {
    fake.on('native_capture_window', () => {
      throw 'Portal request CANCELLED by user';
    });
    await expect(nativeCaptureWindow(cont)).resolves.toBeNull();
    fake.on('native_capture_window', () => {
      throw 'Screen recording permission not granted';
    });
    await expect(nativeCaptureWindow(cont)).rejects.toBe('Screen recording permission not granted');
    fake.on('native_capture_window', () => btoa('\x89PNG'));
    expect(Array.from((await nativeCaptureWindow(cont))!)).toEqual([0x89, 0x50, 0x4e, 0x47]);
  });

  it('captures the monitor under the pointer with the main window hidden around it', async () => {
    fake
      .on('get_cursor_monitor', () => ({ id: 42 }))
      .on('capture_monitor', () => btoa('ok'));
    const bytes = await captureFullscreenByMode('cursor', { ...cont, action: 'screen' });
    expect(new TextDecoder().decode(bytes)).toBe('ok');
    expect(names()).toEqual(['hide_window', 'get_cursor_monitor', 'capture_monitor', 'show_window']);
    expect(fake.calls[2].args.monitorId).toBe(42);
  });

  it('shows the main window again after a failed task and keeps the failure', async () => {
    await expect(
      withMainHidden(async () => {
        throw 'Monitor not found';
      }),
    ).rejects.toBe('Monitor not found');
    expect(names()).toEqual(['hide_window', 'show_window']);
    expect(fake.shellCalls.at(-1)).toEqual({ op: 'window.set_focus', args: { label: 'main' } });
  });

  it.each([
    [{ code: 'cleanupStepFailed', step: 'x', message: 'y' }, true],
    [{ code: 'cleanupIncomplete' }, true],
    [{ code: 'staleRequest' }, false],
    ['capture-fullscreen timed out after 15 seconds; worker termination is pending (id)', true],
    ['helper exited before child reaping was proven', true],
    [new Error('Capture overlay termination is pending: x'), true],
    ['Monitor not found', false],
    [null, false],
  ])('isCleanupPendingError(%j) is %s', (error, expected) => {
    expect(isCleanupPendingError(error)).toBe(expected);
  });
});

describe('capture session client', () => {
  const lease = { ...cont, phase: 'delayed', activeWindowLabel: null };

  it('starts a capture with the continuation of the new lease, or hands back the refusal', async () => {
    fake.on('acquire_capture', () => ({ status: 'acquired', lease }));
    await expect(startCapture('region', cont.requestId)).resolves.toEqual({
      status: 'started',
      continuation: cont,
    });
    const busy = { status: 'captureBusy', action: 'gif', phase: 'capturing', windowLabel: null };
    fake.on('acquire_capture', () => busy);
    await expect(startCapture('region', cont.requestId)).resolves.toEqual(busy);
    expect(fake.calls[0].args).toEqual({ action: 'region', requestId: cont.requestId });
  });

  it('answers the Quick Markup session only to the window that holds it', async () => {
    const view = { sessionId: cont.sessionId, png: [], sourceBounds: { width: 1, height: 1 }, crop: null, activeWindowLabel: 'region-overlay-0' };
    fake
      .on('capture_status', () => ({ ...lease, action: 'markup', phase: 'annotating', activeWindowLabel: 'region-overlay-0' }))
      .on('capture_session_view', () => view);
    await expect(requireQuickMarkupSession('region-overlay-0')).resolves.toBe(view);
    await expect(requireQuickMarkupSession('region-overlay-1')).rejects.toThrow(
      'Quick Markup session is not active for this window',
    );
    fake.on('capture_status', () => null);
    await expect(requireQuickMarkupSession('region-overlay-0')).rejects.toThrow(
      'Quick Markup session is not active for this window',
    );
  });
});
