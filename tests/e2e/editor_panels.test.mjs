// The editor's panels and controls in the real binary on a private desktop, driven with real keys
// and the real pointer: dialogs opened from the export panel, where a floating panel opens after
// the window changed size, the top bar at the window's smallest width, the colour picker's hue,
// the two ways of clearing the background, a rail click while a text is being typed, a text typed
// through an input-method composition, a wallpaper photo that arrives late, undo past crops whose
// image the history no longer keeps, and the labels the editor shows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withApp, waitFor } from './lib/webdriver.mjs';
import { Desktop } from './lib/desktop.mjs';
import { mainWindowShown } from './lib/road.mjs';
import { editor, loadPatternImage, pointerDrag } from './lib/editor.mjs';
import { steadyBox } from './lib/input.mjs';

const SCREEN = { width: 1920, height: 1080 };
const SLOW = { timeout: 30_000, interval: 100 };

/** Starts the app on `desktop` and runs `fn` with the driver and helpers bound to the main window. */
async function session(desktop, fn) {
  return withApp(
    async (driver) => {
      await driver.switchToLabel('main', { timeout: 30_000 });
      await waitFor(() => mainWindowShown(desktop), { ...SLOW, message: 'the main window was not revealed' });
      const id = (await desktop.windows()).find((w) => w.width === 1200)?.id;
      assert.ok(id, 'the main window is on the screen');
      const win = async () => (await desktop.windows()).find((w) => w.id === id);
      /** Screen point of an element: its centre, or (fx, fy) fractions of its box. */
      const at = async (selector, fx = 0.5, fy = 0.5) => {
        const present = await driver.executeSync(
          `const e = document.querySelector(arguments[0]);
           if (!e) return false;
           e.scrollIntoView({ block: 'nearest', inline: 'nearest' });
           return true;`,
          [selector],
        );
        assert.ok(present, `${selector} is on the page`);
        // The point where the element has come to rest: a panel or dialog still sliding in would
        // have moved away from a point read during its slide by the time the press comes.
        const box = await steadyBox(driver, selector, { timeout: SLOW.timeout });
        const w = await win();
        return [Math.round(w.x + box.x + box.width * fx), Math.round(w.y + box.y + box.height * fy)];
      };
      const click = async (selector, fx, fy) => {
        const [x, y] = await at(selector, fx, fy);
        await desktop.xdotool('mousemove', x, y);
        await desktop.xdotool('click', 1);
      };
      const shown = (selector) =>
        driver.executeSync(
          `const e = document.querySelector(arguments[0]);
           return !!e && getComputedStyle(e).display !== 'none' && e.getClientRects().length > 0;`,
          [selector],
        );
      await desktop.xdotool('windowactivate', '--sync', id);
      return fn({ driver, id, win, at, click, shown });
    },
    { env: desktop.env },
  );
}

/** The page's rectangle of an element, or null when it is not shown. */
const boxOf = (driver, selector) =>
  editor(
    driver,
    `const e = document.querySelector(arguments[0]);
     if (!e || getComputedStyle(e).display === 'none') return null;
     const r = e.getBoundingClientRect();
     return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, w: innerWidth, h: innerHeight };`,
    [selector],
  );

const EXPORT_PANEL = '[data-panel-id=export-panel]';
const exportOpen = (driver) => editor(driver, `return ed.ui.getState().isExportPanelOpen;`);

test('floating panels: dialogs from the export panel, placement after resizes, the top bar at 800 px', { timeout: 240_000 }, async () => {
  const desktop = await Desktop.start({ monitors: [SCREEN] });
  try {
    await session(desktop, async ({ driver, id, win, at, click, shown }) => {
      await loadPatternImage(driver, 640, 400);
      // Only presses and keys close the panels here, never the auto-hide timer of a slow run.
      await editor(driver, `ed.ui.setState({ autoHidePanels: false, isExportPanelOpen: true });`);
      await waitFor(() => shown(EXPORT_PANEL), { ...SLOW, message: 'the export panel did not open' });

      // A press inside a dialog that the export panel opened leaves the panel open behind it.
      const dialogs = [
        {
          name: 'Save Current template',
          open: '[data-testid=template-save]',
          dialog: '[data-testid=template-save-dialog]',
          async use() {
            await click('[data-testid=template-save-dialog] input');
            await desktop.xdotool('type', '--delay', '40', 'Mine');
            await waitFor(
              async () => (await driver.executeSync(`return document.querySelector('[data-testid=template-save-dialog] input').value`)) === 'Mine',
              { ...SLOW, message: 'the template name was not typed' },
            );
            await desktop.xdotool('key', 'Return');
          },
        },
        {
          name: 'Batch Export',
          open: '[data-testid=batch-open]',
          dialog: '[data-testid=batch-dialog]',
          async use() {
            await click('[data-testid=batch-summary]');
            await click('[data-testid=batch-drop]', 0.5, 0.2);
            await click('[data-testid=batch-dialog] h2 + button');
          },
        },
      ];
      for (const d of dialogs) {
        await click(d.open);
        await waitFor(() => shown(d.dialog), { ...SLOW, message: `${d.name}: the dialog did not open` });
        await d.use();
        await waitFor(async () => !(await shown(d.dialog)), { ...SLOW, message: `${d.name}: the dialog did not close` });
        assert.equal(await exportOpen(driver), true, `${d.name}: the export panel stayed open`);
        assert.equal(await shown(EXPORT_PANEL), true, `${d.name}: the export panel is still shown`);
      }
      // A press on the canvas, outside the panel, still closes it.
      await click('[data-testid=editor-canvas]', 0.9, 0.1);
      await waitFor(async () => !(await exportOpen(driver)), { ...SLOW, message: 'a press outside left the export panel open' });

      const inside = (b) => b && b.left >= -0.5 && b.top >= -0.5 && b.right <= b.w + 0.5 && b.bottom <= b.h + 0.5;
      const dragPanelToCorner = async () => {
        const [x, y] = await at(`${EXPORT_PANEL} [data-drag-handle] span.flex-1`, 0.2, 0.5);
        const w = await win();
        await pointerDrag(desktop, [x, y], [w.x + w.width - 5, w.y + w.height - 5], { steps: 12 });
        await waitFor(
          async () => {
            const b = await boxOf(driver, EXPORT_PANEL);
            return b && b.right > b.w - 40;
          },
          { ...SLOW, message: 'the export panel was not dragged to the right edge' },
        );
      };
      const size = async (width, height) => {
        await desktop.xdotool('windowsize', '--sync', id, width, height);
        await waitFor(async () => (await driver.executeSync('return innerWidth')) === width, { ...SLOW, message: `the window did not become ${width} wide` });
      };

      // Resized while open: the panel is pulled back inside once the resize settles.
      await desktop.xdotool('key', 'x');
      await waitFor(() => shown(EXPORT_PANEL), { ...SLOW, message: 'X did not open the export panel' });
      await dragPanelToCorner();
      await size(800, 600);
      await waitFor(async () => inside(await boxOf(driver, EXPORT_PANEL)), { ...SLOW, message: 'the open panel stayed outside the smaller window' });

      // Closed in the corner of a large window and opened in a small one: it opens inside.
      await size(1200, 800);
      await dragPanelToCorner();
      await click(`${EXPORT_PANEL} button[aria-label="Close panel"]`);
      await waitFor(async () => !(await shown(EXPORT_PANEL)), { ...SLOW, message: 'the export panel did not close' });
      await size(800, 600);
      for (let round = 0; round < 2; round++) {
        await click('[data-testid=toggle-export-panel]');
        await waitFor(() => shown(EXPORT_PANEL), { ...SLOW, message: 'the toggle did not open the export panel' });
        const box = await boxOf(driver, EXPORT_PANEL);
        assert.ok(inside(box), `opening ${round + 1}: the panel ${JSON.stringify(box)} lies inside the window`);
        await click('[data-testid=toggle-export-panel]');
        await waitFor(async () => !(await shown(EXPORT_PANEL)), { ...SLOW, message: 'the toggle did not close the export panel' });
      }

      // At the smallest window width the bar shows "Settings" whole, and the pointer reaches it.
      const settings = await editor(
        driver,
        `const bar = document.querySelector('[data-testid=top-toolbar]').getBoundingClientRect();
         const b = document.querySelector('[data-testid=toolbar-settings]');
         const r = b.getBoundingClientRect();
         const rest = document.querySelector('[data-testid=top-toolbar] > div');
         return { text: b.textContent, left: r.left, right: r.right, barLeft: bar.left, barRight: bar.right, w: innerWidth, clipped: b.scrollWidth > b.clientWidth, hidden: rest.scrollWidth - rest.clientWidth };`,
      );
      assert.ok(settings.hidden <= 1, `every other button of the bar is in view too (${settings.hidden} px scrolled away)`);
      assert.equal(settings.w, 800);
      assert.equal(settings.text, 'Settings');
      assert.ok(settings.left >= settings.barLeft && settings.right <= Math.min(settings.barRight, settings.w), `Settings ${JSON.stringify(settings)} lies inside the bar`);
      assert.equal(settings.clipped, false);
      await click('[data-testid=toolbar-settings]');
      await waitFor(() => shown('[data-testid=language-select]'), { ...SLOW, message: 'a click on Settings did not open the settings' });
      await click('[data-testid=settings-done]');
    });
  } finally {
    await desktop.stop();
  }
});

/** The editor's current image pixel at (x, y) of the current image, as [r, g, b]. */
const imagePixel = (driver, x, y) =>
  editor(
    driver,
    `const { imageBytes } = ed.canvas.getState();
     const bmp = await createImageBitmap(new Blob([imageBytes], { type: 'image/png' }));
     const c = document.createElement('canvas');
     c.width = bmp.width; c.height = bmp.height;
     const ctx = c.getContext('2d');
     ctx.drawImage(bmp, 0, 0);
     return Array.from(ctx.getImageData(arguments[0], arguments[1], 1, 1).data.slice(0, 3));`,
    [Math.floor(x), Math.floor(y)],
  );

test('editor controls: colour hue, clearing the background, rail after text, composition, late wallpaper, undo past crops, labels', { timeout: 300_000 }, async () => {
  const desktop = await Desktop.start({ monitors: [SCREEN] });
  try {
    await session(desktop, async ({ driver, win, at, click, shown }) => {
      const text = (selector) => driver.executeSync(`return document.querySelector(arguments[0])?.textContent ?? null`, [selector]);
      const tool = () => editor(driver, `return ed.annotations.getState().currentTool;`);

      // The empty canvas's hints, before any image.
      const empty = await driver.executeSync(`return document.body.innerText`);
      for (const label of ['All Shortcuts', 'Drag image file']) assert.ok(empty.includes(label), `the empty canvas shows "${label}"`);

      await loadPatternImage(driver, 640, 400);
      await editor(driver, `ed.ui.setState({ autoHidePanels: false });`);
      const canvasAt = async (fx, fy) => at('[data-testid=editor-canvas]', fx, fy);

      // Labels of the annotation toolbar and the text settings.
      await desktop.xdotool('key', 'v');
      await waitFor(async () => (await text('[data-toolbar]'))?.includes('Select an annotation to edit'), { ...SLOW, message: 'no "Select an annotation to edit"' });
      await desktop.xdotool('key', 'd');
      await waitFor(async () => (await text('[data-dialog-button=focusBlur]')) === 'Focus Blur', { ...SLOW, message: 'no "Focus Blur" button' });
      await desktop.xdotool('key', 't');
      await waitFor(() => shown('[data-dialog-button=font]'), { ...SLOW, message: 'T did not show the Font button' });
      await click('[data-dialog-button=font]');
      await waitFor(() => shown('[data-text-settings]'), { ...SLOW, message: 'the text settings did not open' });
      await click('[data-text-settings] button[title="Text with rounded background pill"]');
      await waitFor(async () => {
        const t = await text('[data-text-settings]');
        return t.includes('Bg Color') && t.includes('Bg Opacity');
      }, { ...SLOW, message: 'no "Bg Color" and "Bg Opacity"' });
      await click('[data-text-settings] button[aria-label=Close]');
      await waitFor(async () => !(await shown('[data-text-settings]')), { ...SLOW, message: 'the text settings did not close' });

      // The colour picker keeps the chosen hue when the marker passes through black.
      await desktop.xdotool('key', 'r');
      await click('[data-toolbar] button[title="Custom color"]');
      await waitFor(() => shown('[data-testid=color-sv]'), { ...SLOW, message: 'the colour dialog did not open' });
      await click('[data-testid=color-hue]', 0.67, 0.5);
      const hueOf = async () => {
        const hex = await editor(driver, `return ed.annotations.getState().strokeColor;`);
        const [r, g, b] = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
        return { hex, blue: b > r + 40 && b > g + 40 };
      };
      await waitFor(async () => (await hueOf()).blue, { ...SLOW, message: 'the hue bar did not pick blue' });
      const [sx, sy] = await at('[data-testid=color-sv]', 0.8, 0.3);
      const [, bottom] = await at('[data-testid=color-sv]', 0.8, 1);
      // Down past the bottom edge (the drag follows the pointer off the area), then from the
      // bottom edge back up.
      await pointerDrag(desktop, [sx, sy], [sx, bottom + 20], { steps: 8 });
      await waitFor(async () => (await hueOf()).hex === '#000000', { ...SLOW, message: 'the marker at the bottom edge is not black' });
      await pointerDrag(desktop, [sx, bottom - 1], [sx, sy], { steps: 8 });
      // xdotool sends the moves faster than the page handles them: the first colour off black
      // may be one from the drag's start, still near black; the drag's end is blue again.
      let back = null;
      await waitFor(async () => {
        back = await hueOf();
        return back.blue;
      }, { ...SLOW, message: 'the marker did not come back up' }).catch(() => {});
      assert.ok(back?.blue, `back from black the colour ${back?.hex} is blue again`);
      await click('[role=dialog][aria-label="Pick Color"] button[aria-label=Close]');

      // "No background" and the Color tab's transparent swatch both clear the frame around the screenshot.
      await editor(driver, `ed.ui.setState({ isEditPanelOpen: true });`);
      await waitFor(() => shown('[data-panel-id=edit-panel]'), { ...SLOW, message: 'the edit panel did not open' });
      const framed = `const b = ed.background.getState();
        b.setGradient(b.gradient ?? { id: 'g', name: 'g', colors: ['#112233', '#445566'], direction: 'linear', angle: 90, categoryId: 'mesh', tags: [], mood: 'dark' });
        b.setPaddingPercent(10); b.setCornerRadius(12); b.setShadowBlur(20); b.setBorderWidth(4); b.setBorderOpacity(80); b.setBackgroundCornerRadius(16);`;
      const clearers = [
        {
          name: 'the "No background" switch',
          async press() {
            await editor(driver, `const e = [...document.querySelectorAll('[data-panel-id=edit-panel] button')].find((b) => b.textContent.trim() === 'No background'); e.setAttribute('data-test-clear', '');`);
            await click('[data-test-clear]');
          },
        },
        {
          name: 'the transparent swatch of the Color tab',
          async press() {
            await editor(driver, `ed.background.getState().setActiveTab('color');`);
            await waitFor(() => shown('[data-panel-id=edit-panel] button[aria-label=Transparent]'), { ...SLOW, message: 'no transparent swatch' });
            await click('[data-panel-id=edit-panel] button[aria-label=Transparent]');
          },
        },
      ];
      for (const c of clearers) {
        await editor(driver, framed);
        await c.press();
        const look = await waitFor(
          async () => {
            const b = await editor(driver, `const b = ed.background.getState(); return { type: b.type, padding: b.paddingPercent, radius: b.cornerRadius, shadow: b.shadowBlur, border: b.borderWidth, borderOpacity: b.borderOpacity, backgroundRadius: b.backgroundCornerRadius };`);
            return b.type === 'transparent' ? b : null;
          },
          { ...SLOW, message: `${c.name} did not make the background transparent` },
        );
        assert.deepEqual(look, { type: 'transparent', padding: 0, radius: 0, shadow: 0, border: 0, borderOpacity: 0, backgroundRadius: 0 }, `${c.name} clears the frame`);
      }

      // A wallpaper photo that takes longer than the export's time limit still replaces the fallback.
      await editor(
        driver,
        `ed.background.getState().setGradient({ id: 'g', name: 'g', colors: ['#ffffff', '#ffffff'], direction: 'linear', angle: 90, categoryId: 'mesh', tags: [], mood: 'light' });
         ed.background.getState().setPaddingPercent(10);
         // The photo service answers late: images from it arrive as a plain magenta picture 4.5 s after they are asked for.
         const c = document.createElement('canvas'); c.width = 32; c.height = 32;
         const ctx = c.getContext('2d'); ctx.fillStyle = '#ff00ff'; ctx.fillRect(0, 0, 32, 32);
         const late = c.toDataURL('image/png');
         window.__latePhoto = late;
         const d = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, 'src');
         window.__plainImageSrc = d;
         Object.defineProperty(HTMLImageElement.prototype, 'src', {
           configurable: true,
           get() { return d.get.call(this); },
           set(v) {
             if (typeof v === 'string' && v.startsWith('https://images.unsplash.com/')) setTimeout(() => d.set.call(this, late), 4500);
             else d.set.call(this, v);
           },
         });
         ed.background.getState().setActiveTab('wallpaper');`,
      );
      await waitFor(() => shown('[data-panel-id=edit-panel] .grid-cols-4 button'), { ...SLOW, message: 'no wallpaper tiles' });
      await click('[data-panel-id=edit-panel] .grid-cols-4 button');
      // The background group draws the photo once it is there (before, the fallback gradient).
      const photoShown = () =>
        editor(
          driver,
          `const stage = window.Konva.stages.find((s) => s.findOne('.beautify-background'));
           const img = stage?.findOne('.beautify-background')?.findOne('Image');
           return !!img && img.isVisible() && img.image()?.src === window.__latePhoto && img.width() > 0;`,
        );
      await waitFor(async () => (await editor(driver, `return ed.background.getState().type;`)) === 'wallpaper', { ...SLOW, message: 'the tile did not choose a wallpaper' });
      await waitFor(photoShown, { timeout: 20_000, interval: 200, message: 'the late wallpaper photo never replaced the fallback' });
      await editor(driver, `Object.defineProperty(HTMLImageElement.prototype, 'src', window.__plainImageSrc); ed.background.getState().setSolidColor('#ffffff'); ed.ui.setState({ isEditPanelOpen: false, isExportPanelOpen: false });`);

      // While a text is typed, a click on a rail tool ends the text and leaves that tool on.
      const typeText = async (fx, fy) => {
        await desktop.xdotool('key', 't');
        await waitFor(async () => (await tool()) === 'text', { ...SLOW, message: 'T did not pick the text tool' });
        const [x, y] = await canvasAt(fx, fy);
        await desktop.xdotool('mousemove', x, y);
        await desktop.xdotool('click', 1);
        await waitFor(() => driver.executeSync(`return document.activeElement?.dataset.testid === 'text-input-overlay'`), { ...SLOW, message: 'the text box did not take the focus' });
      };
      const textsNow = () => editor(driver, `return ed.annotations.getState().annotations.filter((a) => a.type === 'text').map((a) => a.text);`);
      for (const next of ['rectangle', 'arrow']) {
        await typeText(0.3, 0.3);
        await desktop.xdotool('type', '--delay', '40', `to ${next}`);
        await waitFor(() => driver.executeSync(`return document.querySelector('[data-testid=text-input-overlay]')?.value === arguments[0]`, [`to ${next}`]), { ...SLOW, message: `"to ${next}" was not typed into the box` });
        await click(`[data-testid=tool-${next}]`);
        await waitFor(async () => (await textsNow()).includes(`to ${next}`), { ...SLOW, message: `the text typed before ${next} was not kept` });
        assert.equal(await tool(), next, `a click on ${next} while typing ends in ${next}`);
        assert.equal(await driver.executeSync(`return document.querySelector('[data-testid=tool-${next}]').getAttribute('aria-pressed')`), 'true');
      }

      // An input-method composition in the new-text box: the field keeps what is being composed.
      // (No input method runs on this machine's X server; the composition events are the ones a
      // WebKit input method sends, dispatched in the page, around real typed keys.)
      await typeText(0.5, 0.6);
      await desktop.xdotool('type', '--delay', '40', 'ab');
      await waitFor(() => driver.executeSync(`return document.querySelector('[data-testid=text-input-overlay]')?.value === 'ab'`), { ...SLOW, message: '"ab" was not typed into the box' });
      const composed = await driver.executeSync(
        `const el = document.querySelector('[data-testid=text-input-overlay]');
         const seen = [];
         el.dispatchEvent(new CompositionEvent('compositionstart', { bubbles: true, data: '' }));
         for (const part of ['に', 'ほ', 'ん']) {
           el.dispatchEvent(new CompositionEvent('compositionupdate', { bubbles: true, data: part }));
           document.execCommand('insertText', false, part);
           await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
           seen.push(el.value);
         }
         el.dispatchEvent(new CompositionEvent('compositionend', { bubbles: true, data: 'にほん' }));
         return seen;`,
      );
      assert.deepEqual(composed, ['abに', 'abにほ', 'abにほん'], 'the composition in progress stays in the field');
      await desktop.xdotool('type', '--delay', '40', 'z');
      await desktop.xdotool('key', 'Escape');
      await waitFor(async () => (await textsNow()).includes('abにほんz'), { ...SLOW, message: `the composed text was not kept: ${JSON.stringify(await textsNow())}` });

      // Six crops, then undo past the oldest, whose image the history no longer holds: the
      // rectangle stays on the image content it was drawn on.
      await editor(driver, `ed.annotations.getState().clearAnnotations();`);
      await desktop.xdotool('key', 'r');
      await pointerDrag(desktop, await canvasAt(0.45, 0.45), await canvasAt(0.55, 0.55), { steps: 6 });
      const rect = async () => editor(driver, `return ed.annotations.getState().annotations.find((a) => a.type === 'rectangle') ?? null;`);
      const drawn = await waitFor(rect, { ...SLOW, message: 'the rectangle was not drawn' });
      const want = [Math.floor(drawn.x) % 256, Math.floor(drawn.y) % 256];
      assert.deepEqual((await imagePixel(driver, drawn.x, drawn.y)).slice(0, 2), want, 'the pattern under the rectangle before any crop');
      const onContent = async (label) => {
        const r = await rect();
        assert.ok(r, `${label}: the rectangle is there`);
        assert.deepEqual((await imagePixel(driver, r.x, r.y)).slice(0, 2), want, `${label}: the rectangle at (${r.x}, ${r.y}) sits on its content`);
      };
      const steps = () => editor(driver, `return ed.history.getState().past.length;`);
      for (let i = 0; i < 6; i++) {
        const before = await editor(driver, `const s = ed.canvas.getState(); return [s.originalWidth, s.originalHeight];`);
        await click('[data-testid=tool-crop]');
        await waitFor(() => editor(driver, `return ed.crop.getState().isCropping;`), { ...SLOW, message: `crop ${i + 1} did not start` });
        // Move the frame a little toward the top-left corner, then Enter cuts.
        const frame = await editor(
          driver,
          `const stage = window.Konva.stages.find((s) => s.findOne('.crop-frame'));
           const f = stage.findOne('.crop-frame').getClientRect();
           const c = stage.container().getBoundingClientRect();
           return [c.left + f.x + f.width / 2, c.top + f.y + f.height / 2];`,
        );
        const w = await win();
        const from = [Math.round(w.x + frame[0]), Math.round(w.y + frame[1])];
        await pointerDrag(desktop, from, [from[0] - 6, from[1] - 4], { steps: 4 });
        await waitFor(() => editor(driver, `return !!ed.crop.getState().cropRect;`), { ...SLOW, message: `crop ${i + 1}: the frame did not move` });
        await desktop.xdotool('key', 'Return');
        await waitFor(
          async () => {
            const s = await editor(driver, `const s = ed.canvas.getState(); return !ed.crop.getState().isCropping && s.originalWidth < arguments[0] ? [s.originalWidth] : null;`, [before[0]]);
            return s;
          },
          { ...SLOW, message: `crop ${i + 1} did not cut the image` },
        );
        await onContent(`after crop ${i + 1}`);
      }
      const images = await editor(driver, `return ed.history.getState().past.map((e) => !!e.image);`);
      assert.deepEqual(images.slice(-6), [false, true, true, true, true, true], 'the oldest crop lost its image');
      for (let i = 0; i < 6; i++) {
        const n = await steps();
        await desktop.xdotool('key', 'ctrl+z');
        await waitFor(async () => (await steps()) === n - 1, { ...SLOW, message: `undo ${i + 1} did nothing` });
        await waitFor(() => driver.executeSync(`return document.querySelector('[data-testid=editor-canvas]')?.dataset.imageLoaded === 'true'`), { ...SLOW, message: `undo ${i + 1}: the image did not load` });
        await onContent(`after undo ${i + 1}`);
      }
    });
  } finally {
    await desktop.stop();
  }
});
