// What a user reads, in every interface language, switched live in the settings dialog: the
// region overlay (before a selection and while adjusting one), the editor with its Edit, Export
// and Layers panels open, the settings dialog, a pin window with its bar (one left open follows
// each switch; pins opened in English and in Arabic start in their language) and the tray menu
// (read over D-Bus in the stand-in tray host). In each language no visible text, tooltip or
// placeholder is an English text that the language's catalogue words differently, no shortcut
// names a key a Linux keyboard lacks, no text is wider than the box that holds it and no two
// labels overlap. The tray's shortcut texts keep Linux names after a shortcut is recorded again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { withApp, waitFor } from './lib/webdriver.mjs';
import { Desktop } from './lib/desktop.mjs';
import { mainWindowShown, overlayReady, leaseReleased, setSettings, REGION_KEY, drag } from './lib/road.mjs';
import { loadPatternImage, frames } from './lib/editor.mjs';
import { choose, clickSelector, exists, text } from './lib/settings_road.mjs';

const LOCALES = join(dirname(fileURLToPath(import.meta.url)), '../../web/src/i18n/locales');
const SLOW = { timeout: 30_000, interval: 150 };
const MONITOR = { width: 1440, height: 900 };

// Code and the name the language list shows, English first (its tray labels are the reference).
const LANGUAGES = [
  ['en', 'English'], ['vi', 'Tiếng Việt'], ['zh', '简体中文'], ['ja', '日本語'], ['ko', '한국어'],
  ['es', 'Español'], ['fr', 'Français'], ['de', 'Deutsch'], ['pt', 'Português'], ['ru', 'Русский'],
  ['tr', 'Türkçe'], ['ar', 'العربية'], ['it', 'Italiano'], ['th', 'ไทย'], ['hi', 'हिन्दी'],
  ['id', 'Bahasa Indonesia'], ['nl', 'Nederlands'], ['pl', 'Polski'], ['uk', 'Українська'],
];

// Words that read the same in every language, so showing them is never a missed translation:
// the product, format and service names, abbreviations and pure numbers or placeholders.
// "Holographic" and "Deep Space" name gradients as well as looks: a gradient tile's tooltip is
// the gradient's own name, which stays as it is in every language, like a font's name.
const SAME_EVERYWHERE = new Set(['Pixmaron', 'PNG', 'JPEG', 'JPG', 'WebP', 'GIF', 'OCR', 'QR', 'AI', 'OK', 'Google', 'Esc', 'Enter', 'Holographic', 'Deep Space']);

// Key names of other systems' keyboards, as words in a shown text or tooltip.
const FOREIGN_KEYS = /(^|[\s(+])(Cmd|Command|Option|Opt|Win|Control)(?=\+)|[⌘⌥⌃]/;

function catalogue(code) {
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
 * The English texts a language must not show: every English text whose key the language words
 * differently or lacks, less the texts the language uses itself and the same-everywhere words.
 */
function forbiddenEnglish(english, own) {
  const forbidden = new Set();
  for (const [key, value] of english) if (own.get(key) !== value) forbidden.add(value);
  for (const value of own.values()) forbidden.delete(value);
  for (const word of SAME_EVERYWHERE) forbidden.delete(word);
  return forbidden;
}

/**
 * Reads what the page shows inside the elements matching `rootSelector` (each scrollable box
 * scrolled through): the visible texts with the tooltips and placeholders of visible elements,
 * texts wider or taller than a box that holds them, and pairs of texts that overlap on the
 * screen. A text counts as visible where it is the topmost thing at its centre (a dialog or
 * panel above hides it), inside every box that clips it.
 */
const SCAN = `
const [rootSelector, scrollThrough] = arguments;
const roots = [...document.querySelectorAll(rootSelector)];
const texts = new Set(), problems = new Set();
const clipping = (s) => s.overflowX !== 'visible' || s.overflowY !== 'visible';
const scrolls = (v) => v === 'auto' || v === 'scroll';
const name = (el) => el.tagName.toLowerCase() + (el.dataset.testid ? '[' + el.dataset.testid + ']' : '') + (el.className && typeof el.className === 'string' ? '.' + el.className.trim().split(/\\s+/).slice(0, 3).join('.') : '');
// The styles this reads, read once per element: nothing in the script changes them (scrolling
// moves boxes, not their styles). Every text asks the same of all its ancestors.
const styles = new Map();
const style = (e) => {
  let v = styles.get(e);
  if (!v) {
    const c = getComputedStyle(e);
    v = { display: c.display, visibility: c.visibility, overflowX: c.overflowX, overflowY: c.overflowY, pointerEvents: c.pointerEvents };
    styles.set(e, v);
  }
  return v;
};
// Whether the element or one of its ancestors lets the pointer through.
const through = new Map();
const passes = (e) => {
  if (!e) return false;
  let v = through.get(e);
  if (v === undefined) through.set(e, (v = style(e).pointerEvents === 'none' || passes(e.parentElement)));
  return v;
};
function scan(root) {
  const seen = [];
  // Boxes, read once per element at this scroll position.
  const boxes = new Map();
  const box = (e) => {
    let v = boxes.get(e);
    if (!v) boxes.set(e, (v = e.getBoundingClientRect()));
    return v;
  };
  const rootBox = box(root);
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT);
  for (let n = walker.currentNode; n; n = walker.nextNode()) {
    const el = n.nodeType === 1 ? n : n.parentElement;
    if (!el || el.closest('script, style, option, select, [aria-hidden="true"]')) continue;
    const s = style(el);
    if (s.visibility === 'hidden' || s.display === 'none' || el.closest('[hidden]')) continue;
    if (n.nodeType === 1) {
      const b = box(el);
      if (b.width < 1 || b.height < 1) continue;
      for (const a of ['title', 'placeholder', 'aria-label']) {
        const v = el.getAttribute(a);
        if (v && v.trim()) texts.add(v.trim());
      }
      continue;
    }
    const t = n.textContent.trim();
    if (!t) continue;
    const range = document.createRange();
    range.selectNodeContents(n);
    const r = range.getBoundingClientRect();
    if (r.width < 1 || r.height < 1) continue;
    // The part of the text inside every box that clips it; cut where a box that does not scroll
    // ends before the text does.
    let v = { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    let cut = null;
    // Past a box that scrolls in a direction, the text lies in that box's content: boxes further
    // out (the root too) do not cut it in that direction.
    let scrolledX = false, scrolledY = false;
    for (let a = el; a && a !== document.documentElement; a = a.parentElement) {
      const as = style(a);
      const b = box(a);
      if (a === el && as.display !== 'inline') {
        if (r.right > b.right + 1 || r.left < b.left - 1) cut = cut ?? a;
      }
      if (!clipping(as)) continue;
      if (as.overflowX !== 'visible') {
        if (!scrolledX && !scrolls(as.overflowX) && (r.right > b.right + 1 || r.left < b.left - 1)) cut = cut ?? a;
        v.left = Math.max(v.left, b.left); v.right = Math.min(v.right, b.right);
      }
      if (as.overflowY !== 'visible') {
        if (!scrolledY && !scrolls(as.overflowY) && (r.bottom > b.bottom + 4 || r.top < b.top - 4)) cut = cut ?? a;
        v.top = Math.max(v.top, b.top); v.bottom = Math.min(v.bottom, b.bottom);
      }
      if (root.contains(a) && a !== root) {
        scrolledX = scrolledX || scrolls(as.overflowX);
        scrolledY = scrolledY || scrolls(as.overflowY);
      }
    }
    v.left = Math.max(v.left, 0); v.top = Math.max(v.top, 0);
    v.right = Math.min(v.right, innerWidth); v.bottom = Math.min(v.bottom, innerHeight);
    if (v.right - v.left < 2 || v.bottom - v.top < 2) continue;
    const cx = (v.left + v.right) / 2, cy = (v.top + v.bottom) / 2;
    const top = document.elementFromPoint(cx, cy);
    if (!top || !(el.contains(top) || top.contains(el) || passes(el))) continue;
    texts.add(t);
    if (!scrolledX && (r.right > rootBox.right + 1 || r.left < rootBox.left - 1)) cut = cut ?? root;
    if (cut) problems.add('"' + t + '" is wider than its box ' + name(cut) + ' (' + Math.round(r.width) + ' px of text)');
    for (const line of range.getClientRects()) {
      if (line.width < 1 || line.height < 1) continue;
      for (const other of seen) {
        const w = Math.min(line.right, other.line.right) - Math.max(line.left, other.line.left);
        const h = Math.min(line.bottom, other.line.bottom) - Math.max(line.top, other.line.top);
        if (w <= 2 || h <= 4 || other.el === el || other.el.contains(el) || el.contains(other.el)) continue;
        problems.add('"' + t + '" overlaps "' + other.t + '"');
      }
    }
    for (const line of range.getClientRects()) seen.push({ el, t, line });
  }
}
for (const root of roots) {
  const scrollers = [root, ...root.querySelectorAll('*')].filter((e) => {
    const s = style(e);
    return (scrolls(s.overflowY) && e.scrollHeight > e.clientHeight + 1) || (scrolls(s.overflowX) && e.scrollWidth > e.clientWidth + 1);
  }).slice(0, scrollThrough ? 4 : 0);
  scan(root);
  for (const sc of scrollers) {
    const start = [sc.scrollLeft, sc.scrollTop];
    for (let y = sc.clientHeight, x = sc.clientWidth; y < sc.scrollHeight || x < sc.scrollWidth; y += sc.clientHeight, x += sc.clientWidth) {
      sc.scrollTop = Math.min(y, sc.scrollHeight);
      sc.scrollLeft = Math.min(x, sc.scrollWidth);
      scan(root);
    }
    [sc.scrollLeft, sc.scrollTop] = start;
  }
}
return { texts: [...texts], problems: [...problems] };`;

async function scanPage(driver, rootSelector, scrollThrough = true) {
  await frames(driver, 2);
  return driver.executeSync(SCAN, [rootSelector, scrollThrough]);
}

/** What a scan found that a reader of `code` should not see, each finding prefixed by `where`. */
function findings(code, where, scanned, forbidden) {
  const out = scanned.problems.map((p) => `${code} ${where}: ${p}`);
  for (const t of scanned.texts) {
    if (forbidden.has(t)) out.push(`${code} ${where}: English "${t}"`);
    if (FOREIGN_KEYS.test(t)) out.push(`${code} ${where}: a key of another system in "${t}"`);
  }
  return out;
}

/** The tray labels without the shortcut text (after two spaces) and the shortcut texts. */
function splitTray(labels) {
  return labels.map((l) => {
    const i = l.indexOf('  ');
    return i < 0 ? { label: l, shortcut: '' } : { label: l.slice(0, i), shortcut: l.slice(i + 2) };
  });
}

// The languages in which a pin window is opened afresh; the others check the one left open.
const FRESH_PIN = new Set(['en', 'ar']);

async function closePin(driver, pin, code) {
  await driver.switchToLabel('main');
  await driver.invoke('close_pin_window', { label: pin });
  await waitFor(async () => (await driver.invoke('get_pin_data', { label: pin })).value === null, { ...SLOW, message: `${code}: the pin window did not close` });
}

async function trayLabels(tray) {
  return waitFor(async () => {
    const l = await tray.labels();
    return l.length > 0 ? l : null;
  }, { ...SLOW, message: 'the tray menu is empty' });
}

test('every interface language: overlay, editor panels, settings, pin and tray show the language\'s own words, Linux key names and labels that fit', { timeout: 900_000 }, async () => {
  const english = catalogue('en');
  const desktop = await Desktop.start({ monitors: [MONITOR] });
  desktop.monitor = MONITOR;
  try {
    const tray = await desktop.startTrayHost();
    await withApp(
      async (driver) => {
        await driver.switchToLabel('main', { timeout: 30_000 });
        await waitFor(() => mainWindowShown(desktop), { ...SLOW, message: 'the main window was not revealed' });
        await tray.registered();
        // The region overlay asks for Enter or a double-click after a drag (its adjust hints).
        await setSettings(driver, { regionSelectionMode: 'adjust' });
        await loadPatternImage(driver, 800, 500);
        // One annotation, so that the layers panel lists a row.
        await driver.executeSync(`window.__pixmaronEditor.annotations.getState().addAnnotation({ id: 'a1', type: 'rectangle', x: 40, y: 40, width: 120, height: 80, stroke: '#ff0000', strokeWidth: 3, fill: 'transparent', rotation: 0, visible: true });`);

        // The picture a pin window shows: a plain 300 × 200 PNG drawn by the page.
        const pinPicture = await driver.executeSync(`const c = document.createElement('canvas'); c.width = 300; c.height = 200;
          const g = c.getContext('2d'); g.fillStyle = '#36c'; g.fillRect(0, 0, 300, 200);
          return c.toDataURL('image/png').split(',')[1];`);

        const problems = [];
        let englishTray = null;
        let pin = null;
        for (const [code, name] of LANGUAGES) {
          const own = catalogue(code);
          const forbidden = code === 'en' ? new Set() : forbiddenEnglish(english, own);

          // The language, chosen in the settings dialog as a user does.
          await driver.switchToLabel('main');
          await clickSelector(driver, '[data-testid="toolbar-settings"]');
          await waitFor(() => exists(driver, '[data-testid="language-select"]'), { ...SLOW, message: `no settings dialog in ${code}` });
          await choose(driver, 'language-select', name);
          await waitFor(async () => (await text(driver, '[data-testid="settings-language"] h3')) === own.get('common:language'), {
            ...SLOW,
            message: `the settings dialog did not switch to ${code}`,
          });
          await driver.executeSync(`document.activeElement?.blur?.()`);
          problems.push(...findings(code, 'settings', await scanPage(driver, '[data-testid="settings-dialog"]'), forbidden));
          await clickSelector(driver, '[data-testid="settings-done"]');
          await waitFor(async () => !(await exists(driver, '[data-testid="settings-dialog"]')), { ...SLOW, message: 'the settings dialog did not close' });

          // The editor with its three panels open and the template list unfolded.
          await driver.executeSync(`const ui = window.__pixmaronEditor.ui.getState();
            ui.setEditPanelOpen(true); ui.setExportPanelOpen(true); ui.setLayerPanelOpen(true);`);
          await waitFor(
            () => driver.executeSync(`return ['edit-panel', 'export-panel', 'layer-panel'].every((p) => document.querySelector('[data-panel-id=' + p + ']')?.getBoundingClientRect().width > 0);`),
            { ...SLOW, message: `the panels did not open in ${code}` },
          );
          await driver.executeSync(`document.querySelectorAll('[data-panel-id] details').forEach((d) => { d.open = true; });`);
          for (const panel of ['edit-panel', 'export-panel', 'layer-panel']) {
            problems.push(...findings(code, panel, await scanPage(driver, `[data-panel-id=${panel}]`), forbidden));
          }
          problems.push(...findings(code, 'editor', await scanPage(driver, '#root', false), forbidden));

          // The tray menu in the same language, its shortcuts in Linux names.
          const labels = await waitFor(async () => {
            const l = await trayLabels(tray);
            return code === 'en' || !englishTray || splitTray(l)[0].label !== englishTray[0].label ? l : null;
          }, { ...SLOW, message: `the tray did not switch to ${code}` }).catch(() => tray.labels());
          const items = splitTray(labels);
          if (code === 'en') englishTray = items;
          for (const [i, item] of items.entries()) {
            if (item.shortcut && !/^((Ctrl|Alt|Shift|Super)\+)+[^+]+$/.test(item.shortcut)) problems.push(`${code} tray: shortcut "${item.shortcut}" of "${item.label}"`);
            if (code !== 'en' && englishTray[i] && item.label === englishTray[i].label) problems.push(`${code} tray: English "${item.label}"`);
          }

          // The region overlay from the shortcut: its hint before a selection, then while adjusting.
          await desktop.xdotool('mousemove', 700, 450);
          await desktop.xdotool('key', REGION_KEY);
          await overlayReady(driver, 'region-overlay-0');
          const hints = async () => driver.executeSync(`return [...document.querySelectorAll('#root div')].filter((d) => d.children.length === 0).map((d) => d.textContent.trim()).filter(Boolean);`);
          const idle = [own.get('canvas:overlayHints.dragToSelect'), own.get('canvas:overlayHints.escToCancel')];
          await waitFor(async () => { const l = await hints(); return idle.every((h) => h && l.includes(h)); }, { ...SLOW, message: `${code}: the overlay does not read ${JSON.stringify(idle)}` })
            .catch(async (e) => problems.push(`${e.message}: ${JSON.stringify(await hints())}`));
          problems.push(...findings(code, 'overlay', await scanPage(driver, '#root'), forbidden));
          // Clear of the open pin window (300 × 200 at 80, 80).
          await drag(desktop, 500, 300, 1100, 700);
          const adjusting = [own.get('canvas:overlayHints.enterToCapture'), own.get('canvas:overlayHints.dragToAdjust')];
          await waitFor(async () => { const l = await hints(); return adjusting.every((h) => h && l.includes(h)); }, { ...SLOW, message: `${code}: the adjusting overlay does not read ${JSON.stringify(adjusting)}` })
            .catch(async (e) => problems.push(`${e.message}: ${JSON.stringify(await hints())}`));
          problems.push(...findings(code, 'overlay (adjusting)', await scanPage(driver, '#root'), forbidden));
          await waitFor(async () => {
            await desktop.xdotool('key', 'Escape');
            await driver.switchToLabel('main');
            return (await driver.invoke('capture_status')).value === null;
          }, { ...SLOW, message: `${code}: Escape did not end the capture` });
          await leaseReleased(driver);
          await waitFor(() => mainWindowShown(desktop), { ...SLOW, message: 'the main window did not come back' });

          // A pin window of the picture, its bar under the pointer: tooltips and labels. A pin
          // opened in English and one opened in Arabic start in their language; in the other
          // languages the pin left open follows the switch, as a pin kept on the screen does.
          await driver.switchToLabel('main');
          if (FRESH_PIN.has(code)) {
            if (pin) await closePin(driver, pin, code);
            const shown = await driver.invoke('show_pin_window', { imageBase64: pinPicture, width: 300, height: 200 });
            assert.equal(shown.ok, true, `${code}: ${JSON.stringify(shown.error)}`);
            pin = shown.value?.label ?? shown.value;
          }
          await driver.switchToLabel(pin, { timeout: 30_000 });
          const dragTip = own.get('common:pin.dragToMove');
          const handleReads = () => waitFor(() => driver.executeSync(`return document.querySelector('[data-pin=shown] .pin-handle')?.title === arguments[0];`, [dragTip]), {
            ...SLOW,
            message: `${code}: the pin handle does not read "${dragTip}"`,
          });
          // A pin that follows a switch loads its picture again: the handle in the new language,
          // then two frames (the reload begins), then the handle again once the picture is back.
          await handleReads()
            .then(async () => { await frames(driver, 2); await handleReads(); })
            .catch((e) => problems.push(e.message));
          await driver.executeSync(`document.querySelector('[data-pin]').dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));`);
          await waitFor(() => driver.executeSync(`return getComputedStyle(document.querySelector('.pin-bar')).opacity === '1';`), { ...SLOW, message: `${code}: the pin bar did not show` });
          problems.push(...findings(code, 'pin', await scanPage(driver, '[data-pin]'), forbidden));
        }
        await closePin(driver, pin, 'the last language');
        assert.deepEqual(problems, [], 'texts a reader of the language should not see');

        // The tray names the default shortcuts with Linux keys, and a shortcut recorded again too.
        await driver.switchToLabel('main');
        const before = splitTray(await trayLabels(tray));
        assert.equal(before[0].shortcut, 'Ctrl+Alt+1', JSON.stringify(before));
        await clickSelector(driver, '[data-testid="toolbar-settings"]');
        await clickSelector(driver, '[data-testid="hotkey-capture"]');
        await desktop.xdotool('key', 'ctrl+alt+8');
        await waitFor(async () => (await text(driver, '[data-testid="hotkey-capture"]')) === 'Ctrl+Alt+8', { ...SLOW, message: 'the recorded shortcut is not shown' });
        const after = await waitFor(async () => {
          const l = splitTray(await tray.labels());
          return l[0].shortcut !== 'Ctrl+Alt+1' ? l : null;
        }, { ...SLOW, message: 'the tray kept the old shortcut' });
        assert.equal(after[0].shortcut, 'Ctrl+Alt+8', JSON.stringify(after));
      },
      { env: desktop.env },
    );
  } finally {
    await desktop.stop();
  }
});
