// The editor's annotation clipboard and layer order in the real binary, with real keys and
// pointer: copy, paste, duplicate and cut of a selected shape, and moving a shape up in the
// layers panel, each checked in the store and on the screen (the canvas draws what changed).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { waitFor } from './lib/webdriver.mjs';
import { run } from './lib/desktop.mjs';
import { setSettings, withRoad } from './lib/road.mjs';
import { annotations, editor, frames, loadPatternImage, pointerDrag, screenMapper, setScale, toolShown } from './lib/editor.mjs';
import { clickAt } from './lib/input.mjs';
import { closeRgb as close, screenPixel, waitForPixel } from './lib/screen_pixels.mjs';

const MONITOR = { width: 1440, height: 900 };
const SLOW = { timeout: 20_000, interval: 100 };
const BLUE = [0, 0, 255];
const GREEN = [0, 255, 0];

test('annotation copy, paste, duplicate, cut and layer order reach the canvas', { timeout: 240_000 }, async () => {
  await withRoad(
    async ({ desktop, driver }) => {
      // Copying a selection must not close the window here.
      await setSettings(driver, { closeAfterCopy: false });
      await loadPatternImage(driver, 600, 400);
      await setScale(driver, 1);
      const { at } = await screenMapper(desktop, driver);
      const win = (await desktop.windows()).find((w) => w.width === 1200);
      await desktop.xdotool('windowactivate', '--sync', win.id);
      await waitFor(() => driver.executeSync('return document.hasFocus()'), { ...SLOW, message: 'main has no focus' });

      // Two overlapping filled rectangles, drawn with the rectangle tool (R); B, drawn right
      // after A and starting over it, lies over A.
      await desktop.xdotool('key', 'r');
      await toolShown(driver, 'rectangle');
      await pointerDrag(desktop, at(40, 40), at(200, 160));
      await pointerDrag(desktop, at(120, 100), at(280, 220));
      const [a, b] = await annotations(driver);
      assert.deepEqual([a?.type, b?.type], ['rectangle', 'rectangle']);
      assert.deepEqual([b.x - a.x, b.y - a.y, b.width, b.height].map(Math.round), [80, 60, 160, 120], 'the second rectangle spans its own drag');
      await editor(
        driver,
        `const s = ed.annotations.getState();
         s.updateAnnotation(arguments[0], { fill: '#0000ff', stroke: '#0000ff' });
         s.updateAnnotation(arguments[1], { fill: '#00ff00', stroke: '#00ff00' });`,
        [a.id, b.id],
      );
      const overlap = at(160, 130);
      await waitForPixel(desktop, overlap, GREEN, 'the later rectangle is drawn on top', { timeout: 20_000 });

      // Layers panel (G): moving A up puts it over B, on the screen too.
      await desktop.xdotool('key', 'v');
      await toolShown(driver, 'select');
      const panelOpen = () =>
        driver.executeSync(`const p = document.querySelector('[data-panel-id=layer-panel]'); return !!p && getComputedStyle(p).display !== 'none' && p.getBoundingClientRect().width > 0;`);
      if (!(await panelOpen())) await desktop.xdotool('key', 'g');
      await waitFor(panelOpen, { ...SLOW, message: 'G did not open the layers panel' });
      // The panel slides in: the button is clicked where it stays, once two frames show it at
      // the same place.
      let seenAt = null;
      const up = await waitFor(
        async () => {
          const place = await driver.executeSync(
            `// A row's buttons: visibility, move up, move down.
             const btn = document.querySelector('[data-layer-id="' + arguments[0] + '"]')?.querySelectorAll('button')[1];
             if (!btn || btn.disabled) return null;
             const r = btn.getBoundingClientRect();
             return r.width > 0 ? [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)] : null;`,
            [a.id],
          );
          const still = place && seenAt && place.join() === seenAt.join();
          seenAt = place;
          if (!still) await frames(driver);
          return still ? place : null;
        },
        { ...SLOW, message: 'the layers panel shows no move-up button for the first rectangle' },
      );
      await clickAt(desktop, driver, [win.x + up[0], win.y + up[1]]);
      await waitFor(async () => (await annotations(driver)).map((r) => r.id).join() === [b.id, a.id].join(), {
        ...SLOW,
        message: `moving up did not change the order (clicked ${up} in the window)`,
      }).catch(async (e) => {
        await run('import', ['-window', 'root', '/tmp/editor-clipboard-failure.png'], { env: desktop.env });
        throw e;
      });
      await waitForPixel(desktop, overlap, BLUE, 'the canvas follows the new order', { timeout: 20_000 });

      // Select A on the screen, copy and paste: a copy 20 px right and down, selected.
      await clickAt(desktop, driver, at(60, 60));
      await waitFor(async () => (await editor(driver, `return ed.annotations.getState().selectedId`)) === a.id, {
        ...SLOW,
        message: 'a click did not select the rectangle',
      });
      const empty = at(210, 175); // inside A's copy, outside A and B
      assert.ok(!close(await screenPixel(desktop, empty), BLUE), 'nothing blue there before the paste');
      await desktop.xdotool('key', 'ctrl+c');
      await desktop.xdotool('key', 'ctrl+v');
      const pasted = await waitFor(
        async () => {
          const list = await annotations(driver);
          return list.length === 3 ? list[2] : null;
        },
        { ...SLOW, message: 'paste added nothing' },
      );
      assert.deepEqual([pasted.x, pasted.y, pasted.width, pasted.height, pasted.fill], [a.x + 20, a.y + 20, a.width, a.height, '#0000ff']);
      assert.notEqual(pasted.id, a.id);
      assert.equal(await editor(driver, `return ed.annotations.getState().selectedId`), pasted.id);
      await waitForPixel(desktop, empty, BLUE, 'the pasted copy is drawn', { timeout: 20_000 });

      // Duplicate (Ctrl+D) of the pasted copy: another 20 px further.
      await desktop.xdotool('key', 'ctrl+d');
      const dup = await waitFor(
        async () => {
          const list = await annotations(driver);
          return list.length === 4 ? list[3] : null;
        },
        { ...SLOW, message: 'duplicate added nothing' },
      );
      assert.deepEqual([dup.x, dup.y], [pasted.x + 20, pasted.y + 20]);
      await waitForPixel(desktop, at(dup.x + dup.width - 15, dup.y + dup.height - 15), BLUE, 'the duplicate is drawn', { timeout: 20_000 });

      // Cut (Ctrl+X) removes the duplicate from the canvas; paste brings a copy of it back.
      const corner = at(dup.x + dup.width - 15, dup.y + dup.height - 15);
      await desktop.xdotool('key', 'ctrl+x');
      await waitFor(async () => (await annotations(driver)).length === 3, { ...SLOW, message: 'cut removed nothing' });
      await waitFor(async () => !close(await screenPixel(desktop, corner), BLUE), { ...SLOW, message: 'the cut shape is still drawn' });
      await desktop.xdotool('key', 'ctrl+v');
      const back = await waitFor(
        async () => {
          const list = await annotations(driver);
          return list.length === 4 ? list[3] : null;
        },
        { ...SLOW, message: 'paste after cut added nothing' },
      );
      assert.deepEqual([back.x, back.y], [dup.x + 20, dup.y + 20]);
      await waitForPixel(desktop, at(back.x + back.width - 15, back.y + back.height - 15), BLUE, 'the pasted cut shape is drawn', { timeout: 20_000 });
    },
    { monitor: MONITOR, count: 1 },
  );
});
