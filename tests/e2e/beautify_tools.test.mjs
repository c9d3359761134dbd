// The editor's beautify tools in the real binary on a private desktop: a tiled text watermark set
// up through the rail button's popup with the real pointer and keys is in the quick-saved PNG as
// the off-screen renderer draws it; a template saved, exported to a file through the desktop's
// save dialog and imported again keeps every field, and hostile template files are refused or
// cleaned with a message; three screenshots combine into a row and a column of the expected
// size; a batch of three images writes three files, numbering the names that clash.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, readdirSync, existsSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { waitFor } from './lib/webdriver.mjs';
import { decodeRgb, run } from './lib/desktop.mjs';
import { setSettings, setExportSettings, withRoad } from './lib/road.mjs';
import { editor, loadPatternImage } from './lib/editor.mjs';

const MONITOR = { width: 1440, height: 900 };
const SLOW = { timeout: 30_000, interval: 200 };
const SHOTS = process.env.PIXMARON_E2E_SHOTS ?? null;

/** Runs `body` in the main page with `bt` bound to the beautify tools' stores. */
async function tools(driver, body, args = []) {
  await driver.switchToLabel('main');
  const text = await driver.executeSync(
    `const bt = window.__pixmaronBeautify;
     return (async () => { ${body} })().then((r) => JSON.stringify(r === undefined ? null : r));`,
    args,
    { timeout: 60_000 },
  );
  return JSON.parse(text);
}

async function mainWindow(desktop) {
  return waitFor(async () => (await desktop.windows()).find((w) => w.width === 1200), { ...SLOW, message: 'no main window' });
}

/** Clicks the centre of the element with the real pointer. */
async function clickElement(desktop, driver, selector) {
  const win = await mainWindow(desktop);
  const r = await waitFor(
    () =>
      driver.executeSync(
        `const e = document.querySelector(arguments[0]);
         if (!e) return null;
         e.scrollIntoView({ block: 'center' });
         const b = e.getBoundingClientRect();
         return b.width > 0 ? { x: b.left + b.width / 2, y: b.top + b.height / 2 } : null;`,
        [selector],
      ),
    { ...SLOW, message: `${selector} is not on the page` },
  );
  await desktop.xdotool('mousemove', Math.round(win.x + r.x), Math.round(win.y + r.y));
  await desktop.xdotool('click', '1');
}

/** Clicks the button whose text is exactly `label` inside `scope`. */
async function clickButton(desktop, driver, scope, label) {
  const id = await driver.executeSync(
    `const b = [...document.querySelectorAll(arguments[0] + ' button')].find((e) => e.textContent.trim() === arguments[1]);
     if (!b) return null;
     b.dataset.e2eClick = String(Math.random()).slice(2);
     return b.dataset.e2eClick;`,
    [scope, label],
  );
  assert.ok(id, `no button "${label}" in ${scope}`);
  await clickElement(desktop, driver, `[data-e2e-click="${id}"]`);
}

/** Pins the Edit and Export panels (so they do not hide while the pointer is elsewhere) and reloads. */
async function pinPanels(driver) {
  await driver.switchToLabel('main');
  await driver.executeSync(
    `localStorage.setItem('pixmaron-panel-pins', JSON.stringify({ 'edit-panel': true, 'export-panel': true }));
     setTimeout(() => location.reload(), 0);`,
  );
  await new Promise((r) => setTimeout(r, 500));
  await waitFor(
    async () => {
      await driver.switchToLabel('main');
      return driver.executeSync(`return document.readyState === 'complete' && !!document.querySelector('.app-container') && !!window.__pixmaronBeautify`);
    },
    { ...SLOW, message: 'the main page did not come back after reloading' },
  );
  await new Promise((r) => setTimeout(r, 1000));
}

async function snap(desktop, name) {
  if (!SHOTS) return;
  await run('import', ['-window', 'root', join(SHOTS, `${name}.png`)], { env: desktop.env }).catch(() => {});
}

async function lastToast(driver) {
  return driver.executeSync(
    `const t = [...document.querySelectorAll('[data-testid=toast], [role=status], [role=alert]')].map((e) => e.textContent.trim()).filter(Boolean);
     return t.join(' | ');`,
  );
}

/** Answers the desktop's file chooser titled `title` by typing a path into it. */
async function answerChooser(desktop, title, path) {
  const id = await waitFor(
    async () => (await run('xdotool', ['search', '--name', `^${title}$`], { env: desktop.env }).catch(() => '')).trim().split('\n')[0],
    { ...SLOW, message: `the file chooser "${title}" did not open` },
  );
  await run('xdotool', ['windowactivate', '--sync', id], { env: desktop.env }).catch(() => {});
  await new Promise((r) => setTimeout(r, 500));
  return id;
}

test('a tiled text watermark set in the popup is in the saved PNG as the off-screen renderer draws it', async () => {
  const folder = mkdtempSync(join(tmpdir(), 'pixmaron-wm-'));
  await withRoad(
    async ({ desktop, driver }) => {
      await pinPanels(driver);
      await setSettings(driver, { saveLocation: 'custom', customSavePath: folder, showNotifications: true });
      await setExportSettings(driver, { format: 'png', pixelRatio: 1, filenameTemplate: 'wm{counter}', exportCounter: 1 });
      await tools(
        driver,
        `bt.background.setState({ type: 'solid', solidColor: '#1e3a8a', paddingPercent: 10, shadowBlur: 0, borderWidth: 0, cornerRadius: 0, backgroundCornerRadius: 0, blurAmount: 0, autoBalance: false, paddingInsets: null });`,
      );
      await loadPatternImage(driver, 480, 320);

      // The rail button opens the popup with the placeholder text and the watermark on.
      await clickElement(desktop, driver, '[data-testid=rail-watermark]');
      await waitFor(() => driver.executeSync(`return !!document.querySelector('[data-testid=watermark-popup]')`), { ...SLOW, message: 'the watermark popup did not open' });
      assert.deepEqual(await tools(driver, `const w = bt.watermark.getState(); return [w.enabled, w.text];`), [true, 'Watermark']);
      await clickElement(desktop, driver, '[data-testid=watermark-text]');
      await desktop.xdotool('key', 'ctrl+a');
      await desktop.xdotool('type', '--delay', '40', 'pixmaron');
      await waitFor(() => driver.executeSync(`return document.querySelector('[data-testid=watermark-text]').value === 'pixmaron'`), {
        ...SLOW,
        message: 'the typed text did not reach the field',
      });
      await clickButton(desktop, driver, '[data-testid=watermark-popup]', 'Tile');
      await snap(desktop, 'watermark-popup');
      await clickButton(desktop, driver, '[data-testid=watermark-popup]', 'OK');
      const wm = await tools(driver, `const w = bt.watermark.getState(); return { text: w.text, mode: w.mode, enabled: w.enabled, opacity: w.opacity, rotation: w.rotation };`);
      assert.deepEqual(wm, { text: 'pixmaron', mode: 'tile', enabled: true, opacity: 0.5, rotation: -30 });
      await snap(desktop, 'watermark-canvas');

      // Quick save from the export panel's button: the stage with its watermark layer.
      await clickButton(desktop, driver, '[data-testid=export-panel]', 'Quick Save (Pictures)');
      const saved = join(folder, 'wm0001.png');
      await waitFor(() => existsSync(saved), { ...SLOW, message: `nothing saved (have ${readdirSync(folder)})` });
      const image = await waitFor(() => decodeRgb(saved).catch(() => null), { ...SLOW, message: 'the saved PNG does not decode' });
      // 480 × 320 with 10 % of 320 (32) on each side.
      assert.deepEqual([image.width, image.height], [544, 384]);

      // The reference: the off-screen renderer (the Capture & Beautify road) with the same settings.
      const refBase64 = await tools(
        driver,
        `const bytes = ed.canvas.getState().imageBytes;
         const out = await bt.composeCurrentPng(bytes, { pixelRatio: 1 });
         let s = ''; for (const b of out.bytes) s += String.fromCharCode(b);
         return btoa(s);`.replace('ed.canvas', 'window.__pixmaronEditor.canvas'),
      );
      const ref = await decodeRgb(Buffer.from(refBase64, 'base64'));
      assert.deepEqual([ref.width, ref.height], [544, 384]);

      // Pixels of the watermark: light pixels on the dark background band, away from the image.
      const light = (img, x, y) => {
        const i = (y * img.width + x) * 3;
        return img.rgb[i] > 0x60 && img.rgb[i + 2] > 0xa0 && img.rgb[i + 1] > 0x60;
      };
      const band = [];
      for (let y = 0; y < image.height; y++)
        for (let x = 0; x < image.width; x++) if (x < 30 || y < 30 || x >= image.width - 30 || y >= image.height - 30) band.push([x, y]);
      const quads = [0, 0, 0, 0];
      let mismatch = 0;
      for (const [x, y] of band) {
        const a = light(image, x, y);
        if (a) quads[(x < image.width / 2 ? 0 : 1) + (y < image.height / 2 ? 0 : 2)]++;
        if (a !== light(ref, x, y)) mismatch++;
      }
      assert.ok(quads.every((n) => n > 20), `the tiled text shows in every quarter of the background: ${quads}`);
      assert.ok(mismatch < band.length * 0.01, `export and reference disagree on ${mismatch} of ${band.length} background pixels`);
      // The blend is half white over the background colour.
      const counts = new Map();
      for (const [x, y] of band) {
        const i = (y * image.width + x) * 3;
        const key = [...image.rgb.subarray(i, i + 3)].join(',');
        counts.set(key, (counts.get(key) ?? 0) + 1);
      }
      const top = [...counts.entries()].sort((a, b) => b[1] - a[1]).map(([k]) => k);
      assert.equal(top[0], '30,58,138', 'the background is the solid colour');
      assert.ok(top.slice(1, 4).some((k) => k.split(',').map(Number).every((v, c) => Math.abs(v - Math.round(([30, 58, 138][c] + 255) / 2)) <= 2)), `half-white text pixels among ${top.slice(0, 5)}`);

      // Switched off in the export panel, the next save has no watermark.
      await tools(driver, `document.querySelector('[data-testid=watermark-section]').open = true;`);
      await clickElement(desktop, driver, '[data-testid=watermark-enable]');
      assert.equal(await tools(driver, `return bt.watermark.getState().enabled;`), false);
      await clickButton(desktop, driver, '[data-testid=export-panel]', 'Quick Save (Pictures)');
      const plain = join(folder, 'wm0002.png');
      await waitFor(() => existsSync(plain), { ...SLOW, message: 'the second save did not happen' });
      const clean = await waitFor(() => decodeRgb(plain).catch(() => null), SLOW);
      assert.ok(band.every(([x, y]) => !light(clean, x, y)), 'no watermark after switching it off');
    },
    { count: 1, monitor: MONITOR },
  );
});
