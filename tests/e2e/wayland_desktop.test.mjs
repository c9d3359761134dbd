// The program on headless sway with a stand-in desktop portal on its private bus: a portal whose
// Screenshot never answers leaves grim its turn, so the first capture lands in the editor with
// grim's pixels within a few seconds; a monitor capture with mixed output scales keeps the
// monitor's own pixels (those of `grim -o`); without the GlobalShortcuts interface the welcome
// page and the settings say that the desktop does not let applications take global shortcuts,
// and with it the shortcuts are bound there and an activated one starts its capture.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chownSync, existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Sway } from './lib/sway.mjs';
import { withApp, waitFor } from './lib/webdriver.mjs';
import { leaseReleased, setSettings, waitForShownImage } from './lib/road.mjs';
import { decodeRgb, fixturePixel, run } from './lib/desktop.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const STAND_IN = join(HERE, 'lib', 'portal_standin.py');
const skip = Sway.unavailable() ?? (existsSync('/usr/bin/python3') ? null : '/usr/bin/python3 is missing');
const REFUSED =
  "This desktop does not let applications take global shortcuts, so the capture shortcuts do not work from other applications. Capture from the tray menu instead, or set keys for its actions in your desktop's own keyboard shortcut settings.";

async function fixturePng(width, height) {
  const raw = Buffer.alloc(width * height * 3);
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) raw.set(fixturePixel(x, y), (y * width + x) * 3);
  return run('convert', ['-size', `${width}x${height}`, '-depth', '8', 'rgb:-', 'png:-'], { input: raw, encoding: null });
}

/** Starts sway and the program under the stand-in portal; `fn({ sway, driver, portal })`. */
async function withPortal(t, { shortcuts }, fn) {
  let sway;
  try {
    sway = await Sway.start();
  } catch (e) {
    if (!e.refused) throw e;
    t.skip(`sway does not start here: ${e.message}`);
    return;
  }
  try {
    const log = join(sway.dir, 'portal.log');
    const control = join(sway.dir, 'portal.ctl');
    writeFileSync(log, '');
    await run('mkfifo', ['-m', '0600', control]);
    for (const f of [log, control]) chownSync(f, Number(await run('id', ['-u', 'pixmaron-wl'])), Number(await run('id', ['-g', 'pixmaron-wl'])));
    const portal = {
      lines: () => readFileSync(log, 'utf8').split('\n').filter(Boolean),
      send: (line) => writeFileSync(control, `${line}\n`),
    };
    const wrapper = [...sway.driverWrapper(), '/usr/bin/python3', STAND_IN, '--log', log, '--control', control, ...(shortcuts ? ['--shortcuts'] : []), '--'];
    await withApp(
      async (driver) => {
        await driver.switchToLabel('main', { timeout: 60_000 });
        assert.ok(portal.lines().includes('ready'), portal.lines().join('\n'));
        await sway.showStill(await fixturePng(400, 300));
        await sway.moveWindow('Pixmaron', 1200, 700, { count: 2 });
        return fn({ sway, driver, portal });
      },
      { wrapper },
    );
  } finally {
    await sway.stop();
  }
}

/** The text of the element matching `selector` on the main page, or null. */
function textOf(driver, selector) {
  return driver.executeSync(`return document.querySelector(arguments[0])?.textContent ?? null`, [selector]);
}

// The first row of the area `a` (the whole image by default) where `image` differs from `want`,
// both of one size, or null.
function differingRow(image, want, a = { x: 0, y: 0, width: want.width, height: want.height }) {
  assert.deepEqual([image.width, image.height], [want.width, want.height]);
  for (let y = a.y; y < a.y + a.height; y++) {
    const s = (y * want.width + a.x) * 3;
    if (!image.rgb.subarray(s, s + a.width * 3).equals(want.rgb.subarray(s, s + a.width * 3))) return y;
  }
  return null;
}
// The desktop's corner, where the still picture lies and the program's windows do not.
const CORNER = { x: 0, y: 0, width: 1000, height: 600 };

test('Wayland with a portal that never answers: grim serves the first capture, a mixed-scale monitor keeps its own pixels, and the missing global shortcuts are named', { skip: skip ?? false, timeout: 240_000 }, async (t) => {
  await withPortal(t, { shortcuts: false }, async ({ sway, driver, portal }) => {
    // No GlobalShortcuts interface: the welcome page says so.
    await driver.switchToLabel('main');
    assert.equal(
      await waitFor(() => textOf(driver, '[data-testid=empty-global-shortcuts-refused]'), { timeout: 60_000, interval: 200, message: 'the welcome page does not name the missing global shortcuts' }),
      REFUSED,
    );

    // The first capture: the portal takes the request and never answers; grim's picture of the
    // output reaches the editor well before the capture's deadline.
    await setSettings(driver, { fullscreenCaptureMode: 'primary' });
    const screen = await sway.settledScreen();
    await driver.click(await driver.findElement('[data-empty-capture=screen]'));
    const first = await waitForShownImage(driver, { timeout: 10_000 });
    assert.ok(portal.lines().includes('screenshot'), `the portal was not asked: ${portal.lines().join(' | ')}`);
    const shot = await decodeRgb(first.png);
    assert.equal(differingRow(shot, screen, CORNER), null, 'the capture differs from grim\'s picture');
    await leaseReleased(driver);

    // Mixed scales: the first output at scale 2, a second one at scale 1 beside it. Its capture
    // holds its own 1920 × 1080 pixels, those grim gives for that output by name.
    await sway.swaymsg('create_output');
    await sway.swaymsg('output', 'HEADLESS-1', 'scale', '2', 'position', '0', '0');
    await sway.swaymsg('output', 'HEADLESS-2', 'resolution', '1920x1080', 'scale', '1', 'position', '960', '0');
    const monitors = await waitFor(
      async () => {
        const r = await driver.invoke('get_monitors_with_dpi');
        return r.ok && r.value.length === 2 && r.value.find((m) => m.name === 'HEADLESS-2' && m.x === 960 && m.width === 1920) ? r.value : null;
      },
      { timeout: 20_000, interval: 200, message: 'the second output did not show among the monitors' },
    );
    const second = monitors.find((m) => m.name === 'HEADLESS-2');
    const requestId = crypto.randomUUID();
    const acquired = await driver.invoke('acquire_capture', { action: 'screen', requestId });
    assert.equal(acquired.value?.status, 'acquired', JSON.stringify(acquired));
    const continuation = { requestId, sessionId: acquired.value.lease.sessionId, action: 'screen' };
    assert.equal((await driver.invoke('transition_capture', { requestId, next: 'capturing' })).ok, true);
    const want = await decodeRgb(await sway.asUser(['grim', '-o', 'HEADLESS-2', '-'], { encoding: null }));
    const got = await driver.invoke('capture_monitor', { continuation, monitorId: second.id }, { timeout: 60_000 });
    await driver.invoke('cancel_capture', { requestId });
    assert.equal(got.ok, true, JSON.stringify(got.error));
    const image = await decodeRgb(Buffer.from(got.value, 'base64'));
    assert.deepEqual([image.width, image.height], [1920, 1080]);
    assert.equal(differingRow(image, want), null, 'the monitor capture differs from grim -o');

    // The settings' shortcut section names the missing global shortcuts too.
    await driver.click(await driver.findElement('[data-testid=toolbar-settings]'));
    assert.equal(
      await waitFor(() => textOf(driver, '[data-testid=global-shortcuts-refused]'), { timeout: 20_000, interval: 200, message: 'the settings do not name the missing global shortcuts' }),
      REFUSED,
    );
  });
});

test('Wayland with the GlobalShortcuts portal: the shortcuts are bound there and an activated one starts its capture', { skip: skip ?? false, timeout: 180_000 }, async (t) => {
  await withPortal(t, { shortcuts: true }, async ({ sway, driver, portal }) => {
    const bound = await waitFor(
      () => {
        const line = portal.lines().findLast((l) => l.startsWith('bound '));
        return line ? JSON.parse(line.slice('bound '.length)) : null;
      },
      { timeout: 60_000, interval: 200, message: `no shortcuts were bound: ${portal.lines().join(' | ')}` },
    );
    assert.equal(bound['hotkey-capture'], 'CTRL+ALT+1');
    assert.equal(bound['hotkey-capture-region'], 'CTRL+ALT+2');
    await driver.switchToLabel('main');
    await setSettings(driver, { fullscreenCaptureMode: 'primary' });
    const screen = await sway.settledScreen();
    portal.send('activate hotkey-capture');
    const shown = await decodeRgb((await waitForShownImage(driver, { timeout: 20_000 })).png);
    assert.ok(portal.lines().includes('activated hotkey-capture'));
    assert.equal(differingRow(shown, screen, CORNER), null, 'the capture differs from grim\'s picture');
    await leaseReleased(driver);
    // Where the portal binds them, nothing says that shortcuts are refused.
    assert.deepEqual((await driver.invoke('global_shortcuts_support')).value, { wayland: true, portal: true });
    assert.equal(await textOf(driver, '[data-testid=empty-global-shortcuts-refused]'), null);
  });
});
