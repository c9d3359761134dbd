// Quick Markup's keys with real keys and pointer: after the Width slider was used, Ctrl+Z,
// Ctrl+Shift+Z, Ctrl+S, Ctrl+C and Enter still act; Ctrl+S names the file from the export
// settings as stored at save time and changes nothing else of them; Ctrl+Enter commits a newly
// placed text box; Escape after a finished arrow-handle drag keeps the drag.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { waitFor } from './lib/webdriver.mjs';
import { captureStatus, clipboardPng, decodeRgb, drag, leaseReleased, overlayReady, setExportSettings, setSettings, withRoad } from './lib/road.mjs';
import { clickAt, dragThrough } from './lib/input.mjs';

const SLOW = { timeout: 30_000, interval: 150 };
const ONE = { width: 1440, height: 900 };
const MARKUP_KEY = 'ctrl+alt+9';
const CROP = { x: 340, y: 230, width: 300, height: 200 };

/** Clicks at a point of the Quick Markup page (the driver's current window) once it sees the pointer there. */
async function click(desktop, { x, y }) {
  await clickAt(desktop, desktop.driver, [x, y]);
}

test('Quick Markup keys', async () => {
  await withRoad(
    async ({ desktop, driver }) => {
      await desktop.showFixture({ x: 300, y: 200, width: 480, height: 320, title: 'markup-source' });
      const saveDir = join(desktop.env.TMPDIR, 'markup-saves');
      mkdirSync(saveDir, { recursive: true });
      await setSettings(driver, { saveLocation: 'custom', customSavePath: saveDir });

      // The overlay covers the monitor from (0, 0): page and screen coordinates agree.
      const center = (selector) =>
        driver.executeSync(
          `const r = document.querySelector(arguments[0]).getBoundingClientRect();
           return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`,
          [selector],
        );
      const doc = (body) => driver.executeSync(`const d = window.__pixmaronQuickMarkup.getState(); ${body}`);
      const count = () => doc(`return d.annotations.length`);
      const start = async () => {
        // A session an earlier case left open (only when that case failed) is cancelled first.
        for (let i = 0; i < 4 && (await captureStatus(driver)) !== null; i++) {
          await desktop.xdotool('key', 'Escape');
          await leaseReleased(driver, 5_000).catch(() => {});
        }
        await driver.switchToLabel('main');
        await desktop.xdotool('key', MARKUP_KEY);
        await overlayReady(driver, 'region-overlay-0');
        await drag(desktop, CROP.x, CROP.y, CROP.x + CROP.width, CROP.y + CROP.height);
        await waitFor(
          () => driver.executeSync(`return !!window.__pixmaronQuickMarkup && !!document.querySelector('[data-toolbar=quick-markup-actions]')`),
          { ...SLOW, message: 'the Quick Markup view did not open' },
        );
      };
      const chooseTool = async (tool) => {
        await click(desktop, await center(`[data-tool=${tool}]`));
        await waitFor(async () => (await doc(`return d.currentTool`)) === tool, { ...SLOW, message: `the ${tool} tool was not chosen` });
      };
      const drawArrow = async (n, dy = 0) => {
        await drag(desktop, CROP.x + 40, CROP.y + 40 + dy, CROP.x + 200, CROP.y + 140 - dy);
        await waitFor(async () => (await count()) === n, { ...SLOW, message: 'the arrow was not drawn' });
      };
      /** Moves the Width slider with the pointer: the focus is then on the slider. */
      const useSlider = async () => {
        const before = await doc(`return d.toolSettings.strokeWidth`);
        const r = await driver.executeSync(
          `const r = document.querySelector('.qm-slider input[type=range]').getBoundingClientRect();
           return { x: r.left, y: r.top + r.height / 2, width: r.width };`,
        );
        const ratio = before > 12 ? 0.1 : 0.9;
        await click(desktop, { x: r.x + r.width * ratio, y: r.y });
        await waitFor(async () => (await doc(`return d.toolSettings.strokeWidth`)) !== before, { ...SLOW, message: 'the slider did not move' });
        assert.equal(await driver.executeSync(`return document.activeElement?.type`), 'range');
      };
      const ended = async () => {
        await leaseReleased(driver);
        await waitFor(async () => !(await desktop.windows()).some((w) => w.width === ONE.width && w.height === ONE.height), {
          ...SLOW,
          message: 'the Quick Markup window stayed',
        });
      };

      await test('after the slider: Ctrl+Z, Ctrl+Shift+Z, then Ctrl+S with the export settings as stored now', async () => {
        await start();
        await chooseTool('arrow');
        await drawArrow(1);
        await useSlider();
        await desktop.xdotool('key', 'ctrl+z');
        await waitFor(async () => (await count()) === 0, { ...SLOW, message: 'Ctrl+Z did not undo' });
        await desktop.xdotool('key', 'ctrl+shift+z');
        await waitFor(async () => (await count()) === 1, { ...SLOW, message: 'Ctrl+Shift+Z did not redo' });

        // The main window's export settings change while Quick Markup is open.
        await setExportSettings(driver, { format: 'jpeg', filenameTemplate: 'live_{counter}', exportCounter: 6, quality: 0.5 });
        await driver.switchToLabel('region-overlay-0');
        await useSlider();
        await desktop.xdotool('key', 'ctrl+s');
        await ended();
        assert.deepEqual(readdirSync(saveDir), ['live_0006.png']);
        await driver.switchToLabel('main');
        const stored = await driver.executeSync(`return JSON.parse(localStorage.getItem('pixmaron-export-settings')).state`);
        assert.deepEqual(
          [stored.format, stored.filenameTemplate, stored.exportCounter, stored.quality, stored.lastSavePath],
          ['jpeg', 'live_{counter}', 7, 0.5, join(saveDir, 'live_0006.png')],
        );
      });

      let lastCopy = null;
      for (const [key, dy] of [['Return', 0], ['ctrl+c', 30]]) {
        await test(`after the slider: ${key} copies and closes`, async () => {
          await start();
          await chooseTool('arrow');
          await drawArrow(1, dy);
          await useSlider();
          await desktop.xdotool('key', key);
          await ended();
          const png = await waitFor(
            async () => {
              const p = await clipboardPng(desktop);
              return p && (!lastCopy || !p.equals(lastCopy)) ? p : null;
            },
            { ...SLOW, message: 'no new image on the clipboard' },
          );
          lastCopy = png;
          const image = await decodeRgb(png);
          assert.deepEqual([image.width, image.height], [CROP.width, CROP.height]);
        });
      }

      await test('Ctrl+Enter commits a newly placed text box', async () => {
        await start();
        await chooseTool('text');
        await click(desktop, { x: CROP.x + 30, y: CROP.y + 30 });
        await waitFor(() => driver.executeSync(`return document.activeElement?.dataset?.testid === 'text-input-overlay'`), {
          ...SLOW,
          message: 'the text box did not open',
        });
        await desktop.xdotool('type', '--delay', 60, 'Hi');
        await waitFor(() => driver.executeSync(`return document.activeElement?.value === 'Hi'`), { ...SLOW, message: 'the typed text did not arrive' });
        await desktop.xdotool('key', 'ctrl+Return');
        await waitFor(() => driver.executeSync(`return !document.querySelector('[data-testid=text-input-overlay]')`), {
          ...SLOW,
          message: 'Ctrl+Enter left the text box open',
        });
        assert.deepEqual(await doc(`return d.annotations.map((a) => a.type + ':' + a.text)`), ['text:Hi']);
        await desktop.xdotool('key', 'Escape');
        await ended();
      });

      await test('Escape after a finished arrow-handle drag keeps the drag and ends the session', async () => {
        await start();
        await chooseTool('arrow');
        // A curved arrow has handles on its ends and its bend.
        await doc(`window.__pixmaronQuickMarkup.setState({ toolSettings: { ...d.toolSettings, arrowCurved: true } }); return null`);
        await drawArrow(1);
        const id = await doc(`return d.annotations[0].id`);
        await chooseTool('select');
        // Selected from the document: with the select tool a press inside the crop takes the crop frame.
        await doc(`d.setSelectedId(arguments[0]); return null`.replace('arguments[0]', JSON.stringify(id)));
        await waitFor(async () => (await doc(`return d.selectedId`)) === id, { ...SLOW, message: 'the arrow was not selected' });
        const handle = await waitFor(
          () =>
            driver.executeSync(
              `const stage = window.Konva.stages.find((s) => s.container().isConnected && s.find('Circle').length === 3);
               if (!stage) return null;
               const box = stage.container().getBoundingClientRect();
               const p = stage.find('Circle')[2].getAbsolutePosition();
               return { x: box.left + p.x, y: box.top + p.y };`,
            ),
          { ...SLOW, message: 'the arrow shows no handles' },
        );
        const before = await doc(`return d.annotations[0].points`);
        // The page has seen the release when the drag answers: the gesture is over before the key.
        await dragThrough(desktop, driver, [
          [handle.x, handle.y],
          [handle.x + 20, handle.y + 15],
          [handle.x + 40, handle.y + 30],
        ]);
        await waitFor(async () => JSON.stringify(await doc(`return d.annotations[0].points`)) !== JSON.stringify(before), {
          ...SLOW,
          message: 'the handle drag moved nothing',
        });
        // With no gesture open and no text being edited, Escape ends the session.
        await desktop.xdotool('key', 'Escape');
        await ended();
      });
    },
    { monitor: ONE, count: 1 },
  );
});
