import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { SETTINGS_KEY, useSettingsStore } from '../stores/settings-store';
import { useUiStore } from '../editor/stores/ui-store';
import { createTranslationClient, currentTargetLanguage, translationClient } from './translation-client';
import { applyTranslationResult, initialPopupState, languageBadge, providerLabel } from './popup-state';
import { runDialogTranslation } from './TranslationDialog';

const ai = (over: Record<string, string> = {}) => ({
  preset: 'custom',
  baseUrl: 'http://127.0.0.1:9/v1',
  apiKey: 'typed-in-this-session',
  model: 'm',
  customSystemPrompt: '',
  ...over,
});

describe('translation client', () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = installFakeBridge('main');
    bridge.on('translate_text', (a) => ({ success: true, translatedText: `[${a.targetLang}] ${a.text}`, provider: 'ai', targetLang: a.targetLang }));
  });
  afterEach(() => removeFakeBridge());
  const sent = () => bridge.calls.filter((c) => c.name === 'translate_text').map((c) => c.args);

  it.each([
    ['ai with an endpoint', 'ai', ai(), { baseUrl: 'http://127.0.0.1:9/v1', apiKey: 'from-store', model: 'm', systemPrompt: null }],
    ['ai without a model', 'ai', ai({ model: '' }), null],
    ['ai with a custom prompt', 'ai', ai({ customSystemPrompt: 'Be terse' }), { baseUrl: 'http://127.0.0.1:9/v1', apiKey: 'from-store', model: 'm', systemPrompt: 'Be terse' }],
    ['the web translator', 'free', ai(), null],
    ['no provider', null, ai(), null],
  ] as const)('%s', async (_name, provider, aiProvider, expected) => {
    useSettingsStore.setState({ translationProvider: provider, aiProvider: { ...aiProvider } });
    const client = createTranslationClient({ get: async () => 'from-store', set: async () => ({ persistent: true }), delete: async () => {} });
    await client.translate('Hello', 'de');
    expect(sent()).toEqual([{ text: 'Hello', targetLang: 'de', provider, aiConfig: expected }]);
  });

  it('takes the key from the credential store only: never the settings copy, never the log', async () => {
    const log = vi.spyOn(console, 'warn').mockImplementation(() => {});
    useSettingsStore.setState({ translationProvider: 'ai', aiProvider: ai({ apiKey: 'legacy-document-key' }) });
    const client = createTranslationClient({
      get: async () => {
        throw new Error('credential_get failed for legacy-document-key');
      },
      set: async () => ({ persistent: true }),
      delete: async () => {},
    });
    await client.translate('Hello', 'de');
    expect((sent()[0].aiConfig as { apiKey: string }).apiKey).toBe('');
    expect(JSON.stringify(log.mock.calls)).not.toContain('legacy-document-key');
  });

  it('refuses empty text without asking native code', async () => {
    expect(await translationClient.translate('  \n', 'de')).toEqual({ success: false, error: 'Empty text', errorType: 'EMPTY_TEXT' });
    expect(bridge.calls).toEqual([]);
  });

  it.each([
    [{ errorType: 'AUTH_ERROR' }, 'Invalid API key. Please check your configuration.'],
    [{ errorType: 'PARSE_ERROR' }, 'Invalid response from AI server.'],
    [{ errorType: 'EMPTY_TEXT' }, 'No text to translate.'],
    [{ errorType: 'SOMETHING_NEW', error: 'Host said no' }, 'Host said no'],
    [{ errorType: 'SOMETHING_NEW' }, 'Translation failed. Please try again.'],
  ])('classifyError %j', (result, text) => {
    expect(translationClient.classifyError(result)).toBe(text);
  });

  it('the stored target language wins over the page copy and updates it', () => {
    useSettingsStore.getState().setTranslationTargetLanguage('fr');
    const doc = JSON.parse(localStorage.getItem(SETTINGS_KEY)!);
    doc.state.translationTargetLanguage = 'ja';
    localStorage.setItem(SETTINGS_KEY, JSON.stringify(doc));
    expect(currentTargetLanguage()).toBe('ja');
    expect(useSettingsStore.getState().translationTargetLanguage).toBe('ja');
  });
});

describe('translation dialog run', () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = installFakeBridge('main');
    useUiStore.setState({ translationSourceText: 'Guten Tag', translationResult: null, translationError: null, detectedLanguage: null });
    useSettingsStore.setState({ translationProvider: 'free', translationTargetLanguage: 'en' });
  });
  afterEach(() => removeFakeBridge());

  it('keeps the detected language when the result has none and reports the elapsed seconds', async () => {
    bridge.on('detect_language', () => 'de').on('translate_text', () => ({ success: true, translatedText: 'Good day', provider: 'google' }));
    const times = [1000, 2234];
    expect(await runDialogTranslation(() => times.shift()!)).toBeCloseTo(1.234);
    expect(useUiStore.getState()).toMatchObject({ detectedLanguage: 'de', translationError: null, isTranslating: false });
  });

  it('an unsuccessful result shows the classified text; a rejected call the failure text', async () => {
    bridge.on('detect_language', () => {
      throw 'ignored';
    });
    bridge.on('translate_text', () => ({ success: false, errorType: 'RATE_LIMIT' }));
    await runDialogTranslation();
    expect(useUiStore.getState().translationError).toBe('Rate limit reached. Please wait a moment.');
    vi.spyOn(console, 'error').mockImplementation(() => {});
    bridge.on('translate_text', () => {
      throw 'transport down';
    });
    expect(await runDialogTranslation()).toBe(null);
    expect(useUiStore.getState()).toMatchObject({ translationResult: null, translationError: 'Could not translate the captured text' });
  });

  it.each([
    ['the answer for the old target comes last', ['de', 'it']],
    ['the answer for the old target comes first', ['it', 'de']],
  ])('a target changed while its answer is on the way: %s; the newer target is shown', async (_name, order) => {
    const pending = new Map<string, (r: unknown) => void>();
    bridge.on('detect_language', () => null);
    bridge.on('translate_text', (a) => new Promise((resolve) => pending.set(a.targetLang as string, resolve)));
    useSettingsStore.setState({ translationTargetLanguage: 'de' });
    const german = runDialogTranslation();
    await vi.waitFor(() => expect(pending.has('de')).toBe(true));
    useSettingsStore.setState({ translationTargetLanguage: 'it' });
    const italian = runDialogTranslation();
    await vi.waitFor(() => expect(pending.has('it')).toBe(true));
    const answer = { de: 'Guten Tag (de)', it: 'Buongiorno' } as Record<string, string>;
    for (const lang of order) pending.get(lang)!({ success: true, translatedText: answer[lang], targetLang: lang, provider: 'ai' });
    await Promise.all([german, italian]);
    expect(useUiStore.getState()).toMatchObject({ isTranslating: false, translationResult: { translatedText: 'Buongiorno', targetLang: 'it' } });
  });
});

describe('translation popup', () => {
  const ok = { sourceText: 'Hallo', translatedText: 'Hello', targetLang: 'en', detectedLang: 'de', provider: 'ai' };

  it('a result shows ready; an error with source and target keeps them for Retry', () => {
    const ready = applyTranslationResult(initialPopupState, ok, 'fr')!;
    expect(ready).toMatchObject({ view: 'ready', data: ok });
    const failed = applyTranslationResult(ready, { sourceText: 'Hallo', targetLang: 'ja', error: 'Rate limit' }, 'fr')!;
    expect(failed).toMatchObject({ view: 'error', error: 'Rate limit', data: { sourceText: 'Hallo', targetLang: 'ja', translatedText: 'Hello', detectedLang: 'de', provider: 'ai' } });
    const noText = applyTranslationResult(initialPopupState, { error: 'Could not extract text from the selected region' }, 'fr')!;
    expect(noText).toMatchObject({ view: 'error', data: null });
  });

  it('fills missing fields with the current target, "auto" and "unknown"; ignores other payloads', () => {
    expect(applyTranslationResult(initialPopupState, { sourceText: 'a', translatedText: 'b' }, 'fr')!.data).toEqual({
      sourceText: 'a', translatedText: 'b', targetLang: 'fr', detectedLang: 'auto', provider: 'unknown',
    });
    expect(applyTranslationResult(initialPopupState, { sourceText: 'a' }, 'fr')).toBe(null);
    expect(applyTranslationResult(initialPopupState, null, 'fr')).toBe(null);
  });

  it.each([
    ['ai', 'AI'],
    ['google', 'Google'],
    ['deepl-ish', 'deepl-ish'],
    ['', 'Unknown'],
  ])('provider %j reads %j', (p, label) => expect(providerLabel(p)).toBe(label));

  it.each([
    ['zh-Hans', 'ZH'],
    ['zh-Hant', 'ZH'],
    ['ja', 'JA'],
    ['', 'EN'],
  ])('language %j reads %j', (code, badge) => expect(languageBadge(code)).toBe(badge));
});
