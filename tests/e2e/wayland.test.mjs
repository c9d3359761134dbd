// The program on a real Wayland desktop (headless sway, no X display for our binary): its main
// window shows, the full-screen capture goes through the Wayland chain and returns the
// compositor's picture, a copy lands on the data-control clipboard and stays there after the
// program has exited, the monitors are the compositor's outputs in logical pixels, and the region
// road at scale 2 shows one overlay in logical pixels and delivers the region in physical ones.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Sway } from './lib/sway.mjs';
import { withApp, waitFor } from './lib/webdriver.mjs';
import { overlayReady, waitForShownImage, leaseReleased } from './lib/road.mjs';
import { decodeRgb, fixturePixel, run } from './lib/desktop.mjs';

const skip = Sway.unavailable();

async function fixturePng(width, height) {
  const raw = Buffer.alloc(width * height * 3);
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) raw.set(fixturePixel(x, y), (y * width + x) * 3);
  return run('convert', ['-size', `${width}x${height}`, '-depth', '8', 'rgb:-', 'png:-'], {
    input: raw,
    encoding: null,
  });
}

// The first row of the area `a` where `image` differs from `screen`, or null. An image of the
// screen's size is compared at the same place; a smaller one is the cut of that area.
function sameArea(image, screen, a) {
  const whole = image.width === screen.width && image.height === screen.height;
  for (let y = 0; y < a.height; y++) {
    const s = ((a.y + y) * screen.width + a.x) * 3;
    const i = whole ? s : y * image.width * 3;
    if (!image.rgb.subarray(i, i + a.width * 3).equals(screen.rgb.subarray(s, s + a.width * 3))) return y;
  }
  return null;
}

async function fullScreen(driver) {
  const requestId = crypto.randomUUID();
  const acquired = await driver.invoke('acquire_capture', { action: 'screen', requestId });
  assert.equal(acquired.value?.status, 'acquired', JSON.stringify(acquired));
  const continuation = { requestId, sessionId: acquired.value.lease.sessionId, action: 'screen' };
  assert.equal((await driver.invoke('transition_capture', { requestId, next: 'capturing' })).ok, true);
  const shot = await driver.invoke('capture_fullscreen', { continuation }, { timeout: 60_000 });
  await driver.invoke('cancel_capture', { requestId });
  assert.equal(shot.ok, true, JSON.stringify(shot.error));
  return Buffer.from(shot.value, 'base64');
}

test('Wayland: main window, the capture chain, the clipboard after exit and the output scale', { skip: skip ?? false, timeout: 170_000 }, async (t) => {
  const png = await fixturePng(257, 131);
  const want = await decodeRgb(png);
  let sway;
  try {
    sway = await Sway.start();
  } catch (e) {
    // A machine that refuses the compositor is reported, not failed; one that is slow fails.
    if (!e.refused) throw e;
    t.skip(`sway does not start here: ${e.message}`);
    return;
  }
  try {
    await withApp(async (driver) => {
      await driver.switchToLabel('main', { timeout: 60_000 });
      // The main window is a Wayland view of the compositor.
      await waitFor(async () => (await sway.windows()).some((w) => w.width > 0), {
        timeout: 30_000,
        message: 'the main window did not show on the compositor',
      });
      assert.equal(await driver.invoke('is_wayland_session').then((r) => r.value), true);
      // A still picture at the top-left corner (the desktop's background), our own windows away
      // from it.
      await sway.showStill(await fixturePng(400, 300));
      // The program's windows: the main window and the one the driver opened at its start. Their
      // floating size is the compositor's choice (a window once tiled can keep its tiled size), so
      // they are counted, not told apart by size.
      const main = { count: 2 };
      await sway.moveWindow('Pixmaron', 1200, 700, main);

      // Full screen: no portal answers on the program's bus, so grim on the compositor serves.
      const grims = await sway.stillShown();
      const mine = await decodeRgb(await fullScreen(driver));
      assert.deepEqual([mine.width, mine.height], [grims.width, grims.height]);
      assert.equal(sameArea(mine, grims, { x: 0, y: 0, width: 1000, height: 600 }), null, 'the capture differs from grim\'s picture');

      // Copy through the helper; wl-paste reads the very pixels back.
      const copied = await driver.invoke('copy_image_to_clipboard', { base64Data: png.toString('base64') }, { timeout: 60_000 });
      assert.equal(copied.ok, true, JSON.stringify(copied.error));
      assert.equal((await sway.asUser(['wl-paste', '--list-types'])).trim(), 'image/png');
      const pasted = await decodeRgb(await sway.asUser(['wl-paste', '-t', 'image/png'], { encoding: null }));
      assert.deepEqual([pasted.width, pasted.height], [want.width, want.height]);
      assert.ok(pasted.rgb.equals(want.rgb), 'the pasted image differs');

      // Scale 2: monitors in logical pixels with the compositor's scale; the capture in physical
      // pixels.
      await sway.swaymsg('output', 'HEADLESS-1', 'scale', '2');
      await sway.moveWindow('Pixmaron', 600, 300, main);
      const monitors = await driver.invoke('get_monitors_with_dpi');
      assert.equal(monitors.ok, true, JSON.stringify(monitors.error));
      assert.deepEqual(
        monitors.value.map((m) => [m.name, m.x, m.y, m.width, m.height, m.is_primary, m.scale_factor]),
        [['HEADLESS-1', 0, 0, 960, 540, true, 2]],
      );
      const scaled = await decodeRgb(await fullScreen(driver));
      assert.deepEqual([scaled.width, scaled.height], [1920, 1080]);

      // The region road (no shortcut on pure Wayland: the toolbar's button): one overlay over the
      // whole desktop in logical pixels, the selection cut from the frozen picture in physical ones.
      const frozen = await sway.settledScreen();
      await driver.switchToLabel('main');
      await driver.click(await driver.findElement("//button[normalize-space()='Region']", 'xpath'));
      await overlayReady(driver, 'region-overlay', { timeout: 60_000 });
      const overlay = await waitFor(async () => (await sway.windows()).find((w) => w.width === 960 && w.height === 540), {
        timeout: 20_000,
        message: 'no overlay of the desktop\'s logical size',
      }).catch(async (e) => {
        throw new Error(`${e.message}: ${JSON.stringify(await sway.windows(/./))}`);
      });
      assert.deepEqual([overlay.x, overlay.y], [0, 0]);
      assert.deepEqual(
        JSON.parse(await driver.executeSync('return JSON.stringify([innerWidth, innerHeight])')),
        [960, 540],
      );
      const sel = { x: 40, y: 30, width: 100, height: 60 };
      await driver.drag(sel.x, sel.y, sel.x + sel.width, sel.y + sel.height);
      const shown = await decodeRgb((await waitForShownImage(driver, { timeout: 60_000 })).png);
      assert.deepEqual([shown.width, shown.height], [sel.width * 2, sel.height * 2]);
      const cut = { x: sel.x * 2, y: sel.y * 2, width: shown.width, height: shown.height };
      assert.equal(sameArea(shown, frozen, cut), null, 'the region differs from the frozen screen');
      await leaseReleased(driver);
    }, { wrapper: sway.driverWrapper() });
    // The program has exited: the detached server still holds the selection.
    const after = await decodeRgb(await sway.asUser(['wl-paste', '-t', 'image/png'], { encoding: null }));
    assert.ok(after.rgb.equals(want.rgb), 'the image did not outlive the program');
  } finally {
    await sway.stop();
  }
});

