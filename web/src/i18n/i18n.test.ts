import { describe, expect, it, vi } from 'vitest';
import i18n, { buildCatalogue, changeUiLanguage, createI18n, followStoredLanguage, loadOwnCatalogue, Namespaces, startLanguage } from './index';

function countLeaves(tree: object): number {
  return Object.values(tree).reduce(
    (n, v) => n + (typeof v === 'string' ? 1 : countLeaves(v as object)),
    0,
  );
}

function memoryStorage(value: string | null): Storage {
  return { getItem: () => value } as unknown as Storage;
}

describe('catalogues', () => {
  it('carry the same namespaces and every key in every language', async () => {
    const sizes = async (code: 'en' | 'vi' | 'de' | 'ja') => {
      const catalogue = await buildCatalogue(code);
      return Namespaces.map((ns) => countLeaves(catalogue[ns]));
    };
    for (const code of ['en', 'vi', 'de', 'ja'] as const) expect(await sizes(code), code).toEqual([53, 203, 299, 38, 224, 128]);
  });

  // Texts that used to show in English (or Vietnamese) whatever the language.
  it.each([
    ['de', 'toolbar:watermarkUploadFailed', {}, 'Wasserzeichenbild konnte nicht geladen werden'],
    ['de', 'sidebar:combineItemMeta', { width: 3, height: 4 }, '3×4'],
    ['ja', 'canvas:overlayHints.dragToSelect', {}, 'ドラッグして範囲を選択'],
    ['en', 'canvas:overlayHints.escToCancel', {}, 'Press Esc to cancel'],
    ['vi', 'canvas:overlayHints.enterToCapture', {}, 'Enter hoặc double-click để chụp'],
    ['nl', 'sidebar:presetNames.clean-white', {}, 'Helder wit'],
    ['uk', 'canvas:copyAndCloseWindowShortcut', { shortcut: 'Ctrl+Shift+C' }, 'Копіювати й закрити вікно (Ctrl+Shift+C)'],
  ] as const)('%s shows %s in its own words', async (code, key, values, text) => {
    expect((await createI18n(code)).t(key, values)).toBe(text);
  });

  it('uses common as the default namespace, English as fallback, then the call-site default', async () => {
    const i18n = await createI18n('vi');
    expect(i18n.t('cancel')).toBe('Hủy');
    expect((await createI18n('zh')).t('toolbar:lineStyle')).toBe('线条样式');
    expect(i18n.t('modals:settings.nothingHere', { defaultValue: 'Fallback text' })).toBe(
      'Fallback text',
    );
  });

  it('inserts placeholder values as they are, without escaping', async () => {
    const i18n = await createI18n('en');
    expect(i18n.t('messages:ocrErrorDetail', { error: '<b>x</b> & "y"' })).toBe(
      'OCR Error: <b>x</b> & "y"',
    );
  });

  it('switches language at once', async () => {
    const i18n = await createI18n('en');
    await i18n.changeLanguage('vi');
    expect(i18n.t('common:save')).toBe('Lưu');
  });
});

describe('start language', () => {
  const detect = () => 'vi' as const;
  it.each([
    ['no stored settings', null, 'vi'],
    ['a stored UI language', JSON.stringify({ state: { language: 'de' }, version: 16 }), 'de'],
    ['an unknown stored language', JSON.stringify({ state: { language: 'xx' }, version: 16 }), 'vi'],
    ['a language that is not text', JSON.stringify({ state: { language: 7 } }), 'vi'],
    ['a document that is not JSON', '{oops', 'vi'],
  ])('with %s', (_name, raw, expected) => {
    expect(startLanguage(memoryStorage(raw), detect)).toBe(expected);
  });

  it('without local storage uses the detected language', () => {
    expect(startLanguage(null, detect)).toBe('vi');
  });
});

describe('a page started in a stored language', () => {
  it.each([
    ['ja', 'Esc でキャンセル', 'ltr'],
    ['ar', null, 'rtl'],
  ] as const)('in %s has its texts and direction once the catalogue module is loaded', async (code, escText, dir) => {
    localStorage.setItem('pixmaron-settings', JSON.stringify({ state: { language: code }, version: 16 }));
    vi.resetModules();
    try {
      const { default: started } = await import('./index');
      // Nothing is awaited past the import: a page renders right after its modules are loaded.
      expect(started.language).toBe(code);
      const own = (await import(`./locales/${code}/canvas.json`)).default as { overlayHints: { escToCancel: string } };
      expect(started.t('canvas:overlayHints.escToCancel')).toBe(escText ?? own.overlayHints.escToCancel);
      expect(started.t('canvas:overlayHints.escToCancel')).not.toBe('Press Esc to cancel');
      expect([document.documentElement.lang, document.documentElement.dir]).toEqual([code, dir]);
    } finally {
      localStorage.removeItem('pixmaron-settings');
      document.documentElement.lang = 'en';
      document.documentElement.dir = 'ltr';
    }
  });
});

describe('a page that follows the stored language', () => {
  it('takes up a language stored before it began to follow, and the last of two quick switches', async () => {
    localStorage.setItem('pixmaron-settings', JSON.stringify({ state: { language: 'nl' }, version: 16 }));
    const stop = followStoredLanguage(window);
    try {
      await vi.waitFor(() => expect(i18n.language).toBe('nl'));
      expect(i18n.t('canvas:overlayHints.escToCancel')).toBe('Druk op Esc om te annuleren');
      // The first language's texts are still loading when the second is asked for.
      changeUiLanguage('id');
      changeUiLanguage('ko');
      await vi.waitFor(() => expect(i18n.language).toBe('ko'));
      // Once the first switch's texts are in too, the page still shows the second language.
      await loadOwnCatalogue('id');
      await vi.waitFor(() => expect(i18n.language).toBe('ko'));
      expect(i18n.t('common:save')).not.toBe((await buildCatalogue('id')).common.save);
    } finally {
      stop();
      localStorage.removeItem('pixmaron-settings');
      await i18n.changeLanguage('en');
    }
  });

  it('switches when another page stores a new language, and only then', async () => {
    const stop = followStoredLanguage(window);
    const store = (language: string) => {
      localStorage.setItem('pixmaron-settings', JSON.stringify({ state: { language }, version: 16 }));
      window.dispatchEvent(new StorageEvent('storage', { key: 'pixmaron-settings' }));
    };
    try {
      store('de');
      await vi.waitFor(() => expect(i18n.language).toBe('de'));
      expect(i18n.t('common:save')).toBe('Speichern');
      window.dispatchEvent(new StorageEvent('storage', { key: 'pixmaron-export-settings' }));
      store('no-such-language');
      expect(i18n.language).toBe('de');
      store('ja');
      await vi.waitFor(() => expect(i18n.t('canvas:overlayHints.escToCancel')).toBe('Esc でキャンセル'));
    } finally {
      stop();
      localStorage.removeItem('pixmaron-settings');
      await i18n.changeLanguage('en');
    }
  });
});
