// The editor's panels in the real binary on a private desktop, driven with real keys and the real
// pointer: dialogs opened from the export panel, where a floating panel opens after the window
// changed size, and the top bar at the window's smallest width.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withApp, waitFor } from './lib/webdriver.mjs';
import { Desktop } from './lib/desktop.mjs';
import { mainWindowShown } from './lib/road.mjs';
import { editor, loadPatternImage, pointerDrag } from './lib/editor.mjs';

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
        const box = await driver.executeSync(
          `const e = document.querySelector(arguments[0]);
           if (!e) return null;
           e.scrollIntoView({ block: 'nearest', inline: 'nearest' });
           const r = e.getBoundingClientRect();
           return [r.left + r.width * arguments[1], r.top + r.height * arguments[2]];`,
          [selector, fx, fy],
        );
        assert.ok(box, `${selector} is on the page`);
        const w = await win();
        return [Math.round(w.x + box[0]), Math.round(w.y + box[1])];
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
