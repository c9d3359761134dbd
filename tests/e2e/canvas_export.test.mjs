// What the user made on the editor canvas reaches every export, taken the way a user takes it
// (real pointer and keys on a private desktop): the canvas menu of the right button copies,
// quick-saves and saves through the desktop file chooser; Ctrl+S saves JPEG and WebP; "p" pins;
// a double click on the bare stage copies and hides the window. Each exported image is decoded
// by an independent decoder and must show the drawn rectangle and the blurred region.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { waitFor } from './lib/webdriver.mjs';
import { run, decodeRgb } from './lib/desktop.mjs';
import { mainWindowShown, setExportSettings, setSettings, withRoad } from './lib/road.mjs';
import { editor, frames, loadPatternImage, pointerDrag, screenMapper, setScale, setTool } from './lib/editor.mjs';
import { clickAt, movePointer } from './lib/input.mjs';
import { tempDir } from './lib/isolated.mjs';

const MONITOR = { width: 1440, height: 900 };
const SLOW = { timeout: 30_000, interval: 200 };
const IMAGE = { width: 300, height: 200 };

async function clipboardPng(desktop) {
  return run('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-o'], { env: desktop.env, encoding: null, timeout: 5_000 }).catch(() => null);
}

/**
 * Checks a decoded export: its size, the red outline of the rectangle at the image's (40, 60),
 * the untouched pattern beside it, and the blur that mixed the pattern's hard edge at
 * x + y = 256 (blue jumps from 255 to 0 there).
 */
function checkAnnotated(img, o, { tolerance = 0, extra } = {}) {
  const at = (ix, iy) => {
    const i = ((o.y + iy) * img.width + (o.x + ix)) * 3;
    return [...img.rgb.subarray(i, i + 3)];
  };
  assert.deepEqual([img.width, img.height], [IMAGE.width + 2 * o.x, IMAGE.height + 2 * o.y], 'the composed size');
  const [r, g, b] = at(40, 60);
  assert.ok(r > 200 && g < 60 && b < 60, `the rectangle outline is red in the export: ${[r, g, b]}`);
  const plain = at(70, 60);
  assert.ok(Math.abs(plain[0] - 70) <= 8 + tolerance && Math.abs(plain[1] - 60) <= 8 + tolerance, `the screenshot beside it: ${plain}`);
  const [, , below] = at(140, 116);
  const [, , above] = at(139, 116);
  assert.ok(below > 40 && above < 215, `the blur mixed the edge: blue ${above} | ${below} (sharp: 255 | 0)`);
  if (extra) extra(at);
}

/** Screen centre of the element matched by a selector in the main page. */
async function centreOf(desktop, driver, selector) {
  const win = (await desktop.windows()).find((w) => w.width === 1200);
  const r = await driver.executeSync(
    `const el = document.querySelector(arguments[0]);
     if (!el) return null;
     const b = el.getBoundingClientRect();
     return { x: b.left + b.width / 2, y: b.top + b.height / 2 };`,
    [selector],
  );
  assert.ok(win && r, `${selector} is not on the screen`);
  return [Math.round(win.x + r.x), Math.round(win.y + r.y)];
}

async function menuEntry(desktop, driver, at, entry) {
  await clickAt(desktop, driver, at, { button: 3 });
  await waitFor(() => driver.executeSync(`return !!document.querySelector('[data-testid=canvas-context-menu]')`), {
    timeout: 5_000,
    message: 'the canvas menu did not open on the right button',
  });
  const labels = await driver.executeSync(
    `return [...document.querySelectorAll('[data-testid=canvas-context-menu] [role=menuitem]')].map((b) => b.textContent)`,
  );
  assert.deepEqual(labels, ['📋Copy Image', '💾Quick Save', '📁Save As...']);
  await movePointer(desktop, driver, await centreOf(desktop, driver, `[data-menu-entry=${entry}]`));
  await desktop.xdotool('click', 1);
  await waitFor(() => driver.executeSync(`return !document.querySelector('[data-testid=canvas-context-menu]')`), {
    timeout: 5_000,
    message: 'the canvas menu stayed open after a choice',
  });
}

test('annotations reach the clipboard, quick save, save as, the pin and the double-click copy', { timeout: 600_000 }, async () => {
  const folder = tempDir('pixmaron-canvas-export-');
  await withRoad(
    async ({ desktop, driver }) => {
      await setSettings(driver, { saveLocation: 'custom', customSavePath: folder, closeAfterCopy: false });
      await setExportSettings(driver, { filenameTemplate: 'annotated_{counter}', exportCounter: 1, format: 'png', pixelRatio: 1 });
      await loadPatternImage(driver, IMAGE.width, IMAGE.height);
      await setScale(driver, 1);
      const { view, at } = await screenMapper(desktop, driver);
      const o = { x: view.ox, y: view.oy };

      // A red rectangle and a blur, drawn with the pointer.
      await editor(driver, `const a = ed.annotations.getState(); a.setStrokeColor('#ff0000'); a.setStrokeWidth(6);`);
      const count = (n) =>
        waitFor(async () => (await editor(driver, `return ed.annotations.getState().annotations.length`)) === n, {
          timeout: 10_000,
          message: `the drawing did not make annotation ${n}`,
        });
      await setTool(driver, 'rectangle');
      await pointerDrag(desktop, at(40, 30), at(120, 90));
      await count(1);
      await setTool(driver, 'blur');
      await pointerDrag(desktop, at(110, 90), at(180, 160));
      await count(2);
      await setTool(driver, 'select');
      const types = await editor(driver, `return ed.annotations.getState().annotations.map((a) => a.type)`);
      assert.deepEqual(types, ['rectangle', 'blur']);
      // The blur is drawn (its filtered node is on the stage) before anything is exported.
      await waitFor(() => editor(driver, `return ed.canvas.getState().stageRef.current.find('.destructive-effect').length === 1`), {
        ...SLOW,
        message: 'the blur is not drawn',
      });
      await frames(driver);
      const bare = at(250, 30);

      await test('the canvas menu copies the annotated image to the clipboard', async () => {
        await menuEntry(desktop, driver, bare, 'copyImage');
        const img = await waitFor(
          async () => {
            const png = await clipboardPng(desktop);
            return png && png.length > 8 ? decodeRgb(png).catch(() => null) : null;
          },
          { ...SLOW, message: 'no image reached the clipboard' },
        );
        checkAnnotated(img, o);
        assert.equal(await mainWindowShown(desktop), true, 'Copy Image keeps the window open');
      });

      await test('the canvas menu quick-saves, and Ctrl+S saves JPEG and WebP, all annotated', async () => {
        await menuEntry(desktop, driver, bare, 'quickSave');
        const png = join(folder, 'annotated_0001.png');
        await waitFor(() => existsSync(png), { ...SLOW, message: `no quick save (have ${readdirSync(folder)})` });
        checkAnnotated(await waitFor(() => decodeRgb(png).catch(() => null), SLOW), o);
        for (const [format, name] of [
          ['jpeg', 'annotated_0002.jpeg'],
          ['webp', 'annotated_0003.webp'],
        ]) {
          await setExportSettings(driver, { format, quality: 1 });
          await movePointer(desktop, driver, bare);
          await desktop.xdotool('key', 'ctrl+s');
          const path = join(folder, name);
          await waitFor(() => existsSync(path), { ...SLOW, message: `${name} was not saved (have ${readdirSync(folder)})` });
          checkAnnotated(await waitFor(() => decodeRgb(path).catch(() => null), SLOW), o, { tolerance: 6 });
          if (format === 'webp') {
            const ppm = await run('dwebp', [path, '-ppm', '-o', '-'], { encoding: null });
            assert.ok(ppm.subarray(0, 2).toString('latin1') === 'P6', 'dwebp decodes the WebP');
          }
        }
        await setExportSettings(driver, { format: 'png' });
      });

      await test('Save As from the canvas menu writes where the file chooser was told', async () => {
        await menuEntry(desktop, driver, bare, 'saveAs');
        const id = await waitFor(
          async () => (await desktop.xdotool('search', '--name', '^Save').catch(() => '')).trim().split('\n')[0],
          { ...SLOW, message: 'the file chooser did not open' },
        );
        await waitFor(
          async () => {
            await desktop.xdotool('windowactivate', '--sync', id).catch(() => {});
            return (await desktop.xdotool('getactivewindow').catch(() => '')).trim() === String(Number(id));
          },
          { ...SLOW, message: 'the file chooser did not take the focus' },
        );
        const target = join(folder, 'chosen place.png');
        await desktop.xdotool('key', 'ctrl+a');
        await desktop.xdotool('type', '--delay', '10', target);
        // The name field may take a first Return to complete the typed path: Return again while
        // the chooser is open and nothing was written.
        const open = async () => desktop.windowInfo(id).then((w) => w.viewable, () => false);
        for (let i = 0; i < 5 && !existsSync(target) && (await open()); i++) {
          await desktop.xdotool('key', 'Return');
          await waitFor(async () => existsSync(target) || !(await open()), { timeout: 5_000, interval: 100 }).catch(() => {});
        }
        await waitFor(() => existsSync(target), { ...SLOW, message: `save as wrote nothing at ${target}` });
        checkAnnotated(await waitFor(() => decodeRgb(target).catch(() => null), SLOW), o);
        const counter = await driver.executeSync(`return JSON.parse(localStorage.getItem('pixmaron-export-settings')).state.exportCounter`);
        assert.equal(counter, 4, 'save as leaves the counter alone');
      });

      await test('"p" pins the annotated image', async () => {
        await driver.switchToLabel('main');
        await movePointer(desktop, driver, bare);
        await desktop.xdotool('key', 'p');
        const data = await waitFor(
          async () => {
            for (let i = 0; i < 4; i++) {
              const r = await driver.invoke('get_pin_data', { label: `pin-${i}` });
              if (r.ok && r.value) return r.value;
            }
            return null;
          },
          { ...SLOW, message: 'no pin window holds an image' },
        );
        assert.deepEqual([data.width, data.height], [IMAGE.width + 2 * o.x, IMAGE.height + 2 * o.y]);
        const pin = await decodeRgb(Buffer.from(data.image_base64, 'base64'));
        checkAnnotated(pin, o);
        // The pin stays on top of everything until it is closed.
        await driver.invoke('close_all_pins');
        await waitFor(async () => !(await desktop.windows()).some((w) => w.width === data.width && w.height === data.height), {
          ...SLOW,
          message: 'the pin window did not close',
        });
        await driver.switchToLabel('main');
      });

      await test('a double click on the bare stage copies and hides the window; on a shape it does not', async () => {
        // A badge makes this copy tell itself apart from the earlier ones.
        await setTool(driver, 'number');
        await clickAt(desktop, driver, at(260, 150));
        await count(3);
        await setTool(driver, 'select');
        assert.equal((await editor(driver, `return ed.annotations.getState().annotations.at(-1)`)).type, 'number');
        // On the rectangle's outline: selects, copies nothing, the window stays. Once the page has
        // both clicks, two seconds are watched for the window to hide.
        const [rect] = await editor(driver, `return ed.annotations.getState().annotations.map((a) => a.id)`);
        await clickAt(desktop, driver, at(40, 60), { repeat: 2 });
        await waitFor(async () => (await editor(driver, `return ed.annotations.getState().selectedId`)) === rect, { ...SLOW, message: 'the double click did not select the rectangle' });
        const hidden = await waitFor(async () => !(await mainWindowShown(desktop)), { timeout: 2_000, interval: 100 }).catch(() => false);
        assert.equal(hidden, false, 'a double click on a shape leaves the window open');
        await clickAt(desktop, driver, bare, { repeat: 2 });
        const img = await waitFor(
          async () => {
            const png = await clipboardPng(desktop);
            const d = png && png.length > 8 ? await decodeRgb(png).catch(() => null) : null;
            if (!d) return null;
            const i = ((o.y + 150) * d.width + (o.x + 249)) * 3;
            const [r, g, b] = d.rgb.subarray(i, i + 3);
            return r > 200 && g < 80 && b < 80 ? d : null;
          },
          { ...SLOW, message: 'the double click put no image with the badge on the clipboard' },
        );
        checkAnnotated(img, o);
        await waitFor(async () => !(await mainWindowShown(desktop)), { ...SLOW, message: 'the window was not hidden after the copy' });
      });
    },
    { count: 1, monitor: MONITOR },
  );
});
