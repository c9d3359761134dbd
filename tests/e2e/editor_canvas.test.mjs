// The editor canvas in the real binary with real pointer input (xdotool on a private desktop):
// each drawing tool creates its record with the expected geometry, moving, resizing and rotating
// change the record and undo restores it, a dragged shape is drawn on a layer of its own and put
// back on release, text boxes commit and cancel, the wheel zooms about the
// pointer within its limits, a 4:3 crop near the right edge stays inside the image and keeps
// exactly the source pixels, the eyedropper picks a colour off
// the stage, text-select mode picks recognised words, and auto-balance measures
// the image's own margins.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { waitFor } from './lib/webdriver.mjs';
import { withRoad } from './lib/road.mjs';
import { run } from './lib/desktop.mjs';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { annotations, editor, frames, loadPatternImage, pointerDrag, screenMapper, setScale, setTool, toolShown, transformerOn } from './lib/editor.mjs';
import { clickAt, movePointer, pointerButton, wheel } from './lib/input.mjs';
import { removeTempDir, tempDir } from './lib/isolated.mjs';

const MONITOR = { width: 1440, height: 900 };
const near = (a, b, tol = 2) => Math.abs(a - b) <= tol;

/**
 * Whether a stroke's points [x0, y0, x1, y1, ...] follow the polyline `path` as it was drawn:
 * it starts at its first corner and ends at its last, passes every corner on the way in order,
 * and no point strays from the line.
 */
function followsPath(points, path, tol = 3) {
  const pts = [];
  for (let i = 0; i + 1 < points.length; i += 2) pts.push([points[i], points[i + 1]]);
  const distToSegment = ([px, py], [ax, ay], [bx, by]) => {
    const len2 = (bx - ax) ** 2 + (by - ay) ** 2;
    const t = Math.max(0, Math.min(1, ((px - ax) * (bx - ax) + (py - ay) * (by - ay)) / len2));
    return Math.hypot(px - ax - t * (bx - ax), py - ay - t * (by - ay));
  };
  const onLine = (p) => path.slice(1).some((b, i) => distToSegment(p, path[i], b) <= tol);
  const close = (p, q) => Math.hypot(p[0] - q[0], p[1] - q[1]) <= tol;
  if (pts.length < path.length || !close(pts[0], path[0]) || !close(pts.at(-1), path.at(-1))) return false;
  if (!pts.every(onLine)) return false;
  let from = 0;
  for (const corner of path) {
    const i = pts.findIndex((p, k) => k >= from && close(p, corner));
    if (i < 0) return false;
    from = i;
  }
  return true;
}

async function fresh(driver) {
  await editor(driver, `ed.annotations.getState().clearAnnotations(); ed.annotations.getState().setCurrentTool('select');`);
}

test('editor canvas: drawing, editing, zoom and crop with real pointer input', { timeout: 600_000 }, async () => {
  await withRoad(
    async ({ desktop, driver }) => {
      assert.equal(await driver.executeSync('return !!window.__pixmaronEditor'), true, 'the stores are reachable under automation');
      await loadPatternImage(driver, 600, 400);
      // At 100 % pointer distances are image pixels.
      await setScale(driver, 1);
      const { view, at } = await screenMapper(desktop, driver);
      assert.equal(view.scale, 1);
      const last = async () => (await annotations(driver)).at(-1);

      await test('a rectangle drag creates its record; a 3 x 4 drag creates nothing', async () => {
        await fresh(driver);
        await setTool(driver, 'rectangle');
        await pointerDrag(desktop, at(50, 60), at(150, 120));
        const r = await last();
        assert.equal(r?.type, 'rectangle', 'the first drag made a rectangle');
        assert.ok(near(r.x, 50) && near(r.y, 60) && near(r.width, 100) && near(r.height, 60), JSON.stringify(r));
        await pointerDrag(desktop, at(300, 300), at(303, 304));
        assert.equal((await annotations(driver)).length, 1);
        await pointerDrag(desktop, at(300, 100), at(303, 300));
        assert.equal((await annotations(driver)).length, 2, 'a 3 x 200 drag creates a rectangle');
      });

      await test('Shift makes a square and snaps a line to 45 degrees with the same length', async () => {
        await fresh(driver);
        await setTool(driver, 'rectangle');
        await pointerDrag(desktop, at(100, 100), at(180, 140), { hold: 'shift' });
        const sq = await last();
        assert.ok(near(sq.width, 80) && near(sq.height, 80), JSON.stringify(sq));
        await setTool(driver, 'line');
        const len = 100;
        const end = [100 + len * Math.cos(Math.PI / 6), 200 + len * Math.sin(Math.PI / 6)];
        await pointerDrag(desktop, at(100, 200), at(...end), { hold: 'shift' });
        const line = await last();
        const [x1, y1, x2, y2] = line.points;
        assert.ok(near(Math.atan2(y2 - y1, x2 - x1), Math.PI / 4, 0.03), `angle of ${JSON.stringify(line.points)}`);
        assert.ok(near(Math.hypot(x2 - x1, y2 - y1), len, 2));
      });

      await test('every drawing tool creates its record', async () => {
        await fresh(driver);
        // A stroke drawn down to (240, 230) and up again to (280, 190) in image pixels.
        const bend = [[200, 150], [240, 230], [280, 190]];
        const cases = [
          ['ellipse', (r) => near(r.x, 240) && near(r.radiusX, 40) && near(r.radiusY, 20)],
          ['arrow', (r) => r.points.length === 4 && r.pointerStyle === 'triangle'],
          ['spotlight', (r) => near(r.width, 80)],
          ['blur', (r) => r.effectType === 'blur' && r.intensity === 15],
          ['focusBlur', (r) => r.intensity === 20],
          ['freehand', (r) => followsPath(r.points, bend), bend],
          ['highlighter', (r) => r.stroke === '#FFEB3B' && r.opacity === 0.45 && followsPath(r.points, bend), bend],
        ];
        for (const [tool, check, path = [[200, 150], [280, 190]]] of cases) {
          await setTool(driver, tool);
          await pointerDrag(desktop, at(...path[0]), at(...path.at(-1)), { via: path.slice(1, -1).map((p) => at(...p)) });
          const r = await last();
          assert.equal(r.type, tool);
          assert.ok(check(r), `${tool}: ${JSON.stringify(r)}`);
        }
        // Two clicks at one place make badges 1 and 2.
        await setTool(driver, 'number');
        await clickAt(desktop, driver, at(400, 300));
        await clickAt(desktop, driver, at(400, 300));
        const badges = (await annotations(driver)).filter((a) => a.type === 'number');
        assert.deepEqual(badges.map((b) => [b.number, b.radius]), [[1, 16], [2, 16]]);
      });

      await test('a callout released at its press point puts the bubble 80 pixels right of and above the anchor', async () => {
        await fresh(driver);
        await setTool(driver, 'callout');
        await pointerDrag(desktop, at(200, 40), at(202, 41));
        await waitFor(() => driver.executeSync(`return document.activeElement?.dataset.testid === 'text-input-overlay'`), {
          timeout: 5_000,
          message: 'the new-text box did not take the focus',
        });
        await desktop.xdotool('type', 'Note');
        await waitFor(() => driver.executeSync(`return document.activeElement?.value === 'Note'`), { timeout: 5_000, message: 'the typed text did not arrive' });
        await desktop.xdotool('key', 'Escape');
        const c = await waitFor(async () => (await last())?.type === 'callout' && last(), { timeout: 5_000, message: 'no callout' });
        assert.equal(c.text, 'Note');
        assert.ok(near(c.anchorX, 200) && near(c.anchorY, 40));
        assert.ok(near(c.bubbleX, 280) && c.bubbleY === 0, `bubble never above the top edge: ${c.bubbleX}, ${c.bubbleY}`);
        assert.equal(await editor(driver, `return ed.annotations.getState().currentTool`), 'select');
      });

      await test('moving, resizing and rotating change the record; undo restores it', async () => {
        await fresh(driver);
        await setTool(driver, 'rectangle');
        await pointerDrag(desktop, at(100, 100), at(200, 160));
        await setTool(driver, 'select');
        const id = (await last()).id;
        const record = async () => (await annotations(driver)).find((a) => a.id === id);
        // Move: press inside (on the outline-only shape's interior) and drag.
        await clickAt(desktop, driver, at(150, 130));
        await pointerDrag(desktop, at(150, 130), at(180, 150));
        let r = await record();
        assert.ok(near(r.x, 130) && near(r.y, 120), `moved: ${JSON.stringify(r)}`);
        // Resize with the bottom-right handle.
        await transformerOn(driver, id);
        await pointerDrag(desktop, at(230, 180), at(270, 200));
        r = await record();
        assert.ok(near(r.width, 140, 3) && near(r.height, 80, 3), `resized: ${JSON.stringify(r)}`);
        // Rotate with the handle 50 pixels above the top edge.
        await transformerOn(driver, id);
        const cx = r.x + r.width / 2;
        await pointerDrag(desktop, at(cx, r.y - 50), at(cx + 150, r.y + 40));
        r = await record();
        assert.ok(Math.abs(r.rotation) > 10, `rotated: ${JSON.stringify(r)}`);
        for (let i = 0; i < 3; i++) await editor(driver, `ed.annotations.getState().undo()`);
        r = await record();
        assert.ok(near(r.x, 100) && near(r.y, 100) && near(r.width, 100) && (r.rotation ?? 0) === 0, `undone: ${JSON.stringify(r)}`);
      });

      await test('a dragged shape moves on a layer of its own: the others are not redrawn, the stacking and the selection frame stay, and release puts it back', async () => {
        await fresh(driver);
        const ids = await editor(
          driver,
          `const a = ed.annotations.getState();
           const box = (x, y, stroke) => a.addAnnotation({ type: 'rectangle', x, y, width: 100, height: 80, rotation: 0, draggable: true, fill: '#ffffff', fillOpacity: 1, stroke, strokeWidth: 4, lineStyle: 'solid' });
           return [box(60, 60, '#ff0000'), box(200, 150, '#00aa00'), box(260, 190, '#0000ff')];`,
        );
        const [, id] = ids;
        await setTool(driver, 'select');
        await clickAt(desktop, driver, at(230, 170));
        await transformerOn(driver, id);
        const before = await editor(
          driver,
          `const stage = ed.canvas.getState().stageRef.current;
           const node = stage.findOne((n) => n.id() === arguments[0]);
           const layer = node.getLayer();
           const t = (window.__lift = { node, layer, group: node.getParent(), draws: 0, layers: stage.getLayers().length });
           layer.on('draw.lift-test', () => t.draws++);
           return { index: node.zIndex(), layers: t.layers };`,
          [id],
        );
        const state = () =>
          editor(
            driver,
            `const t = window.__lift;
             const stage = t.layer.getStage();
             const tr = stage.find('Transformer').find((x) => x.nodes().includes(t.node));
             const order = (id) => stage.getLayers().indexOf(stage.findOne((n) => n.id() === id).getLayer());
             const a = t.node.getAbsolutePosition();
             const b = tr ? tr.getAbsolutePosition() : null;
             return {
               draws: t.draws,
               lifted: t.node.getLayer() !== t.layer,
               frameWithShape: !!tr && tr.getLayer() === t.node.getLayer(),
               frameOffset: b ? Math.hypot(a.x - b.x, a.y - b.y) : null,
               order: arguments[0].map(order),
               layers: stage.getLayers().length,
               index: t.node.getParent() === t.group ? t.node.zIndex() : -1,
             };`,
            [ids],
          );
        // Every step of the drag waits until the page has seen it; the states are read between steps.
        await movePointer(desktop, driver, at(230, 170));
        await pointerButton(desktop, driver, 'down');
        for (let i = 1; i <= 4; i++) await movePointer(desktop, driver, at(230 + 5 * i, 170 + 3 * i));
        await frames(driver);
        const early = await state();
        for (let i = 5; i <= 12; i++) await movePointer(desktop, driver, at(230 + 5 * i, 170 + 3 * i));
        await frames(driver);
        const late = await state();
        await pointerButton(desktop, driver, 'up');
        await frames(driver);
        const after = await state();
        await editor(driver, `window.__lift.layer.off('draw.lift-test')`);
        assert.ok(early.lifted && early.frameWithShape, `lifted with its frame: ${JSON.stringify(early)}`);
        // Below the blue box (stacked above it) and above the red one, as before the drag.
        assert.ok(early.order[0] < early.order[1] && early.order[1] < early.order[2], `stacking: ${JSON.stringify(early)}`);
        assert.equal(late.draws, early.draws, 'the annotation layer was redrawn while the shape moved');
        assert.ok(late.frameOffset !== null && late.frameOffset < 1, `the selection frame follows: ${JSON.stringify(late)}`);
        assert.ok(!after.lifted && after.index === before.index && after.layers === before.layers, `put back: ${JSON.stringify(after)}`);
        assert.ok(after.frameOffset !== null && after.frameOffset < 1, `frame after release: ${JSON.stringify(after)}`);
        const moved = (await annotations(driver)).find((a) => a.id === id);
        assert.ok(near(moved.x, 260) && near(moved.y, 186), `record written at release: ${JSON.stringify(moved)}`);
        await editor(driver, `ed.annotations.getState().undo()`);
        const undone = (await annotations(driver)).find((a) => a.id === id);
        assert.ok(near(undone.x, 200) && near(undone.y, 150), `one undo restores it: ${JSON.stringify(undone)}`);
      });

      await test('a resized arrow keeps the new geometry in its record', async () => {
        await fresh(driver);
        await setTool(driver, 'arrow');
        await pointerDrag(desktop, at(100, 300), at(300, 340));
        await setTool(driver, 'select');
        const id = (await last()).id;
        await clickAt(desktop, driver, at(200, 320));
        await transformerOn(driver, id);
        const box = await editor(driver, `const a = ed.annotations.getState().annotations.find((x) => x.id === arguments[0]); return a.points;`, [id]);
        const right = Math.max(box[0], box[2]);
        await pointerDrag(desktop, at(right + 5, 320), at(right + 105, 320));
        const r = (await annotations(driver)).find((a) => a.id === id);
        assert.ok(Math.abs(r.points[2] - r.points[0]) > 250, `points scaled: ${JSON.stringify(r.points)}`);
      });

      await test('text boxes commit on blur and on Escape, and cancel when empty', async () => {
        await fresh(driver);
        await setTool(driver, 'text');
        await clickAt(desktop, driver, at(60, 300));
        await waitFor(() => driver.executeSync(`return document.activeElement?.dataset.testid === 'text-input-overlay'`), { timeout: 5_000, message: 'no text box' });
        await desktop.xdotool('type', 'hello');
        await waitFor(() => driver.executeSync(`return document.activeElement?.value === 'hello'`), { timeout: 5_000, message: 'the typed text did not arrive' });
        // Clicking the bare canvas elsewhere takes the focus away: the text is kept after 150 ms.
        await clickAt(desktop, driver, at(500, 50));
        const t = await waitFor(async () => (await last())?.type === 'text' && last(), { timeout: 5_000, message: 'the text was not committed on blur' });
        assert.equal(t.text, 'hello');
        // An empty box closes without a record and returns to the select tool.
        await setTool(driver, 'text');
        await clickAt(desktop, driver, at(60, 350));
        await waitFor(() => driver.executeSync(`return document.activeElement?.dataset.testid === 'text-input-overlay'`), { timeout: 5_000, message: 'no text box' });
        await desktop.xdotool('key', 'Escape');
        await waitFor(() => driver.executeSync(`return !document.querySelector('[data-testid=text-input-overlay]')`), { timeout: 5_000, message: 'Escape did not close the empty box' });
        await toolShown(driver, 'select');
        assert.equal((await annotations(driver)).length, 1);
        // Double click re-edits; Escape with the text deleted removes the record.
        await clickAt(desktop, driver, at(70, 310), { repeat: 2 });
        await waitFor(() => driver.executeSync(`return document.activeElement?.dataset.testid === 'text-edit-overlay'`), { timeout: 5_000, message: 'no edit box' });
        await desktop.xdotool('key', 'ctrl+a', 'BackSpace', 'Escape');
        await waitFor(async () => (await annotations(driver)).length === 0, { timeout: 5_000, message: 'the emptied text was not removed' });
      });

      await test('the wheel zooms about the pointer and stops at 5 and 0.1', async () => {
        await fresh(driver);
        await setScale(driver, 1);
        const point = at(150, 100);
        await movePointer(desktop, driver, point);
        await wheel(desktop, driver, 'up', 1);
        const m = await screenMapper(desktop, driver);
        assert.ok(near(m.view.scale, 1.1, 0.001));
        const [sx, sy] = m.at(150, 100);
        assert.ok(near(sx, point[0], 1) && near(sy, point[1], 1), 'the image point under the pointer stays put');
        await wheel(desktop, driver, 'up', 30);
        assert.equal(await editor(driver, `return ed.canvas.getState().scale`), 5);
        await wheel(desktop, driver, 'down', 60);
        assert.ok(near(await editor(driver, `return ed.canvas.getState().scale`), 0.1, 1e-9));
        await editor(driver, `ed.canvas.getState().fitToView()`);
        await setScale(driver, 1);
      });

      await test('a 4:3 crop near the right edge stays inside and keeps the source pixels', async () => {
        await fresh(driver);
        await editor(driver, `ed.crop.getState().startCrop(4 / 3); ed.crop.getState().setCropRect({ x: 400, y: 100, width: 160, height: 120 });`);
        // The frame and its handles are on the stage.
        await waitFor(
          () =>
            editor(
              driver,
              `const stage = ed.canvas.getState().stageRef.current;
               const f = stage.findOne('.crop-frame');
               const tr = f && stage.find('Transformer').find((t) => t.nodes().includes(f));
               return !!tr && f.x() === 400 && f.width() === 160;`,
            ),
          { timeout: 10_000, interval: 50, message: 'the crop frame is not shown' },
        );
        await frames(driver);
        const m = await screenMapper(desktop, driver);
        // Pull the bottom-right handle far to the right and down.
        await pointerDrag(desktop, m.at(560, 220), m.at(700, 330), { steps: 8 });
        const rect = await editor(driver, `return ed.crop.getState().cropRect`);
        assert.ok(rect.x + rect.width <= 600.5, `inside the image: ${JSON.stringify(rect)}`);
        assert.ok(near(rect.width / rect.height, 4 / 3, 0.02), `keeps 4:3: ${JSON.stringify(rect)}`);
        assert.ok(rect.width > 160, 'the frame grew');
        assert.equal(await editor(driver, `return ed.applyCrop()`), true);
        const check = await editor(
          driver,
          `const s = ed.canvas.getState();
           const img = new Image();
           await new Promise((r, j) => { img.onload = r; img.onerror = j; img.src = s.imageUrl; });
           const c = document.createElement('canvas');
           c.width = s.originalWidth; c.height = s.originalHeight;
           const ctx = c.getContext('2d');
           ctx.drawImage(img, 0, 0);
           const d = ctx.getImageData(0, 0, c.width, c.height).data;
           const [ox, oy] = arguments;
           let bad = 0;
           for (let y = 0; y < c.height; y++) for (let x = 0; x < c.width; x++) {
             const i = (y * c.width + x) * 4, sx = x + ox, sy = y + oy;
             if (d[i] !== sx % 256 || d[i + 1] !== sy % 256 || d[i + 2] !== (sx + sy) % 256) bad++;
           }
           return { bad, w: c.width, h: c.height, cropping: ed.crop.getState().isCropping };`,
          [Math.round(rect.x), Math.round(rect.y)],
        );
        assert.deepEqual(check, { bad: 0, w: Math.round(rect.width), h: Math.round(rect.height), cropping: false });
      });

      await test('the eyedropper (key I) shows the colour under the pointer and a click makes it the stroke colour', async () => {
        await fresh(driver);
        await loadPatternImage(driver, 600, 400);
        await setScale(driver, 1);
        const m = await screenMapper(desktop, driver);
        await movePointer(desktop, driver, m.at(300, 300));
        await desktop.xdotool('key', 'i');
        await waitFor(() => editor(driver, `return ed.annotations.getState().isEyedropperActive`), { timeout: 5_000, message: 'I did not switch the eyedropper on' });
        // Pattern pixel (120, 90) is rgb(120, 90, 210).
        await desktop.xdotool('mousemove', ...m.at(120, 90));
        const badge = await waitFor(() => driver.executeSync(`return document.querySelector('[data-testid=eyedropper-badge]')?.textContent ?? null`), {
          timeout: 5_000,
          message: 'no colour badge beside the pointer',
        });
        const channels = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
        const close = (hex) => channels(hex).every((v, i) => Math.abs(v - [120, 90, 210][i]) <= 2);
        assert.ok(/^#[0-9A-F]{6}$/.test(badge) && close(badge), `badge ${badge}`);
        await clickAt(desktop, driver, m.at(120, 90));
        await waitFor(async () => !(await editor(driver, `return ed.annotations.getState().isEyedropperActive`)), { timeout: 5_000, message: 'the pick did not switch the eyedropper off' });
        const stroke = await editor(driver, `return ed.annotations.getState().strokeColor`);
        assert.ok(/^#[0-9a-f]{6}$/.test(stroke) && close(stroke), `stroke colour ${stroke}`);
        assert.equal(await driver.executeSync(`return !!document.querySelector('[data-testid=eyedropper-badge]')`), false);
      });

      await test('text-select mode: Shift+T finds the words; clicks, Shift clicks and a box beside them select; Ctrl+C copies the text', async () => {
        const dir = tempDir('pixmaron-words-');
        const file = join(dir, 'words.png');
        await run('convert', ['-background', 'white', '-fill', 'black', '-pointsize', '28', 'label:Quick brown fox jumps\nover the lazy dog today', '-bordercolor', 'white', '-border', '20', file]);
        const [w, h] = (await run('identify', ['-format', '%w %h', file])).trim().split(' ').map(Number);
        await fresh(driver);
        await loadPatternImage(driver, w, h, { scaleFrom: `data:image/png;base64,${readFileSync(file).toString('base64')}` });
        removeTempDir(dir);
        await setScale(driver, 1);
        const m = await screenMapper(desktop, driver);
        await movePointer(desktop, driver, m.at(w - 5, h - 5));
        await desktop.xdotool('key', 'shift+t');
        await waitFor(() => editor(driver, `return ed.textSelect.getState().isTextSelectMode`), { timeout: 90_000, message: 'Shift+T did not enter text-select mode' });
        const words = await editor(driver, `return ed.textSelect.getState().words.map((w) => ({ text: w.text, ...w.bbox }))`);
        assert.deepEqual(words.map((x) => x.text), ['Quick', 'brown', 'fox', 'jumps', 'over', 'the', 'lazy', 'dog', 'today']);
        const centre = (i) => m.at(words[i].x + words[i].width / 2, words[i].y + words[i].height / 2);
        const state = () => editor(driver, `const s = ed.textSelect.getState(); return { text: s.getSelectedText(), dragging: s.isDragging, hovered: s.hoveredWordId };`);

        await clickAt(desktop, driver, centre(1));
        await waitFor(async () => (await state()).text === 'brown', { timeout: 5_000, message: 'a click did not select the word' });
        await desktop.xdotool('keydown', 'shift');
        await clickAt(desktop, driver, centre(5));
        await desktop.xdotool('keyup', 'shift');
        await waitFor(async () => (await state()).text === 'brown fox jumps over the', { timeout: 5_000, message: 'Shift click did not select the range' });

        // Pressing on a word starts no box; moving then only hovers.
        await movePointer(desktop, driver, centre(0));
        await pointerButton(desktop, driver, 'down');
        await movePointer(desktop, driver, centre(2));
        const pressedOnWord = await state();
        await pointerButton(desktop, driver, 'up');
        assert.equal(pressedOnWord.dragging, false);
        assert.equal(pressedOnWord.hovered, 'word-2');

        // A box from beside the first word down to the middle of the second line's first word.
        const [x0, y0] = m.at(words[0].x - 10, words[0].y - 10);
        await pointerDrag(desktop, [x0, y0], centre(4), { steps: 8 });
        await waitFor(async () => (await state()).text === 'Quick over', { timeout: 5_000, message: `the box selected ${(await state()).text}` });
        await desktop.xdotool('key', 'ctrl+c');
        await waitFor(async () => (await run('xclip', ['-selection', 'clipboard', '-o'], { env: desktop.env }).catch(() => '')) === 'Quick over', {
          timeout: 10_000,
          message: 'the selected words did not reach the clipboard',
        });
        await desktop.xdotool('key', 'Escape');
        await waitFor(async () => !(await editor(driver, `return ed.textSelect.getState().isTextSelectMode`)), { timeout: 5_000, message: 'Escape did not leave the mode' });
      });

      await test('with auto-balance on, the padding follows the margins measured after the image loads', async () => {
        await fresh(driver);
        await editor(driver, `ed.background.getState().setAutoBalance(true)`);
        // Content off centre on white: a wide empty margin on the left, a narrow one on the right.
        const dir = tempDir('pixmaron-balance-');
        const file = join(dir, 'margin.png');
        await run('convert', ['-size', '300x200', 'xc:white', '-fill', '#2040a0', '-draw', 'rectangle 120,40 280,160', file]);
        await loadPatternImage(driver, 300, 200, { scaleFrom: `data:image/png;base64,${readFileSync(file).toString('base64')}` });
        removeTempDir(dir);
        const insets = await waitFor(() => editor(driver, `return ed.background.getState().paddingInsets`), { timeout: 10_000, message: 'no insets were measured' });
        assert.ok(insets.left > 0.3 && insets.right < 0.1 && insets.top > 0.1, JSON.stringify(insets));
        const layout = await editor(driver, `return ed.background.getState().resolveCanvasLayout(300, 200)`);
        assert.ok(layout.left < layout.right, `less padding where the image has its own margin: ${JSON.stringify(layout)}`);
        await editor(driver, `ed.background.getState().setAutoBalance(false)`);
      });
    },
    { count: 1, monitor: MONITOR },
  );
});
