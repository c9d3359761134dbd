// The GIF preview with real keys and pointer, over an annotated screenshot in the editor: every way
// out of it but Discard writes the recorded GIF (Save GIF, Ctrl+S, Save GIF As..., Ctrl+Shift+S),
// its keys stay in the preview, the export format the user chose is kept whatever way it ends
// (cancelled save dialog, re-record then Escape on the overlay), and later screenshot saves work.
// Also the toolbar at the time limit and a recording that fails while it runs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { waitFor } from './lib/webdriver.mjs';
import { XORG_OUTPUTS, run } from './lib/desktop.mjs';
import { drag, leaseReleased, mainWindowShown, overlayReady, setExportSettings, setSettings, withRoad } from './lib/road.mjs';
import { editor, loadPatternImage, pointerDrag, screenMapper, setTool } from './lib/editor.mjs';
import { clickAt } from './lib/input.mjs';

const SLOW = { timeout: 30_000, interval: 150 };
const GIF_KEY = 'ctrl+shift+g';
const ONE = { width: 1440, height: 900 };
const REGION = { x: 300, y: 200, width: 240, height: 160 };
const TOOLBAR_SIZE = { width: 320, height: 52 };

const mainWindow = async (desktop) =>
  waitFor(async () => (await desktop.windows()).find((w) => w.width === 1200) ?? null, { ...SLOW, message: 'no main window' });

/** Clicks the centre of the element `selector` of the main page with the real pointer. */
async function clickMain(desktop, driver, selector) {
  const win = await mainWindow(desktop);
  await driver.switchToLabel('main');
  const r = await waitFor(
    () =>
      driver.executeSync(
        `const el = [...document.querySelectorAll(arguments[0])].find((e) => e.getBoundingClientRect().width > 0);
         if (!el || el.disabled) return null;
         const r = el.getBoundingClientRect();
         return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`,
        [selector],
      ),
    { ...SLOW, message: `nothing to click at ${selector}` },
  );
  await clickAt(desktop, driver, [win.x + r.x, win.y + r.y]);
}

/** A button of the preview by its text. */
const previewButton = (text) => `[data-testid=gif-preview] button[data-text="${text}"]`;

async function markPreviewButtons(driver) {
  await driver.switchToLabel('main');
  await driver.executeSync(
    `for (const b of document.querySelectorAll('[data-testid=gif-preview] button')) b.dataset.text = b.textContent.trim();`,
  );
}

const previewOpen = (driver) => driver.executeSync(`return !!document.querySelector('[data-testid=gif-preview-image]')`);

async function storedExport(driver) {
  await driver.switchToLabel('main');
  return driver.executeSync(`return JSON.parse(localStorage.getItem('pixmaron-export-settings') ?? '{}').state ?? {}`);
}

/** Selects the region with the GIF shortcut, lets it record ~1 s and stops on the toolbar. */
async function recordGif(desktop, driver) {
  await driver.switchToLabel('main');
  // A preview an earlier case left open (only when that case failed) is discarded first.
  if (await previewOpen(driver)) {
    await driver.executeSync(`[...document.querySelectorAll('[data-testid=gif-preview] button')].find((b) => b.textContent.trim() === 'Discard')?.click()`);
    await waitFor(async () => !(await previewOpen(driver)), SLOW);
  }
  await desktop.xdotool('key', GIF_KEY);
  await overlayReady(driver, 'region-overlay-0');
  await drag(desktop, REGION.x, REGION.y, REGION.x + REGION.width, REGION.y + REGION.height);
  const bar = await waitFor(
    async () => (await desktop.windows()).find((w) => w.width === TOOLBAR_SIZE.width && w.height === TOOLBAR_SIZE.height) ?? null,
    { ...SLOW, message: 'no recording toolbar' },
  );
  await driver.switchToLabel('recording-toolbar', { timeout: 20_000 });
  await waitFor(
    () => driver.executeSync(`return /^0:0[1-9]$/.test(document.querySelector('[data-testid=toolbar-time]')?.textContent ?? '')`),
    { ...SLOW, message: 'the toolbar did not count a second' },
  );
  const r = await driver.executeSync(
    `const r = document.querySelector('[data-testid=toolbar-stop]').getBoundingClientRect();
     return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`,
  );
  await desktop.xdotool('mousemove', Math.round(bar.x + r.x), Math.round(bar.y + r.y));
  await desktop.xdotool('click', 1);
  await waitFor(() => mainWindowShown(desktop), { ...SLOW, message: 'the main window did not come back' });
  await driver.switchToLabel('main');
  await waitFor(() => previewOpen(driver), { ...SLOW, message: 'no GIF preview' });
  await leaseReleased(driver);
  await markPreviewButtons(driver);
}

/** Frames of a GIF as ImageMagick decodes them. */
async function gifFrames(file) {
  const lines = (await run('identify', ['-format', '%m %w %h\n', file])).trim().split('\n');
  for (const l of lines) assert.equal(l, `GIF ${REGION.width} ${REGION.height}`, `frame of ${file}`);
  return lines.length;
}

/** Answers the desktop's save dialog: a path typed into it, or Escape. */
async function answerSaveDialog(desktop, path) {
  const id = await waitFor(
    async () => (await desktop.xdotool('search', '--onlyvisible', '--name', '^Save').catch(() => '')).trim().split('\n')[0] || null,
    { ...SLOW, message: 'the save dialog did not open' },
  );
  await waitFor(
    async () => {
      await desktop.xdotool('windowactivate', '--sync', id).catch(() => {});
      return (await desktop.xdotool('getactivewindow').catch(() => '')).trim() === String(Number(id));
    },
    { ...SLOW, message: 'the save dialog did not take the focus' },
  );
  const open = async () => !!(await desktop.xdotool('search', '--onlyvisible', '--name', '^Save').catch(() => '')).trim();
  if (path === null) {
    await desktop.xdotool('key', 'Escape');
  } else {
    await desktop.xdotool('key', 'ctrl+a');
    await desktop.xdotool('type', '--delay', '10', path);
    // The name field may take a first Return to complete the typed path: Return again while the
    // dialog is open.
    for (let i = 0; i < 5 && (await open()); i++) {
      await desktop.xdotool('key', 'Return');
      await waitFor(async () => !(await open()), { timeout: 5_000, interval: 100 }).catch(() => {});
    }
  }
  await waitFor(async () => !(await open()), { ...SLOW, message: 'the save dialog stayed' });
}

test('GIF preview: every way out but Discard writes the recording, its keys stay in it, the chosen format is kept', async () => {
  await withRoad(
    async ({ desktop, driver }) => {
      // Quick saves go to a folder of the test's own.
      const saves = join(desktop.env.TMPDIR, 'saves');
      mkdirSync(saves, { recursive: true });
      await setSettings(driver, { gifFps: 10, gifMaxSeconds: 30, captureDelay: 0, saveLocation: 'custom', customSavePath: saves });
      const elsewhere = join(desktop.env.TMPDIR, 'chosen');
      mkdirSync(elsewhere, { recursive: true });
      const newFiles = (() => {
        let seen = new Set();
        return () => {
          const now = readdirSync(saves);
          const fresh = now.filter((n) => !seen.has(n));
          seen = new Set(now);
          return fresh;
        };
      })();

      // An annotated screenshot in the editor, and JPEG chosen for exports.
      await loadPatternImage(driver, 400, 300);
      await setTool(driver, 'arrow');
      const { at } = await screenMapper(desktop, driver);
      await pointerDrag(desktop, at(60, 60), at(300, 200));
      await waitFor(async () => (await editor(driver, `return ed.annotations.getState().annotations.length`)) === 1, {
        ...SLOW,
        message: 'the arrow was not drawn',
      });
      await setExportSettings(driver, { format: 'jpeg', filenameTemplate: 'shot_{counter}', exportCounter: 1 });

      const ways = [
        ['the Save GIF button', async () => clickMain(desktop, driver, previewButton('Save GIF')), null],
        ['Ctrl+S', async () => desktop.xdotool('key', 'ctrl+s'), null],
        ['the Save GIF As... button', async () => clickMain(desktop, driver, previewButton('Save GIF As...')), 'by button.gif'],
        ['Ctrl+Shift+S', async () => desktop.xdotool('key', 'ctrl+shift+s'), 'by key.gif'],
      ];
      for (const [how, press, chosenName] of ways) {
        await test(`${how} writes the recorded GIF`, async () => {
          await recordGif(desktop, driver);
          newFiles();
          // The keyboard goes to the main window, where the preview shows.
          await clickMain(desktop, driver, '[data-testid=gif-preview] strong');
          await press();
          let file;
          if (chosenName) {
            file = join(elsewhere, chosenName);
            await answerSaveDialog(desktop, file);
            await waitFor(() => existsSync(file), { ...SLOW, message: `${how}: nothing at ${file}` });
          } else {
            const name = await waitFor(() => newFiles().find((n) => n.endsWith('.gif')) ?? null, { ...SLOW, message: `${how}: no GIF saved` });
            file = join(saves, name);
          }
          try {
            assert.ok((await gifFrames(file)) >= 2, `${how}: the GIF has its frames`);
          } finally {
            rmSync(file, { force: true });
          }
          await waitFor(async () => !(await previewOpen(driver)), { ...SLOW, message: `${how}: the preview stayed after saving` });
          assert.deepEqual(newFiles().filter((n) => !n.endsWith('.gif')), [], `${how}: nothing else was written`);
          assert.equal(await mainWindowShown(desktop), true, `${how}: the main window stays`);
          assert.equal((await storedExport(driver)).format, 'jpeg', `${how}: the chosen format is kept`);
          assert.equal(await editor(driver, `return ed.annotations.getState().annotations.length`), 1, `${how}: the editor keeps its arrow`);
        });
      }

      await test('a cancelled save dialog keeps the recording; re-record then Escape keeps the format; screenshot saves work', async () => {
        await recordGif(desktop, driver);
        await clickMain(desktop, driver, '[data-testid=gif-preview] strong');
        await desktop.xdotool('key', 'ctrl+shift+s');
        await answerSaveDialog(desktop, null);
        assert.equal(await previewOpen(driver), true, 'the recording is still offered');
        await clickMain(desktop, driver, previewButton('Re-record'));
        await overlayReady(driver, 'region-overlay-0', { focused: true });
        await desktop.xdotool('key', 'Escape');
        await waitFor(() => mainWindowShown(desktop), { ...SLOW, message: 'the main window did not come back' });
        await leaseReleased(driver);
        assert.equal((await storedExport(driver)).format, 'jpeg');
        newFiles();
        // A quick save of the screenshot writes the chosen format.
        const { at: at2 } = await screenMapper(desktop, driver);
        await desktop.xdotool('mousemove', ...at2(380, 20));
        await desktop.xdotool('click', 1);
        await desktop.xdotool('key', 'ctrl+s');
        const name = await waitFor(() => newFiles().find((n) => n.endsWith('.jpeg')) ?? null, { ...SLOW, message: 'the screenshot was not saved' });
        assert.match(name, /^shot_\d{4}\.jpeg$/);
        rmSync(join(saves, name), { force: true });
        await driver.switchToLabel('main');
        assert.equal(await driver.executeSync(`return document.body.innerText.includes('No image to export')`), false);
      });

      await test('Escape discards: no file, the editor untouched', async () => {
        await recordGif(desktop, driver);
        newFiles();
        await clickMain(desktop, driver, '[data-testid=gif-preview] strong');
        await desktop.xdotool('key', 'Escape');
        await waitFor(async () => !(await previewOpen(driver)), { ...SLOW, message: 'Escape did not discard' });
        // No file may appear: watched for a moment after the preview closed.
        await delay(500);
        assert.deepEqual(newFiles(), []);
        assert.equal(await editor(driver, `return ed.annotations.getState().annotations.length`), 1);
        assert.equal((await storedExport(driver)).format, 'jpeg');
      });
    },
    { monitor: ONE, count: 1 },
  );
});

test('GIF toolbar at the time limit: the full time, then the encoding view without Stop or Cancel', async () => {
  await withRoad(
    async ({ desktop, driver }) => {
      // Long enough for the toolbar page to load and be watched on a slow machine.
      await setSettings(driver, { gifFps: 5, gifMaxSeconds: 10, captureDelay: 0 });
      await driver.switchToLabel('main');
      await desktop.xdotool('key', GIF_KEY);
      await overlayReady(driver, 'region-overlay-0');
      await drag(desktop, REGION.x, REGION.y, REGION.x + REGION.width, REGION.y + REGION.height);
      await driver.switchToLabel('recording-toolbar', { timeout: 20_000 });
      // What the toolbar shows, as it changes, kept where the main page can read it after the
      // toolbar window has closed.
      await driver.executeSync(
        `const log = [];
         const note = () => {
           const s = { time: document.querySelector('[data-testid=toolbar-time]')?.textContent ?? '',
             busy: document.body.innerText.includes('Encoding'),
             buttons: !!document.querySelector('[data-testid=toolbar-stop], [data-testid=toolbar-cancel]') };
           const last = log[log.length - 1];
           if (!last || last.time !== s.time || last.busy !== s.busy || last.buttons !== s.buttons) {
             log.push(s);
             localStorage.setItem('e2e-toolbar-log', JSON.stringify(log));
           }
         };
         note();
         new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });`,
      );
      await waitFor(() => mainWindowShown(desktop), { ...SLOW, message: 'the main window did not come back' });
      await driver.switchToLabel('main');
      await waitFor(() => previewOpen(driver), { ...SLOW, message: 'no GIF preview' });
      const log = JSON.parse(await driver.executeSync(`return localStorage.getItem('e2e-toolbar-log')`));
      const busy = log.filter((s) => s.busy);
      assert.ok(busy.length > 0, `the toolbar never showed the encoding view: ${JSON.stringify(log)}`);
      assert.deepEqual(busy.map((s) => [s.time, s.buttons]), busy.map(() => ['0:10', false]), JSON.stringify(log));
      assert.equal(log.filter((s) => !s.busy).at(-1).buttons, true);
      await leaseReleased(driver);
    },
    { monitor: ONE, count: 1 },
  );
});

const xorgSkip =
  existsSync('/usr/lib/xorg/modules/drivers/dummy_drv.so') && existsSync('/usr/bin/Xorg') ? false : 'Xorg with the dummy video driver is not installed';

test('a recording whose monitor goes away ends with the error toast and the main window back', { skip: xorgSkip }, async () => {
  await withRoad(
    async ({ desktop, driver }) => {
      await setSettings(driver, { gifFps: 10, gifMaxSeconds: 30, captureDelay: 0 });
      const right = XORG_OUTPUTS[1];
      await driver.switchToLabel('main');
      await desktop.xdotool('key', GIF_KEY);
      await overlayReady(driver, 'region-overlay-1');
      await drag(desktop, right.x + 200, 200, right.x + 500, 400);
      await waitFor(async () => (await desktop.windows()).some((w) => w.width === TOOLBAR_SIZE.width && w.height === TOOLBAR_SIZE.height), {
        ...SLOW,
        message: 'no recording toolbar',
      });
      assert.equal(await mainWindowShown(desktop), false);
      await run('xrandr', ['--output', right.name, '--off'], { env: desktop.env });
      await waitFor(() => mainWindowShown(desktop), { ...SLOW, message: 'the main window did not come back' });
      await driver.switchToLabel('main');
      // The error toast: its title, then the native message.
      const message = await waitFor(
        () =>
          driver.executeSync(
            `for (const t of document.querySelectorAll('[role=alert]')) {
               const [title, text] = t.querySelectorAll(':scope > div > div');
               if (title?.textContent === 'Error') return text?.textContent ?? '';
             }
             return null;`,
          ),
        { ...SLOW, message: 'no error toast' },
      );
      assert.ok(message.trim().length > 0, 'the toast names the cause');
      await leaseReleased(driver);
      await waitFor(async () => !(await desktop.windows()).some((w) => w.width === TOOLBAR_SIZE.width && w.height === TOOLBAR_SIZE.height), {
        ...SLOW,
        message: 'the toolbar stayed',
      });
    },
    { xorg: true, monitor: XORG_OUTPUTS[0] },
  );
});
