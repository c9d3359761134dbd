// What the program keeps between runs never stops it. Each case runs the program once to write
// hostile documents into the pages' local storage (values of the wrong kind, huge numbers,
// shortcuts that cannot be registered), puts a FIFO or a link to a device where the native side
// keeps its own files, and starts the program again on the same data folder. The program comes
// up, a region captured with the stored (repaired) shortcut reaches the editor, Ctrl+S saves it,
// the upload history answers, and the settings name the shortcuts that could not be registered.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readFileSync, rmSync, statSync, symlinkSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { withApp, waitFor } from './lib/webdriver.mjs';
import { Desktop, decodeRgb } from './lib/desktop.mjs';
import { removeTempDir, tempDir } from './lib/isolated.mjs';
import { drag, leaseReleased, mainWindowShown, overlayReady, waitForShownImage } from './lib/road.mjs';

const MONITOR = { width: 1440, height: 900 };
const SLOW = { timeout: 45_000, interval: 200 };
const REGION_KEY = 'ctrl+alt+2';
const UNAVAILABLE = 'Shortcut unavailable (may be in use by another app)';

/** Every file below `dir`. */
function filesBelow(dir) {
  const out = [];
  for (const name of readdirSync(dir, { recursive: true })) {
    const p = join(dir, name);
    try {
      if (statSync(p).isFile()) out.push(p);
    } catch {}
  }
  return out;
}

/** Whether the webview has written `marker` (as UTF-8 or UTF-16) to a file below `dir`. */
function onDisk(dir, marker) {
  const forms = [Buffer.from(marker, 'utf8'), Buffer.from(marker, 'utf16le')];
  return filesBelow(dir).some((p) => {
    try {
      const bytes = readFileSync(p);
      return forms.some((f) => bytes.includes(f));
    } catch {
      return false;
    }
  });
}

/**
 * First run: writes `documents` (key → text) into local storage and waits until the webview has
 * them on disk, so that the next start reads them.
 */
async function seedLocalStorage(desktop, documents) {
  const marker = `stored-state-${process.pid}-${Date.now()}`;
  await withApp(
    async (driver) => {
      await driver.switchToLabel('main', { timeout: 30_000 });
      await driver.executeSync(
        `for (const [key, text] of Object.entries(arguments[0])) localStorage.setItem(key, text);
         localStorage.setItem('stored-state-marker', arguments[1]);`,
        [documents, marker],
      );
      await waitFor(() => onDisk(desktop.env.XDG_DATA_HOME, marker), {
        ...SLOW,
        message: 'the webview did not write local storage to disk',
      });
    },
    { env: desktop.env },
  );
}

/** The program's own data folder, where it keeps startup-config.json and upload-history.json. */
const ownFolder = (desktop) => join(desktop.env.XDG_DATA_HOME, 'app.pixmaron');

/** Screen centre of the element matched by `selector` in the main page. */
async function centreOf(desktop, driver, selector) {
  const win = (await desktop.windows()).find((w) => w.width === 1200);
  const r = await driver.executeSync(
    `const el = document.querySelector(arguments[0]);
     if (!el) return null;
     const b = el.getBoundingClientRect();
     return { x: b.left + b.width / 2, y: b.top + b.height / 2 };`,
    [selector],
  );
  assert.ok(win && r, `${selector} is not on the screen (main window ${JSON.stringify(win)}, element ${JSON.stringify(r)})`);
  return [Math.round(win.x + r.x), Math.round(win.y + r.y)];
}

/**
 * Second run: the program is up with its main window shown and no error page; a region taken with
 * the region shortcut reaches the editor and Ctrl+S saves it into `folder`; the upload history
 * answers `history` and then clears; before the capture `check(driver, desktop)` looks at whatever
 * else the case shows.
 */
async function startsAndWorks(desktop, folder, { history, check }) {
  await withApp(
    async (driver) => {
      await driver.switchToLabel('main', { timeout: 45_000 });
      await waitFor(() => mainWindowShown(desktop), { ...SLOW, message: 'the main window was not shown' });
      const body = await driver.executeSync('return document.body.innerText');
      assert.doesNotMatch(body, /Something went wrong/, 'the page came up with its error screen');

      // The upload history answers at once and clears whatever stands in its place.
      assert.deepEqual(await driver.invoke('get_upload_history', {}, { timeout: 10_000 }), history);
      assert.deepEqual(await driver.invoke('clear_upload_history', {}, { timeout: 10_000 }), { ok: true, value: null });
      assert.deepEqual(await driver.invoke('get_upload_history', {}, { timeout: 10_000 }), { ok: true, value: [] });

      if (check) await check(driver, desktop);

      // A region through the overlay, with real keys and pointer.
      const fixture = await desktop.showFixture({ x: 300, y: 200, width: 400, height: 260 });
      await desktop.xdotool('mousemove', fixture.x + 200, fixture.y + 130);
      await desktop.xdotool('key', REGION_KEY);
      await overlayReady(driver, 'region-overlay-0');
      const rect = { x: fixture.x + 20, y: fixture.y + 15, width: 160, height: 90 };
      await drag(desktop, rect.x, rect.y, rect.x + rect.width, rect.y + rect.height);
      await waitForShownImage(driver);
      await leaseReleased(driver);
      await waitFor(() => mainWindowShown(desktop), { ...SLOW, message: 'the main window did not come back' });

      // Ctrl+S over the canvas saves the beautified region into the stored folder.
      await driver.switchToLabel('main');
      await desktop.xdotool('mousemove', ...(await centreOf(desktop, driver, '[data-testid=editor-canvas]')));
      await desktop.xdotool('key', 'ctrl+s');
      const saved = await waitFor(
        () => readdirSync(folder).find((n) => n.endsWith('.png')),
        { ...SLOW, message: 'Ctrl+S saved nothing' },
      );
      const image = await waitFor(() => decodeRgb(join(folder, saved)).catch(() => null), SLOW);
      assert.ok(image.width > rect.width && image.height > rect.height, `the saved image has its background: ${image.width}×${image.height}`);
    },
    { env: desktop.env },
  );
}

/** Runs one stored state: a desktop, a folder for saves, the two runs, and clean-up. */
async function storedState({ documents, native, history, check }) {
  const desktop = await Desktop.start({ monitors: [MONITOR] });
  const folder = tempDir('pixmaron-stored-saves-');
  try {
    await seedLocalStorage(desktop, documents(folder));
    // The first run wrote startup-config.json already: what the case puts there replaces it.
    mkdirSync(ownFolder(desktop), { recursive: true });
    for (const name of ['startup-config.json', 'upload-history.json']) rmSync(join(ownFolder(desktop), name), { force: true });
    native(ownFolder(desktop));
    await startsAndWorks(desktop, folder, { history, check });
  } finally {
    await desktop.stop();
    removeTempDir(folder);
  }
}

const doc = (state, version) => JSON.stringify({ state, version });

test('values of the wrong kind in every stored document and FIFOs at the native files', { timeout: 600_000 }, async () => {
  await storedState({
    documents: (folder) => ({
      // Every shortcut a number (the region one among them loads as its default, Ctrl+Alt+2),
      // and every other field of the wrong kind, but where the saves go.
      'pixmaron-settings': doc(
        {
          hotkeys: Object.fromEntries(
            ['capture', 'captureRegion', 'captureWindow', 'captureOcr', 'captureQuick', 'captureBeautify', 'captureGif', 'captureScroll', 'captureTranslate', 'captureMarkup', 'save', 'copy'].map((id) => [id, 5]),
          ),
          printScreenEnabled: 'yes', printScreenAction: 4, startMinimized: 'yes', closeToTray: 1, showNotifications: [],
          closeAfterCopy: {}, toastDuration: 'long', alwaysOnTop: 'on', autoCopyScreen: 1, autoCopyRegion: 'x', autoCopyWindow: null,
          captureDelay: '3', fullscreenCaptureMode: 9, regionSelectionMode: [], saveLocation: 'custom', customSavePath: folder,
          theme: { dark: true }, language: 42, gifFps: 'fast', gifMaxSeconds: null, translationTargetLanguage: 7,
          translationProvider: 1, aiProvider: 'openai',
        },
        16,
      ),
      'pixmaron-export-settings': doc({ format: 5, quality: 'best', pixelRatio: null, outputAspectRatio: 7, autoName: 'y', filenameTemplate: 9, exportCounter: 'x', lastSavePath: 3 }, 1),
      'background-settings': doc({ type: 'gradient', gradient: { colors: 'red', angle: 'up', name: 5 }, shadowBlur: 'x', paddingPercent: {}, cornerRadius: [], borderColor: 5, recentBorderColors: 'x', activeTab: 3 }, 0),
      'pixmaron-watermark-settings': doc({ enabled: 'yes', text: 5, fontSize: 'big', color: 1, position: 9, mode: [], manualPosition: 'here' }, 3),
      'pixmaron-annotation-settings': doc({ strokeColor: 5, strokeWidth: 'x', currentTool: 9, toolSettings: 'x', fontSize: {} }, 9),
      'pixmaron-ui': doc({ isEditPanelOpen: 'x', isExportPanelOpen: 5, autoHidePanels: null }, 0),
      'pixmaron-upload': doc({ enabled: 'x', autoUpload: 1 }, 2),
      'pixmaron-templates': doc({ userTemplates: [5, null, { id: 5 }, { id: 't', background: 'x', watermark: 3, export: [] }], imageIds: 'x' }, 1),
      'pixmaron-panel-pins': '[1,2]',
      'pixmaron-panel-positions': '{"edit-panel":{"x":"a","y":null}}',
      textSettingsPosition: '{"x":"a"}',
      'pixmaron-edit-panel-collapsed-sections': '5',
      'wallpaper-recents': '{"a":1}',
      'gradient-favorites': '[5,null]',
      'pixmaron-support-trace-pending-v1': '[null,5,{"id":5}]',
    }),
    native: (dir) => {
      execFileSync('mkfifo', [join(dir, 'startup-config.json')]);
      execFileSync('mkfifo', [join(dir, 'upload-history.json')]);
    },
    history: { ok: false, error: 'Failed to read history: not a regular file' },
  });
});

test('numbers far out of range, shortcuts that cannot be registered and links to devices at the native files', { timeout: 600_000 }, async () => {
  const absurd = 'Ctrl+Alt+' + 'Q'.repeat(5000);
  await storedState({
    documents: (folder) => ({
      'pixmaron-settings': doc(
        {
          hotkeys: { captureOcr: absurd, captureQuick: 'Shift', captureWindow: '' },
          saveLocation: 'custom', customSavePath: folder, gifFps: -1e308, gifMaxSeconds: 1e308, toastDuration: 1e308,
        },
        16,
      ),
      // The angle that once left the canvas blank and every save failing.
      'background-settings': doc(
        { type: 'gradient', gradient: { id: 'g', name: 'G', colors: ['#ff0000', '#0000ff'], direction: 'linear', angle: -1e308 }, shadowBlur: 1e308, paddingPercent: 1e308, cornerRadius: -1e308, borderWidth: 1e308, blurAmount: 1e308 },
        0,
      ),
      'pixmaron-watermark-settings': doc({ enabled: true, text: 'W', autoSize: false, fontSize: 1e308, rotation: -1e308, opacity: 1e308, margin: -1e308, mode: 'tile', tileSpacingX: -1e308, tileSpacingY: 1e308 }, 3),
      'pixmaron-export-settings': doc({ format: 'png', quality: -1e308, pixelRatio: 1e308, exportCounter: 1e308, filenameTemplate: 'stored_{counter}' }, 1),
      'pixmaron-annotation-settings': doc({ strokeWidth: 1e308, fontSize: -1e308, fillOpacity: 1e308, highlighterWidth: -1e308 }, 9),
    }),
    native: (dir) => {
      symlinkSync('/dev/zero', join(dir, 'startup-config.json'));
      symlinkSync('/dev/zero', join(dir, 'upload-history.json'));
    },
    history: { ok: false, error: 'Failed to read history: not a regular file' },
    async check(driver, desktop) {
      // The settings say which stored shortcuts could not be registered; a cleared one is not set.
      await driver.switchToLabel('main');
      await desktop.xdotool('mousemove', ...(await centreOf(desktop, driver, '[data-testid=toolbar-settings]')));
      await desktop.xdotool('click', 1);
      const row = (id) =>
        driver.executeSync(
          `const r = document.querySelector('[data-hotkey-row="' + arguments[0] + '"]');
           return r ? { state: r.dataset.state, text: r.innerText } : null;`,
          [id],
        );
      for (const id of ['captureOcr', 'captureQuick']) {
        const shown = await waitFor(async () => ((await row(id))?.state === 'unavailable' ? row(id) : null), {
          ...SLOW,
          message: `the settings did not mark ${id} unavailable`,
        });
        assert.ok(shown.text.includes(UNAVAILABLE), shown.text);
      }
      const cleared = await row('captureWindow');
      assert.equal(cleared.state, 'normal');
      assert.match(cleared.text, /Not set/);
      const region = await row('captureRegion');
      assert.equal(region.state, 'normal', 'the shortcut that works is not marked');
      // The absurd text does not stretch the dialog beyond the window.
      const [right, inner] = await driver.executeSync(
        `return [document.querySelector('[data-testid="hotkey-captureOcr"]').getBoundingClientRect().right, innerWidth]`,
      );
      assert.ok(right <= inner, `the shortcut button ends at ${right} px, the window at ${inner} px`);
      await desktop.xdotool('key', 'Escape');
      await waitFor(async () => !(await driver.executeSync(`return !!document.querySelector('[data-testid="settings-dialog"]')`)), {
        ...SLOW,
        message: 'Escape did not close the settings',
      });
    },
  });
});
