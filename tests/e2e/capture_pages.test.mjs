// The pages that finish captures, in the real binary on a private desktop, driven by real input:
// the window picker lists the test windows with thumbnails and captures the chosen one; the
// monitor picker (on Xorg's dummy driver, whose two outputs the toolkit sees) captures one
// monitor and all of them; a pin is dragged, faded and closed; the thumbnail card of
// "Capture & Beautify" hides itself and its window after 5 s.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { waitFor } from './lib/webdriver.mjs';
import { XORG_OUTPUTS, run } from './lib/desktop.mjs';
import {
  captureStatus,
  clipboardPng,
  compareWithFixture,
  decodeRgb,
  drag,
  leaseReleased,
  overlayReady,
  setSettings,
  waitForShownImage,
  withRoad,
} from './lib/road.mjs';
import { movePointer, pointerButton } from './lib/input.mjs';

const SLOW = { timeout: 30_000, interval: 150 };
const ONE = { width: 1440, height: 900 };
const WINDOW_KEY = 'ctrl+alt+3';
const SCREEN_KEY = 'ctrl+alt+1';
const BEAUTIFY_KEY = 'ctrl+alt+6';
const MARKUP_KEY = 'ctrl+alt+9';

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

/** Clicks at the point once the page under it (the driver's current window) has seen the pointer there. */
async function click(desktop, point, repeat = 1) {
  await movePointer(desktop, desktop.driver, [point.x, point.y]);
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

test('pin: the window is dragged by its handle, faded with its slider and closed with its cross', async () => {
  await withRoad(
    async ({ desktop, driver }) => {
      const fixture = await desktop.showFixture({ x: 40, y: 40, width: 300, height: 200, title: 'pin-source' });
      // The pin shows a picture of the fixture: a 300 × 200 window at the centre of the screen.
      const png = await run('import', ['-window', fixture.id, 'png:-'], { env: desktop.env, encoding: null });
      await desktop.xdotool('windowunmap', '--sync', fixture.id);
      const shown = await driver.invoke('show_pin_window', { imageBase64: png.toString('base64'), width: 300, height: 200 });
      assert.equal(shown.ok, true, JSON.stringify(shown.error));
      const label = shown.value?.label ?? shown.value;
      assert.equal(label, 'pin-0', JSON.stringify(shown.value));
      const size = { width: 300, height: 200 };
      const before = await waitFor(() => windowOfSize(desktop, size), { ...SLOW, message: 'no pin window' });
      await driver.switchToLabel('pin-0');
      await waitFor(() => driver.executeSync(`const i = document.querySelector('img'); return !!i && i.naturalWidth === 300;`), {
        ...SLOW,
        message: 'the pin image did not load',
      });

      // The bar fades in under the pointer; the handle moves the window with the pointer.
      const handle = await screenPoint(driver, desktop, 'pin-0', size, '.pin-handle');
      await desktop.xdotool('mousemove', handle.x - 40, handle.y - 60);
      await desktop.xdotool('mousemove', handle.x, handle.y);
      await waitFor(
        () => driver.executeSync(`return getComputedStyle(document.querySelector('.pin-bar')).opacity === '1'`),
        { ...SLOW, message: 'the control bar did not show under the pointer' },
      );
      await pointerButton(desktop, driver, 'down');
      const end = { x: handle.x + 250, y: handle.y + 150 };
      for (let i = 1; i <= 10; i++) await desktop.xdotool('mousemove', handle.x + 25 * i, handle.y + 15 * i);
      // The window manager moves the window once the page's request reached it, whenever the
      // pointer moves: the window ends where the pointer took the handle, the pointer wiggling by
      // a pixel while it waits. Then the button comes up.
      const want = { x: before.x + 250, y: before.y + 150 };
      let last = null;
      let wiggle = 0;
      await waitFor(
        async () => {
          last = await windowOfSize(desktop, size);
          if (last && Math.abs(last.x - want.x) <= 3 && Math.abs(last.y - want.y) <= 3) return true;
          await desktop.xdotool('mousemove', end.x + (wiggle++ % 2), end.y);
          return false;
        },
        { ...SLOW, message: `the pin did not follow the pointer to ${JSON.stringify(want)}` },
      ).catch((e) => {
        e.message += ` (it is at ${JSON.stringify(last)}, it was at ${JSON.stringify(before)})`;
        throw e;
      });
      await desktop.xdotool('mousemove', end.x, end.y);
      await desktop.xdotool('mouseup', 1);
      const moved = await windowOfSize(desktop, size);
      assert.ok(moved && Math.abs(moved.x - want.x) <= 3 && Math.abs(moved.y - want.y) <= 3, JSON.stringify({ before, moved }));

      // A click at the slider's left end sets the lowest opacity, 20 %.
      const slider = await screenPoint(driver, desktop, 'pin-0', size, '.pin-opacity', { dx: 0 });
      await click(desktop, { x: slider.x + 1, y: slider.y });
      await waitFor(
        () => driver.executeSync(`return document.querySelector('img').style.opacity === '0.2'`),
        { ...SLOW, message: 'the slider did not fade the image' },
      );
      // Without a compositor X shows a transparent window's colours unblended, so the fade is
      // checked where it is drawn: the image at a fifth of its opacity, the bar untouched.
      assert.deepEqual(
        JSON.parse(await driver.executeSync(`return JSON.stringify([getComputedStyle(document.querySelector('img')).opacity, getComputedStyle(document.querySelector('.pin-bar')).opacity])`)),
        ['0.2', '1'],
      );

      const close = await screenPoint(driver, desktop, 'pin-0', size, '.pin-close');
      await click(desktop, close);
      await waitFor(async () => !(await windowOfSize(desktop, size)), { ...SLOW, message: 'the pin window stayed' });
      await driver.switchToLabel('main');
      assert.deepEqual(await driver.invoke('get_pin_data', { label: 'pin-0' }), { ok: true, value: null });
    },
    { monitor: ONE, count: 1 },
  );
});

test('thumbnail: "Capture & Beautify" shows the card, which hides itself and its window 5 s later', async () => {
  await withRoad(
    async ({ desktop, driver }) => {
      const fixture = await desktop.showFixture({ x: 200, y: 150, width: 480, height: 300, title: 'beautify-source' });
      const thumb = { width: 560, height: 120 };
      await desktop.xdotool('mousemove', fixture.x + 200, fixture.y + 100);
      await desktop.xdotool('key', BEAUTIFY_KEY);
      await overlayReady(driver, 'region-overlay-0');
      await drag(desktop, fixture.x + 10, fixture.y + 10, fixture.x + 210, fixture.y + 110);
      // The road goes by steps, each awaited on what it shows (the first capture after start is
      // the slowest, several times slower than later ones on a busy machine): the capture in the
      // main window, the composed image, larger than the capture, on the clipboard, then the card.
      await waitForShownImage(driver);
      await waitFor(
        async () => {
          const png = await clipboardPng(desktop);
          const img = png && png.length > 8 ? await decodeRgb(png).catch(() => null) : null;
          return img && img.width > 200 && img.height > 100;
        },
        { ...SLOW, message: 'no composed image reached the clipboard' },
      );
      const win = await waitFor(() => windowOfSize(desktop, thumb), { ...SLOW, message: 'no thumbnail window' }).catch(async (e) => {
        e.message += `; shown: ${JSON.stringify(await desktop.windows())}`;
        throw e;
      });
      // Bottom right of the monitor: 16 px from its right edge, 64 px above its bottom.
      assert.deepEqual([win.x, win.y], [ONE.width - 560 - 16, ONE.height - 120 - 64]);
      await driver.switchToLabel('thumbnail');
      await waitFor(
        () => driver.executeSync(`const i = document.querySelector('.thumbnail-container img'); return !!i && i.naturalWidth > 0`),
        { ...SLOW, message: 'the thumbnail card did not show its image' },
      );
      // The page's own clock: when the card's slide-in began and when the card went away.
      await driver.executeSync(
        `const card = document.querySelector('.thumbnail-container');
         window.__cardShownAt = card.getAnimations()[0]?.startTime ?? performance.now();
         new MutationObserver((_, o) => {
           if (!document.querySelector('.thumbnail-container')) { window.__cardGoneAt = performance.now(); o.disconnect(); }
         }).observe(document.getElementById('thumbnail-root'), { childList: true, subtree: true });`,
      );
      assert.equal(
        await driver.executeSync(`return document.querySelector('.thumbnail-badge').textContent`),
        'Copied',
      );
      // Gone after its pause; no window of ours is left mapped.
      await waitFor(async () => !(await windowOfSize(desktop, thumb)), { ...SLOW, message: 'the thumbnail window stayed mapped' });
      await driver.switchToLabel('thumbnail');
      const shownFor = await driver.executeSync(`return window.__cardGoneAt - window.__cardShownAt`);
      assert.ok(shownFor >= 5_000 && shownFor < 8_000, `the card was up for ${shownFor} ms`);
      await leaseReleased(driver);
      const info = await run('xwininfo', ['-root', '-tree'], { env: desktop.env });
      const mapped = [];
      for (const line of info.split('\n').filter((l) => /"pixmaron"/i.test(l))) {
        const id = line.trim().split(/\s+/)[0];
        const one = await run('xwininfo', ['-id', id], { env: desktop.env });
        if (/Map State: IsViewable/.test(one) && /Width: 560/.test(one) && /Height: 120/.test(one)) mapped.push(id);
      }
      assert.deepEqual(mapped, []);
    },
    { monitor: ONE, count: 1 },
  );
});

test('thumbnail: a window whose card never arrives hides itself', async () => {
  await withRoad(
    async ({ desktop, driver }) => {
      const thumb = { width: 560, height: 120 };
      assert.equal((await driver.invoke('show_thumbnail_window')).ok, true);
      await waitFor(() => windowOfSize(desktop, thumb), { ...SLOW, message: 'no thumbnail window' });
      await waitFor(async () => !(await windowOfSize(desktop, thumb)), { timeout: 12_000, interval: 200, message: 'the empty thumbnail window stayed' });
    },
    { monitor: ONE, count: 1 },
  );
});

const xorgSkip = existsSync('/usr/lib/xorg/modules/drivers/dummy_drv.so') && existsSync('/usr/bin/Xorg')
  ? false
  : 'Xorg with the dummy video driver is not installed';

test('monitor picker on two real outputs: one monitor, then all monitors', { skip: xorgSkip }, async () => {
  const [left, right] = XORG_OUTPUTS;
  await withRoad(
    async ({ desktop, driver }) => {
      const fixture = await desktop.showFixture({ x: right.x + 300, y: 200, width: 480, height: 300, title: 'monitor-fixture' });
      await setSettings(driver, { fullscreenCaptureMode: 'ask' });
      await desktop.xdotool('key', SCREEN_KEY);
      await driver.switchToLabel('main');
      const entries = await waitFor(
        () =>
          driver.executeSync(
            `const rows = [...document.querySelectorAll('[data-testid=monitor-picker] [data-monitor]')];
             return rows.length ? rows.map((r) => [r.getAttribute('data-monitor'), r.textContent]) : null;`,
          ),
        { ...SLOW, message: 'the monitor picker did not list the monitors' },
      );
      assert.equal(entries.length, 3, JSON.stringify(entries));
      assert.equal(entries[0][0], 'all');
      assert.match(entries[1][1], /Primary/);
      assert.match(entries[2][1], /1280×1024 • Position: \(1920, 0\)/);
      assert.equal((await captureStatus(driver))?.phase, 'selecting');
      const main = await waitFor(async () => (await desktop.windows()).find((w) => w.width === 1200) ?? null, SLOW);

      // The second monitor, chosen with the pointer.
      const second = await screenPoint(driver, desktop, 'main', main, `[data-monitor="${entries[2][0]}"]`);
      await click(desktop, second);
      const one = await waitForShownImage(driver);
      const image = await decodeRgb(one.png);
      assert.deepEqual([image.width, image.height], [right.width, right.height]);
      const a = compareWithFixture(image, fixture, -(fixture.x - right.x), -fixture.y);
      assert.equal(a.mismatch, null, JSON.stringify(a.mismatch));
      assert.equal(a.compared, fixture.width * fixture.height);
      await leaseReleased(driver);

      await desktop.xdotool('key', SCREEN_KEY);
      const all = await screenPoint(driver, desktop, 'main', main, '[data-monitor="all"]');
      await click(desktop, all);
      const whole = await decodeRgb((await waitForShownImage(driver, { previous: one.src })).png);
      assert.deepEqual([whole.width, whole.height], [left.width + right.width, left.height]);
      assert.equal(compareWithFixture(whole, fixture, -fixture.x, -fixture.y).mismatch, null);
      await leaseReleased(driver);
    },
    { xorg: true, monitor: XORG_OUTPUTS[0] },
  );
});

test('Quick Markup from its shortcut: Copy and Close puts the annotated crop on the clipboard; text and blur are saved; cancel leaves nothing', async () => {
  await withRoad(
    async ({ desktop, driver }) => {
      const fixture = await desktop.showFixture({ x: 300, y: 200, width: 480, height: 320, title: 'markup-source' });
      const saveDir = `${desktop.env.TMPDIR}/markup-saves`;
      await run('mkdir', ['-p', saveDir]);
      await setSettings(driver, { saveLocation: 'custom', customSavePath: saveDir });
      const startMarkup = async () => {
        await driver.switchToLabel('main');
        await desktop.xdotool('key', MARKUP_KEY);
        await overlayReady(driver, 'region-overlay-0');
        const crop = { x: fixture.x + 40, y: fixture.y + 30, width: 300, height: 200 };
        await drag(desktop, crop.x, crop.y, crop.x + crop.width, crop.y + crop.height);
        await waitFor(
          () => driver.executeSync(`return !!document.querySelector('[data-quick-markup] canvas') && !!document.querySelector('[data-toolbar=quick-markup-actions]')`),
          { ...SLOW, message: 'the Quick Markup view did not open on the selection' },
        );
        const lease = await captureStatus(driver);
        assert.deepEqual([lease?.action, lease?.phase, lease?.activeWindowLabel], ['markup', 'annotating', 'region-overlay-0']);
        await driver.switchToLabel('region-overlay-0');
        return crop;
      };
      // The overlay covers the monitor from (0, 0): page and screen coordinates agree.
      const center = (selector) =>
        driver.executeSync(
          `const r = document.querySelector(arguments[0]).getBoundingClientRect();
           return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`,
          [selector],
        );
      const status = () => driver.executeSync(`return document.querySelector('[data-testid=quick-markup-status]').textContent`);
      const chooseTool = async (tool, label) => {
        await click(desktop, await center(`[data-tool=${tool}]`));
        await waitFor(async () => (await status()) === `${label} tool active`, { ...SLOW, message: `the ${tool} tool was not chosen` });
      };
      const pixelOf = (image) => (x, y) => [...image.rgb.subarray((y * image.width + x) * 3, (y * image.width + x) * 3 + 3)];

      // 1. Arrow, then "Copy and Close": the annotated crop is on the clipboard and stays there
      // after the window has closed (the application keeps owning it).
      let crop = await startMarkup();
      await chooseTool('arrow', 'Arrow');
      const from = { x: crop.x + 60, y: crop.y + 50 };
      const to = { x: crop.x + 220, y: crop.y + 150 };
      await drag(desktop, from.x, from.y, to.x, to.y);
      await waitFor(() => driver.executeSync(`return !document.querySelector('[data-action=undo]').disabled`), {
        ...SLOW,
        message: 'the arrow was not added',
      });
      await click(desktop, await center('[data-action=copy]'));
      await leaseReleased(driver);
      await waitFor(async () => !(await windowOfSize(desktop, ONE)), { ...SLOW, message: 'the Quick Markup window stayed after the copy' });
      const copied = await waitFor(
        () => clipboardPng(desktop),
        { ...SLOW, message: 'no image on the clipboard' },
      );
      const clip = await decodeRgb(copied);
      assert.deepEqual([clip.width, clip.height], [crop.width, crop.height]);
      const cat = pixelOf(clip);
      assert.deepEqual(cat(5, 5), fixture.pixel(crop.x - fixture.x + 5, crop.y - fixture.y + 5));
      const mid = { x: Math.round((from.x + to.x) / 2) - crop.x, y: Math.round((from.y + to.y) / 2) - crop.y };
      assert.deepEqual(cat(mid.x, mid.y), [255, 0, 0], 'the arrow is in the copied image');
      assert.equal(existsSync(saveDir) && (await run('ls', [saveDir])).trim(), '', 'a copy writes no file');

      // 2. Text and blur, saved: the text is drawn in its colour and the blurred box differs
      // from the screen while the rest of the crop is untouched.
      crop = await startMarkup();
      await chooseTool('text', 'Text');
      const textAt = { x: crop.x + 20, y: crop.y + 20 };
      await click(desktop, textAt);
      await waitFor(() => driver.executeSync(`return document.activeElement?.dataset?.testid === 'text-input-overlay'`), {
        ...SLOW,
        message: 'the text box did not open',
      });
      await desktop.xdotool('type', '--delay', 60, 'HHHH');
      await waitFor(() => driver.executeSync(`return document.activeElement?.value === 'HHHH'`), { ...SLOW, message: 'the typed text did not arrive' });
      // A press on the image outside the crop (clear of both toolbars) ends the text box.
      await click(desktop, { x: crop.x - 30, y: crop.y + crop.height + 30 });
      await waitFor(() => driver.executeSync(`return !document.querySelector('[data-testid=text-input-overlay]')`), {
        ...SLOW,
        message: 'the text box did not close',
      });
      await chooseTool('blur', 'Blur / Pixelate');
      const blur = { x: crop.x + 150, y: crop.y + 100, width: 120, height: 80 };
      await drag(desktop, blur.x, blur.y, blur.x + blur.width, blur.y + blur.height);
      // Both records exist and the blur is drawn (its filtered node is ready) before the save.
      await waitFor(
        () =>
          driver.executeSync(
            `const d = window.__pixmaronQuickMarkup?.getState();
             const drawn = (window.Konva?.stages ?? []).some((s) => s.find('.destructive-effect').length === 1);
             return !!d && d.annotations.map((a) => a.type + ':' + (a.text ?? '')).join() === 'text:HHHH,blur:' && drawn;`,
          ),
        { ...SLOW, message: 'the text and the drawn blur are not both in the document' },
      );
      await click(desktop, await center('[data-action=save]'));
      await leaseReleased(driver);
      const saved = await waitFor(
        async () => {
          const names = (await run('ls', [saveDir])).split('\n').filter((n) => n.endsWith('.png'));
          return names.length === 1 ? `${saveDir}/${names[0]}` : null;
        },
        { ...SLOW, message: 'no file was saved' },
      );
      const image = await decodeRgb(saved);
      assert.deepEqual([image.width, image.height], [crop.width, crop.height]);
      const at = pixelOf(image);
      const screen = (x, y) => fixture.pixel(crop.x - fixture.x + x, crop.y - fixture.y + y);
      const same = (a, b) => a.every((v, i) => Math.abs(v - b[i]) <= 2);
      let red = 0;
      for (let y = 20; y < 60; y++) for (let x = 20; x < 120; x++) if (same(at(x, y), [255, 0, 0])) red++;
      assert.ok(red > 40, `the text is drawn in red (${red} red pixels)`);
      let changed = 0;
      const bx = blur.x - crop.x;
      const by = blur.y - crop.y;
      for (let y = by + 10; y < by + blur.height - 10; y++) for (let x = bx + 10; x < bx + blur.width - 10; x++) if (!same(at(x, y), screen(x, y))) changed++;
      const inner = (blur.width - 20) * (blur.height - 20);
      assert.ok(changed > inner / 3, `the blurred box differs from the screen (${changed} of ${inner} pixels)`);
      assert.deepEqual(at(crop.width - 5, 5), screen(crop.width - 5, 5), 'outside the annotations the crop is the screen');
      await waitFor(async () => !(await windowOfSize(desktop, ONE)), { ...SLOW, message: 'the Quick Markup window stayed' });

      // 3. Cancel (Escape) leaves nothing: no file, no window, no lease.
      await startMarkup();
      await desktop.xdotool('key', 'Escape');
      await leaseReleased(driver);
      await waitFor(async () => !(await windowOfSize(desktop, ONE)), { ...SLOW, message: 'the cancelled window stayed' });
      assert.equal((await run('ls', [saveDir])).split('\n').filter((n) => n.endsWith('.png')).length, 1);
    },
    { monitor: ONE, count: 1 },
  );
});
