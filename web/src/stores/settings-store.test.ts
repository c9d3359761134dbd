import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../test/fakeBridge';
import type { CredentialStore } from '../lib/credential-store';
import { createSettingsStore, SETTINGS_KEY, type SettingsStoreOptions } from './settings-store';

const env = { detectedLanguage: 'en' as const, defaultTarget: 'en' };

function memoryCredentials(fail = false, persistent = true): CredentialStore & { saved: Map<string, string> } {
  const saved = new Map<string, string>();
  return {
    saved,
    async get(name) {
      if (fail) throw 'Command credential_get not found';
      return saved.get(name) ?? null;
    },
    async set(name, secret) {
      if (fail) throw 'Command credential_set not found';
      saved.set(name, secret);
      return { persistent };
    },
    async delete(name) {
      if (fail) throw 'Command credential_delete not found';
      saved.delete(name);
    },
  };
}

function makeStore(extra: SettingsStoreOptions = {}) {
  return createSettingsStore({
    env,
    storage: localStorage,
    window: new EventTarget() as unknown as Window,
    credentials: memoryCredentials(),
    ...extra,
  });
}

function stored() {
  return JSON.parse(localStorage.getItem(SETTINGS_KEY)!);
}

const flush = () => new Promise((r) => setTimeout(r, 0));

let fake: FakeBridge;
beforeEach(() => {
  localStorage.clear();
  fake = installFakeBridge('main');
  for (const c of ['update_shortcuts', 'update_tray_shortcuts', 'set_printscreen_enabled', 'set_start_minimized']) {
    fake.on(c, () => (c === 'update_shortcuts' ? [] : null));
  }
});
afterEach(removeFakeBridge);

describe('settings store', () => {
  it('sends the whole shortcut map for global shortcuts and nothing for editor ones', async () => {
    const store = makeStore();
    expect(store.getState().setHotkey('captureRegion', 'Ctrl+Alt+8')).toBe(true);
    await flush();
    const update = fake.calls.find((c) => c.name === 'update_shortcuts')!;
    expect(update.args.config).toMatchObject({
      capture: 'CommandOrControl+Option+1',
      captureRegion: 'Ctrl+Alt+8',
      save: 'CommandOrControl+S',
    });
    // A scrolling capture cannot start on Linux: its shortcut is kept but not bound system-wide.
    expect(update.args.config).toMatchObject({ captureScroll: '' });
    expect(stored().state.hotkeys.captureScroll).toBe('CommandOrControl+Shift+S');
    const tray = fake.calls.find((c) => c.name === 'update_tray_shortcuts')!;
    expect(tray.args.shortcuts).toMatchObject({ capture_region: 'Ctrl+Alt+8', capture_markup: 'CommandOrControl+Option+9' });
    expect(stored().state.hotkeys.captureRegion).toBe('Ctrl+Alt+8');

    fake.calls.length = 0;
    expect(store.getState().setHotkey('save', 'Ctrl+Shift+K')).toBe(true);
    expect(store.getState().setHotkey('copy', '')).toBe(true);
    await flush();
    expect(fake.calls).toEqual([]);
  });

  it('refuses invalid and conflicting shortcuts and leaves the map unchanged', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const store = makeStore();
    expect(store.getState().setHotkey('captureRegion', 'CommandOrControl+Alt+1')).toBe(false);
    expect(warn).toHaveBeenCalledWith('Hotkey CommandOrControl+Alt+1 already used by capture');
    expect(store.getState().setHotkey('captureRegion', 'Shift')).toBe(false);
    expect(store.getState().hotkeys.captureRegion).toBe('CommandOrControl+Option+2');
    expect(fake.calls).toEqual([]);
    expect(store.getState().setHotkey('captureRegion', '')).toBe(true);
    expect(store.getState().hotkeys.captureRegion).toBe('');
  });

  it('clamps numbers and syncs the PrintScreen and start-minimised switches', async () => {
    const store = makeStore();
    const s = store.getState();
    s.setToastDuration(100);
    s.setGifFps(Number.NaN);
    s.setGifMaxSeconds(0);
    s.setPrintScreenEnabled(true);
    s.setStartMinimized(true);
    await flush();
    expect(store.getState()).toMatchObject({ toastDuration: 10, gifFps: 10, gifMaxSeconds: 1 });
    expect(fake.calls.map((c) => [c.name, c.args])).toEqual([
      ['set_printscreen_enabled', { enabled: true }],
      ['set_start_minimized', { value: true }],
    ]);
  });

  it('logs a failed native call and keeps the stored value', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.on('set_printscreen_enabled', () => {
      throw 'PrintScreen: grab failed';
    });
    const store = makeStore();
    store.getState().setPrintScreenEnabled(true);
    await flush();
    expect(store.getState().printScreenEnabled).toBe(true);
    expect(stored().state.printScreenEnabled).toBe(true);
    expect(error).toHaveBeenCalled();
  });

  it('switches the displayed language before storing it', () => {
    const order: string[] = [];
    const store = makeStore({
      switchLanguage: (code) => order.push(`switch ${code} stored=${localStorage.getItem(SETTINGS_KEY) !== null}`),
    });
    store.getState().setLanguage('ja');
    expect(order).toEqual(['switch ja stored=false']);
    expect(stored().state.language).toBe('ja');
  });

  it('never lets a page with an older copy undo another page’s change', () => {
    const a = makeStore();
    const b = makeStore(); // loaded at the same time: same (default) copy
    a.getState().setTheme('light');
    a.getState().setHotkey('captureOcr', 'Alt+O');
    b.getState().setGifFps(15);
    b.getState().setHotkey('captureGif', 'Alt+G');
    expect(stored().state).toMatchObject({ theme: 'light', gifFps: 15 });
    expect(stored().state.hotkeys).toMatchObject({ captureOcr: 'Alt+O', captureGif: 'Alt+G' });
    expect(stored().version).toBe(16);
    // b also took up a's change with its own write.
    expect(b.getState().theme).toBe('light');
  });

  it('takes up another page’s write through the storage event', () => {
    const target = new EventTarget();
    const a = makeStore();
    const b = makeStore({ window: target as unknown as Window });
    a.getState().setCaptureDelay(5);
    expect(b.getState().captureDelay).toBe(0);
    target.dispatchEvent(Object.assign(new Event('storage'), { key: SETTINGS_KEY }));
    expect(b.getState().captureDelay).toBe(5);
  });

  it('resets every field and tells native code', async () => {
    const store = makeStore();
    store.getState().setTheme('light');
    store.getState().setHotkey('capture', 'Alt+Z');
    fake.calls.length = 0;
    store.getState().resetToDefaults();
    await flush();
    expect(store.getState()).toMatchObject({ theme: 'dark', hotkeys: { capture: 'CommandOrControl+Option+1' } });
    expect(fake.calls.map((c) => c.name).sort()).toEqual(
      ['set_printscreen_enabled', 'set_start_minimized', 'update_shortcuts', 'update_tray_shortcuts'],
    );
    expect(fake.calls.find((c) => c.name === 'set_printscreen_enabled')!.args).toEqual({ enabled: false });
  });

  it('makes no native call outside the desktop shell', async () => {
    removeFakeBridge();
    const store = makeStore();
    store.getState().setPrintScreenEnabled(true);
    await flush();
    expect(store.getState().printScreenEnabled).toBe(true);
  });
});

describe('AI provider key', () => {
  it('keeps a new key out of the document and in the credential store', async () => {
    const credentials = memoryCredentials();
    const store = makeStore({ credentials });
    store.getState().setAiProvider({ apiKey: 'sk-new', model: 'm1' });
    await flush();
    expect(store.getState().aiProvider).toMatchObject({ apiKey: 'sk-new', model: 'm1' });
    expect(localStorage.getItem(SETTINGS_KEY)).not.toContain('sk-new');
    expect(credentials.saved.get('ai-provider-api-key')).toBe('sk-new');

    // The next page load takes the key from the credential store.
    const next = makeStore({ credentials });
    await flush();
    expect(next.getState().aiProvider.apiKey).toBe('sk-new');
  });

  it('moves a key stored by an earlier version, and keeps it where it is when it cannot', async () => {
    const legacy = JSON.stringify({
      state: { aiProvider: { preset: 'openai', apiKey: 'sk-old', model: 'gpt-4o-mini' } },
      version: 15,
    });

    vi.spyOn(console, 'error').mockImplementation(() => {});
    localStorage.setItem(SETTINGS_KEY, legacy);
    const failing = makeStore({ credentials: memoryCredentials(true) });
    expect(failing.getState().aiProvider.apiKey).toBe('sk-old');
    failing.getState().setTheme('light');
    await flush();
    expect(stored().state.aiProvider.apiKey).toBe('sk-old');

    // A store without a keyring keeps the key for this run only: the document keeps it too.
    localStorage.setItem(SETTINGS_KEY, legacy);
    const memoryOnly = memoryCredentials(false, false);
    const unmoved = makeStore({ credentials: memoryOnly });
    await flush();
    expect(memoryOnly.saved.get('ai-provider-api-key')).toBe('sk-old');
    unmoved.getState().setTheme('dark');
    expect(stored().state.aiProvider.apiKey).toBe('sk-old');

    localStorage.setItem(SETTINGS_KEY, legacy);
    const credentials = memoryCredentials();
    const moving = makeStore({ credentials });
    await flush();
    expect(credentials.saved.get('ai-provider-api-key')).toBe('sk-old');
    expect(localStorage.getItem(SETTINGS_KEY)).not.toContain('sk-old');
    expect(moving.getState().aiProvider.apiKey).toBe('sk-old');
  });
});
