import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fire, render } from '../test/render';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { useSettingsStore } from '../stores/settings-store';
import { TranslationPopup } from './TranslationPopup';

// The popup page in the document: its listener before its ready event, the collapse toggle,
// copying, closing on focus loss and choosing another target language.

const result = (sourceText: string, extra: Record<string, unknown> = {}) => ({
  sourceText,
  translatedText: 'Hallo',
  targetLang: 'de',
  detectedLang: 'en',
  provider: 'google',
  ...extra,
});

describe('translation popup page', () => {
  let bridge: FakeBridge;
  const closes = () => bridge.calls.filter((c) => c.name === 'close_translation_popup').length;
  const button = (c: HTMLElement, text: string) =>
    [...c.querySelectorAll('button')].find((b) => b.textContent === text) ?? null;

  async function open() {
    const view = render(<TranslationPopup />);
    await act(async () => {});
    return view.container;
  }
  async function deliver(payload: unknown) {
    await act(async () => bridge.deliver('translation-result', payload));
  }

  beforeEach(() => {
    bridge = installFakeBridge('translation-popup');
    bridge.on('close_translation_popup', () => null);
    bridge.shellOps.set('clipboard.write_text', () => null);
    useSettingsStore.setState({ translationTargetLanguage: 'de', translationProvider: 'free' });
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
    removeFakeBridge();
  });

  it('announces itself once its listener is in place, then shows a result', async () => {
    const c = await open();
    expect(bridge.emitted.map((e) => e.event)).toEqual(['translation-popup-ready']);
    expect(bridge.listenerCount('translation-result')).toBe(1);
    expect(c.querySelector('[data-testid=popup-loading]')).not.toBe(null);
    await deliver(result('Hello', { provider: 'deepl-ish' }));
    expect(c.querySelector('[data-testid=popup-translation]')?.textContent).toBe('Hallo');
    expect(c.querySelector('[data-testid=popup-provider]')?.textContent).toBe('via deepl-ish');
  });

  it.each([
    [150, false],
    [151, true],
  ])('a source of %i characters offers "Show all": %s', async (length, shown) => {
    const c = await open();
    await deliver(result('x'.repeat(length)));
    expect(button(c, 'Show all') !== null).toBe(shown);
  });

  it.each([
    ['with source and target', false, { sourceText: 'Hello', targetLang: 'de', error: 'Rate limit' }],
    ['without them', true, { error: 'Could not extract text from the selected region' }],
  ])('an error result %s: Retry disabled %s', async (_n, disabled, payload) => {
    const c = await open();
    await deliver(payload);
    expect(c.querySelector('[role=alert]')?.textContent).toBe(payload.error);
    expect((button(c, 'Retry') as HTMLButtonElement).disabled).toBe(disabled);
  });

  it('Copy writes the translation and closes half a second later', async () => {
    vi.useFakeTimers();
    const c = await open();
    await deliver(result('Hello'));
    await act(async () => button(c, 'Copy')!.click());
    expect(bridge.shellCalls.find((s) => s.op === 'clipboard.write_text')?.args.text).toBe('Hallo');
    expect(button(c, 'Copied')).not.toBe(null);
    await act(async () => vi.advanceTimersByTime(499));
    expect(closes()).toBe(0);
    await act(async () => vi.advanceTimersByTime(1));
    expect(closes()).toBe(1);
  });

  it('an early focus does not arm closing on blur; a later one does, 200 ms after the blur', async () => {
    vi.useFakeTimers();
    await open();
    const hasFocus = vi.spyOn(document, 'hasFocus').mockReturnValue(false);
    await act(async () => vi.advanceTimersByTime(300));
    fire(window, new Event('focus'));
    fire(window, new Event('blur'));
    await act(async () => vi.advanceTimersByTime(300));
    expect(closes()).toBe(0);
    await act(async () => vi.advanceTimersByTime(400));
    fire(window, new Event('focus'));
    fire(window, new Event('blur'));
    await act(async () => vi.advanceTimersByTime(199));
    expect(closes()).toBe(0);
    await act(async () => vi.advanceTimersByTime(1));
    expect(closes()).toBe(1);
    hasFocus.mockRestore();
  });

  it('picking "ja" stores it, tells the main page, translates again and shows JA', async () => {
    bridge.on('translate_text', (a) => ({ success: true, translatedText: `こんにちは (${a.targetLang})`, provider: 'google' }));
    const c = await open();
    await deliver(result('Hello'));
    const select = c.querySelector('#translation-popup-target-language') as HTMLSelectElement;
    await act(async () => {
      select.value = 'ja';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(useSettingsStore.getState().translationTargetLanguage).toBe('ja');
    expect(bridge.emitted.find((e) => e.event === 'sync-translation-target-language')?.payload).toEqual({ targetLang: 'ja' });
    expect(c.querySelector('[data-testid=popup-translation]')?.textContent).toBe('こんにちは (ja)');
    expect(c.querySelector('[data-testid=popup-target]')?.textContent).toBe('JA');
  });

  it('Escape closes', async () => {
    await open();
    fire(window, new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(closes()).toBe(1);
  });
});
