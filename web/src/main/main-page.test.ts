import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { useSettingsStore } from '../stores/settings-store';
import { notifyUser, showToast, toastLifetime, useToastStore } from '../ui/toast-store';
import { ShortcutSync, shortcutSignature } from './shortcut-sync';
import { checkPermissions } from './startup';

describe('toasts', () => {
  beforeEach(() => {
    useToastStore.getState().clearToasts();
    useSettingsStore.setState({ showNotifications: true, toastDuration: 5 });
  });
  const last = () => useToastStore.getState().toasts.at(-1)!;

  it.each([
    [3, 3_000, 7_000],
    [9, 9_000, 9_000],
  ])('toastDuration %i: success %i ms, error %i ms', (seconds, success, error) => {
    useSettingsStore.setState({ toastDuration: seconds });
    showToast.success('Saved', 'ok');
    expect(toastLifetime(last())).toBe(success);
    showToast.error('Failed', 'no');
    expect(toastLifetime(last())).toBe(error);
  });

  it('progress stays below 100 % and leaves 3 s after reaching it; loading stays', () => {
    showToast.progress('Uploading', undefined, 40, 'up');
    expect(toastLifetime(last())).toBe(null);
    showToast.progress('Uploading', undefined, 100, 'up');
    expect(useToastStore.getState().toasts).toHaveLength(1);
    expect(toastLifetime(last())).toBe(3_000);
    const id = showToast.loading('Working', 'wait');
    expect(toastLifetime(useToastStore.getState().toasts.find((t) => t.id === id)!)).toBe(null);
  });

  it('notifications off: respectful success and info and notifyUser show nothing; errors show', () => {
    useSettingsStore.setState({ showNotifications: false });
    showToast.success('A', 'b', undefined, { respectPreference: true });
    showToast.info('A', 'b', { respectPreference: true });
    notifyUser('A', 'b');
    notifyUser('A', 'b', true);
    expect(useToastStore.getState().toasts).toEqual([]);
    showToast.error('E', 'e');
    showToast.success('plain', 'shown');
    expect(useToastStore.getState().toasts.map((t) => t.type)).toEqual(['error', 'success']);
  });
});

describe('shortcut synchronisation and start-up checks', () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = installFakeBridge('main');
    bridge.on('update_shortcuts', () => []).on('update_tray_shortcuts', () => null);
    bridge.on('set_printscreen_enabled', () => null);
  });
  afterEach(() => removeFakeBridge());
  const hk = (region: string) => ({ capture: 'Ctrl+1', captureRegion: region });

  it('the signature holds the ten hotkeys only, missing ones empty', () => {
    expect(shortcutSignature(hk('Ctrl+2'))).toBe('Ctrl+1|Ctrl+2||||||||');
  });

  it('syncs on each change of the hotkeys, not on a repeat, and retries after a failure', async () => {
    const sync = new ShortcutSync();
    await sync.sync(hk('A'), true);
    await sync.sync(hk('A'), false); // only PrintScreen changed
    expect(bridge.calls.filter((c) => c.name === 'update_shortcuts')).toHaveLength(1);
    await sync.sync(hk('B'), true);
    await sync.sync(hk('A'), true);
    expect(bridge.calls.filter((c) => c.name === 'update_shortcuts')).toHaveLength(3);

    let fail = true;
    bridge.on('update_tray_shortcuts', () => {
      if (fail) throw 'Failed to update tray: gone';
      return null;
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await sync.sync(hk('C'), true);
    fail = false;
    await sync.sync(hk('C'), true);
    expect(bridge.calls.filter((c) => c.name === 'update_shortcuts')).toHaveLength(5);
  });

  it('a failing PrintScreen binding does not stop the synchronisation', async () => {
    bridge.on('set_printscreen_enabled', () => {
      throw 'no key grab';
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const sync = new ShortcutSync();
    await sync.sync(hk('A'), true);
    await sync.sync(hk('A'), true);
    expect(bridge.calls.filter((c) => c.name === 'update_shortcuts')).toHaveLength(1);
  });

  it.each([
    [true, true, 'ready'],
    [true, false, 'permissions_required'],
    ['fail', true, 'ready'],
  ] as const)('permission checks %s/%s give %s', async (screen, access, expected) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    bridge.on('check_screen_permission', () => {
      if (screen === 'fail') throw 'no portal';
      return screen;
    });
    bridge.on('check_accessibility_permission', () => access);
    expect(await checkPermissions()).toBe(expected);
  });
});
