// Interface languages and translation target languages, and how the defaults are derived from
// the browser's language.

export const UiLanguages = [
  'en', 'vi', 'zh', 'ja', 'ko', 'es', 'fr', 'de', 'pt', 'ru',
  'tr', 'ar', 'it', 'th', 'hi', 'id', 'nl', 'pl', 'uk',
] as const;

export type UiLanguage = (typeof UiLanguages)[number];

/** Names shown in the settings dialog's language list, in the order of `UiLanguages`. */
export const UiLanguageNames: Record<UiLanguage, string> = {
  en: 'English',
  vi: 'Tiếng Việt',
  zh: '简体中文',
  ja: '日本語',
  ko: '한국어',
  es: 'Español',
  fr: 'Français',
  de: 'Deutsch',
  pt: 'Português',
  ru: 'Русский',
  tr: 'Türkçe',
  ar: 'العربية',
  it: 'Italiano',
  th: 'ไทย',
  hi: 'हिन्दी',
  id: 'Bahasa Indonesia',
  nl: 'Nederlands',
  pl: 'Polski',
  uk: 'Українська',
};

export const TranslationLanguages: readonly { code: string; name: string }[] = [
  { code: 'en', name: 'English' },
  { code: 'vi', name: 'Tiếng Việt' },
  { code: 'ja', name: '日本語' },
  { code: 'ko', name: '한국어' },
  { code: 'zh-Hans', name: '中文(简体)' },
  { code: 'zh-Hant', name: '中文(繁體)' },
  { code: 'es', name: 'Español' },
  { code: 'fr', name: 'Français' },
  { code: 'de', name: 'Deutsch' },
  { code: 'pt', name: 'Português' },
  { code: 'ru', name: 'Русский' },
  { code: 'ar', name: 'العربية' },
  { code: 'hi', name: 'हिन्दी' },
  { code: 'th', name: 'ไทย' },
  { code: 'id', name: 'Bahasa Indonesia' },
  { code: 'tr', name: 'Türkçe' },
  { code: 'it', name: 'Italiano' },
  { code: 'nl', name: 'Nederlands' },
  { code: 'pl', name: 'Polski' },
  { code: 'uk', name: 'Українська' },
];

// Prefixes tested against the browser's language tag, in this order.
const detectionOrder: readonly UiLanguage[] = [
  'zh', 'ja', 'ko', 'es', 'fr', 'de', 'pt', 'ru', 'tr',
  'ar', 'it', 'th', 'hi', 'id', 'nl', 'pl', 'uk', 'vi',
];

export function isUiLanguage(value: unknown): value is UiLanguage {
  return typeof value === 'string' && (UiLanguages as readonly string[]).includes(value);
}

/** The interface language for a browser language tag ("en" when none matches). */
export function detectUiLanguage(
  tag: string | undefined = typeof navigator !== 'undefined' ? navigator.language : undefined,
): UiLanguage {
  if (typeof tag !== 'string') return 'en';
  for (const code of detectionOrder) {
    if (tag.startsWith(code)) return code;
  }
  return 'en';
}

/** The default translation target for an interface language ("zh" gives "zh-Hans"). */
export function defaultTranslationTarget(uiLanguage: string = detectUiLanguage()): string {
  const primary = uiLanguage.split('-')[0];
  const hit = TranslationLanguages.find((l) => l.code === uiLanguage || l.code.startsWith(primary));
  return hit ? hit.code : 'en';
}
