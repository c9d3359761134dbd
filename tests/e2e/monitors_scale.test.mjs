// Captures across monitors and at a doubled scale, in the real binary on private desktops: a
// region drag that starts on the primary monitor and ends on the next one (Xorg's dummy driver,
// two real outputs) stops at the primary's edge and delivers the screen's pixels; a pin at
// GDK_SCALE=2 shows its image at one image pixel per screen pixel.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { waitFor } from './lib/webdriver.mjs';
import { movePointer } from './lib/input.mjs';
import { XORG_OUTPUTS, decodeRgb, fixturePixel, run } from './lib/desktop.mjs';
import { REGION_KEY, compareWithFixture, leaseReleased, overlayReady, setSettings, waitForShownImage, withRoad } from './lib/road.mjs';

const SLOW = { timeout: 30_000, interval: 150 };

const xorgSkip =
  existsSync('/usr/lib/xorg/modules/drivers/dummy_drv.so') && existsSync('/usr/bin/Xorg')
    ? false
    : 'Xorg with the dummy video driver is not installed';

/** The size label of the overlay page's box ("220 x 300"), or null while none shows. */
function boxLabel(driver) {
  return driver.executeSync(
    `const el = [...document.querySelectorAll('#root div')].find((d) => /^\\d+ x \\d+$/.test(d.textContent.trim()) && d.children.length === 0);
     return el ? el.textContent.trim() : null;`,
  );
}

test('a region drag from the primary monitor onto the next stops at the primary\'s edge and ends with the release there', { skip: xorgSkip }, async () => {
  const [left, right] = XORG_OUTPUTS;
  await withRoad(
    async ({ desktop, driver }) => {
      // The pattern covers the corner of the primary monitor where the region lies.
      const fixture = await desktop.showFixture({ x: 1620, y: 260, width: 340, height: 380, title: 'edge-fixture' });
      assert.ok(fixture.x <= 1700 && fixture.x + fixture.width >= left.width && fixture.y <= 300 && fixture.y + fixture.height >= 600, JSON.stringify(fixture));
      let previous = null;
      // A stepped drag confirmed with Enter ("adjust"), and a fast one that its release takes
      // ("quick").
      for (const [pace, mode] of [['steps', 'adjust'], ['fast', 'quick']]) {
        await setSettings(driver, { regionSelectionMode: mode });
        await driver.switchToLabel('main');
        await desktop.xdotool('key', REGION_KEY);
        await overlayReady(driver, 'region-overlay-0', { focused: false });
        await overlayReady(driver, 'region-overlay-1');
        await driver.switchToLabel('region-overlay-0');
        await desktop.xdotool('mousemove', 1700, 300);
        await desktop.xdotool('mousedown', 1);
        if (pace === 'steps') {
          await desktop.xdotool('mousemove', 1800, 400);
          await waitFor(async () => (await boxLabel(driver)) === '100 x 100', { ...SLOW, message: 'the box did not follow the pointer' });
          // Over the next monitor's overlay the box follows, held at the primary's right edge.
          await desktop.xdotool('mousemove', right.x + 100, 500);
          await waitFor(async () => (await boxLabel(driver)) === '220 x 200', { ...SLOW, message: 'the box did not follow onto the next monitor' });
        }
        await desktop.xdotool('mousemove', 2200, 600);
        await desktop.xdotool('mouseup', 1);
        if (mode === 'adjust') {
          await waitFor(
            // The selection waits for confirmation with its resize handles.
            () => driver.executeSync(`return !!document.querySelector('[style*="nwse-resize"]')`),
            { ...SLOW, message: `the release on the next monitor did not end the ${pace} drag` },
          );
          assert.equal(await boxLabel(driver), '220 x 300');
          // Moving on without a button held leaves the selection as it is.
          await movePointer(desktop, driver, [1500, 200]);
          assert.equal(await boxLabel(driver), '220 x 300');
          await desktop.xdotool('key', 'Return');
        }
        const image = await waitForShownImage(driver, { previous });
        previous = image.src;
        const shown = await decodeRgb(image.png);
        assert.deepEqual([shown.width, shown.height], [220, 300]);
        const same = compareWithFixture(shown, { ...fixture, pixel: fixturePixel }, 1700 - fixture.x, 300 - fixture.y);
        assert.equal(same.mismatch, null, JSON.stringify(same.mismatch));
        assert.equal(same.compared, 220 * 300);
        await leaseReleased(driver);
      }
    },
    { xorg: true, monitor: XORG_OUTPUTS[0] },
  );
});

test('a pin at GDK_SCALE=2 shows its image at one image pixel per screen pixel', async () => {
  const monitor = { width: 3840, height: 2160 };
  await withRoad(
    async ({ desktop, driver }) => {
      const size = { width: 652, height: 452 };
      const raw = Buffer.alloc(size.width * size.height * 3);
      for (let y = 0; y < size.height; y++)
        for (let x = 0; x < size.width; x++) raw.set(fixturePixel(x, y), (y * size.width + x) * 3);
      const png = await run('convert', ['-size', `${size.width}x${size.height}`, '-depth', '8', 'rgb:-', 'png:-'], { input: raw, encoding: null });
      await driver.switchToLabel('main');
      const shown = await driver.invoke('show_pin_window', { imageBase64: png.toString('base64'), ...size });
      assert.equal(shown.ok, true, JSON.stringify(shown.error));
      // The window covers as many screen pixels as the image has.
      const pin = await waitFor(
        async () => (await desktop.windows()).find((w) => w.width === size.width && w.height === size.height) ?? null,
        { ...SLOW, message: `no pin window of ${size.width} x ${size.height} screen pixels: ${JSON.stringify(await desktop.windows())}` },
      );
      await driver.switchToLabel('pin-0');
      const page = await waitFor(
        () =>
          driver.executeSync(
            `const i = document.querySelector('img');
             return i && i.complete && i.naturalWidth > 0
               ? { inner: [innerWidth, innerHeight], ratio: devicePixelRatio, natural: [i.naturalWidth, i.naturalHeight] }
               : null;`,
          ),
        { ...SLOW, message: 'the pin image did not load' },
      );
      assert.deepEqual(page, { inner: [size.width / 2, size.height / 2], ratio: 2, natural: [size.width, size.height] });
      // And the screen shows the image's own pixels (inside, away from the bar at the top), once
      // the window has painted what its page loaded.
      let same = null;
      await waitFor(
        async () => {
          const screen = await decodeRgb(
            await run('import', ['-window', 'root', '-crop', `200x200+${pin.x + 200}+${pin.y + 200}`, 'png:-'], { env: desktop.env, encoding: null }),
          );
          same = compareWithFixture(screen, { width: size.width, height: size.height, pixel: fixturePixel }, 200, 200);
          return same.mismatch === null;
        },
        { ...SLOW, message: 'the screen did not show the pin image' },
      ).catch(() => {});
      assert.equal(same?.mismatch ?? null, null, JSON.stringify(same?.mismatch));
    },
    { monitor, count: 1, env: { GDK_SCALE: '2' } },
  );
});
