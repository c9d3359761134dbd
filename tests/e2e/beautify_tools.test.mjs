// The editor's beautify tools in the real binary on a private desktop: a tiled text watermark set
// up through the rail button's popup with the real pointer and keys is in the quick-saved PNG as
// the off-screen renderer draws it; a template saved, exported to a file through the desktop's
// save dialog and imported again keeps every field, and hostile template files are refused or
// cleaned with a message; three screenshots combine into a row and a column of the expected
// size; a batch of three images writes three files, numbering the names that clash.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, existsSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { waitFor } from './lib/webdriver.mjs';
import { decodeRgb, run } from './lib/desktop.mjs';
import { setSettings, setExportSettings, withRoad } from './lib/road.mjs';
import { editor, frames, loadPatternImage } from './lib/editor.mjs';
import { clickAt, steadyBox } from './lib/input.mjs';
import { removeTempDir, tempDir } from './lib/isolated.mjs';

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

/** Clicks the centre of the element with the real pointer, once it is shown at rest; answers when the page has the click. */
async function clickElement(desktop, driver, selector) {
  const win = await mainWindow(desktop);
  await driver.switchToLabel('main');
  await waitFor(
    () =>
      driver.executeSync(
        `const e = document.querySelector(arguments[0]);
         if (!e) return false;
         e.scrollIntoView({ block: 'center' });
         return true;`,
        [selector],
      ),
    { ...SLOW, message: `${selector} is not on the page` },
  );
  const b = await steadyBox(driver, selector, { timeout: SLOW.timeout });
  await clickAt(desktop, driver, [win.x + b.x + b.width / 2, win.y + b.y + b.height / 2]);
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
     window.__e2eBeforeReload = true;
     setTimeout(() => location.reload(), 0);`,
  );
  // The page that answers is the reloaded one (it has not the mark of the old one).
  await waitFor(
    async () => {
      await driver.switchToLabel('main');
      return driver.executeSync(
        `return !window.__e2eBeforeReload && document.readyState === 'complete' && !!document.querySelector('.app-container') && !!window.__pixmaronBeautify && !!window.__pixmaronEditor`,
      );
    },
    { ...SLOW, message: 'the main page did not come back after reloading' },
  );
  await frames(driver);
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

/** Waits for the desktop's file chooser titled `title` and for it to hold the keyboard focus; answers its window. */
async function answerChooser(desktop, title) {
  const id = await waitFor(
    async () => (await desktop.xdotool('search', '--onlyvisible', '--name', `^${title}$`).catch(() => '')).trim().split('\n')[0],
    { ...SLOW, message: `the file chooser "${title}" did not open` },
  );
  await waitFor(
    async () => {
      await desktop.xdotool('windowactivate', '--sync', id).catch(() => {});
      return (await desktop.xdotool('getactivewindow').catch(() => '')).trim() === String(Number(id));
    },
    { ...SLOW, message: `the file chooser "${title}" did not take the focus` },
  );
  return id;
}

/** Whether the window `id` is still on the screen. */
async function windowShown(desktop, id) {
  return desktop.windowInfo(id).then((w) => w.viewable, () => false);
}

/**
 * Presses Return in the chooser until `accepted()` holds. The chooser's location field completes
 * a typed path while it reads the folder and may take the first Return for that: Return is pressed
 * again, as a user would, while the chooser is still open and nothing was accepted.
 */
async function confirmChooser(desktop, id, accepted, message) {
  await pressReturn(desktop, id, accepted, 5);
  await waitFor(accepted, { ...SLOW, message });
}

// Return, at most `times` times, while the chooser is open and nothing was accepted.
async function pressReturn(desktop, id, accepted, times) {
  for (let i = 0; i < times && !(await accepted()) && (await windowShown(desktop, id)); i++) {
    await desktop.xdotool('key', 'Return');
    await waitFor(async () => (await accepted()) || !(await windowShown(desktop, id)), { timeout: 5_000, interval: 100 }).catch(() => {});
  }
}

test('a tiled text watermark set in the popup is in the saved PNG as the off-screen renderer draws it', async (t) => {
  const folder = tempDir('pixmaron-wm-');
  t.after(() => removeTempDir(folder));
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

/** Sets a file on a hidden file input of the page, as the chooser would, and fires its change. */
async function chooseFileInPage(driver, selector, { name, type, text = null, size = null }) {
  await driver.executeSync(
    `const [sel, name, type, text, size] = arguments;
     const input = document.querySelector(sel);
     const body = text !== null ? text : '{"templates":[' + ' '.repeat(size) + ']}';
     const dt = new DataTransfer();
     dt.items.add(new File([body], name, { type }));
     input.files = dt.files;
     input.dispatchEvent(new Event('change', { bubbles: true }));`,
    [selector, name, type, text, size],
  );
}

async function pageText(driver) {
  return driver.executeSync('return document.body.innerText');
}

test('a template exported to a file and imported again keeps every field; hostile files are refused or cleaned', async (t) => {
  const folder = tempDir('pixmaron-tpl-');
  t.after(() => removeTempDir(folder));
  await withRoad(
    async ({ desktop, driver }) => {
      await pinPanels(driver);
      await loadPatternImage(driver, 320, 200);
      await tools(
        driver,
        `bt.background.setState({ type: 'solid', solidColor: '#123456', paddingPercent: 20, shadowBlur: 30, borderWidth: 4, borderColor: '#abcdef', borderOpacity: 60, cornerRadius: 8 });
         bt.watermark.setState({ enabled: true, type: 'text', text: '© round trip', mode: 'tile', rotation: 15, color: '#ff8800', opacity: 0.7, tileSpacingX: 120 });`,
      );
      await setExportSettings(driver, { outputAspectRatio: '16:9', pixelRatio: 2 });

      await clickElement(desktop, driver, '[data-testid=template-save]');
      await waitFor(() => driver.executeSync(`return document.activeElement?.closest('[data-testid=template-save-dialog]') != null`), { ...SLOW, message: 'the save dialog has no focused field' });
      await desktop.xdotool('type', '--delay', '40', 'round trip');
      await clickButton(desktop, driver, '[data-testid=template-save-dialog]', 'Save');
      const saved = await waitFor(() => tools(driver, `return bt.templates.getState().userTemplates[0] ?? null;`), { ...SLOW, message: 'no template saved' });
      assert.equal(saved.name, 'round trip');
      assert.deepEqual(saved.export, { outputAspectRatio: '16:9', pixelRatio: 2 });
      await snap(desktop, 'template-saved');

      // Export through the desktop's save dialog.
      await clickElement(desktop, driver, '[data-testid=template-export]');
      const chooser = await answerChooser(desktop, 'Save');
      const file = join(folder, 'mine.json');
      await desktop.xdotool('key', 'ctrl+a');
      await desktop.xdotool('type', '--delay', '10', file);
      await confirmChooser(desktop, chooser, () => existsSync(file), 'the template file was not written');
      const text = readFileSync(file, 'utf8');
      const doc = JSON.parse(text);
      assert.equal(doc.schemaVersion, 1);
      assert.equal(doc.templates.length, 1);
      assert.ok(text.includes('\n  "templates"'), 'written with two-space indentation');

      // Delete it in the library, then import the file again.
      await clickElement(desktop, driver, `[data-template-id="${saved.id}"] button[aria-label=Delete]`);
      await clickButton(desktop, driver, '[data-testid=template-delete-dialog]', 'Delete');
      await waitFor(async () => (await tools(driver, `return bt.templates.getState().userTemplates.length;`)) === 0, { ...SLOW, message: 'not deleted' });
      await chooseFileInPage(driver, '[data-testid=template-import-file]', { name: 'mine.json', type: 'application/json', text });
      const back = await waitFor(() => tools(driver, `return bt.templates.getState().userTemplates[0] ?? null;`), { ...SLOW, message: 'nothing imported' });
      const strip = ({ updatedAt, ...rest }) => rest;
      assert.deepEqual(strip(back), strip(doc.templates[0]), 'every field comes back');
      assert.deepEqual(strip(back), { ...strip(saved), background: { ...saved.background, customImageUrl: null } });

      // A hostile file is cleaned.
      const hostile = {
        templates: [
          {
            name: 'hostile',
            thumbnail: 'javascript:alert(1)',
            background: { type: 'wallpaper', solidColor: 'red;x', wallpaper: { url: 'javascript:alert(1)' }, customImageUrl: 'file:///etc/passwd' },
            watermark: { enabled: true, color: 'url(javascript:alert(1))', imageDataUrl: 'file:///etc/passwd' },
          },
        ],
      };
      await chooseFileInPage(driver, '[data-testid=template-import-file]', { name: 'hostile.json', type: 'application/json', text: JSON.stringify(hostile) });
      const cleaned = await waitFor(() => tools(driver, `return bt.templates.getState().userTemplates.find((t) => t.name === 'hostile') ?? null;`), { ...SLOW, message: 'the hostile template was not imported cleaned' });
      assert.deepEqual(
        [cleaned.background.solidColor, cleaned.background.wallpaper, cleaned.background.customImageUrl, cleaned.watermark.color, cleaned.watermark.imageDataUrl],
        ['#ffffff', null, null, '#ffffff', null],
      );
      assert.match(cleaned.thumbnail, /^data:image\//);

      // 50 MB is refused with a message; so is a file of a newer version.
      await chooseFileInPage(driver, '[data-testid=template-import-file]', { name: 'big.json', type: 'application/json', size: 50 * 1024 * 1024 });
      await waitFor(async () => (await pageText(driver)).includes('Failed to import templates: Template file is too large'), { ...SLOW, message: 'no message for the 50 MB file' });
      await chooseFileInPage(driver, '[data-testid=template-import-file]', { name: 'v2.json', type: 'application/json', text: '{"schemaVersion":2,"templates":[]}' });
      await waitFor(async () => (await pageText(driver)).includes('Template file requires newer version (v2)'), { ...SLOW, message: 'no message for a newer file' });
      await snap(desktop, 'template-refused');
      assert.equal(await tools(driver, `return bt.templates.getState().userTemplates.length;`), 2);
    },
    { count: 1, monitor: MONITOR },
  );
});

test('three screenshots combine into a row and a column of the cells and gaps', async () => {
  await withRoad(
    async ({ desktop, driver }) => {
      await pinPanels(driver);
      for (const [w, h] of [
        [200, 100],
        [300, 150],
        [100, 50],
      ]) {
        await loadPatternImage(driver, w, h);
        await clickElement(desktop, driver, '[data-testid=combine-add]');
      }
      await waitFor(async () => (await driver.executeSync(`return document.querySelector('[data-testid=combine-count]').textContent`)) === '3/12', { ...SLOW, message: 'three shots were not added' });
      const size = () => driver.executeSync(`const c = document.querySelector('[data-testid=editor-canvas]'); return c.dataset.imageLoaded === 'true' ? c.dataset.imageWidth + 'x' + c.dataset.imageHeight : null;`);
      await clickButton(desktop, driver, '[data-testid=combine-section]', 'Row');
      await clickElement(desktop, driver, '[data-testid=combine-create]');
      // Cells of 300 × 150, gaps of 24.
      await waitFor(async () => (await size()) === '948x150', { ...SLOW, message: 'the row was not made' });
      await snap(desktop, 'combine-row');
      await clickButton(desktop, driver, '[data-testid=combine-section]', 'Column');
      await clickElement(desktop, driver, '[data-testid=combine-create]');
      await waitFor(async () => (await size()) === '300x498', { ...SLOW, message: 'the column was not made' });
      // The white gap between the first and second cell of the column.
      const pixel = await tools(
        driver,
        `const img = window.__pixmaronEditor.canvas.getState().imageElement;
         const c = document.createElement('canvas'); c.width = 300; c.height = 498;
         const ctx = c.getContext('2d'); ctx.drawImage(img, 0, 0);
         return [...ctx.getImageData(10, 160, 1, 1).data, ...ctx.getImageData(60, 25, 1, 1).data];`,
      );
      assert.deepEqual(pixel.slice(0, 4), [255, 255, 255, 255], 'the gap is white');
      // The 200 × 100 shot is centred in its 300 × 150 cell: its pixel (10, 0) sits at (60, 25).
      assert.deepEqual(pixel.slice(4, 7), [10, 0, 10]);
    },
    { count: 1, monitor: MONITOR },
  );
});

/** The stamp of batch names for a time, in the local time of this machine. */
function stampOf(d) {
  const p = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}${p(d.getMonth() + 1)}${p(d.getDate())}_${p(d.getHours())}${p(d.getMinutes())}${p(d.getSeconds())}`;
}

/**
 * Picks one path in the desktop's open dialog titled `title` by typing it; done when `accepted()`
 * holds. A chooser still open after its Returns, with nothing accepted, had the path typed into a
 * location field that was not yet ready (on a loaded machine): the path is typed again, as a user
 * would, into the field that Ctrl+L selects.
 */
async function pickInChooser(desktop, title, path, accepted, message) {
  const id = await answerChooser(desktop, title);
  for (let attempt = 0; attempt < 3; attempt++) {
    await desktop.xdotool('key', 'ctrl+l');
    await desktop.xdotool('type', '--delay', '10', path);
    await pressReturn(desktop, id, accepted, 3);
    if ((await accepted()) || !(await windowShown(desktop, id))) break;
  }
  await waitFor(accepted, { ...SLOW, message });
}

test('a batch writes a file for every whole image, numbering clashing names; picks outside the temporary folder and links are read; a cut PNG is an error', async (t) => {
  const out = tempDir('pixmaron-batch-out-');
  // Outside the program's temporary directory: files the pages read only because the user picked
  // them in the open dialog.
  const outside = tempDir('pixmaron-batch-outside-');
  t.after(() => {
    removeTempDir(out);
    removeTempDir(outside);
  });
  await run('convert', ['-size', '8x8', 'xc:red', join(outside, 'elsewhere.png')]);
  // A link picked in the dialog is read as the file it names (its size tells which it read).
  await run('convert', ['-size', '30x20', 'xc:yellow', join(outside, 'linked-target.png')]);
  symlinkSync(join(outside, 'linked-target.png'), join(outside, 'link.png'));
  // The first 2000 bytes of a PNG: the webview would decode it as an image with black rows.
  await run('convert', ['-size', '200x200', 'xc:', '+noise', 'Random', join(outside, 'whole.png')]);
  writeFileSync(join(outside, 'cut.png'), readFileSync(join(outside, 'whole.png')).subarray(0, 2000));
  await withRoad(
    async ({ desktop, driver }) => {
      // The pages read picked files below the program's temporary directory.
      mkdirSync(desktop.env.TMPDIR, { recursive: true });
      const input = mkdtempSync(join(desktop.env.TMPDIR, 'batch-in-'));
      for (const [name, color] of [
        ['shot.png', 'red'],
        ['shot.jpg', 'blue'],
        ['other.png', 'lime'],
      ]) {
        await run('convert', ['-size', '64x48', `xc:${color}`, join(input, name)]);
      }
      await pinPanels(driver);
      await loadPatternImage(driver, 120, 80);
      await setExportSettings(driver, { format: 'png', pixelRatio: 1 });
      await clickElement(desktop, driver, '[data-testid=batch-open]');
      await waitFor(() => driver.executeSync(`return !!document.querySelector('[data-testid=batch-dialog]')`), { ...SLOW, message: 'the batch dialog did not open' });

      for (const [i, name] of ['shot.png', 'shot.jpg', 'other.png'].entries()) {
        await clickElement(desktop, driver, '[data-testid=batch-browse]');
        await pickInChooser(desktop, 'Select images', join(input, name), async () => (await tools(driver, `return bt.batch.getState().items.length;`)) === i + 1, `${name} was not queued`);
      }
      // Files picked outside the program's temporary folder are queued: the pick is the grant.
      assert.ok(!outside.startsWith(desktop.env.TMPDIR));
      for (const [i, name] of ['elsewhere.png', 'link.png', 'cut.png'].entries()) {
        await clickElement(desktop, driver, '[data-testid=batch-browse]');
        await pickInChooser(desktop, 'Select images', join(outside, name), async () => (await tools(driver, `return bt.batch.getState().items.length;`)) === i + 4, `${name} was not queued`);
      }
      assert.equal(await pageText(driver).then((t) => t.includes('Could not read')), false, 'no picked file was refused');
      // Nothing but the picked files is the page's to read: a neighbour of them stays refused.
      const neighbour = await driver.executeSync(
        `return fetch(window.pixmaron.assetUrl(arguments[0])).then((r) => r.status, () => 'refused');`,
        [join(outside, 'whole.png')],
      );
      assert.notEqual(neighbour, 200, 'a file that was not picked is not readable');

      await clickElement(desktop, driver, '[data-testid=batch-output]');
      // The folder chooser completes the typed folder first, then opens it, then accepts it.
      const chosen = () => tools(driver, `return bt.batch.getState().outputDir;`);
      await pickInChooser(desktop, 'Select output directory', out, async () => (await chosen()) === out, 'the output folder was not chosen');

      // A file of the same name already in the folder is kept: the batch numbers its own.
      const start = new Date();
      for (let s = 0; s < 90; s++) writeFileSync(join(out, `other_beautified_${stampOf(new Date(start.getTime() + s * 1000))}.png`), 'old');
      await snap(desktop, 'batch-queued');
      await clickElement(desktop, driver, '[data-testid=batch-export-all]');
      await waitFor(
        async () => (await driver.executeSync(`return document.querySelector('[data-testid=batch-summary]').textContent`)).startsWith('5/6 completed · 1 error'),
        { ...SLOW, message: 'the batch did not end with five files and one error' },
      );
      await snap(desktop, 'batch-done');
      // The cut PNG is the error, named in its row; the others are complete.
      const rows = await driver.executeSync(
        `return [...document.querySelectorAll('[data-testid=batch-queue] li')].map((li) => [li.querySelector('span.truncate')?.textContent, li.dataset.status, li.textContent]);`,
      );
      assert.deepEqual(rows.map(([name, status]) => [name, status]), [
        ['shot.png', 'complete'], ['shot.jpg', 'complete'], ['other.png', 'complete'],
        ['elsewhere.png', 'complete'], ['link.png', 'complete'], ['cut.png', 'error'],
      ]);
      assert.match(rows[5][2], /cut\.png is incomplete or damaged/);
      const written = readdirSync(out).filter((n) => !readFileSync(join(out, n)).equals(Buffer.from('old')));
      assert.equal(written.length, 5, `five new files: ${written}`);
      const stamp = written.find((n) => n.startsWith('other_')).match(/_(\d{8}_\d{6})_2\.png$/)?.[1];
      assert.ok(stamp, `the clashing name got a number: ${written}`);
      assert.deepEqual(written.sort(), [
        `elsewhere_beautified_${stamp}.png`, `link_beautified_${stamp}.png`, `other_beautified_${stamp}_2.png`,
        `shot_beautified_${stamp}.png`, `shot_beautified_${stamp}_2.png`,
      ]);
      const sizes = {};
      for (const n of written) {
        const img = await decodeRgb(join(out, n));
        sizes[n.split('_')[0]] = [img.width, img.height];
      }
      for (const n of ['shot', 'other']) assert.ok(sizes[n][0] > 64 && sizes[n][1] > 48, `${n} is the beautified image (${sizes[n]})`);
      // Beautified images grow with their source: the link's output is that of its 30 × 20 target.
      assert.ok(sizes.link[0] > sizes.elsewhere[0] && sizes.link[0] < sizes.shot[0], `the link was read as its target: ${JSON.stringify(sizes)}`);
      assert.equal(readdirSync(out).length, 95, 'the files that were there are all kept, and nothing is written for the cut PNG');
    },
    { count: 1, monitor: MONITOR },
  );
});
