// The main window in every interface language, in the real webview: the language is chosen in the
// settings dialog as a user does, and then no visible text of the window (with each kind of tool
// active), of the settings dialog or of the about dialog is an English text that the chosen
// language translates. Arabic lays the window out right to left.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { withApp, waitFor } from './lib/webdriver.mjs';
import { Desktop } from './lib/desktop.mjs';
import { mainWindowShown } from './lib/road.mjs';
import { setTool } from './lib/editor.mjs';
import { choose, clickSelector, exists } from './lib/settings_road.mjs';

const LOCALES = join(dirname(fileURLToPath(import.meta.url)), '../../web/src/i18n/locales');
const SLOW = { timeout: 30_000, interval: 150 };

// Code and the name the language list shows, in the list's order.
const LANGUAGES = [
  ['en', 'English'], ['vi', 'Tiếng Việt'], ['zh', '简体中文'], ['ja', '日本語'], ['ko', '한국어'],
  ['es', 'Español'], ['fr', 'Français'], ['de', 'Deutsch'], ['pt', 'Português'], ['ru', 'Русский'],
  ['tr', 'Türkçe'], ['ar', 'العربية'], ['it', 'Italiano'], ['th', 'ไทย'], ['hi', 'हिन्दी'],
  ['id', 'Bahasa Indonesia'], ['nl', 'Nederlands'], ['pl', 'Polski'], ['uk', 'Українська'],
];

function texts(code) {
  const out = new Map();
  const walk = (tree, prefix) => {
    for (const [k, v] of Object.entries(tree)) {
      if (typeof v === 'string') out.set(`${prefix}${k}`, v);
      else walk(v, `${prefix}${k}.`);
    }
  };
  for (const file of readdirSync(join(LOCALES, code))) {
    walk(JSON.parse(readFileSync(join(LOCALES, code, file), 'utf8')), `${file.replace(/\.json$/, '')}:`);
  }
  return out;
}

/**
 * English texts that must not show in a language: those of the keys it translates, less every
 * word it uses itself and the English texts it shows on purpose for the keys it lacks.
 */
function forbiddenEnglish(english, own) {
  const forbidden = new Set();
  for (const [key, value] of own) if (value !== english.get(key)) forbidden.add(english.get(key));
  for (const value of own.values()) forbidden.delete(value);
  for (const [key, value] of english) if (!own.has(key)) forbidden.delete(value);
  return forbidden;
}

/** The trimmed texts of the page that a user sees (text nodes of rendered elements). */
function visibleTexts(driver) {
  return driver.executeSync(`
    const out = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const t = n.textContent.trim();
      const el = n.parentElement;
      if (!t || !el || el.closest('script, style')) continue;
      const s = getComputedStyle(el);
      if (s.visibility === 'hidden' || s.display === 'none' || el.getClientRects().length === 0) continue;
      out.push(t);
    }
    return out;`);
}

test('every interface language: the main window, the settings and the about dialog show no English text that the language translates', { timeout: 600_000 }, async () => {
  const english = texts('en');
  const desktop = await Desktop.start({ monitors: [{ width: 1440, height: 900 }] });
  try {
    await withApp(
      async (driver) => {
        await driver.switchToLabel('main', { timeout: 30_000 });
        await waitFor(() => mainWindowShown(desktop), { ...SLOW, message: 'the main window was not revealed' });
        await clickSelector(driver, '[data-testid="toolbar-settings"]');
        await waitFor(() => exists(driver, '[data-testid="language-select"]'), { ...SLOW, message: 'no settings dialog' });

        const problems = [];
        for (const [code, name] of LANGUAGES.slice(1).concat([LANGUAGES[0]])) {
          await choose(driver, 'language-select', name);
          const own = texts(code);
          const heading = own.get('common:language');
          await waitFor(
            async () => (await driver.executeSync(`return document.querySelector('[data-testid="settings-language"] h3')?.textContent`)) === heading,
            { ...SLOW, message: `the settings dialog did not switch to ${code}` },
          );
          // Close the language list, so that only the window and the dialog are read.
          await driver.executeSync(`document.activeElement?.blur?.()`);
          const forbidden = code === 'en' ? new Set() : forbiddenEnglish(english, own);
          // The annotation toolbar under the canvas shows other items for each tool.
          const shown = [];
          for (const tool of ['select', 'rectangle', 'arrow', 'text', 'number', 'highlighter']) {
            await setTool(driver, tool);
            shown.push(...(await visibleTexts(driver)));
          }
          await setTool(driver, 'select');
          // The about dialog, opened from the toolbar once the settings dialog is closed.
          await clickSelector(driver, '[data-testid="settings-done"]');
          await clickSelector(driver, '[data-testid="toolbar-about"]');
          await waitFor(() => exists(driver, '[data-testid="about-dialog"]'), { ...SLOW, message: `no about dialog in ${code}` });
          shown.push(...(await visibleTexts(driver)));
          await clickSelector(driver, '[data-testid="about-close"]');
          await clickSelector(driver, '[data-testid="toolbar-settings"]');
          await waitFor(() => exists(driver, '[data-testid="language-select"]'), { ...SLOW, message: `no settings dialog in ${code}` });
          const leftInEnglish = [...new Set(shown.filter((t) => forbidden.has(t)))];
          if (leftInEnglish.length) problems.push(`${code}: ${JSON.stringify(leftInEnglish)}`);

          const page = JSON.parse(
            await driver.executeSync(`
              const bar = document.querySelector('[data-testid="top-toolbar"]').getBoundingClientRect();
              const settings = document.querySelector('[data-testid="toolbar-settings"]').getBoundingClientRect();
              return JSON.stringify({ dir: document.documentElement.dir, settingsLeft: settings.left - bar.left, barWidth: bar.width });`),
          );
          const rtl = code === 'ar';
          assert.equal(page.dir, rtl ? 'rtl' : 'ltr', `${code}: document direction`);
          // The settings button ends the toolbar: at its right end, or at its left end when mirrored.
          assert.equal(page.settingsLeft < page.barWidth / 2, rtl, `${code}: settings button at ${page.settingsLeft} of ${page.barWidth}`);
        }
        assert.deepEqual(problems, [], 'English texts shown where the language has a translation');
      },
      { env: desktop.env },
    );
  } finally {
    await desktop.stop();
  }
});
