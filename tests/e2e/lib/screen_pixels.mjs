// The screen's pixels as the X server shows them, for tests that check what a page drew.
import assert from 'node:assert/strict';
import { decodeRgb, run } from './desktop.mjs';
import { waitFor } from './webdriver.mjs';

/** The colour of the root window's pixel at [x, y], as [r, g, b]. */
export async function screenPixel(desktop, [x, y]) {
  const shot = await decodeRgb(await run('import', ['-window', 'root', 'png:-'], { env: desktop.env, encoding: null }));
  const i = (y * shot.width + x) * 3;
  return [...shot.rgb.subarray(i, i + 3)];
}

/** The two colours differ by at most 8 in every channel. */
export const closeRgb = (a, b) => a.every((v, i) => Math.abs(v - b[i]) <= 8);

/** Waits until the screen shows about `rgb` at `point`; fails with `message` and what it shows. */
export async function waitForPixel(desktop, point, rgb, message, { timeout = 30_000 } = {}) {
  let last = null;
  try {
    await waitFor(
      async () => {
        last = await screenPixel(desktop, point);
        return closeRgb(last, rgb);
      },
      { timeout, interval: 100 },
    );
  } catch {
    assert.fail(`${message} (the screen shows ${JSON.stringify(last)} at ${point})`);
  }
}
