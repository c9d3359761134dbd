// Two capture roads that once lost what the user saw, driven by real input on a private desktop
// (Xvfb, openbox): a window partly covered by the main window, captured through the window
// picker, arrives whole in the editor (with and without a compositing manager), and so does its
// preview in the picker; a drag begun on the frozen screen as soon as it shows, before the
// overlay page is ready, selects exactly the dragged region.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as delay } from 'node:timers/promises';
import { waitFor } from './lib/webdriver.mjs';
import { run } from './lib/desktop.mjs';
import {
  REGION_KEY,
  compareWithFixture,
  decodeRgb,
  leaseReleased,
  mainWindowShown,
  overlayWindows,
  shownImage,
  waitForShownImage,
  withRoad,
} from './lib/road.mjs';

const SLOW = { timeout: 30_000, interval: 150 };
// The window shortcut as the settings define it by default ("CommandOrControl+Option+3").
const WINDOW_KEY = 'ctrl+alt+3';
const MONITOR = { width: 1440, height: 900 };
const COLOUR = [0x2a, 0x9d, 0x8f];

/** Pixels of `image` (decodeRgb) that differ from `rgb` by more than `tolerance`. */
function offColour(image, rgb, tolerance = 0) {
  let off = 0;
  for (let i = 0; i < image.width * image.height; i++) {
    for (let c = 0; c < 3; c++) {
      if (Math.abs(image.rgb[i * 3 + c] - rgb[c]) > tolerance) {
        off++;
        break;
      }
    }
  }
  return off;
}

/** The screen rectangle as the user sees it. */
async function screenRegion(desktop, r) {
  const shot = await decodeRgb(
    await run('import', ['-window', 'root', '-crop', `${r.width}x${r.height}+${r.x}+${r.y}`, 'png:-'], {
      env: desktop.env,
      encoding: null,
    }),
  );
  return shot;
}

/** Screen position of the centre of `selector` in the main page. */
async function onScreen(desktop, driver, selector) {
  const main = await waitFor(
    async () => (await desktop.windows()).find((w) => w.width === 1200),
    { ...SLOW, message: 'the main window is not on the screen' },
  );
  await driver.switchToLabel('main');
  const r = JSON.parse(
    await driver.executeSync(
      `const el = document.querySelector(arguments[0]);
       if (!el) return 'null';
       el.scrollIntoView({ block: 'nearest' });
       const b = el.getBoundingClientRect();
       return JSON.stringify({ x: b.left + b.width / 2, y: b.top + b.height / 2 });`,
      [selector],
    ),
  );
  assert.ok(r, `${selector} is not on the page`);
  return [Math.round(main.x + r.x), Math.round(main.y + r.y)];
}

test('a window partly covered by the main window is captured whole through the picker, with and without a compositing manager', async () => {
  await withRoad(
      async ({ desktop, driver }) => {
        const solid = await desktop.showSolidWindow({ width: 700, height: 400, x: 700, y: 300, rgb: COLOUR, title: 'solid-window' });

        let previous = (await shownImage(driver))?.src ?? null;
        for (const compositor of [false, true]) {
          const manager = compositor ? await desktop.startCompositor() : null;
          try {
            await desktop.xdotool('key', WINDOW_KEY);
            await waitFor(() => mainWindowShown(desktop), { ...SLOW, message: 'the main window did not come forward' });
            const row = `[data-testid=window-picker] [data-window-id="${Number(solid.id)}"]`;
            // The preview in the picker is the window's own picture as well.
            const thumbnail = await waitFor(
              async () => {
                await driver.switchToLabel('main');
                return driver.executeSync(`return document.querySelector(arguments[0] + ' img')?.src ?? null`, [row]);
              },
              { ...SLOW, message: 'the picker shows no preview of the window' },
            );
            const preview = await decodeRgb(Buffer.from(thumbnail.slice(thumbnail.indexOf(',') + 1), 'base64'));
            assert.equal(offColour(preview, COLOUR, 1), 0, `compositor ${compositor}: the preview is not all the window's colour`);

            // The main window covers part of the window on the screen.
            const seen = await screenRegion(desktop, solid);
            const covered = offColour(seen, COLOUR);
            assert.ok(covered > 0 && covered < solid.width * solid.height, `covered pixels: ${covered}`);

            // A double click on the window's entry captures it.
            const [x, y] = await onScreen(desktop, driver, row);
            await desktop.xdotool('mousemove', x, y);
            await desktop.xdotool('click', '--repeat', '2', '--delay', '80', '1');
            const shown = await waitForShownImage(driver, { previous });
            previous = shown.src;
            const image = await decodeRgb(shown.png);
            assert.deepEqual([image.width, image.height], [solid.width, solid.height]);
            assert.equal(offColour(image, COLOUR), 0, `compositor ${compositor}: pixels not of the window's colour`);
            await leaseReleased(driver);
            // Nothing on the screen stays changed: the main window still covers the window.
            assert.ok(offColour(await screenRegion(desktop, solid), COLOUR) > 0);
          } finally {
            await manager?.stop();
          }
        }
      },
      { monitor: MONITOR, count: 1 },
    );
});

/**
 * The frozen screen is on the screen: in its own window (override-redirect, the monitor's size)
 * until the overlay page is ready, then in the overlay window.
 */
async function frozenScreenShown(desktop) {
  if ((await overlayWindows(desktop)).length > 0) return true;
  const tree = await run('xwininfo', ['-root', '-children'], { env: desktop.env });
  const ids = [...tree.matchAll(/^\s+(0x[0-9a-f]+) .*\)\s+(\d+)x(\d+)\+0\+0/gm)]
    .filter((m) => Number(m[2]) === MONITOR.width && Number(m[3]) === MONITOR.height)
    .map((m) => m[1]);
  for (const id of ids) {
    try {
      const info = await run('xwininfo', ['-id', id], { env: desktop.env });
      if (/Override Redirect State: yes/.test(info) && /Map State: IsViewable/.test(info)) return true;
    } catch {}
  }
  return false;
}

test('a drag begun 150 ms after the region key, on the frozen screen before its page is ready, selects exactly the dragged region', async () => {
  await withRoad(
    async ({ desktop, driver }) => {
      const fixture = await desktop.showFixture({ x: 200, y: 150, width: 480, height: 300 });
      const rect = { x: fixture.x + 41, y: fixture.y + 27, width: 233, height: 119 };
      await desktop.xdotool('mousemove', rect.x, rect.y);
      await desktop.xdotool('key', REGION_KEY);
      const keyAt = Date.now();
      // The user's timing: the drag starts 150 ms after the key, when the frozen screen shows.
      await delay(150);
      await waitFor(() => frozenScreenShown(desktop), {
        timeout: 30_000,
        interval: 10,
        message: 'the frozen screen did not show',
      });
      const pressAt = Date.now() - keyAt;
      await desktop.xdotool('mousedown', 1);
      await desktop.xdotool('mousemove', rect.x + 90, rect.y + 40);
      await desktop.xdotool('mousemove', rect.x + rect.width, rect.y + rect.height);
      await desktop.xdotool('mouseup', 1);
      const releaseAt = Date.now() - keyAt;

      const shown = await waitForShownImage(driver);
      const image = await decodeRgb(shown.png);
      assert.deepEqual([image.width, image.height], [rect.width, rect.height], `press ${pressAt} ms, release ${releaseAt} ms after the key`);
      const { compared, mismatch } = compareWithFixture(image, fixture, rect.x - fixture.x, rect.y - fixture.y);
      assert.equal(mismatch, null, `first differing pixel: ${JSON.stringify(mismatch)}`);
      assert.equal(compared, rect.width * rect.height);
      await leaseReleased(driver);
    },
    { monitor: MONITOR, count: 1 },
  );
});
