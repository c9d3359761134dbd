import { describe, expect, it } from 'vitest';
import { defaultTranslationTarget, detectUiLanguage } from '../lib/languages';
import {
  DEFAULT_HOTKEYS,
  HotkeyIds,
  SettingsFields,
  type SettingsData,
  findHotkeyConflict,
  isDesktopCombination,
  isValidHotkey,
  parseSettingsDocument,
  SETTINGS_VERSION,
  type SettingsEnvironment,
} from './settings-document';

const env: SettingsEnvironment = { detectedLanguage: 'de', defaultTarget: 'de' };

function load(state: unknown, version = SETTINGS_VERSION) {
  return parseSettingsDocument(JSON.stringify({ state, version }), env).settings;
}

describe('settings document', () => {
  it('loads a version 1 document without shortcuts with every default', () => {
    const s = load({ theme: 'light' }, 1);
    expect(s.hotkeys).toEqual(DEFAULT_HOTKEYS);
    expect(Object.keys(s.hotkeys)).toHaveLength(12);
    expect(s).toMatchObject({
      theme: 'light',
      gifFps: 10,
      gifMaxSeconds: 10,
      toastDuration: 5,
      translationProvider: 'free',
      language: 'de',
      translationTargetLanguage: 'de',
      alwaysOnTop: false,
      printScreenAction: 'capture',
      fullscreenCaptureMode: 'ask',
      regionSelectionMode: 'quick',
    });
  });

  it.each([
    ['captureDelay', 7, 0],
    ['captureDelay', 5, 5],
    ['gifFps', 50, 20],
    ['gifFps', 0, 1],
    ['gifMaxSeconds', 99, 30],
    ['toastDuration', 'abc', 5],
    ['toastDuration', 1, 2],
    ['language', 'zh-Hans', 'de'],
    ['language', 'ja', 'ja'],
    ['translationProvider', 'deepl', 'free'],
    ['translationProvider', null, null],
    ['translationTargetLanguage', '', 'de'],
  ])('repairs a current document whose %s is %j', (field, stored, expected) => {
    expect(load({ [field]: stored })[field as 'gifFps']).toEqual(expected);
  });

  it('merges the stored AI provider over the default record', () => {
    expect(load({ aiProvider: null }).aiProvider.preset).toBe('openai');
    expect(load({ aiProvider: { preset: 'groq', model: 'x' } }).aiProvider).toMatchObject({
      preset: 'groq',
      model: 'x',
      baseUrl: 'https://api.openai.com/v1',
      customSystemPrompt: '',
    });
  });

  it('keeps stored shortcuts over the defaults and a cleared one stays cleared', () => {
    const s = load({ hotkeys: { capture: 'Ctrl+Shift+1', captureMarkup: '' } });
    expect(s.hotkeys.capture).toBe('Ctrl+Shift+1');
    expect(s.hotkeys.captureMarkup).toBe('');
    expect(s.hotkeys.save).toBe('CommandOrControl+S');
  });

  it('migrates step by step from older versions', () => {
    // Version 10: the obsolete DeepL key goes, the provider ends at "free" (null, then free).
    const v10 = parseSettingsDocument(
      JSON.stringify({
        version: 10,
        state: { deeplApiKey: 'secret', translationProvider: 'deepl', toastDuration: 8 },
      }),
      env,
    );
    expect(v10.settings.translationProvider).toBe('free');
    expect(v10.settings).not.toHaveProperty('deeplApiKey');
    // Below 14 the toast duration is reset to 5.
    expect(v10.settings.toastDuration).toBe(5);

    // Version 6: GIF and scroll shortcuts filled in; the stored ones kept.
    const v6 = load({ hotkeys: { capture: 'Alt+Q', captureScroll: 'Alt+W' }, language: 'fr' }, 6);
    expect(v6.hotkeys).toMatchObject({
      capture: 'Alt+Q',
      captureScroll: 'Alt+W',
      captureGif: DEFAULT_HOTKEYS.captureGif,
      captureTranslate: DEFAULT_HOTKEYS.captureTranslate,
    });
    expect(v6.language).toBe('fr');

    // Version 3 predates the language setting: it becomes the detected one.
    expect(load({ language: 'fr' }, 3).language).toBe('de');

    // Version 15 gets the markup shortcut; version 16 keeps a fine toast duration.
    expect(load({ hotkeys: { capture: 'Alt+Q' } }, 15).hotkeys.captureMarkup).toBe(
      DEFAULT_HOTKEYS.captureMarkup,
    );
    expect(load({ toastDuration: 8 }, 16).toastDuration).toBe(8);
  });

  it('treats absent, unreadable and non-object documents as absent', () => {
    for (const raw of [null, '{not json', '"text"', '[1,2]']) {
      const doc = parseSettingsDocument(raw, env);
      expect(doc.found).toBe(false);
      expect(doc.settings.theme).toBe('dark');
    }
  });
});

describe('settings document: a value of the wrong kind loads as its default', () => {
  const defaults = () => parseSettingsDocument(null, env).settings;
  const num = 5;
  const text = 'nonsense';
  const obj = { nested: true };
  // Every stored field with values that field cannot hold.
  const table: [keyof SettingsData, unknown[]][] = [
    ['hotkeys', [num, text, true, null, ['Ctrl+A']]],
    ['printScreenEnabled', [num, text, null, obj]],
    ['printScreenAction', [num, text, true, null, obj]],
    ['startMinimized', [1, 'true', null, []]],
    ['closeToTray', [0, 'false', null, obj]],
    ['showNotifications', [0, text, null, []]],
    ['closeAfterCopy', [0, text, null, obj]],
    ['toastDuration', [text, true, null, obj, [3]]],
    ['alwaysOnTop', [1, text, null, obj]],
    ['autoCopyScreen', [1, text, null, obj]],
    ['autoCopyRegion', [1, text, null, obj]],
    ['autoCopyWindow', [1, text, null, obj]],
    ['captureDelay', ['3', true, null, obj, 4]],
    ['fullscreenCaptureMode', [num, text, null, obj]],
    ['regionSelectionMode', [num, text, null, obj]],
    ['saveLocation', [num, text, null, obj]],
    ['customSavePath', [num, true, obj, ['/tmp']]],
    ['theme', [num, text, null, obj]],
    ['language', [num, text, null, obj]],
    ['gifFps', [text, true, null, obj]],
    ['gifMaxSeconds', [text, true, null, obj]],
    ['translationTargetLanguage', [num, '', true, null, obj]],
    ['translationProvider', [num, text, true, obj]],
    ['aiProvider', [num, text, true, null, ['openai']]],
  ];

  it('covers every field of the document', () => {
    expect(table.map(([f]) => f).sort()).toEqual([...SettingsFields].sort());
  });

  it.each(table.flatMap(([field, values]) => values.map((v) => [field, v] as const)))(
    '%s stored as %j',
    (field, value) => {
      const s = load({ ...defaults(), [field]: value, theme: field === 'theme' ? value : 'light' });
      expect(s[field]).toEqual(defaults()[field]);
      // The neighbouring fields are untouched by the bad one.
      if (field !== 'theme') expect(s.theme).toBe('light');
    },
  );

  it.each(HotkeyIds.map((id) => [id]))('a shortcut %s that is not text loads as its default alone', (id) => {
    for (const value of [5, null, true, { key: 'A' }, ['Ctrl', 'A']]) {
      const s = load({ hotkeys: { [id]: value, captureOcr: id === 'captureOcr' ? value : '' } });
      expect(s.hotkeys[id]).toBe(DEFAULT_HOTKEYS[id]);
      if (id !== 'captureOcr') expect(s.hotkeys.captureOcr).toBe('');
    }
  });

  it('keeps any stored shortcut text, also one that cannot be registered, for the settings to show', () => {
    const long = 'Ctrl+'.repeat(2000) + 'A';
    const s = load({ hotkeys: { capture: long, captureRegion: 'Ctrl+Nope' } });
    expect(s.hotkeys.capture).toBe(long);
    expect(s.hotkeys.captureRegion).toBe('Ctrl+Nope');
  });

  it('each AI provider field that is not text loads as its default; unknown members are dropped', () => {
    const s = load({ aiProvider: { preset: 7, baseUrl: null, model: 'm', customSystemPrompt: {}, apiKey: [], extra: 'x' } });
    expect(s.aiProvider).toEqual({ ...defaults().aiProvider, model: 'm' });
  });

  it('a document whose members are named after built-in properties loads as the defaults', () => {
    const raw = '{"state":{"__proto__":{"theme":"light"},"hotkeys":{"__proto__":{"capture":"Ctrl+A"},"constructor":5},"constructor":1},"version":16}';
    const s = parseSettingsDocument(raw, env).settings;
    expect(s).toEqual(defaults());
    expect(({} as Record<string, unknown>).theme).toBeUndefined();
  });

  it.each([
    ['toastDuration', -1e308, 2],
    ['toastDuration', 1e308, 10],
    ['gifFps', -1e308, 1],
    ['gifMaxSeconds', 1e308, 30],
  ])('%s stored as %d is brought into its range', (field, value, expected) => {
    expect(load({ [field]: value })[field as 'gifFps']).toBe(expected);
  });
});

describe('shortcut texts', () => {
  it.each([
    ['CommandOrControl+Option+1', true],
    ['ctrl + shift + a', true],
    ['Super+PrintScreen', true],
    ['Alt+/', true],
    ['Shift', false],
    ['A', false],
    ['Ctrl+F13', false],
    ['Ctrl+Shift', false],
    ['Hyper+A', false],
    ['', false],
  ])('%j is valid: %s', (text, valid) => {
    expect(isValidHotkey(text)).toBe(valid);
  });

  it('finds conflicts after treating Alt as Option, ignoring case and spaces', () => {
    const hotkeys = { ...DEFAULT_HOTKEYS };
    expect(findHotkeyConflict(hotkeys, 'captureRegion', 'CommandOrControl+Alt+1')).toBe('capture');
    expect(findHotkeyConflict(hotkeys, 'captureRegion', 'commandorcontrol + option + 1')).toBe(
      'capture',
    );
    // On macOS CommandOrControl is the Command key, so Control is another key there.
    expect(findHotkeyConflict(hotkeys, 'captureRegion', 'Ctrl+Alt+1', 'macos')).toBeNull();
    expect(findHotkeyConflict(hotkeys, 'capture', 'CommandOrControl+Option+1')).toBeNull();
  });

  // Elsewhere than on macOS, CommandOrControl is the Control key that native registration grabs.
  it.each([
    // recorded text, the id it is recorded for, the id it conflicts with
    ['Control+C', 'capture', 'copy'],
    ['Ctrl+C', 'captureRegion', 'copy'],
    ['Control+S', 'captureGif', 'save'],
    ['Control+Alt+1', 'captureRegion', 'capture'],
    ['Alt+Control+2', 'capture', 'captureRegion'],
    ['Ctrl+Option+3', 'capture', 'captureWindow'],
    ['CmdOrCtrl+Shift+G', 'capture', 'captureGif'],
    ['Control+Shift+g', 'capture', 'captureGif'],
    ['Shift+Control+S', 'capture', 'captureScroll'],
    ['Control+Alt+2', 'captureRegion', null], // its own shortcut
    ['Control+Shift+C', 'capture', null],
    ['Super+C', 'capture', null], // the logo key is not Control
    ['Control+Alt+Shift+1', 'captureRegion', null],
    ['Alt+1', 'captureRegion', null],
  ] as const)('on Linux %s for %s conflicts with %s', (text, id, other) => {
    expect(findHotkeyConflict({ ...DEFAULT_HOTKEYS }, id, text, 'other')).toBe(other);
  });

  it.each([
    ['Control+C', true],
    ['CommandOrControl+V', true],
    ['Ctrl+X', true],
    ['Control+Z', true],
    ['Control+Shift+Z', true],
    ['Control+A', true],
    ['Control+S', true],
    ['Control+Shift+C', false],
    ['Control+Alt+C', false],
    ['Alt+C', false],
    ['Super+V', false],
  ])('%s is one of the combinations every application uses: %s', (text, taken) => {
    expect(isDesktopCombination(text, 'other')).toBe(taken);
  });
});

describe('language detection', () => {
  it.each([
    ['pt-BR', 'pt'],
    ['sv-SE', 'en'],
    ['vi-VN', 'vi'],
    ['zh-TW', 'zh'],
    ['uk', 'uk'],
    [undefined, 'en'],
  ])('%s gives %s', (tag, code) => {
    expect(detectUiLanguage(tag)).toBe(code);
  });

  it.each([
    ['zh', 'zh-Hans'],
    ['vi', 'vi'],
    ['pt', 'pt'],
    ['sv', 'en'],
  ])('the default translation target of %s is %s', (ui, target) => {
    expect(defaultTranslationTarget(ui)).toBe(target);
  });
});
