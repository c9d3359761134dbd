// The translation catalogues of every page: 19 languages in six namespaces, English as the
// fallback. Catalogue texts are plain text: they are rendered by the component framework, which
// escapes them, and never inserted as markup.
import i18next, { type i18n as I18n } from 'i18next';
import { initReactI18next } from 'react-i18next';
import { detectUiLanguage, isUiLanguage, UiLanguages, type UiLanguage } from '../lib/languages';

export const Namespaces = ['common', 'toolbar', 'modals', 'canvas', 'sidebar', 'messages'] as const;
export type Namespace = (typeof Namespaces)[number];

type Tree = { [key: string]: string | Tree };
type Files = Record<string, Tree>;

// The catalogue files, one per language and namespace ("locales/<code>/<namespace>.json"); a
// language directory that is added later is picked up without a change here. English, the
// fallback of every other language, comes with the page; each other language is a script of its
// own, loaded when a page first shows that language. A page kept loaded between uses then holds
// the texts of the one or two languages it shows, not those of all nineteen.
const englishFiles = import.meta.glob<Tree>('./locales/en/*.json', { eager: true, import: 'default' });
const otherFiles = import.meta.glob<Tree>(['./locales/*/*.json', '!./locales/en/*.json'], { import: 'default' });

function fileKey(path: string): [code: string, ns: string] | null {
  const match = /^\.\/locales\/([^/]+)\/([^/]+)\.json$/.exec(path);
  return match ? [match[1], match[2]] : null;
}

const english: Files = {};
for (const [path, tree] of Object.entries(englishFiles)) {
  const key = fileKey(path);
  if (key) english[key[1]] = tree;
}

const loadedFiles = new Map<string, Promise<Files>>([['en', Promise.resolve(english)]]);
const readyFiles = new Map<string, Files>([['en', english]]);

/** The texts one language directory's files carry, by namespace, as they are on disk. */
export function loadOwnCatalogue(code: string): Promise<Files> {
  let loading = loadedFiles.get(code);
  if (!loading) {
    const files = Object.entries(otherFiles).filter(([path]) => fileKey(path)?.[0] === code);
    loading = Promise.all(files.map(async ([path, load]) => [fileKey(path)![1], await load()] as const)).then(
      (entries) => {
        const own: Files = Object.fromEntries(entries);
        readyFiles.set(code, own);
        return own;
      },
      (e: unknown) => {
        loadedFiles.delete(code);
        throw e;
      },
    );
    loadedFiles.set(code, loading);
  }
  return loading;
}

/** Every language directory's files, by language and namespace. */
export async function loadOwnCatalogues(): Promise<Record<string, Files>> {
  const codes = new Set(['en', ...Object.keys(otherFiles).flatMap((path) => fileKey(path)?.[0] ?? [])]);
  const out: Record<string, Files> = {};
  for (const code of codes) out[code] = await loadOwnCatalogue(code);
  return out;
}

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
 * The texts of one language in one namespace: its own over English, so that a key its files lack
 * still shows in English rather than as a key.
 */
function namespaceOf(own: Files, ns: Namespace): Tree {
  return overlay(english[ns] ?? {}, own[ns] ?? {});
}

/** The catalogue of one language, loaded if it was not yet. */
export async function buildCatalogue(language: UiLanguage): Promise<Record<Namespace, Tree>> {
  const own = await loadOwnCatalogue(language);
  const out = {} as Record<Namespace, Tree>;
  for (const ns of Namespaces) out[ns] = namespaceOf(own, ns);
  return out;
}

// Hands i18next a language's texts: at once when its files are loaded (so that a page set up in
// a loaded language has its texts before its first render), else once they are.
const catalogueBackend = {
  type: 'backend' as const,
  callbackApi: true,
  init() {},
  read(language: string, ns: string, callback: (error: unknown, data?: Tree) => void) {
    const ready = readyFiles.get(language);
    if (ready) {
      callback(null, namespaceOf(ready, ns as Namespace));
      return;
    }
    loadOwnCatalogue(language).then(
      (own) => callback(null, namespaceOf(own, ns as Namespace)),
      (e: unknown) => callback(e),
    );
  },
};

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

/** An instance showing `language`, once that language's texts are loaded. */
export async function createI18n(language: UiLanguage): Promise<I18n> {
  await loadOwnCatalogue(language);
  const instance = i18next.createInstance();
  await instance.use(catalogueBackend).use(initReactI18next).init({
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

const i18n = await createI18n(startLanguage());

/** Languages written from right to left; their pages are laid out mirrored. */
export const RightToLeftLanguages: readonly string[] = ['ar'];

function applyDirection(language: string): void {
  if (typeof document === 'undefined') return;
  document.documentElement.lang = language;
  document.documentElement.dir = RightToLeftLanguages.includes(language) ? 'rtl' : 'ltr';
}
applyDirection(i18n.language);
i18n.on('languageChanged', applyDirection);

// The language last asked for: a switch whose texts load after a later switch's must not win.
let wanted: string = i18n.language;

/** Switches this page's language; components redraw once its texts are loaded. */
export function changeUiLanguage(code: UiLanguage): void {
  wanted = code;
  void i18n.changeLanguage(code).then(() => {
    if (wanted !== i18n.language && isUiLanguage(wanted)) void i18n.changeLanguage(wanted);
  });
}

/**
 * Makes this page take up a language chosen on another page (the settings dialog of the main
 * window writes it to the stored settings). For pages that stay loaded between uses, such as an
 * overlay made ready before its capture, so that they never speak the previous language.
 */
export function followStoredLanguage(win: Window = window): () => void {
  const follow = () => {
    const code = startLanguage(win.localStorage, () => i18n.language as UiLanguage);
    if (code !== wanted) changeUiLanguage(code);
  };
  const onStorage = (e: StorageEvent) => {
    if (e.key === 'pixmaron-settings' || e.key === null) follow();
  };
  win.addEventListener('storage', onStorage);
  // A language stored while this page was loading its first language's texts came before the
  // listener: the page takes it up now.
  follow();
  return () => win.removeEventListener('storage', onStorage);
}

export default i18n;
