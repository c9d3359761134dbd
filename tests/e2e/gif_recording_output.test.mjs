// What a GIF recording writes, in the real binary with real keys and pointer on a private desktop
// (Xvfb, openbox): the first frame of a recording over a window that repaints itself 30 times a
// second is what the screen shows there (not the overlay's remains), also right after a
// cancelled recording; a save the disk refuses is told with its own reason while the preview
// stays; and a 30 s recording of the whole 1920 × 1080 screen, larger than any image the pages
// compose, is saved with every frame.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { waitFor } from './lib/webdriver.mjs';
import { run } from './lib/desktop.mjs';
import { drag, leaseReleased, mainWindowShown, overlayReady, overlayWindows, setSettings, withRoad } from './lib/road.mjs';
import { clickAt } from './lib/input.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const SLOW = { timeout: 30_000, interval: 150 };
const GIF_KEY = 'ctrl+shift+g';
const TOOLBAR_SIZE = { width: 320, height: 52 };

const mainWindow = (desktop) =>
  waitFor(async () => (await desktop.windows()).find((w) => w.width === 1200) ?? null, { ...SLOW, message: 'no main window' });

const previewOpen = (driver) => driver.executeSync(`return !!document.querySelector('[data-testid=gif-preview-image]')`);

/** Clicks, with the real pointer, the first shown element of the main page matched by `selector`. */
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

/** Presses the GIF shortcut and drags the region on the overlay; answers the toolbar window. */
async function startRecording(desktop, driver, region) {
  await driver.switchToLabel('main');
  await desktop.xdotool('key', GIF_KEY);
  await overlayReady(driver, 'region-overlay-0');
  await drag(desktop, region.x, region.y, region.x + region.width, region.y + region.height);
  const bar = await waitFor(
    async () => (await desktop.windows()).find((w) => w.width === TOOLBAR_SIZE.width && w.height === TOOLBAR_SIZE.height) ?? null,
    { ...SLOW, message: 'no recording toolbar' },
  );
  // The overlay with its selection may still be on the screen a moment after the toolbar shows.
  await waitFor(async () => (await overlayWindows(desktop)).length === 0, { ...SLOW, message: 'the overlay stayed over the recording' });
  return bar;
}

/** Clicks a button of the recording toolbar with the real pointer once it counted a second. */
async function clickToolbar(desktop, driver, bar, testId) {
  await driver.switchToLabel('recording-toolbar', { timeout: 20_000 });
  await waitFor(
    () => driver.executeSync(`return /^0:0[1-9]$/.test(document.querySelector('[data-testid=toolbar-time]')?.textContent ?? '')`),
    { ...SLOW, message: 'the toolbar did not count a second' },
  );
  const r = await driver.executeSync(
    `const r = document.querySelector(arguments[0]).getBoundingClientRect();
     return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`,
    [`[data-testid=${testId}]`],
  );
  await desktop.xdotool('mousemove', Math.round(bar.x + r.x), Math.round(bar.y + r.y));
  await desktop.xdotool('click', 1);
  await waitFor(() => mainWindowShown(desktop), { ...SLOW, message: 'the main window did not come back' });
  await driver.switchToLabel('main');
}

/** The error toast's text under the title "Save Failed", or null. */
const saveFailedToast = (driver) =>
  driver.executeSync(
    `for (const t of document.querySelectorAll('[role=alert]')) {
       const [title, text] = t.querySelectorAll(':scope > div > div');
       if (title?.textContent === 'Save Failed') return text?.textContent ?? '';
     }
     return null;`,
  );

/** Pixels of `a` that differ from `b` by more than `tolerance` in a channel (GIF colours are quantised). */
function differing(a, b, tolerance = 24) {
  assert.equal(a.length, b.length);
  let n = 0;
  for (let i = 0; i < a.length; i += 3) {
    if (Math.abs(a[i] - b[i]) > tolerance || Math.abs(a[i + 1] - b[i + 1]) > tolerance || Math.abs(a[i + 2] - b[i + 2]) > tolerance) n++;
  }
  return n;
}

/** The mean colour of RGB bytes, for a failure's message. */
function meanColour(rgb) {
  const sum = [0, 0, 0];
  for (let i = 0; i < rgb.length; i += 3) for (let k = 0; k < 3; k++) sum[k] += rgb[i + k];
  return sum.map((v) => Math.round(v / Math.max(1, rgb.length / 3)));
}

const rgbOf = (args, env) => run('convert', [...args, '-depth', '8', 'rgb:-'], { env, encoding: null, timeout: 60_000 });

test('the first frame is the screen under the region, after a cancelled recording too; a refused save keeps the preview', async () => {
  await withRoad(
    async ({ desktop, driver }) => {
      const saves = join(desktop.env.TMPDIR, 'saves');
      mkdirSync(saves, { recursive: true });
      // A folder that cannot be made: its parent is a file.
      const blocker = join(desktop.env.TMPDIR, 'a-file');
      writeFileSync(blocker, 'not a folder');
      await setSettings(driver, { gifFps: 10, gifMaxSeconds: 30, captureDelay: 0, saveLocation: 'custom', customSavePath: join(blocker, 'gifs') });
      const painter = spawn('/usr/bin/python3', [join(HERE, 'lib', 'redrawing_window.py'), 'redrawing', '720', '420', '200', '150'], {
        env: desktop.env,
        stdio: 'ignore',
      });
      try {
        const win = await waitFor(
          async () => (await desktop.xdotool('search', '--onlyvisible', '--name', '^redrawing$').catch(() => '')).trim() || null,
          { ...SLOW, message: 'the redrawing window did not appear' },
        );
        const info = await run('xwininfo', ['-id', win.split('\n')[0]], { env: desktop.env });
        const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)?.[1]);
        const region = { x: num('Absolute upper-left X') + 40, y: num('Absolute upper-left Y') + 30, width: 640, height: 360 };
        const crop = `${region.width}x${region.height}+${region.x}+${region.y}`;

        // The region as the screen shows it while the recording runs (the main window is hidden
        // then, and the window below paints the same picture all along).
        const screenNow = () => run('import', ['-window', 'root', '-crop', crop, '+repage', '-depth', '8', 'rgb:-'], { env: desktop.env, encoding: null });
        const firstFrameIsScreen = async (file, screen, what) => {
          assert.deepEqual([...screen.subarray(0, 3)], [220, 40, 40], `${what}: the screen shows the window's first band there`);
          const first = await rgbOf([`${file}[0]`], desktop.env);
          rmSync(file, { force: true });
          const off = differing(first, screen);
          assert.ok(
            off < (region.width * region.height) / 100,
            `${what}: ${off} of ${region.width * region.height} pixels of the first frame differ from the screen (mean colour ${meanColour(first)} against ${meanColour(screen)})`,
          );
        };
        const recordAndCompare = async (what) => {
          const bar = await startRecording(desktop, driver, region);
          const screen = await screenNow();
          await clickToolbar(desktop, driver, bar, 'toolbar-stop');
          await waitFor(() => previewOpen(driver), { ...SLOW, message: `${what}: no GIF preview` });
          await leaseReleased(driver);
          // The keyboard goes to the main window, where the preview shows.
          await clickMain(desktop, driver, '[data-testid=gif-preview] strong');
          await desktop.xdotool('key', 'ctrl+s');
          const name = await waitFor(() => readdirSync(saves).find((n) => n.endsWith('.gif')) ?? null, { ...SLOW, message: `${what}: no GIF saved` });
          const file = join(saves, name);
          await waitFor(async () => !(await previewOpen(driver)), { ...SLOW, message: `${what}: the preview stayed after saving` });
          await firstFrameIsScreen(file, screen, what);
        };

        // A save the disk refuses: its own reason, and the recording is still offered.
        const bar = await startRecording(desktop, driver, region);
        const screen = await screenNow();
        await clickToolbar(desktop, driver, bar, 'toolbar-stop');
        await waitFor(() => previewOpen(driver), { ...SLOW, message: 'no GIF preview' });
        await leaseReleased(driver);
        await clickMain(desktop, driver, '[data-testid=gif-preview] strong');
        await desktop.xdotool('key', 'ctrl+s');
        const told = await waitFor(() => saveFailedToast(driver), { ...SLOW, message: 'the refused save was not told' });
        assert.match(told, /Not a directory|create directory/i, told);
        assert.doesNotMatch(told, /too large|resolution/i);
        assert.equal(await previewOpen(driver), true, 'the preview stays after a refused save');
        // The same recording, saved where it can be: its first frame is the screen.
        await setSettings(driver, { customSavePath: saves });
        await clickMain(desktop, driver, '[data-testid=gif-preview] strong');
        await desktop.xdotool('key', 'ctrl+s');
        const name = await waitFor(() => readdirSync(saves).find((n) => n.endsWith('.gif')) ?? null, { ...SLOW, message: 'the recording was not saved' });
        await firstFrameIsScreen(join(saves, name), screen, 'the first recording');
        await waitFor(async () => !(await previewOpen(driver)), { ...SLOW, message: 'the preview stayed after saving' });

        // Right after a cancelled recording.
        const again = await startRecording(desktop, driver, region);
        await clickToolbar(desktop, driver, again, 'toolbar-cancel');
        await leaseReleased(driver);
        await recordAndCompare('after a cancelled recording');
      } finally {
        painter.kill();
      }
    },
    { monitor: { width: 1440, height: 900 }, count: 1 },
  );
});

test('a 30 s recording of the whole 1080p screen, larger than the pages\' bound for composed images, is saved with every frame', { timeout: 600_000 }, async (t) => {
  await withRoad(
    async ({ desktop, driver }) => {
      const saves = join(desktop.env.TMPDIR, 'saves');
      mkdirSync(saves, { recursive: true });
      // How many frames a loaded machine grabs in 30 s varies widely (70 to 600 were seen), so
      // the size comes from the frames, not their number: every frame is encoded whole, and
      // noise over the whole screen, in 2 × 2 blocks that the halving to 960 × 540 keeps as they
      // are, leaves no palette or LZW code anything to shrink. About 0.7 MB a frame: the 50 MiB
      // bound is passed after some 75 frames. 5 fps keeps a quiet machine's file near 100 MB.
      await setSettings(driver, { gifFps: 5, gifMaxSeconds: 30, captureDelay: 0, saveLocation: 'custom', customSavePath: saves });
      const noise = join(desktop.env.TMPDIR, 'noise.png');
      await run('convert', ['-size', '960x540', 'xc:', '+noise', 'Random', '-scale', '200%', noise]);
      await desktop.showImage({ file: noise, width: 1920, height: 1080, x: 0, y: 0, title: 'noise' });

      await driver.switchToLabel('main');
      await desktop.xdotool('key', GIF_KEY);
      await overlayReady(driver, 'region-overlay-0');
      await drag(desktop, 0, 0, 1920, 1080);
      // Stopped by the time limit: the preview comes once the GIF is encoded.
      await waitFor(() => mainWindowShown(desktop), { timeout: 300_000, interval: 500, message: 'the main window did not come back' });
      await driver.switchToLabel('main');
      await waitFor(() => previewOpen(driver), { timeout: 300_000, interval: 500, message: 'no GIF preview' });
      await leaseReleased(driver, 60_000);
      const frames = Number(
        /(\d+) frames/.exec(await driver.executeSync(`return document.querySelector('[data-testid=gif-preview]').textContent`))?.[1],
      );
      assert.ok(frames > 0, 'the preview counts the frames');

      await clickMain(desktop, driver, '[data-testid=gif-preview] strong');
      await desktop.xdotool('key', 'ctrl+s');
      await waitFor(async () => !(await previewOpen(driver)), { timeout: 120_000, interval: 300, message: 'the recording was not saved' });
      assert.equal(await saveFailedToast(driver), null);
      const name = readdirSync(saves).find((n) => n.endsWith('.gif'));
      assert.ok(name, 'a GIF was written');
      const file = join(saves, name);
      const size = statSync(file).size;
      assert.ok(size > 50 * 1024 * 1024, `the GIF is larger than the pages' bound for composed images (${size} bytes)`);
      const lines = (await run('identify', ['-ping', '-format', '%w %h\n', file], { timeout: 300_000, encoding: 'utf8' })).trim().split('\n');
      t.diagnostic(`${frames} frames, ${size} bytes`);
      assert.equal(lines.length, frames, 'every frame the preview counted is in the file');
      assert.ok(lines.every((l) => l === lines[0]) && /^960 54\d$/.test(lines[0]), `frames scaled to 960 wide: ${lines[0]}`);
      assert.equal(existsSync(file), true);
    },
    { monitor: { width: 1920, height: 1080 }, count: 1 },
  );
});
