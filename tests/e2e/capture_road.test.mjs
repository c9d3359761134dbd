// The capture road in the real binary, driven only by real input on a private two-monitor desktop
// (Xvfb split into two RandR monitors, openbox): the region shortcut freezes the screen in one
// overlay per monitor, a drag selects a region, and the main window shows exactly that region
// of a fixture window; a capture delay shows the countdown on the pointer's monitor; the tray's
// captures, clicked over D-Bus, arrive in the main window. Every road ends with the lease
// released.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { join } from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { waitFor } from './lib/webdriver.mjs';
import { run } from './lib/desktop.mjs';
import {
  MONITOR,
  REGION_KEY,
  captureStatus,
  compareWithFixture,
  decodeRgb,
  drag,
  leaseReleased,
  mainWindowShown,
  overlayReady,
  overlayWindows,
  setSettings,
  shownImage,
  shownPictureDigest,
  waitForShownImage,
  withRoad,
} from './lib/road.mjs';

const SLOW = { timeout: 30_000, interval: 150 };

// The fixture sits on the second monitor, clear of the overlay's centred hint.
const FIXTURE = { x: MONITOR.width + 120, y: 60, width: 480, height: 300 };

/** Both overlays are on their monitors and show the frozen screen (dimmed by 30 %). */
async function assertOverlaysShowFrozenScreen(desktop, fixture) {
  const overlays = await waitFor(
    async () => {
      const o = await overlayWindows(desktop);
      return o.length === 2 ? o : null;
    },
    { ...SLOW, message: 'two overlay windows did not appear' },
  );
  assert.deepEqual(
    overlays.map((w) => [w.x, w.y]).sort((a, b) => a[0] - b[0]),
    [
      [0, 0],
      [MONITOR.width, 0],
    ],
  );
  // The overlay paints the screenshot over the fixture, dimmed by rgba(0, 0, 0, 0.3).
  await waitFor(
    async () => {
      const shot = await decodeRgb(
        await run('import', ['-window', 'root', 'png:-'], { env: desktop.env, encoding: null }),
      );
      // Near the corners, clear of the hint in the middle of the monitor.
      for (const [fx, fy] of [
        [5, 5],
        [fixture.width - 6, 7],
        [7, fixture.height - 6],
        [fixture.width - 6, fixture.height - 6],
      ]) {
        const o = ((fixture.y + fy) * shot.width + fixture.x + fx) * 3;
        const want = fixture.pixel(fx, fy).map((v) => v * 0.7);
        for (let c = 0; c < 3; c++) if (Math.abs(shot.rgb[o + c] - want[c]) > 2) return false;
      }
      return true;
    },
    { ...SLOW, message: 'the overlay did not show the frozen screen' },
  );
}

/** The shown image is the screen rectangle (x, y, w, h) of the fixture, pixel for pixel. */
async function assertImageIsFixtureRegion(png, fixture, rect) {
  const image = await decodeRgb(png);
  assert.equal(image.width, rect.width, 'image width');
  assert.equal(image.height, rect.height, 'image height');
  const { compared, mismatch } = compareWithFixture(image, fixture, rect.x - fixture.x, rect.y - fixture.y);
  assert.equal(mismatch, null, `first differing pixel: ${JSON.stringify(mismatch)}`);
  return compared;
}

test('capture road: region shortcut, drag, the exact region in the main window, lease released', async () => {
  await withRoad(async ({ desktop, driver }) => {
    const fixture = await desktop.showFixture(FIXTURE);
    assert.equal(await captureStatus(driver), null);

    // Real input only: the global shortcut, then a drag on the frozen screen.
    await desktop.xdotool('mousemove', fixture.x + 300, fixture.y + 250);
    await desktop.xdotool('key', REGION_KEY);
    await assertOverlaysShowFrozenScreen(desktop, fixture);
    const lease = await captureStatus(driver);
    assert.equal(lease?.action, 'region');
    assert.equal(lease?.phase, 'selecting');

    // The fixture goes away under the overlay: what is captured is the frozen screen.
    await desktop.xdotool('windowunmap', '--sync', fixture.id);

    const rect = { x: fixture.x + 37, y: fixture.y + 23, width: 211, height: 97 };
    await drag(desktop, rect.x, rect.y, rect.x + rect.width, rect.y + rect.height);

    const shown = await waitForShownImage(driver);
    await waitFor(() => mainWindowShown(desktop), { ...SLOW, message: 'the main window did not come back' });
    const compared = await assertImageIsFixtureRegion(shown.png, fixture, rect);
    assert.equal(compared, rect.width * rect.height);
    await leaseReleased(driver);
    await waitFor(async () => (await overlayWindows(desktop)).length === 0, {
      ...SLOW,
      message: 'the overlays stayed open',
    });

    // A selection on the first monitor is cut from that monitor's own screenshot.
    const left = await desktop.showFixture({ x: 100, y: 150, width: 300, height: 200, title: 'road-left' });
    await desktop.xdotool('mousemove', 300, 300);
    await desktop.xdotool('key', REGION_KEY);
    await overlayReady(driver, 'region-overlay-0');
    const leftRect = { x: left.x + 12, y: left.y + 9, width: 30, height: 40 };
    await drag(desktop, leftRect.x, leftRect.y, leftRect.x + leftRect.width, leftRect.y + leftRect.height);
    const second = await waitForShownImage(driver, { previous: shown.src });
    await assertImageIsFixtureRegion(second.png, left, leftRect);
    await leaseReleased(driver);

    // Escape on the overlay abandons the selection: the lease is released, main comes back.
    await desktop.xdotool('key', REGION_KEY);
    await waitFor(async () => !(await mainWindowShown(desktop)), { ...SLOW, message: 'main stayed shown' });
    // Each overlay takes the focus when it becomes ready: the one that keeps it is known once
    // both are ready and their focus requests are through.
    for (const label of ['region-overlay-0', 'region-overlay-1']) await overlayReady(driver, label);
    await delay(500);
    const focused = await waitFor(
      async () => {
        for (const label of ['region-overlay-0', 'region-overlay-1']) {
          await driver.switchToLabel(label);
          if (await driver.executeSync('return document.hasFocus()')) return label;
        }
        return null;
      },
      { ...SLOW, message: 'no overlay got the keyboard focus' },
    );
    await overlayReady(driver, focused, { focused: true });
    await desktop.xdotool('key', 'Escape');
    await leaseReleased(driver);
    await waitFor(async () => (await overlayWindows(desktop)).length === 0, {
      ...SLOW,
      message: 'the overlays stayed open after Escape',
    });
    await waitFor(() => mainWindowShown(desktop), { ...SLOW, message: 'the main window did not come back' });
    assert.equal((await shownImage(driver))?.src, second.src, 'the shown image is unchanged');
  });
});

test('capture road on a 2x display: the overlay covers the monitor in logical pixels, the region arrives in physical pixels', async () => {
  const monitor = { width: 2880, height: 1800 };
  await withRoad(
    async ({ desktop, driver }) => {
      const fixture = await desktop.showFixture({ x: 240, y: 120, width: 480, height: 300 });
      await desktop.xdotool('mousemove', fixture.x + 300, fixture.y + 250);
      await desktop.xdotool('key', REGION_KEY);
      await overlayReady(driver, 'region-overlay-0');
      // The page turns interactive, then asks for its window to be shown: the window comes a
      // moment later (the frozen screen's cover is on the screen meanwhile).
      const [overlay] = await waitFor(
        async () => {
          const o = await overlayWindows(desktop);
          return o.length === 1 ? o : null;
        },
        { ...SLOW, message: 'the overlay window did not appear' },
      );
      assert.deepEqual([overlay.x, overlay.y], [0, 0]);
      assert.deepEqual(
        JSON.parse(await driver.executeSync('return JSON.stringify([innerWidth, innerHeight, devicePixelRatio])')),
        [monitor.width / 2, monitor.height / 2, 2],
      );
      // One CSS pixel covers two screen pixels: the pointer lands on even screen pixels exactly.
      const even = (v) => v - (v % 2);
      const rect = { x: even(fixture.x + 40), y: even(fixture.y + 24), width: 212, height: 98 };
      await drag(desktop, rect.x, rect.y, rect.x + rect.width, rect.y + rect.height);
      const shown = await waitForShownImage(driver);
      assert.equal(await assertImageIsFixtureRegion(shown.png, fixture, rect), rect.width * rect.height);
      await leaseReleased(driver);
    },
    { monitor, count: 1, env: { GDK_SCALE: '2' } },
  );
});

test('capture road with a 3 s delay: countdown on the pointer\'s monitor, then the region; Escape in the countdown releases the lease', async () => {
  await withRoad(async ({ desktop, driver }) => {
    // This fixture lies under the countdown, which must not be part of the captured screen.
    const fixture = await desktop.showFixture({ x: MONITOR.width + 500, y: 300, width: 480, height: 300 });
    await setSettings(driver, { captureDelay: 3 });

    const countdownWindow = async () =>
      (await desktop.windows()).find((w) => w.width === 200 && w.height === 200) ?? null;

    // Pointer on the second monitor: the countdown is centred there.
    await desktop.xdotool('mousemove', MONITOR.width + 700, 500);
    await desktop.xdotool('key', REGION_KEY);
    // The phase is read just before the window is looked for: with the window found, the count
    // was running when the phase was read (a slow machine may see the 3 s run out afterwards).
    const { countdown, phase } = await waitFor(
      async () => {
        const now = (await captureStatus(driver))?.phase ?? null;
        const w = now ? await countdownWindow() : null;
        return w ? { countdown: w, phase: now } : null;
      },
      { ...SLOW, message: 'no countdown window' },
    );
    assert.equal(phase, 'delayed');
    assert.equal(countdown.x, MONITOR.width + Math.round((MONITOR.width - 200) / 2));
    assert.equal(countdown.y, Math.round((MONITOR.height - 200) / 2));
    assert.equal(await mainWindowShown(desktop), false, 'the main window hides during the countdown');

    // The count ends by itself and the overlays open; the road goes on as without a delay.
    await assertOverlaysShowFrozenScreen(desktop, fixture);
    assert.equal(await countdownWindow(), null, 'the countdown window closed');
    const rect = { x: countdown.x - 10, y: countdown.y - 10, width: 220, height: 220 };
    await drag(desktop, rect.x, rect.y, rect.x + rect.width, rect.y + rect.height);
    const shown = await waitForShownImage(driver);
    await assertImageIsFixtureRegion(shown.png, fixture, rect);
    await leaseReleased(driver);

    // Escape while the count runs cancels: no overlay, the lease is released, main comes back.
    // The longest delay keeps the count running while a loaded machine delivers the key.
    await setSettings(driver, { captureDelay: 10 });
    await desktop.xdotool('mousemove', 200, 300);
    await desktop.xdotool('key', REGION_KEY);
    const second = await waitFor(countdownWindow, { ...SLOW, message: 'no second countdown window' });
    const countEnds = Date.now() + 10_000;
    assert.equal(second.x, Math.round((MONITOR.width - 200) / 2), 'centred on the first monitor now');
    // The key goes to the focused window: the countdown must have taken the focus.
    await waitFor(
      async () => {
        await driver.switchToLabel('countdown');
        return driver.executeSync(
          `return document.hasFocus() && document.body.textContent.includes('Press Esc to cancel')`,
        );
      },
      { ...SLOW, message: 'the countdown window did not get the keyboard focus' },
    );
    assert.ok(Date.now() < countEnds, 'the count ended before Escape could be pressed');
    await desktop.xdotool('key', 'Escape');
    await leaseReleased(driver);
    await waitFor(async () => !(await countdownWindow()), { ...SLOW, message: 'the countdown stayed' });
    await waitFor(() => mainWindowShown(desktop), { ...SLOW, message: 'the main window did not come back' });
    // No overlay opens for the cancelled capture, not even once the count would have ended.
    await delay(Math.max(0, countEnds - Date.now()) + 500);
    assert.equal((await overlayWindows(desktop)).length, 0);
    assert.equal(await captureStatus(driver), null);
  });
});

test('tray: full-screen and window captures clicked over D-Bus arrive in the main window', async () => {
  await withRoad(
    async ({ desktop, driver, trayHost }) => {
      await trayHost.registered();
      const labels = await waitFor(
        async () => {
          const l = await trayHost.labels();
          return l.length > 0 ? l : null;
        },
        { ...SLOW, message: 'the tray menu is empty' },
      );
      assert.ok(labels.some((l) => l.startsWith('Capture Screen')), JSON.stringify(labels));
      const fixture = await desktop.showFixture(FIXTURE);
      // A desktop of noise around it: a PNG that compresses badly, which travels with its pixels.
      const noise = join(desktop.env.TMPDIR, 'road-noise.png');
      await run('convert', ['-size', `${2 * MONITOR.width}x${MONITOR.height}`, 'xc:', '+noise', 'Random', '-alpha', 'off', noise]);
      // display sets the root's picture and then ends with a failure status; the capture's size
      // below shows whether the noise is there.
      await run('display', ['-window', 'root', noise], { env: desktop.env }).catch(() => {});

      // Full screen of the monitor under the pointer.
      await setSettings(driver, { fullscreenCaptureMode: 'cursor' });
      await desktop.xdotool('mousemove', MONITOR.width + 900, 700);
      await trayHost.click('Capture Screen');
      const screen = await waitForShownImage(driver);
      const image = await decodeRgb(screen.png);
      assert.deepEqual([image.width, image.height], [MONITOR.width, MONITOR.height]);
      const { compared, mismatch } = compareWithFixture(image, fixture, -(fixture.x - MONITOR.width), -fixture.y);
      assert.equal(mismatch, null, JSON.stringify(mismatch));
      assert.equal(compared, fixture.width * fixture.height);
      // The editor draws that very picture, pixel for pixel.
      assert.ok(screen.png.length * 5 >= image.width * image.height * 4 * 3, `a PNG of noise (${screen.png.length} bytes)`);
      assert.equal(
        await shownPictureDigest(driver, image.width, image.height),
        createHash('sha256').update(image.rgb).digest('hex'),
        'the picture in the editor differs from the captured PNG',
      );
      await leaseReleased(driver);
      await waitFor(() => mainWindowShown(desktop), { ...SLOW, message: 'the main window is not shown' });

      // All monitors as one image.
      await setSettings(driver, { fullscreenCaptureMode: 'all' });
      await trayHost.click('Capture Screen');
      const all = await waitForShownImage(driver, { previous: screen.src });
      const whole = await decodeRgb(all.png);
      assert.deepEqual([whole.width, whole.height], [2 * MONITOR.width, MONITOR.height]);
      assert.equal(compareWithFixture(whole, fixture, -fixture.x, -fixture.y).mismatch, null);
      await leaseReleased(driver);

      // Window capture: the main window comes forward with the window picker, which holds the
      // lease until the user chooses; Escape there releases it.
      assert.equal((await driver.invoke('hide_window')).ok, true);
      await waitFor(async () => !(await mainWindowShown(desktop)), { ...SLOW, message: 'main stayed' });
      await trayHost.click('Capture Window');
      await waitFor(() => mainWindowShown(desktop), { ...SLOW, message: 'the main window is not shown' });
      await waitFor(
        async () => {
          await driver.switchToLabel('main');
          return driver.executeSync(`return !!document.querySelector('[data-testid=window-picker]') && document.hasFocus()`);
        },
        { ...SLOW, message: 'the window picker did not open with the focus' },
      );
      assert.equal((await captureStatus(driver))?.phase, 'selecting');
      await desktop.xdotool('key', 'Escape');
      await leaseReleased(driver);

      // What the picker would do with the lease: the chosen window's own pixels.
      const requestId = crypto.randomUUID();
      const acquired = await driver.invoke('acquire_capture', { action: 'window', requestId });
      assert.equal(acquired.value?.status, 'acquired', JSON.stringify(acquired));
      const { lease } = acquired.value;
      const continuation = { requestId, sessionId: lease.sessionId, action: 'window' };
      for (const next of ['capturing', 'selecting']) {
        assert.equal((await driver.invoke('transition_capture', { requestId, next })).ok, true);
      }
      const listed = await driver.invoke('get_windows');
      const entry = listed.value?.find((w) => w.title === 'road-fixture');
      assert.ok(entry, JSON.stringify(listed));
      const shot = await driver.invoke('capture_window', { continuation, windowId: entry.id });
      assert.equal(shot.ok, true, JSON.stringify(shot.error));
      const windowImage = await decodeRgb(Buffer.from(shot.value, 'base64'));
      assert.deepEqual([windowImage.width, windowImage.height], [fixture.width, fixture.height]);
      assert.equal(compareWithFixture(windowImage, fixture, 0, 0).mismatch, null);
      const released = await driver.invoke('acknowledge_legacy_consumer', { continuation, outcome: 'delivered' });
      assert.equal(released.value?.status, 'released', JSON.stringify(released));
      await leaseReleased(driver);
    },
    { tray: true },
  );
});
