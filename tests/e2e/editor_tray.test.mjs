// The editor after a stay in the tray, in the real binary on a private desktop with the tray
// host: while the main window is hidden its page lets go of the stage's canvases, the decoded
// picture and the shadow; opened again from the tray's menu, the window shows the same image,
// the same annotation at the same zoom, with the same undo history, and a save made at once
// holds the annotation.
import { test } from 'node:test';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { waitFor } from './lib/webdriver.mjs';
import { decodeRgb } from './lib/desktop.mjs';
import { mainWindowShown, setExportSettings, setSettings, withRoad } from './lib/road.mjs';
import { annotations, editor, loadPatternImage, pointerDrag, screenMapper, setScale, toolShown } from './lib/editor.mjs';
import { removeTempDir, tempDir } from './lib/isolated.mjs';
import { closeRgb as close, screenPixel, waitForPixel } from './lib/screen_pixels.mjs';

const MONITOR = { width: 1440, height: 900 };
const SLOW = { timeout: 30_000, interval: 100 };
const BLUE = [0, 0, 255];

async function focusMain(desktop, driver, win) {
  await desktop.xdotool('windowactivate', '--sync', win.id);
  await driver.switchToLabel('main');
  await waitFor(() => driver.executeSync('return document.hasFocus()'), { ...SLOW, message: 'main has no focus' });
}

/** What the user left in the editor: the image, the records, the zoom and pan, the undo depth. */
const EDITOR_STATE = `
  const c = ed.canvas.getState();
  const h = ed.history.getState();
  return { url: c.imageUrl, bytes: c.imageBytes?.length ?? 0, size: [c.originalWidth, c.originalHeight],
           scale: c.scale, position: c.position, annotations: ed.annotations.getState().annotations,
           past: h.past.length, future: h.future.length };`;

/** Pixels held by the main page's stage: its layers' and hit canvases, and the decoded picture. */
const STAGE_HOLDS = `
  const stage = ed.canvas.getState().stageRef?.current;
  let pixels = 0;
  for (const layer of stage?.getLayers() ?? []) {
    for (const c of [layer.getCanvas()?._canvas, layer.getHitCanvas()?._canvas]) if (c) pixels += c.width * c.height;
  }
  const images = (stage?.find('Image') ?? []).filter((n) => n.image()).length;
  return { pixels, images, element: !!ed.canvas.getState().imageElement };`;

test('the editor comes back from the tray as the user left it', { timeout: 300_000 }, async () => {
  const folder = tempDir('pixmaron-tray-');
  try {
  await withRoad(
    async ({ desktop, driver, trayHost }) => {
      await setSettings(driver, { saveLocation: 'custom', customSavePath: folder, closeAfterCopy: false });
      await setExportSettings(driver, { format: 'png', pixelRatio: 1, filenameTemplate: 'tray_{counter}', exportCounter: 0 });
      await loadPatternImage(driver, 600, 400);
      await setScale(driver, 0.8);
      const { at } = await screenMapper(desktop, driver);
      const win = (await desktop.windows()).find((w) => w.width === 1200);
      await focusMain(desktop, driver, win);

      // A rectangle drawn with the rectangle tool (R), then filled blue.
      await desktop.xdotool('key', 'r');
      await toolShown(driver, 'rectangle');
      await pointerDrag(desktop, at(100, 100), at(300, 250));
      const [rect] = await annotations(driver);
      assert.equal(rect?.type, 'rectangle');
      await editor(driver, `ed.annotations.getState().updateAnnotation(arguments[0], { fill: '#0000ff', stroke: '#0000ff' });`, [rect.id]);
      const inside = at(200, 175);
      // Image pixel (500, 350) of the pattern, away from the rectangle.
      const outside = at(500, 350);
      const pattern = [500 % 256, 350 % 256, 850 % 256];
      await waitForPixel(desktop, inside, BLUE, 'the rectangle is drawn');
      await waitForPixel(desktop, outside, pattern, 'the image is drawn');
      const before = await editor(driver, EDITOR_STATE);
      assert.ok((await editor(driver, STAGE_HOLDS)).pixels > 0);

      // To the tray, as the close button does; the page lets go of what only the screen needed.
      assert.equal((await driver.invoke('hide_window')).ok, true);
      await waitFor(async () => !(await mainWindowShown(desktop)), { ...SLOW, message: 'the main window stayed' });
      await driver.switchToLabel('main');
      await waitFor(
        async () => {
          const held = await editor(driver, STAGE_HOLDS);
          return held.pixels === 0 && held.images === 0 && !held.element;
        },
        { ...SLOW, message: 'the hidden editor kept its canvases or its decoded picture' },
      );
      assert.deepEqual(await editor(driver, EDITOR_STATE), before, 'the hidden editor keeps the image bytes, records, zoom and history');

      // Back from the tray's menu: the same picture, rectangle, zoom and history.
      await trayHost.click('Open');
      await waitFor(() => mainWindowShown(desktop), { ...SLOW, message: 'Open did not show the main window' });
      await driver.switchToLabel('main');
      await waitFor(
        () => driver.executeSync(`const c = document.querySelector('[data-testid=editor-canvas]'); return c?.dataset.imageLoaded === 'true' && !c.dataset.dormant;`),
        { ...SLOW, message: 'the editor did not show its image again' },
      );
      assert.deepEqual(await editor(driver, EDITOR_STATE), before, 'the editor shows what the user left');
      await waitForPixel(desktop, inside, BLUE, 'the rectangle is drawn again');
      await waitForPixel(desktop, outside, pattern, 'the image is drawn again');

      // Undo still reaches the fill change: the rectangle takes its drawn colour back.
      await focusMain(desktop, driver, win);
      await desktop.xdotool('key', 'ctrl+z');
      await waitFor(async () => (await annotations(driver))[0]?.fill !== '#0000ff', { ...SLOW, message: 'undo did not reach the fill change' });
      await desktop.xdotool('key', 'ctrl+y');
      await waitFor(async () => (await annotations(driver))[0]?.fill === '#0000ff', { ...SLOW, message: 'redo did not bring the fill back' });

      // To the tray and back once more, with Ctrl+S pressed as soon as the window has the focus:
      // the file holds the picture and the rectangle (a save waits for the picture to be back).
      assert.equal((await driver.invoke('hide_window')).ok, true);
      await waitFor(async () => (await editor(driver, STAGE_HOLDS)).pixels === 0, { ...SLOW, message: 'the editor did not let go again' });
      await trayHost.click('Open');
      await waitFor(() => mainWindowShown(desktop), { ...SLOW, message: 'Open did not show the main window' });
      await focusMain(desktop, driver, win);
      const saved = await driver.executeSync(`return JSON.parse(localStorage.getItem('pixmaron-export-settings')).state.exportCounter`);
      await desktop.xdotool('key', 'ctrl+s');
      const file = await waitFor(() => readdirSync(folder).find((f) => f.endsWith('.png')) ?? null, { ...SLOW, message: 'Ctrl+S saved nothing' });
      // The counter moves once the save's answer is back, a moment after the file is on disk.
      await waitFor(
        async () => (await driver.executeSync(`return JSON.parse(localStorage.getItem('pixmaron-export-settings')).state.exportCounter`)) === saved + 1,
        { ...SLOW, message: 'the export counter did not move by one for the save' },
      );
      const image = await decodeRgb(readFileSync(join(folder, file)));
      const offset = await editor(driver, `return ed.imageOffset();`);
      const pixel = (x, y) => {
        const i = ((offset.y + y) * image.width + offset.x + x) * 3;
        return [...image.rgb.subarray(i, i + 3)];
      };
      assert.ok(close(pixel(200, 175), BLUE), `the saved image lacks the rectangle: ${pixel(200, 175)}`);
      assert.ok(close(pixel(500, 350), pattern), `the saved image lacks the picture: ${pixel(500, 350)}`);
    },
    { monitor: MONITOR, count: 1, tray: true },
  );
  } finally {
    removeTempDir(folder);
  }
});
