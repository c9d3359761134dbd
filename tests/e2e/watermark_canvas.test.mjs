// A tiled watermark that cannot be painted (a text of 270,000 characters) does not stop the
// editor canvas: the next image is drawn on the screen, Ctrl+S saves what the screen shows, and
// the failure is told once, not on every redraw.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { withApp, waitFor } from './lib/webdriver.mjs';
import { Desktop, decodeRgb, run } from './lib/desktop.mjs';
import { frames, loadPatternImage, screenMapper } from './lib/editor.mjs';
import { mainWindowShown, setSettings } from './lib/road.mjs';
import { pressKeys } from './lib/input.mjs';

const SLOW = { timeout: 30_000, interval: 150 };
const COLOUR = [200, 30, 90];

/** Puts a w × h image of one colour into the editor. */
async function loadSolidImage(driver, w, h, [r, g, b]) {
  await driver.executeSync(
    `const [w, h, fill] = arguments;
     const c = document.createElement('canvas');
     c.width = w; c.height = h;
     const ctx = c.getContext('2d');
     ctx.fillStyle = fill;
     ctx.fillRect(0, 0, w, h);
     return new Promise((resolve) => c.toBlob((blob) => blob.arrayBuffer().then((a) => {
       window.__pixmaronEditor.canvas.getState().setImageFromBytes(new Uint8Array(a), w, h);
       resolve(true);
     }), 'image/png'));`,
    [w, h, `rgb(${r}, ${g}, ${b})`],
  );
}

const near = (a, b) => a.every((v, i) => Math.abs(v - b[i]) <= 3);

test('the canvas keeps drawing after a tiled watermark that cannot be painted', async () => {
  const desktop = await Desktop.start({ monitors: [{ width: 1920, height: 1080 }] });
  const folder = join(desktop.env.TMPDIR, 'shots');
  mkdirSync(folder, { recursive: true });
  try {
    await withApp(
      async (driver) => {
        await driver.switchToLabel('main', { timeout: 30_000 });
        await waitFor(() => mainWindowShown(desktop), { ...SLOW, message: 'the main window was not revealed' });
        await setSettings(driver, { saveLocation: 'custom', customSavePath: folder });
        await loadPatternImage(driver, 800, 500);

        // The watermark as pasted: one long text, tiled over the canvas.
        await driver.executeSync(
          `const w = window.__pixmaronBeautify.watermark.getState();
           w.setText('Confidential '.repeat(20770) + 'Conf');
           w.setMode('tile');
           w.setEnabled(true);
           return w.text.length;`,
        );
        await frames(driver, 4);

        // A new image: the screen shows it (the watermark left out), and so does the saved file.
        await loadSolidImage(driver, 640, 400, COLOUR);
        await waitFor(
          () => driver.executeSync(`return document.querySelector('[data-testid=editor-canvas]')?.dataset.imageWidth === '640'`),
          { ...SLOW, message: 'the editor did not take the new image' },
        );
        await frames(driver, 4);
        const map = await screenMapper(desktop, driver);
        const points = [[20, 20], [320, 200], [600, 380]];
        const screenAt = async () => {
          const png = await run('import', ['-window', 'root', 'png:-'], { env: desktop.env, encoding: null });
          const shot = await decodeRgb(png);
          return points.map(([x, y]) => {
            const [sx, sy] = map.at(x, y);
            const i = (sy * shot.width + sx) * 3;
            return [...shot.rgb.subarray(i, i + 3)];
          });
        };
        const shown = await waitFor(async () => {
          const px = await screenAt();
          return px.every((p) => near(p, COLOUR)) ? px : null;
        }, { ...SLOW, message: 'the screen does not show the new image' });

        await pressKeys(desktop, driver, 'ctrl+s');
        const file = await waitFor(() => readdirSync(folder).find((n) => n.endsWith('.png')), { ...SLOW, message: 'Ctrl+S saved nothing' });
        const saved = await decodeRgb(join(folder, file));
        // The image lies in the saved canvas where it lies on the stage (beautify padding around it).
        const { ox, oy } = map.view;
        assert.ok(saved.width >= 640 + ox && saved.height >= 400 + oy, `saved ${saved.width}x${saved.height}`);
        points.forEach(([x, y], k) => {
          const i = ((oy + y) * saved.width + ox + x) * 3;
          const px = [...saved.rgb.subarray(i, i + 3)];
          assert.ok(near(px, shown[k]), `saved ${px} where the screen shows ${shown[k]} at ${x},${y}`);
        });

        // Told once, however many redraws there were.
        const told = driver.log.split('\n').filter((l) => l.includes('tiled watermark') && l.includes('cannot be painted'));
        assert.equal(told.length, 1, told.join('\n'));
      },
      { env: desktop.env },
    );
  } finally {
    await desktop.stop();
  }
});
