import { describe, expect, it } from 'vitest';
import { defaultTranslationTarget, detectUiLanguage } from '../lib/languages';
import {
  DEFAULT_HOTKEYS,
  findHotkeyConflict,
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
    expect(findHotkeyConflict(hotkeys, 'captureRegion', 'Ctrl+Alt+1')).toBeNull();
    expect(findHotkeyConflict(hotkeys, 'capture', 'CommandOrControl+Option+1')).toBeNull();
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
