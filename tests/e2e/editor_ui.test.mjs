// The editor's interface in the real binary on a private desktop: the layout at the main
// window's default size (also right to left), every tool shortcut typed with real keys, the
// floating panels' pin, minimise and position across a restart, and a click on the toolbar's
// drag region that leaves the global shortcuts working.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withApp, waitFor } from './lib/webdriver.mjs';
import { Desktop, decodeRgb, run } from './lib/desktop.mjs';
import { clipboardPng, mainWindowShown, overlayReady, overlayWindows, setSettings, waitForShownImage, leaseReleased, REGION_KEY } from './lib/road.mjs';

const SCREEN = { width: 1920, height: 1080 };
const SLOW = { timeout: 30_000, interval: 150 };

async function session(desktop, fn) {
  return withApp(
    async (driver) => {
      await driver.switchToLabel('main', { timeout: 30_000 });
      await waitFor(() => mainWindowShown(desktop), { ...SLOW, message: 'the main window was not revealed' });
      return fn(driver);
    },
    { env: desktop.env },
  );
}

async function mainWindow(desktop) {
  return (await desktop.windows()).find((w) => w.width === 1200);
}

/** Captures the screen from the toolbar's Full button and waits for the image in the editor. */
async function loadImage(desktop, driver) {
  await setSettings(driver, { fullscreenCaptureMode: 'cursor' });
  const win = await mainWindow(desktop);
  await desktop.xdotool('mousemove', win.x + 600, win.y + 400);
  const full = await driver.findElement('[data-testid=top-toolbar] button');
  await driver.click(full);
  await waitForShownImage(driver);
  await leaseReleased(driver);
  await waitFor(() => mainWindowShown(desktop), { ...SLOW, message: 'the main window did not come back' });
  await focusMain(desktop, driver);
}

async function focusMain(desktop, driver) {
  const win = await mainWindow(desktop);
  await desktop.xdotool('windowactivate', '--sync', win.id);
  await waitFor(() => driver.executeSync('return document.hasFocus()'), { ...SLOW, message: 'main has no focus' });
}

const pressed = (driver, testId) =>
  driver.executeSync(`return document.querySelector('[data-testid="${testId}"]')?.getAttribute('aria-pressed')`);

/** Rectangles of the frame's parts, in CSS pixels of the page. */
async function layout(driver) {
  return JSON.parse(
    await driver.executeSync(`
      const r = (sel) => {
        const e = document.querySelector(sel);
        if (!e || getComputedStyle(e).display === 'none') return null;
        const b = e.getBoundingClientRect();
        return { left: b.left, top: b.top, right: b.right, bottom: b.bottom, width: b.width, height: b.height };
      };
      return JSON.stringify({
        w: innerWidth, h: innerHeight, dir: document.documentElement.dir,
        bar: r('[data-testid=top-toolbar]'), rail: r('[data-testid=tool-rail]'), canvas: r('[data-testid=canvas-area]'),
        toolbar: r('[data-toolbar]'), collapse: r('[data-testid=rail-collapse]'),
        layers: r('[data-panel-id=layer-panel]'), edit: r('[data-panel-id=edit-panel]'), export: r('[data-panel-id=export-panel]'),
      });`),
  );
}

function assertFrame(l, rtl) {
  const inside = (b, name) => {
    assert.ok(b, `${name} is shown`);
    assert.ok(b.left >= 0 && b.top >= 0 && b.right <= l.w + 0.5 && b.bottom <= l.h + 0.5, `${name} ${JSON.stringify(b)} lies in ${l.w} × ${l.h}`);
  };
  for (const name of ['bar', 'rail', 'canvas', 'toolbar', 'collapse']) inside(l[name], name);
  assert.equal(l.bar.height, 56, 'the top toolbar is 56 px high');
  assert.ok(l.bar.bottom <= l.canvas.top && l.bar.bottom <= l.rail.top, 'the top toolbar is above the rail and the canvas');
  if (rtl) assert.ok(l.rail.left >= l.canvas.right, 'right to left: the rail is right of the canvas');
  else assert.ok(l.rail.right <= l.canvas.left, 'the rail is left of the canvas');
  assert.ok(l.toolbar.top >= l.canvas.bottom, 'the annotation toolbar is under the canvas');
  assert.ok(l.toolbar.left >= l.canvas.left - 0.5 && l.toolbar.right <= l.canvas.right + 0.5, 'the annotation toolbar is as wide as the canvas column');
  for (const name of ['layers', 'edit', 'export']) {
    if (!l[name]) continue;
    inside(l[name], name);
    assert.equal(l[name].width, 288, `${name} panel is 18 rem wide`);
  }
}

test('editor interface: layout (also right to left), tool keys, panels across a restart, drag region click', { timeout: 170_000 }, async () => {
  const desktop = await Desktop.start({ monitors: [SCREEN] });
  desktop.monitor = SCREEN;
  try {
    await session(desktop, async (driver) => {
      // The edit and export panels start pinned, so they stay up while the layout is measured.
      await driver.executeSync(`localStorage.setItem('pixmaron-panel-pins', JSON.stringify({ 'edit-panel': true, 'export-panel': true }))`);
      await loadImage(desktop, driver);

      // Every tool shortcut picks its tool on the rail; I toggles the eyedropper.
      const keys = { r: 'rectangle', e: 'ellipse', l: 'line', a: 'arrow', t: 'text', k: 'callout', c: 'number', f: 'freehand', h: 'highlighter', s: 'spotlight', b: 'blur', d: 'focusBlur', v: 'select' };
      for (const [key, tool] of Object.entries(keys)) {
        await desktop.xdotool('key', key);
        await waitFor(async () => (await pressed(driver, `tool-${tool}`)) === 'true', { timeout: 5_000, message: `${key} did not pick ${tool}` });
      }
      await desktop.xdotool('key', 'i');
      await waitFor(async () => (await pressed(driver, 'tool-eyedropper')) === 'true', { timeout: 5_000, message: 'I did not turn the eyedropper on' });
      await desktop.xdotool('key', 'Escape');
      await waitFor(async () => (await pressed(driver, 'tool-eyedropper')) === 'false', { timeout: 5_000, message: 'Escape left the eyedropper on' });

      // Escape also closed the panels: O and X open the edit and export panels again, G the
      // layers panel, which is pinned at once (an unpinned panel hides itself after 5 s).
      await waitFor(async () => !(await layout(driver)).edit, { timeout: 5_000, message: 'Escape left the edit panel open' });
      await desktop.xdotool('key', 'o');
      await desktop.xdotool('key', 'x');
      await desktop.xdotool('key', 'g');
      await waitFor(async () => (await layout(driver)).layers, { timeout: 5_000, message: 'G did not open the layers panel' });
      await driver.click(await driver.findElement('[data-panel-id=layer-panel] button[aria-label="Pin panel"]'));

      // The frame at the default window size.
      const ltr = await layout(driver);
      assert.equal(ltr.w, 1200);
      assertFrame(ltr, false);
      assert.ok(ltr.edit && ltr.export, 'the edit and export panels are shown with an image');
      assert.ok(Math.abs(ltr.edit.right - (ltr.w - 16)) <= 1 && Math.abs(ltr.edit.bottom - (ltr.h - 96)) <= 1, JSON.stringify(ltr.edit));
      assert.ok(Math.abs(ltr.export.left - 80) <= 1 && Math.abs(ltr.export.bottom - (ltr.h - 96)) <= 1, JSON.stringify(ltr.export));
      assert.ok(Math.abs(ltr.layers.right - (ltr.w - 16)) <= 1 && Math.abs(ltr.layers.top - 96) <= 1, JSON.stringify(ltr.layers));

      // Minimise the layers panel and drag it by its header.
      const win = await mainWindow(desktop);
      await driver.click(await driver.findElement('[data-panel-id=layer-panel] button[aria-label="Minimize panel"]'));
      const header = await driver.executeSync(
        `const b = document.querySelector('[data-panel-id=layer-panel] [data-drag-handle] span.flex-1').getBoundingClientRect();
         return [Math.round(b.left + 10), Math.round(b.top + b.height / 2)];`,
      );
      const [hx, hy] = [win.x + header[0], win.y + header[1]];
      await desktop.xdotool('mousemove', hx, hy);
      await desktop.xdotool('mousedown', 1);
      for (let i = 1; i <= 10; i++) await desktop.xdotool('mousemove', hx - 30 * i, hy + 20 * i);
      await desktop.xdotool('mouseup', 1);
      const stored = await waitFor(
        async () => {
          const doc = JSON.parse((await driver.executeSync(`return localStorage.getItem('pixmaron-panel-positions')`)) ?? '{}');
          return doc['layer-panel']?.x === -300 ? doc['layer-panel'] : null;
        },
        { timeout: 5_000, message: 'the dragged offset was not stored' },
      );
      assert.deepEqual(stored, { x: -300, y: 232 });

      // A click on the toolbar's empty area starts no window move: the region shortcut still works.
      // The spot is found on the bar as it is laid out: the rightmost point of its middle line
      // that no button or other control covers.
      const spot = await driver.executeSync(
        `const bar = document.querySelector('[data-testid=top-toolbar]'); const b = bar.getBoundingClientRect();
         const y = Math.round(b.top + b.height / 2);
         for (let x = Math.round(b.right) - 4; x > b.left; x -= 2) {
           const el = document.elementFromPoint(x, y);
           if (el && bar.contains(el) && !el.closest('button, a, input, select, textarea, [role=button], [role=group]')) return [x, y];
         }
         return null;`,
      );
      assert.ok(spot, 'the top bar has no empty spot');
      const before = await mainWindow(desktop);
      await desktop.xdotool('mousemove', before.x + spot[0], before.y + spot[1]);
      await desktop.xdotool('click', 1);
      await desktop.xdotool('key', REGION_KEY);
      await waitFor(async () => (await overlayWindows(desktop)).length === 1, {
        ...SLOW,
        message: 'the region shortcut did nothing after a click on the drag region',
      });
      await overlayReady(driver, 'region-overlay-0', { focused: true });
      await desktop.xdotool('key', 'Escape');
      await leaseReleased(driver);
      const after = await waitFor(() => mainWindow(desktop), { ...SLOW, message: 'main did not come back' });
      assert.deepEqual([after.x, after.y], [before.x, before.y], 'the click did not move the window');

      // Ctrl+C copies the composed image (and hides the window, as copying closes it by default).
      await focusMain(desktop, driver);
      await desktop.xdotool('key', 'ctrl+c');
      await waitFor(async () => !(await mainWindowShown(desktop)), { ...SLOW, message: 'copying did not close the window' });
      const png = await waitFor(
        () => clipboardPng(desktop),
        { ...SLOW, message: 'no image on the clipboard' },
      );
      const copied = await decodeRgb(png);
      assert.ok(copied.width >= SCREEN.width && copied.height >= SCREEN.height, `${copied.width} × ${copied.height}`);
    });

    // After a restart the panel is open again, pinned, minimised and where it was dragged.
    await session(desktop, async (driver) => {
      // The language takes effect at the next start; the storage reaches the disk meanwhile.
      await setSettings(driver, { language: 'ar' });
      await loadImage(desktop, driver);
      const state = await waitFor(
        () =>
          driver.executeSync(
            `const p = document.querySelector('[data-panel-id=layer-panel]');
             if (!p || getComputedStyle(p).display === 'none') return null;
             return JSON.stringify({ pinned: p.dataset.pinned, minimized: p.dataset.minimized, transform: p.style.transform,
               body: !!p.querySelector('[data-panel-body]') });`,
          ),
        { timeout: 5_000, message: 'the layers panel was not open again after the restart' },
      );
      assert.deepEqual(JSON.parse(state), { pinned: 'true', minimized: 'true', transform: 'translate(-300px, 232px)', body: false });
    });

    // Started in Arabic: the same frame, mirrored.
    await session(desktop, async (driver) => {
      await loadImage(desktop, driver);
      const rtl = await waitFor(
        async () => {
          const l = await layout(driver);
          return l.layers ? l : null;
        },
        { timeout: 5_000, message: 'the layers panel was not open in Arabic' },
      );
      assert.equal(rtl.dir, 'rtl');
      assertFrame(rtl, true);
      assert.ok(Math.abs(rtl.layers.left - 16) <= 1, JSON.stringify(rtl.layers));
      assert.ok(rtl.edit && Math.abs(rtl.edit.left - 16) <= 1, JSON.stringify(rtl.edit));
      assert.ok(rtl.export && Math.abs(rtl.export.right - (rtl.w - 80)) <= 1, JSON.stringify(rtl.export));
    });
  } finally {
    await desktop.stop();
  }
});
