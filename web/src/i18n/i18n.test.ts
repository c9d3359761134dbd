import { describe, expect, it } from 'vitest';
import { buildCatalogue, createI18n, KeysOnlyInEnglishAndVietnamese, Namespaces, startLanguage } from './index';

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
  it('carry the same namespaces in every language, with the keys each language has', () => {
    const sizes = (code: 'en' | 'vi' | 'de') =>
      Namespaces.map((ns) => countLeaves(buildCatalogue(code)[ns]));
    expect(sizes('en')).toEqual([24, 190, 281, 33, 147, 125]);
    expect(sizes('vi')).toEqual([24, 190, 281, 33, 147, 125]);
    expect(sizes('de')).toEqual([24, 167, 277, 31, 128, 124]);
    expect(KeysOnlyInEnglishAndVietnamese).toHaveLength(49);
  });

  it('shows the watermark and combine texts in English for German', () => {
    const i18n = createI18n('de');
    expect(i18n.t('toolbar:watermarkUploadFailed')).toBe('Could not load watermark image');
    expect(i18n.t('sidebar:combineLimitReached')).toBe(
      'You can combine up to 12 screenshots at a time.',
    );
    expect(i18n.t('sidebar:combineItemMeta', { width: 3, height: 4 })).toBe('3×4');
  });

  it('uses common as the default namespace, English as fallback, then the call-site default', () => {
    const i18n = createI18n('vi');
    expect(i18n.t('cancel')).toBe('Hủy');
    expect(createI18n('zh').t('toolbar:lineStyle')).toBe('Line style');
    expect(i18n.t('modals:settings.nothingHere', { defaultValue: 'Fallback text' })).toBe(
      'Fallback text',
    );
  });

  it('inserts placeholder values as they are, without escaping', () => {
    const i18n = createI18n('en');
    expect(i18n.t('messages:ocrErrorDetail', { error: '<b>x</b> & "y"' })).toBe(
      'OCR Error: <b>x</b> & "y"',
    );
  });

  it('switches language at once', async () => {
    const i18n = createI18n('en');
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
