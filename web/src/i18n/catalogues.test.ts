// Checks the translation files themselves: each language carries exactly its key set, keeps every
// placeholder of the English text, and translates every text except a few reviewed words that
// read the same in that language.
import { describe, expect, it } from 'vitest';
import { UiLanguages } from '../lib/languages';
import { loadOwnCatalogues, Namespaces } from './index';

const ownCatalogues = await loadOwnCatalogues();

/** Texts that are the same in every language: names, abbreviations and pure placeholders. */
const SameInEveryLanguage: readonly string[] = [
  'common:ok',
  'toolbar:gifFileSize',
  'toolbar:gifDimensions',
  'toolbar:qr',
  'toolbar:ocr',
  'messages:ocr',
  'sidebar:combineItemMeta',
  'modals:settings.language.english',
  'modals:settings.language.vietnamese',
  'modals:translation.providerGoogle',
];

/** Per language, texts that a translator of that language would leave as in English (reviewed). */
const SameAsEnglish: Readonly<Record<string, readonly string[]>> = {
  vi: [
    'modals:translation.providerAi',
    'sidebar:ratioWords.stories',
    'sidebar:socialFormats.storyReel',
    'sidebar:wallpaperCategories.anime',
    'sidebar:wallpaperCategories.cyberpunk',
  ],
  zh: ['modals:translation.providerAi'],
  ja: ['modals:translation.providerAi'],
  ko: ['modals:translation.providerAi'],
  es: [
    'common:color',
    'toolbar:colorValue',
    'messages:error',
    'modals:settings.toast.errorTitle',
    'sidebar:batchStatusError',
    'modals:settings.hotkeys.global',
    'sidebar:wallpaperCategories.anime',
    'sidebar:wallpaperCategories.cyberpunk',
    'toolbar:textEffects.none',
  ],
  pt: [
    'modals:settings.hotkeys.global',
    'modals:translationPopup.via',
    'sidebar:gradientCategories.neon',
    'sidebar:ratioWords.stories',
    'sidebar:socialFormats.storyReel',
    'sidebar:wallpaperCategories.anime',
    'sidebar:wallpaperCategories.cyberpunk',
  ],
  fr: [
    'modals:about.version',
    'modals:shortcuts.sections.capture',
    'modals:shortcuts.sections.export',
    'modals:shortcuts.tools.rectangle',
    'modals:shortcuts.tools.ellipse',
    'modals:settings.hotkeys.global',
    'modals:settings.hotkeys.labels.captureOcr',
    'modals:settings.printScreen.action',
    'modals:settings.filenameTemplate.tokens.date',
    'modals:translation.source',
    'sidebar:format',
    'sidebar:watermarkMode',
    'sidebar:position',
    'sidebar:rotation',
    'sidebar:image',
    'sidebar:transparent',
    'toolbar:annotation',
    'toolbar:tools.rectangle',
    'toolbar:tools.ellipse',
    'toolbar:arrowStyle.triangle',
    'toolbar:markupTools.rectangle',
    'modals:translationPopup.via',
    'sidebar:export',
    'sidebar:gradientCategories.nature',
    'sidebar:layerTypes.ellipse',
    'sidebar:layerTypes.image',
    'sidebar:layerTypes.rect',
    'sidebar:layerTypes.rectangle',
    'sidebar:presetNames.chrome',
    'sidebar:ratioWords.portrait',
    'sidebar:ratioWords.stories',
    'sidebar:socialFormats.storyReel',
    'sidebar:wallpaperCategories.anime',
    'sidebar:wallpaperCategories.cyberpunk',
    'sidebar:wallpaperCategories.nature',
    'toolbar:textEffects.none',
    'toolbar:watermarkRotation',
    'toolbar:watermarkTypes.image',
  ],
  de: [
    'modals:about.version',
    'modals:shortcuts.sections.export',
    'modals:shortcuts.tools.ellipse',
    'modals:shortcuts.tools.text',
    'modals:settings.appearance.themeOptions.system',
    'modals:settings.hotkeys.global',
    'sidebar:start',
    'sidebar:format',
    'sidebar:text',
    'sidebar:position',
    'sidebar:transparent',
    'sidebar:radius',
    'toolbar:format',
    'toolbar:tools.ellipse',
    'toolbar:tools.text',
    'toolbar:markupTools.text',
    'sidebar:export',
    'sidebar:layerTypes.ellipse',
    'sidebar:layerTypes.text',
    'sidebar:socialFormats.storyReel',
    'sidebar:wallpaperCategories.anime',
    'sidebar:wallpaperCategories.cyberpunk',
    'toolbar:textEffects.none',
    'toolbar:watermarkText',
    'toolbar:watermarkTypes.text',
  ],
  tr: [
    'modals:settings.translation.model',
    'sidebar:wallpaperCategories.anime',
  ],
  nl: [
    'common:later',
    'modals:update.later',
    'modals:about.links.website',
    'modals:settings.translation.model',
    'modals:translation.providerAi',
    'toolbar:gifFrames',
    'toolbar:scrollFrameCount',
    'toolbar:markupTools.pen',
    'sidebar:recent',
    'modals:translationPopup.via',
    'sidebar:socialFormats.storyReel',
    'sidebar:wallpaperCategories.abstract',
    'sidebar:wallpaperCategories.anime',
    'sidebar:wallpaperCategories.cyberpunk',
  ],
  pl: [
    'modals:settings.translation.model',
    'modals:translation.providerAi',
    'sidebar:gradient',
    'sidebar:socialFormats.post',
    'sidebar:wallpaperCategories.anime',
    'sidebar:wallpaperCategories.cyberpunk',
  ],
  id: [
    'modals:settings.hotkeys.global',
    'modals:settings.translation.model',
    'modals:settings.saveLocation.options.desktop',
    'modals:translation.providerAi',
    'sidebar:watermarkMode',
    'sidebar:margin',
    'sidebar:wallpaper',
    'sidebar:radius',
    'sidebar:socialFormats.storyReel',
    'sidebar:wallpaperCategories.anime',
  ],
  th: ['modals:translation.providerAi'],
  hi: ['modals:translation.providerAi'],
  it: [
    'sidebar:socialFormats.post',
    'sidebar:wallpaperCategories.anime',
    'sidebar:wallpaperCategories.cyberpunk',
  ],
};

type Tree = { [key: string]: string | Tree };

function flatten(tree: Tree, prefix = ''): Map<string, unknown> {
  const out = new Map<string, unknown>();
  for (const [k, v] of Object.entries(tree)) {
    const path = prefix ? `${prefix}.${k}` : k;
    if (v && typeof v === 'object' && !Array.isArray(v)) {
      for (const [p, t] of flatten(v as Tree, path)) out.set(p, t);
    } else {
      out.set(path, v);
    }
  }
  return out;
}

/** Every text of a language by full key ("namespace:path"). */
function textsOf(code: string): Map<string, unknown> {
  const out = new Map<string, unknown>();
  for (const [ns, tree] of Object.entries(ownCatalogues[code] ?? {})) {
    for (const [path, text] of flatten(tree)) out.set(`${ns}:${path}`, text);
  }
  return out;
}

/** The placeholders of a text: "{{name}}" values and the literal "{name}" tokens some texts show. */
function placeholders(text: string): string[] {
  return (text.match(/\{\{[^{}]*\}\}|\{[^{}]*\}/g) ?? []).sort();
}

const english = textsOf('en');

function expectedKeys(): string[] {
  return [...english.keys()].sort();
}

describe('catalogue files', () => {
  it('are one directory per interface language, with the six namespaces and nothing else', () => {
    const unknownDirs = Object.keys(ownCatalogues).filter((code) => !(UiLanguages as readonly string[]).includes(code));
    expect(unknownDirs).toEqual([]);
    for (const [code, files] of Object.entries(ownCatalogues)) {
      const unknown = Object.keys(files).filter((ns) => !(Namespaces as readonly string[]).includes(ns));
      expect(unknown, `files of ${code}`).toEqual([]);
    }
  });

  it('English carries its 945 texts in the six namespaces', () => {
    const sizes = Namespaces.map((ns) => [...english.keys()].filter((k) => k.startsWith(`${ns}:`)).length);
    expect(sizes).toEqual([53, 203, 299, 38, 224, 128]);
  });

  // Short labels that had drifted into longer wordings; they are the interface's own texts.
  it.each([
    ['toolbar:selectAnnotationToEdit', 'Select an annotation to edit'],
    ['toolbar:focusBlur', 'Focus Blur'],
    ['toolbar:tools.focusBlur', 'Focus Blur'],
    ['modals:shortcuts.tools.focusBlur', 'Focus Blur'],
    ['toolbar:bgColor', 'Bg Color'],
    ['toolbar:bgOpacity', 'Bg Opacity'],
    ['canvas:allShortcuts', 'All Shortcuts'],
    ['canvas:dragImageFile', 'Drag image file'],
    ['modals:translation.retryTranslation', 'Retry'],
  ])('English %s reads %j', (key, text) => expect(english.get(key)).toBe(text));
});

describe.each(UiLanguages.filter((code) => code !== 'en'))('the %s catalogue', (code) => {
  const texts = textsOf(code);
  const allowed = new Set([...SameInEveryLanguage, ...(SameAsEnglish[code] ?? [])]);

  it('has all six namespace files', () => {
    const missing = Namespaces.filter((ns) => !ownCatalogues[code]?.[ns]);
    expect(missing, `missing files locales/${code}/<namespace>.json`).toEqual([]);
  });

  it('has exactly the keys of its language, each a non-empty text', () => {
    const expected = expectedKeys();
    const missing = expected.filter((k) => !texts.has(k));
    const extra = [...texts.keys()].filter((k) => !expected.includes(k));
    expect({ missing, extra }).toEqual({ missing: [], extra: [] });
    const notText = [...texts].filter(([, v]) => typeof v !== 'string' || v.trim() === '').map(([k]) => k);
    expect(notText, 'empty or non-text values').toEqual([]);
  });

  it('keeps every placeholder of the English text, unchanged', () => {
    const changed = [...texts]
      .filter(([k, v]) => english.has(k) && typeof v === 'string')
      .filter(([k, v]) => placeholders(v as string).join(' ') !== placeholders(english.get(k) as string).join(' '))
      .map(([k, v]) => `${k}: ${JSON.stringify(v)} (English ${JSON.stringify(english.get(k))})`);
    expect(changed).toEqual([]);
  });

  it('translates every text except the reviewed ones that read the same', () => {
    const untranslated = [...texts]
      .filter(([k, v]) => v === english.get(k) && !allowed.has(k))
      .map(([k, v]) => `${k}: ${JSON.stringify(v)}`);
    expect(untranslated).toEqual([]);
    // The allow-list stays short and honest: every entry is still the same as English.
    const stale = (SameAsEnglish[code] ?? []).filter((k) => texts.get(k) !== english.get(k));
    expect(stale, 'allow-listed keys that are now translated').toEqual([]);
  });
});
