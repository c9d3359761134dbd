// The pages that finish captures, in the real binary on a private desktop, driven by real input:
// the window picker lists the test windows with thumbnails and captures the chosen one; the
// monitor picker (on Xorg's dummy driver, whose two outputs the toolkit sees) captures one
// monitor and all of them; a pin is dragged, faded and closed; the thumbnail card of
// "Capture & Beautify" hides itself and its window after 5 s.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { setTimeout as delay } from 'node:timers/promises';
import { waitFor } from './lib/webdriver.mjs';
import { XORG_OUTPUTS, run } from './lib/desktop.mjs';
import {
  captureStatus,
  compareWithFixture,
  decodeRgb,
  drag,
  leaseReleased,
  overlayReady,
  setSettings,
  waitForShownImage,
  withRoad,
} from './lib/road.mjs';

const SLOW = { timeout: 30_000, interval: 150 };
const ONE = { width: 1440, height: 900 };
const WINDOW_KEY = 'ctrl+alt+3';
const SCREEN_KEY = 'ctrl+alt+1';
const BEAUTIFY_KEY = 'ctrl+alt+6';

/** The screen rectangle of our window whose size is `size` (logical = physical at scale 1). */
async function windowOfSize(desktop, size) {
  return (await desktop.windows()).find((w) => w.width === size.width && w.height === size.height) ?? null;
}

/** The centre, in screen pixels, of the first element matching `selector` in the window `label`. */
async function screenPoint(driver, desktop, label, size, selector, { dx = 0.5, dy = 0.5 } = {}) {
  const win = await waitFor(() => windowOfSize(desktop, size), { ...SLOW, message: `window ${label} is not shown` });
  await driver.switchToLabel(label);
  const rect = await waitFor(
    () =>
      driver.executeSync(
        `const el = document.querySelector(arguments[0]);
         if (!el) return null;
         const r = el.getBoundingClientRect();
         return r.width > 0 ? { x: r.left, y: r.top, width: r.width, height: r.height } : null;`,
        [selector],
      ),
    { ...SLOW, message: `${selector} is not shown in ${label}` },
  );
  return { x: Math.round(win.x + rect.x + rect.width * dx), y: Math.round(win.y + rect.y + rect.height * dy) };
}

async function click(desktop, point, repeat = 1) {
  await desktop.xdotool('mousemove', point.x, point.y);
  await delay(100);
  await desktop.xdotool('click', '--repeat', repeat, '--delay', 80, 1);
}

async function rootShot(desktop) {
  return decodeRgb(await run('import', ['-window', 'root', 'png:-'], { env: desktop.env, encoding: null }));
}

const MAIN = { width: 1200, height: 800 };

test('window picker: the shortcut lists the windows with thumbnails; a double click captures the chosen one pixel for pixel', async () => {
  await withRoad(
    async ({ desktop, driver }) => {
      await desktop.showFixture({ x: 900, y: 40, width: 480, height: 320, title: 'picker-big' });
      const small = await desktop.showFixture({ x: 1000, y: 480, width: 300, height: 200, title: 'picker-small' });
      await desktop.xdotool('key', WINDOW_KEY);
      await driver.switchToLabel('main');
      // Every listed window has its thumbnail; both fixtures are listed.
      const rows = await waitFor(
        () =>
          driver.executeSync(
            `const rows = [...document.querySelectorAll('[data-testid=window-picker] [data-window-id]')];
             if (rows.length === 0) return null;
             const all = rows.map((r) => ({ title: r.querySelector('.picker-row-title').textContent,
               thumb: !!r.querySelector('.picker-thumb img') && r.querySelector('.picker-thumb img').naturalWidth > 0 }));
             return all.every((r) => r.thumb) ? all : null;`,
          ),
        { ...SLOW, message: 'the window picker did not list windows with thumbnails' },
      );
      const titles = rows.map((r) => r.title);
      assert.ok(titles.includes('picker-big') && titles.includes('picker-small'), JSON.stringify(titles));
      assert.equal((await captureStatus(driver))?.phase, 'selecting');

      // The row of the smaller fixture, picked by its title.
      const index = titles.indexOf('picker-small');
      const point = await screenPoint(driver, desktop, 'main', MAIN, `[data-window-id]:nth-child(${index + 1})`);
      await click(desktop, point, 2);
      const shown = await waitForShownImage(driver);
      const image = await decodeRgb(shown.png);
      assert.deepEqual([image.width, image.height], [small.width, small.height]);
      const { compared, mismatch } = compareWithFixture(image, small, 0, 0);
      assert.equal(mismatch, null, JSON.stringify(mismatch));
      assert.equal(compared, small.width * small.height);
      await leaseReleased(driver);
      assert.equal(
        await driver.executeSync(`return !!document.querySelector('[data-testid=window-picker]')`),
        false,
        'the picker closed',
      );
    },
    { monitor: ONE, count: 1 },
  );
});
