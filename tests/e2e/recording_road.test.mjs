// The GIF road in the real binary with real input on a private desktop with two real outputs (Xorg
// with the dummy driver): the GIF
// shortcut, a drag on the second monitor, the toolbar and the four border bars just outside the
// region on that monitor, Stop clicked on the toolbar, the GIF preview in the main window and the
// saved file decoded by ImageMagick; cancel leaves no window and no temporary file; a scrolling
// screenshot ends in its message with the main window back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { waitFor } from './lib/webdriver.mjs';
import { movePointer, steadyBox } from './lib/input.mjs';
import { XORG_OUTPUTS, run } from './lib/desktop.mjs';
import { drag, leaseReleased, mainWindowShown, overlayReady, setSettings, withRoad } from './lib/road.mjs';

const SLOW = { timeout: 30_000, interval: 150 };
const GIF_KEY = 'ctrl+shift+g';

// A region on the second output and where its windows belong (logical = physical at scale 1).
const REGION = { x: XORG_OUTPUTS[1].x + 300, y: 200, width: 400, height: 300 };
const TOOLBAR = { x: REGION.x + REGION.width / 2 - 160, y: REGION.y + REGION.height + 12, width: 320, height: 52 };
const BARS = [
  { x: REGION.x - 2, y: REGION.y - 2, width: REGION.width + 4, height: 2 },
  { x: REGION.x - 2, y: REGION.y + REGION.height, width: REGION.width + 4, height: 2 },
  { x: REGION.x - 2, y: REGION.y, width: 2, height: REGION.height },
  { x: REGION.x + REGION.width, y: REGION.y, width: 2, height: REGION.height },
];

const sameBox = (a, b) => a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;
const key = (w) => `${w.x},${w.y} ${w.width}x${w.height}`;

/** The mapped windows among `boxes`, by position and size. */
async function shownOf(desktop, boxes) {
  const windows = await desktop.windows();
  return boxes.filter((b) => windows.some((w) => sameBox(w, b)));
}

async function selectRegionWith(desktop, driver, shortcut) {
  await desktop.xdotool('key', shortcut);
  await overlayReady(driver, 'region-overlay-1');
  await drag(desktop, REGION.x, REGION.y, REGION.x + REGION.width, REGION.y + REGION.height);
}

/** Clicks a button of the toolbar page with the real pointer. */
async function clickToolbarButton(desktop, driver, testId) {
  await driver.switchToLabel('recording-toolbar', { timeout: 20_000 });
  // The button once it is shown at rest, and the page under the pointer before the click.
  const r = await steadyBox(driver, `[data-testid=${testId}]`, { timeout: SLOW.timeout });
  await movePointer(desktop, driver, [TOOLBAR.x + r.x + r.width / 2, TOOLBAR.y + r.y + r.height / 2]);
  await desktop.xdotool('click', 1);
}

function pixmaronTempFiles(desktop) {
  const dir = desktop.env.TMPDIR;
  return readdirSync(dir).filter((n) => n.startsWith('pixmaron-') && statSync(join(dir, n)).isFile());
}

const xorgSkip =
  existsSync('/usr/lib/xorg/modules/drivers/dummy_drv.so') && existsSync('/usr/bin/Xorg')
    ? false
    : 'Xorg with the dummy video driver is not installed';

test('GIF road: toolbar and border on the region\'s monitor, stop on the toolbar, preview, save; cancel leaves nothing', { skip: xorgSkip }, async () => {
  await withRoad(async ({ desktop, driver }) => {
    await setSettings(driver, { gifFps: 10, gifMaxSeconds: 30, captureDelay: 0 });
    const fixture = await desktop.showFixture({ x: REGION.x - 40, y: REGION.y - 30, width: 480, height: 360 });
    assert.ok(fixture);

    await selectRegionWith(desktop, driver, GIF_KEY);
    const shown = await waitFor(
      async () => {
        const s = await shownOf(desktop, [TOOLBAR, ...BARS]);
        return s.length === 5 ? s : null;
      },
      { ...SLOW, message: `toolbar and bars not all at their places: ${JSON.stringify((await desktop.windows()).map(key))}` },
    );
    assert.equal(shown.length, 5);
    assert.equal(await mainWindowShown(desktop), false, 'the main window stays hidden while recording');

    // The toolbar counts the recording's seconds.
    await driver.switchToLabel('recording-toolbar');
    await waitFor(
      async () => {
        const text = await driver.executeSync(`return document.querySelector('[data-testid=toolbar-time]')?.textContent ?? ''`);
        const m = /^(\d+):(\d\d)$/.exec(text);
        return m && Number(m[1]) * 60 + Number(m[2]) >= 2;
      },
      { ...SLOW, message: 'the toolbar time did not reach 0:02' },
    );
    await clickToolbarButton(desktop, driver, 'toolbar-stop');

    // The preview in the main window; toolbar and bars are gone.
    await waitFor(() => mainWindowShown(desktop), { ...SLOW, message: 'the main window did not come back' });
    await driver.switchToLabel('main');
    const url = await waitFor(
      () => driver.executeSync(`return document.querySelector('[data-testid=gif-preview-image]')?.src ?? null`),
      { ...SLOW, message: 'no GIF preview' },
    );
    // The preview shows the recording from its bytes: a GIF, decoded at the region's size.
    assert.match(url, /^blob:/);
    const shownGif = await waitFor(
      () =>
        driver.executeSync(`const img = document.querySelector('[data-testid=gif-preview-image]');
          if (!img || !img.complete || !img.naturalWidth) return null;
          return fetch(img.src).then((r) => r.arrayBuffer()).then((b) => ({
            head: String.fromCharCode(...new Uint8Array(b, 0, 6)), width: img.naturalWidth, height: img.naturalHeight }));`),
      { ...SLOW, message: 'the GIF preview did not show the recording' },
    );
    assert.deepEqual(shownGif, { head: 'GIF89a', width: REGION.width, height: REGION.height });
    assert.deepEqual(await shownOf(desktop, [TOOLBAR, ...BARS]), []);
    await leaseReleased(driver);
    const shownFrames = Number(
      /(\d+) frames/.exec(await driver.executeSync(`return document.querySelector('[data-testid=gif-preview]').innerText`))?.[1],
    );

    // Save GIF writes a GIF that ImageMagick decodes: the region's size, a frame per 100 ms.
    const picturesRoot = join(desktop.env.XDG_CONFIG_HOME, '..', 'Pictures');
    mkdirSync(picturesRoot, { recursive: true });
    writeFileSync(join(desktop.env.XDG_CONFIG_HOME, 'user-dirs.dirs'), `XDG_PICTURES_DIR="${picturesRoot}"\n`);
    const pictures = (await driver.invoke('get_pictures_dir')).value;
    assert.ok(pictures, 'the Pictures folder is known');
    const before = new Set(existsSync(pictures) ? readdirSync(pictures) : []);
    await driver.executeSync(`document.querySelector('[data-testid=gif-save]').click()`);
    const saved = await waitFor(
      () => (existsSync(pictures) ? readdirSync(pictures).find((n) => n.endsWith('.gif') && !before.has(n)) : null),
      { ...SLOW, message: 'no GIF was saved' },
    );
    const file = join(pictures, saved);
    try {
      const frames = (await run('identify', ['-format', '%w %h\n', file])).trim().split('\n');
      // The preview names the frames the file holds.
      assert.equal(frames.length, shownFrames, `${frames.length} frames, preview said ${shownFrames}`);
      assert.ok(frames.length >= 2, 'more than one frame');
      for (const f of frames) assert.equal(f, `${REGION.width} ${REGION.height}`);
    } finally {
      rmSync(file, { force: true });
    }
    await waitFor(
      () => driver.executeSync(`return !document.querySelector('[data-testid=gif-preview]')`),
      { ...SLOW, message: 'the preview stayed after saving' },
    );

    // Cancel on the toolbar: no toolbar, no bars, no temporary file, the lease released.
    await selectRegionWith(desktop, driver, GIF_KEY);
    await waitFor(async () => (await shownOf(desktop, [TOOLBAR])).length === 1, { ...SLOW, message: 'no toolbar' });
    // Cancelled once the toolbar shows the recording running (its time counts).
    await driver.switchToLabel('recording-toolbar', { timeout: 20_000 });
    await waitFor(
      async () => {
        const text = await driver.executeSync(`return document.querySelector('[data-testid=toolbar-time]')?.textContent ?? ''`);
        const m = /^(\d+):(\d\d)$/.exec(text);
        return m && Number(m[1]) * 60 + Number(m[2]) >= 1;
      },
      { ...SLOW, message: 'the toolbar time did not reach 0:01' },
    );
    await clickToolbarButton(desktop, driver, 'toolbar-cancel');
    await waitFor(() => mainWindowShown(desktop), { ...SLOW, message: 'the main window did not come back' });
    await leaseReleased(driver);
    await waitFor(async () => (await shownOf(desktop, [TOOLBAR, ...BARS])).length === 0, {
      ...SLOW,
      message: 'windows of the cancelled recording stayed',
    });
    assert.deepEqual(pixmaronTempFiles(desktop), []);
    await driver.switchToLabel('main');
    assert.equal(await driver.executeSync(`return !!document.querySelector('[data-testid=gif-preview]')`), false);
  }, { xorg: true, monitor: XORG_OUTPUTS[0] });
});

test('scrolling screenshot: its message is shown and the main window comes back', { skip: xorgSkip }, async () => {
  await withRoad(async ({ desktop, driver, trayHost }) => {
    // Its global shortcut is left unbound on Linux: the tray item is the road.
    await trayHost.registered();
    await waitFor(async () => (await trayHost.labels()).some((l) => l.startsWith('Scrolling Screenshot')), { ...SLOW, message: 'no tray item' });
    await trayHost.click('Scrolling Screenshot');
    await overlayReady(driver, 'region-overlay-1');
    await drag(desktop, REGION.x, REGION.y, REGION.x + REGION.width, REGION.y + REGION.height);
    await waitFor(() => mainWindowShown(desktop), { ...SLOW, message: 'the main window did not come back' });
    await driver.switchToLabel('main');
    await waitFor(
      () => driver.executeSync(`return document.body.innerText.includes('Scroll capture is not yet supported on Linux')`),
      { ...SLOW, message: 'the message was not shown' },
    );
    await leaseReleased(driver);
    assert.deepEqual(await shownOf(desktop, [{ ...TOOLBAR, x: TOOLBAR.x - 40, width: 400 }, ...BARS]), []);
  }, { xorg: true, monitor: XORG_OUTPUTS[0], tray: true });
});
