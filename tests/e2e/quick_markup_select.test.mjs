// Quick Markup with the select tool, real pointer and keys: a press exactly on a drawn
// rectangle's outline picks the rectangle (and a drag there moves it), not the crop frame under
// it; Escape while a drag is held ends that drag only, and the session goes on.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { waitFor } from './lib/webdriver.mjs';
import { captureStatus, drag, leaseReleased, overlayReady, withRoad } from './lib/road.mjs';
import { clickAt, dragThrough, movePointer, pointerButton, pointerSeen, pressKeys } from './lib/input.mjs';

const SLOW = { timeout: 30_000, interval: 150 };
const ONE = { width: 1440, height: 900 };
const MARKUP_KEY = 'ctrl+alt+9';
const CROP = { x: 340, y: 230, width: 300, height: 200 };
const RECT = { x: CROP.x + 60, y: CROP.y + 50, width: 140, height: 100 };

test('Quick Markup select and Escape', async () => {
  await withRoad(
    async ({ desktop, driver }) => {
      await desktop.showFixture({ x: 300, y: 200, width: 480, height: 320, title: 'markup-source' });
      const doc = (body, args = []) => driver.executeSync(`const d = window.__pixmaronQuickMarkup.getState(); ${body}`, args);
      const center = (selector) =>
        driver.executeSync(
          `const r = document.querySelector(arguments[0]).getBoundingClientRect();
           return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`,
          [selector],
        );
      const click = (x, y) => clickAt(desktop, driver, [x, y]);
      const chooseTool = async (tool) => {
        const c = await center(`[data-tool=${tool}]`);
        await click(c.x, c.y);
        await waitFor(async () => (await doc(`return d.currentTool`)) === tool, { ...SLOW, message: `the ${tool} tool was not chosen` });
      };
      // The session is held natively (asked from the main page) and its view is still on the overlay.
      const sessionOpen = async () => {
        const held = (await captureStatus(driver)) !== null;
        await driver.switchToLabel('region-overlay-0');
        return held && (await driver.executeSync(`return !!document.querySelector('[data-toolbar=quick-markup-actions]')`));
      };
      const konvaDragging = () => driver.executeSync(`return window.Konva.isDragging()`);
      /** Presses at `from`, moves through `path` with the button held and waits for `holding`. */
      const press = async (from, path, holding, message) => {
        await movePointer(desktop, driver, from);
        await pointerButton(desktop, driver, 'down');
        for (const [x, y] of path) {
          await desktop.xdotool('mousemove', x, y);
          await waitFor(async () => {
            const seen = await pointerSeen(driver);
            return Math.abs(seen.x - x) <= 1 && Math.abs(seen.y - y) <= 1;
          }, { ...SLOW, interval: 20, message: `the page did not see the pointer reach ${x},${y}` });
        }
        await waitFor(holding, { ...SLOW, message });
      };

      await driver.switchToLabel('main');
      await desktop.xdotool('key', MARKUP_KEY);
      await overlayReady(driver, 'region-overlay-0');
      await drag(desktop, CROP.x, CROP.y, CROP.x + CROP.width, CROP.y + CROP.height);
      await waitFor(() => driver.executeSync(`return !!window.__pixmaronQuickMarkup && !!document.querySelector('[data-toolbar=quick-markup-actions]')`), {
        ...SLOW,
        message: 'the Quick Markup view did not open',
      });
      const crop = await doc(`return d.cropRect`);

      await chooseTool('rectangle');
      await dragThrough(desktop, driver, [
        [RECT.x, RECT.y],
        [RECT.x + RECT.width / 2, RECT.y + RECT.height / 2],
        [RECT.x + RECT.width, RECT.y + RECT.height],
      ]);
      await waitFor(async () => (await doc(`return d.annotations.length`)) === 1, { ...SLOW, message: 'the rectangle was not drawn' });
      const rect = await doc(`const a = d.annotations[0]; return { id: a.id, x: a.x, y: a.y, width: a.width, height: a.height }`);
      await chooseTool('select');

      await test('a click on the outline selects the rectangle; a click beside it selects nothing', async () => {
        await click(CROP.x + 20, CROP.y + 20);
        await waitFor(async () => (await doc(`return d.selectedId`)) === null, { ...SLOW, message: 'a click on the bare crop kept a selection' });
        // Exactly on the left edge, half way down.
        await click(RECT.x, RECT.y + RECT.height / 2);
        await waitFor(async () => (await doc(`return d.selectedId`)) === rect.id, { ...SLOW, message: 'the click on the outline selected nothing' });
        assert.deepEqual(await doc(`return d.cropRect`), crop);
      });

      await test('a drag that starts on the outline moves the rectangle, not the crop frame', async () => {
        await click(CROP.x + 20, CROP.y + 20);
        await waitFor(async () => (await doc(`return d.selectedId`)) === null, { ...SLOW, message: 'the selection stayed' });
        await dragThrough(desktop, driver, [
          [RECT.x + RECT.width / 2, RECT.y],
          [RECT.x + RECT.width / 2 + 10, RECT.y + 10],
          [RECT.x + RECT.width / 2 + 30, RECT.y + 20],
        ]);
        await waitFor(async () => (await doc(`return d.annotations[0].x`)) !== rect.x, { ...SLOW, message: 'the rectangle did not move' });
        const moved = await doc(`const a = d.annotations[0]; return { x: a.x, y: a.y }`);
        assert.deepEqual([Math.round(moved.x - rect.x), Math.round(moved.y - rect.y)], [30, 20]);
        assert.deepEqual(await doc(`return d.cropRect`), crop, 'the crop frame moved');
      });

      await test('Escape during a crop frame drag puts the frame back and keeps the session', async () => {
        await click(CROP.x + 20, CROP.y + CROP.height - 20);
        await waitFor(async () => (await doc(`return d.selectedId`)) === null, { ...SLOW, message: 'the selection stayed' });
        const from = [CROP.x + 20, CROP.y + CROP.height - 20];
        await press(from, [[from[0] + 20, from[1] - 10], [from[0] + 50, from[1] - 30]], konvaDragging, 'the crop frame drag did not start');
        await pressKeys(desktop, driver, 'Escape');
        await waitFor(async () => !(await konvaDragging()), { ...SLOW, message: 'Escape left the frame dragging' });
        await desktop.xdotool('mousemove', from[0] + 80, from[1] - 40);
        await pointerButton(desktop, driver, 'up');
        assert.equal(await sessionOpen(), true, 'Escape during the drag ended the session');
        assert.deepEqual(await doc(`return d.cropRect`), crop);
        const frame = await driver.executeSync(
          `const n = window.Konva.stages.flatMap((s) => s.find('.quick-markup-crop')).find((n) => n.getStage().container().isConnected);
           return { x: n.x(), y: n.y(), width: n.width(), height: n.height() };`,
        );
        assert.deepEqual(frame, crop, 'the frame on the screen is not where the crop is');
        assert.equal(await doc(`return d.annotations.length`), 1);
      });

      await test('Escape while a new shape is being drawn drops that shape only', async () => {
        await chooseTool('arrow');
        const from = [CROP.x + 220, CROP.y + 30];
        const drawingShown = () =>
          driver.executeSync(`return window.Konva.stages.some((s) => s.container().isConnected && s.find('Arrow').length > 0)`);
        await press(from, [[from[0] + 20, from[1] + 20], [from[0] + 50, from[1] + 60]], drawingShown, 'no shape was being drawn');
        await pressKeys(desktop, driver, 'Escape');
        await waitFor(async () => !(await drawingShown()), { ...SLOW, message: 'Escape left the shape being drawn' });
        await pointerButton(desktop, driver, 'up');
        assert.equal(await sessionOpen(), true, 'Escape during the drawing ended the session');
        assert.equal(await doc(`return d.annotations.length`), 1);

        // With nothing held, Escape ends the session.
        await desktop.xdotool('key', 'Escape');
        await leaseReleased(driver);
      });
    },
    { monitor: ONE, count: 1 },
  );
});
