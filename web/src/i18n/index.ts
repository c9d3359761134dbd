// The translation catalogues of every page: 19 languages in six namespaces, English as the
// fallback. Catalogue texts are plain text: they are rendered by the component framework, which
// escapes them, and never inserted as markup.
import i18next, { type i18n as I18n, type Resource } from 'i18next';
import { initReactI18next } from 'react-i18next';
import { detectUiLanguage, isUiLanguage, UiLanguages, type UiLanguage } from '../lib/languages';

export const Namespaces = ['common', 'toolbar', 'modals', 'canvas', 'sidebar', 'messages'] as const;
export type Namespace = (typeof Namespaces)[number];

type Tree = { [key: string]: string | Tree };

// Every catalogue file, one per language and namespace ("locales/<code>/<namespace>.json"); a
// language directory that is added later is picked up without a change here.
const catalogueFiles = import.meta.glob<Tree>('./locales/*/*.json', { eager: true, import: 'default' });

/** The texts each language's files carry, by language directory and namespace, as they are on disk. */
export const ownCatalogues: Record<string, Record<string, Tree>> = {};
for (const [path, tree] of Object.entries(catalogueFiles)) {
  const match = /^\.\/locales\/([^/]+)\/([^/]+)\.json$/.exec(path);
  if (!match) continue;
  const [, code, ns] = match;
  (ownCatalogues[code] ??= {})[ns] = tree;
}

const english = ownCatalogues.en as Record<Namespace, Tree>;

function cloneTree(tree: Tree): Tree {
  const out: Tree = {};
  for (const [k, v] of Object.entries(tree)) out[k] = typeof v === 'string' ? v : cloneTree(v);
  return out;
}

function overlay(base: Tree, over: Tree): Tree {
  const out = cloneTree(base);
  for (const [k, v] of Object.entries(over)) {
    const current = out[k];
    if (typeof v === 'string') {
      if (typeof current === 'string') out[k] = v;
    } else if (current && typeof current === 'object') {
      out[k] = overlay(current, v);
    }
  }
  return out;
}

/**
 * The catalogue of one language: its own texts over English, so that a key its files lack still
 * shows in English rather than as a key.
 */
export function buildCatalogue(language: UiLanguage): Record<Namespace, Tree> {
  const own = ownCatalogues[language] ?? {};
  const out = {} as Record<Namespace, Tree>;
  for (const ns of Namespaces) out[ns] = overlay(english[ns], own[ns] ?? {});
  return out;
}

export function buildResources(): Resource {
  const resources: Resource = {};
  for (const code of UiLanguages) resources[code] = buildCatalogue(code);
  return resources;
}

/** The language a page starts in: the stored setting when it is a UI language, else detected. */
export function startLanguage(
  storage: Storage | null = (() => {
    try {
      return typeof localStorage !== 'undefined' ? localStorage : null;
    } catch {
      return null;
    }
  })(),
  detect: () => UiLanguage = () => detectUiLanguage(),
): UiLanguage {
  if (!storage) return detect();
  let raw: string | null;
  try {
    raw = storage.getItem('pixmaron-settings');
  } catch {
    return detect();
  }
  if (raw === null) return detect();
  try {
    const language = JSON.parse(raw)?.state?.language;
    return isUiLanguage(language) ? language : detect();
  } catch {
    return detect();
  }
}

export function createI18n(language: UiLanguage): I18n {
  const instance = i18next.createInstance();
  instance.use(initReactI18next).init({
    resources: buildResources(),
    lng: language,
    fallbackLng: 'en',
    supportedLngs: [...UiLanguages],
    load: 'currentOnly',
    ns: [...Namespaces],
    defaultNS: 'common',
    interpolation: { escapeValue: false },
    returnNull: false,
    initAsync: false,
    react: { bindI18nStore: '', bindI18n: 'languageChanged' },
  });
  return instance;
}

const i18n = createI18n(startLanguage());

/** Languages written from right to left; their pages are laid out mirrored. */
export const RightToLeftLanguages: readonly string[] = ['ar'];

function applyDirection(language: string): void {
  if (typeof document === 'undefined') return;
  document.documentElement.lang = language;
  document.documentElement.dir = RightToLeftLanguages.includes(language) ? 'rtl' : 'ltr';
}
applyDirection(i18n.language);
i18n.on('languageChanged', applyDirection);

/** Switches this page's language; components redraw at once. */
export function changeUiLanguage(code: UiLanguage): void {
  void i18n.changeLanguage(code);
}

/**
 * Makes this page take up a language chosen on another page (the settings dialog of the main
 * window writes it to the stored settings). For pages that stay loaded between uses, such as an
 * overlay made ready before its capture, so that they never speak the previous language.
 */
export function followStoredLanguage(win: Window = window): () => void {
  const onStorage = (e: StorageEvent) => {
    if (e.key !== 'pixmaron-settings' && e.key !== null) return;
    const code = startLanguage(win.localStorage, () => i18n.language as UiLanguage);
    if (code !== i18n.language) changeUiLanguage(code);
  };
  win.addEventListener('storage', onStorage);
  return () => win.removeEventListener('storage', onStorage);
}

export default i18n;
