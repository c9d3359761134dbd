// Beautify and export in the real binary on a private desktop: "Capture & Beautify" through its
// shortcut and a drag puts the composed image on the clipboard, compared pixel by pixel with a
// reference rendered by an independent script from the same numbers (gradient with shadow, solid
// colour with border, a user image from the library); the main window's keys quick-save the
// composed image in each format under the templated, counted name and copy it, and the copy
// outlives the program.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, existsSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { waitFor, withApp } from './lib/webdriver.mjs';
import { Desktop, run, decodeRgb } from './lib/desktop.mjs';
import { drag, leaseReleased, mainWindowShown, overlayReady, pageListening, setExportSettings, setSettings, waitForShownImage, withRoad, REGION_KEY } from './lib/road.mjs';
import { removeTempDir, tempDir } from './lib/isolated.mjs';
import { exportIdle } from './lib/editor.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const BEAUTIFY_KEY = 'ctrl+alt+6';
const SLOW = { timeout: 30_000, interval: 200 };
const MONITOR = { width: 1280, height: 800 };

async function clipboardPng(desktop) {
  try {
    return await run('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-o'], {
      env: desktop.env,
      encoding: null,
      timeout: 5_000,
    });
  } catch {
    return null;
  }
}

/** The PNG on the clipboard once it has this size. */
async function waitForClipboardImage(desktop, width, height) {
  return waitFor(
    async () => {
      const png = await clipboardPng(desktop);
      if (!png || png.length < 8) return null;
      const img = await decodeRgb(png).catch(() => null);
      return img && img.width === width && img.height === height ? img : null;
    },
    { ...SLOW, message: `no ${width} x ${height} image reached the clipboard` },
  );
}

/** Stores the beautify settings and reloads the main page so that it starts with them. */
async function useBackground(driver, state) {
  await driver.switchToLabel('main');
  await driver.executeSync(
    `localStorage.setItem('background-settings', JSON.stringify({ state: arguments[0], version: 0 }));
     window.__e2eBeforeReload = true;
     setTimeout(() => location.reload(), 0);`,
    [state],
  );
  // The page that answers is the reloaded one (it has not the mark of the old one).
  await waitFor(
    async () => {
      await driver.switchToLabel('main');
      return driver.executeSync(
        `return !window.__e2eBeforeReload && document.readyState === 'complete' && !!document.querySelector('.app-container')`,
      );
    },
    { ...SLOW, message: 'the main page did not come back after reloading' },
  );
  await pageListening(driver);
}

function reference(spec) {
  const dir = tempDir('pixmaron-ref-');
  const out = join(dir, 'ref.rgb');
  return run('python3', [join(HERE, 'lib', 'beautify_reference.py')], {
    input: JSON.stringify({ ...spec, out }),
    timeout: 120_000,
  }).then((text) => {
    const { width, height, padding } = JSON.parse(text);
    const ref = { width, height, padding, rgb: readFileSync(out), mask: readFileSync(out + '.mask') };
    removeTempDir(dir);
    return ref;
  });
}

/** Largest channel difference over the compared pixels, and how many were compared. */
function compare(image, ref, tolerance) {
  let compared = 0;
  let worst = { diff: 0 };
  for (let i = 0; i < ref.width * ref.height; i++) {
    if (ref.mask[i]) continue;
    compared++;
    for (let c = 0; c < 3; c++) {
      const diff = Math.abs(image.rgb[i * 3 + c] - ref.rgb[i * 3 + c]);
      if (diff > worst.diff) {
        worst = {
          diff,
          x: i % ref.width,
          y: Math.floor(i / ref.width),
          got: [...image.rgb.subarray(i * 3, i * 3 + 3)],
          want: [...ref.rgb.subarray(i * 3, i * 3 + 3)],
        };
      }
    }
  }
  assert.ok(compared > ref.width * ref.height * 0.8, `only ${compared} pixels compared`);
  assert.ok(worst.diff <= tolerance, `pixel differs by more than ${tolerance}: ${JSON.stringify(worst)}`);
  return compared;
}

const COMMON = { blurAmount: 0, backgroundCornerRadius: 0, autoBalance: false, borderColor: '#ffffff', activeTab: 'gradient' };

const CASES = [
  {
    name: 'a catalogue gradient with a shadow and rounded corners',
    rect: { dx: 30, dy: 20, width: 120, height: 80 },
    state: {
      ...COMMON,
      type: 'gradient',
      gradient: { id: 'golden-hour', name: 'Golden Hour', colors: ['#fdc830', '#f37335'], direction: 'linear', angle: 135, categoryId: 'sunset', tags: [], mood: 'vibrant' },
      shadowBlur: 20,
      cornerRadius: 12,
      paddingPercent: 25,
      borderWidth: 0,
      borderOpacity: 0,
    },
    background: { type: 'gradient', colors: ['#fdc830', '#f37335'], angle: 135 },
    // The shadow is a three-box approximation of the Gaussian.
    tolerance: 5,
  },
  {
    name: 'a solid colour with a half-transparent border',
    rect: { dx: 50, dy: 40, width: 100, height: 70 },
    state: { ...COMMON, type: 'solid', solidColor: '#3b82f6', shadowBlur: 0, cornerRadius: 10, paddingPercent: 20, borderWidth: 4, borderOpacity: 50 },
    background: { type: 'solid', color: '#3b82f6' },
    tolerance: 1,
  },
  {
    name: 'a user image from the library, scaled to cover',
    rect: { dx: 10, dy: 10, width: 140, height: 90 },
    state: { ...COMMON, type: 'image', selectedImageId: 'img_1700000000000_e2etest00', shadowBlur: 0, cornerRadius: 0, paddingPercent: 15, borderWidth: 0, borderOpacity: 0 },
    library: { block: 50, colors: ['#e11d48', '#16a34a', '#2563eb', '#f59e0b'], width: 100, height: 100 },
    tolerance: 1,
  },
];

/** Puts a 2 x 2 block image into the page's image library under the case's id. */
async function storeLibraryImage(driver, id, lib) {
  await driver.switchToLabel('main');
  const ok = await driver.executeSync(
    `const [id, lib] = arguments;
     const c = document.createElement('canvas');
     c.width = lib.width; c.height = lib.height;
     const ctx = c.getContext('2d');
     lib.colors.forEach((col, i) => {
       ctx.fillStyle = col;
       ctx.fillRect((i % 2) * lib.block, Math.floor(i / 2) * lib.block, lib.block, lib.block);
     });
     const dataUrl = c.toDataURL('image/png');
     return new Promise((resolve, reject) => {
       const req = indexedDB.open('lumivane-images', 1);
       req.onupgradeneeded = () => {
         const s = req.result.createObjectStore('background-images', { keyPath: 'id' });
         s.createIndex('timestamp', 'timestamp', { unique: false });
       };
       req.onerror = () => reject(String(req.error));
       req.onsuccess = () => {
         const tx = req.result.transaction('background-images', 'readwrite');
         tx.objectStore('background-images').put({ id, dataUrl, thumbnail: dataUrl, timestamp: Date.now() });
         tx.oncomplete = () => { req.result.close(); resolve(true); };
         tx.onerror = () => reject(String(tx.error));
       };
     });`,
    [id, lib],
  );
  assert.equal(ok, true);
}

test('Capture & Beautify puts the composed image on the clipboard, as the reference draws it', async () => {
  await withRoad(
    async ({ desktop, driver }) => {
      const fixture = await desktop.showFixture({ x: 600, y: 200, width: 400, height: 300, title: 'beautify-fixture' });
      let shown = null;
      for (const c of CASES) {
        if (c.library) await storeLibraryImage(driver, c.state.selectedImageId, c.library);
        await useBackground(driver, c.state);
        await desktop.xdotool('mousemove', fixture.x + 200, fixture.y + 150);
        await desktop.xdotool('key', BEAUTIFY_KEY);
        await overlayReady(driver, 'region-overlay-0');
        const x = fixture.x + c.rect.dx;
        const y = fixture.y + c.rect.dy;
        await drag(desktop, x, y, x + c.rect.width, y + c.rect.height);
        // The capture shows in the main window before its composition is copied: each step has
        // its own time (the first capture after start is the slowest).
        await waitForShownImage(driver, { previous: shown });

        const ref = await reference({
          screenshot: { x: c.rect.dx, y: c.rect.dy, width: c.rect.width, height: c.rect.height },
          settings: c.state,
          background: c.library
            ? { type: 'image', ...c.library }
            : c.background,
        });
        const image = await waitForClipboardImage(desktop, ref.width, ref.height);
        let compared;
        try {
          compared = compare(image, ref, c.tolerance);
        } catch (e) {
          e.message = `${c.name}: ${e.message}`;
          throw e;
        }
        assert.ok(compared > 0, c.name);
        await leaseReleased(driver);
        shown = (await waitForShownImage(driver)).src;
      }
    },
    { count: 1, monitor: MONITOR },
  );
});

async function identify(path) {
  const out = await run('identify', ['-format', '%m %w %h', path]);
  const [format, w, h] = out.trim().split(' ');
  return { format, width: Number(w), height: Number(h) };
}

test('the main window quick-saves each format under the templated name and copies what outlives the program', async () => {
  const folder = tempDir('pixmaron-saves-');
  const desktop = await Desktop.start({ monitors: [MONITOR] });
  desktop.monitor = MONITOR;
  const want = { width: 132, height: 102 };
  try {
    await withApp(
      async (driver) => {
        await driver.switchToLabel('main', { timeout: 30_000 });
        await waitFor(() => mainWindowShown(desktop), { ...SLOW, message: 'the main window was not revealed' });
        const fixture = await desktop.showFixture({ x: 600, y: 200, width: 400, height: 300, title: 'export-fixture' });
        await useBackground(driver, { ...CASES[1].state });
        await setSettings(driver, { saveLocation: 'custom', customSavePath: `  ${folder}  `, closeAfterCopy: false });
        await setExportSettings(driver, { filenameTemplate: 'shot {counter}..{width}x{height}', exportCounter: 4 });

        // A region capture shows the image in the main window.
        await desktop.xdotool('mousemove', fixture.x + 200, fixture.y + 150);
        await desktop.xdotool('key', REGION_KEY);
        await overlayReady(driver, 'region-overlay-0');
        await drag(desktop, fixture.x + 50, fixture.y + 40, fixture.x + 150, fixture.y + 110);
        await waitForShownImage(driver);
        await leaseReleased(driver);
        await waitFor(() => mainWindowShown(desktop), { ...SLOW, message: 'the main window did not come back' });

        // 100 x 70 with 20 % padding of 70 (14) and half the 4-pixel border (2): 132 x 102.
        const expected = [
          ['png', 'PNG', 'shot_0004.132x102.png'],
          ['jpeg', 'JPEG', 'shot_0005.132x102.jpeg'],
          ['webp', 'WEBP', 'shot_0006.132x102.webp'],
        ];
        for (const [format, magick, name] of expected) {
          await setExportSettings(driver, { format });
          await exportIdle(driver);
          await desktop.xdotool('key', 'ctrl+s');
          const path = join(folder, name);
          await waitFor(() => existsSync(path), { ...SLOW, message: `${name} was not saved (have ${readdirSync(folder)})` });
          const info = await waitFor(() => identify(path).catch(() => null), { ...SLOW, message: `${name} does not decode` });
          assert.deepEqual(info, { format: magick, ...want }, name);
          if (format === 'webp') {
            const ppm = await run('dwebp', [path, '-ppm', '-o', '-'], { encoding: null });
            assert.ok(ppm.subarray(0, 16).toString('latin1').startsWith(`P6\n${want.width} ${want.height}`));
          }
        }
        // The counter is stored once the last file is written.
        const storedCounter = () =>
          driver.executeSync(`return JSON.parse(localStorage.getItem('pixmaron-export-settings')).state.exportCounter`);
        await waitFor(async () => (await storedCounter()) === 7, { ...SLOW, message: 'the stored counter did not reach 7' }).catch(
          async (e) => {
            e.message += ` (it is ${await storedCounter()})`;
            throw e;
          },
        );
        // The composed PNG as saved: the solid background in the corner.
        const png = await decodeRgb(join(folder, 'shot_0004.132x102.png'));
        assert.deepEqual([...png.rgb.subarray(0, 3)], [0x3b, 0x82, 0xf6]);

        // Ctrl+C copies the composed image, not the page's own selection.
        await desktop.xdotool('key', 'ctrl+a');
        await exportIdle(driver);
        await desktop.xdotool('key', 'ctrl+c');
        await waitForClipboardImage(desktop, want.width, want.height);
      },
      { env: desktop.env },
    );
    // The program has ended; the copy is still on the clipboard.
    await waitForClipboardImage(desktop, want.width, want.height);
  } finally {
    await desktop.stop();
  }
});

test('the save dialog is the desktop file chooser: a path typed there is where the image goes', async () => {
  const folder = tempDir('pixmaron-saveas-');
  await withRoad(
    async ({ desktop, driver }) => {
      await driver.switchToLabel('main');
      // The export's save-as asks the shell for exactly this dialog.
      await driver.executeSync(
        `window.__chosen = undefined;
         window.pixmaron.shell('dialog.save', { defaultPath: 'pixmaron_shot.png', filters: [{ name: 'PNG Image', extensions: ['png'] }] })
           .then((p) => { window.__chosen = p; }, (e) => { window.__chosen = 'error: ' + e; });`,
      );
      const id = await waitFor(
        async () => (await desktop.xdotool('search', '--name', '^Save$').catch(() => '')).trim().split('\n')[0],
        { ...SLOW, message: 'the file chooser did not open' },
      );
      await waitFor(
        async () => {
          await desktop.xdotool('windowactivate', '--sync', id).catch(() => {});
          return (await desktop.xdotool('getactivewindow').catch(() => '')).trim() === String(Number(id));
        },
        { ...SLOW, message: 'the file chooser did not take the focus' },
      );
      const target = join(folder, 'chosen.png');
      await desktop.xdotool('key', 'ctrl+a');
      await desktop.xdotool('type', '--delay', '10', target);
      // The name field may take a first Return to complete the typed path: Return again while the
      // chooser is open and has not answered.
      const answer = () => driver.executeSync('return window.__chosen');
      const open = async () => desktop.windowInfo(id).then((w) => w.viewable, () => false);
      for (let i = 0; i < 5 && !(await answer()) && (await open()); i++) {
        await desktop.xdotool('key', 'Return');
        await waitFor(async () => (await answer()) || !(await open()), { timeout: 5_000, interval: 100 }).catch(() => {});
      }
      const chosen = await waitFor(answer, { ...SLOW, message: 'the chooser gave no answer' });
      assert.equal(chosen, target);
      const saved = await driver.invoke('save_file', { path: chosen, data: [137, 80, 78, 71, 13, 10, 26, 10] });
      assert.deepEqual(saved, { ok: true, value: target });
      assert.ok(existsSync(target));
    },
    { count: 1, monitor: MONITOR },
  );
});
