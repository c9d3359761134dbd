// Dialogs and the keyboard in the real binary, with real keys and pointer (xdotool) on a private
// desktop: while a dialog is open the editor's keys do nothing behind it, one Escape closes the
// top dialog only (never a crop behind it), a picker opened by a global shortcut over a dialog is
// on top and its capture can be cancelled and started again; the shortcut recorder treats
// Control and CommandOrControl as one key, never takes a combination every application uses,
// and the program's own global shortcuts neither fire nor steal the keys while it records.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { waitFor } from './lib/webdriver.mjs';
import { captureStatus, leaseReleased, mainWindowShown, overlayReady, overlayWindows, REGION_KEY, withRoad } from './lib/road.mjs';
import { annotations, editor, loadPatternImage, pointerDrag, screenMapper, setScale, setTool } from './lib/editor.mjs';
import { clickAt } from './lib/input.mjs';
import { exists, shot, storedDocument, text, toasts } from './lib/settings_road.mjs';

const MONITOR = { width: 1920, height: 1080 };
const SCREEN_KEY = 'ctrl+alt+1'; // "Capture Screen": the monitor picker ("ask" mode)
const WINDOW_KEY = 'ctrl+alt+3'; // "Capture Window": the window picker
const SLOW = { timeout: 30_000, interval: 150 };

/** Clicks the middle of the element with the real pointer. */
async function pointerClick(desktop, driver, selector) {
  await driver.switchToLabel('main');
  const win = await waitFor(async () => (await desktop.windows()).find((w) => w.width === 1200), { message: 'no main window' });
  const r = await waitFor(
    () =>
      driver.executeSync(
        `const e = document.querySelector(arguments[0]);
         if (!e) return null;
         e.scrollIntoView({ block: 'center' });
         const b = e.getBoundingClientRect();
         return b.width > 0 ? { x: b.left + b.width / 2, y: b.top + b.height / 2 } : null;`,
        [selector],
      ),
    { message: `no ${selector} to click` },
  );
  await clickAt(desktop, driver, [win.x + r.x, win.y + r.y]);
}

/** The test ids of the dialogs that are open, bottom to top, and whether the top one is painted on top. */
async function openDialogs(driver) {
  await driver.switchToLabel('main');
  return driver.executeSync(
    `const panels = [...document.querySelectorAll('[role=dialog][aria-modal=true]')];
     const names = panels.map((p) => p.getAttribute('data-testid') || p.closest('[data-testid]')?.getAttribute('data-testid') || p.getAttribute('aria-label'));
     const top = panels.at(-1);
     let onTop = null;
     if (top) {
       const b = top.getBoundingClientRect();
       onTop = top.contains(document.elementFromPoint(b.left + b.width / 2, b.top + 12));
     }
     return { names, onTop };`,
  );
}

/** The editor with one selected rectangle drawn by the real pointer, and a crop in progress. */
async function editorWithSelectionAndCrop(desktop, driver) {
  await editor(driver, `ed.crop.getState().cancelCrop(); ed.annotations.getState().clearAnnotations(); ed.annotations.getState().setCurrentTool('select');`);
  await setTool(driver, 'rectangle');
  const { at } = await screenMapper(desktop, driver);
  await pointerDrag(desktop, at(60, 60), at(200, 160), { driver });
  const rect = await waitFor(async () => (await annotations(driver)).at(-1), { message: 'the drag drew no rectangle' });
  await editor(driver, `ed.annotations.getState().setCurrentTool('select'); ed.annotations.getState().setSelectedId(arguments[0]); ed.crop.getState().startCrop();`, [rect.id]);
  return rect;
}

async function editorState(driver) {
  return editor(
    driver,
    `const a = ed.annotations.getState();
     return { ids: a.annotations.map((x) => x.id), selected: a.selectedId, tool: a.currentTool, cropping: ed.crop.getState().isCropping,
              help: ed.ui.getState().isShortcutsModalOpen, minimal: !!ed.ui.getState().isMinimalMode };`,
  );
}

const isOpen = (driver, name) => async () => (await openDialogs(driver)).names.includes(name);
const isClosed = (driver, name) => async () => !(await openDialogs(driver)).names.includes(name);

// The dialogs, how a user opens each, and the name the frame shows it under.
const DIALOGS = [
  { name: 'settings-dialog', open: ({ driver }) => editor(driver, `ed.ui.getState().openSettings();`) },
  { name: 'about-dialog', open: ({ driver }) => editor(driver, `ed.ui.getState().openAboutModal();`) },
  { name: 'shortcut-help', open: ({ desktop }) => desktop.xdotool('key', 'question'), helpItself: true },
  { name: 'monitor-picker', open: ({ desktop }) => desktop.xdotool('key', SCREEN_KEY), capture: true },
  { name: 'window-picker', open: ({ desktop }) => desktop.xdotool('key', WINDOW_KEY), capture: true },
];

test('dialogs keep the keyboard: editor keys stay quiet behind them, Escape closes the top one only, a picker over a dialog is on top', { timeout: 600_000 }, async () => {
  await withRoad(
    async ({ desktop, driver }) => {
      await loadPatternImage(driver, 600, 400);
      await setScale(driver, 1);
      const fixture = await desktop.showFixture({ x: 900, y: 500, width: 300, height: 200, title: 'dialog-keys-fixture' });
      // The keys go to the main window, as they do after the user clicks it.
      const main = (await desktop.windows()).find((w) => w.width === 1200);
      await desktop.xdotool('windowactivate', '--sync', main.id);
      await driver.switchToLabel('main');
      await waitFor(() => driver.executeSync('return document.hasFocus();'), { message: 'the main window has not the focus' });

      for (const d of DIALOGS) {
        await test(`with the ${d.name} open, Delete, Ctrl+Z, "?", R and M do nothing behind it; Escape closes it and leaves the crop`, async () => {
          const rect = await editorWithSelectionAndCrop(desktop, driver);
          const before = await editorState(driver);
          assert.deepEqual(before.ids, [rect.id]);
          assert.equal(before.cropping, true);
          await d.open({ desktop, driver });
          await waitFor(isOpen(driver, d.name), { ...SLOW, message: `the ${d.name} did not open` });
          const keys = ['Delete', 'BackSpace', 'ctrl+z', 'r', 'm'];
          if (!d.helpItself) keys.push('question');
          for (const k of keys) await desktop.xdotool('key', k);
          await desktop.xdotool('key', 'Escape');
          await waitFor(isClosed(driver, d.name), { ...SLOW, message: `Escape did not close the ${d.name}` });
          const after = await editorState(driver);
          assert.deepEqual(after.ids, [rect.id], 'Delete, Backspace or Ctrl+Z reached the editor');
          assert.equal(after.selected, rect.id, 'the selection changed behind the dialog');
          assert.equal(after.tool, 'select', 'a tool key reached the editor');
          assert.equal(after.minimal, false, 'M reached the editor');
          assert.equal(after.help, false, '"?" opened the help behind the dialog');
          assert.equal(after.cropping, true, 'the Escape that closed the dialog also cancelled the crop');
          if (d.capture) await leaseReleased(driver);
        });
      }

      const PAIRS = [
        { lower: 'settings-dialog', upper: 'monitor-picker', key: SCREEN_KEY },
        { lower: 'about-dialog', upper: 'window-picker', key: WINDOW_KEY },
        { lower: 'shortcut-help', upper: 'monitor-picker', key: SCREEN_KEY },
      ];
      for (const p of PAIRS) {
        await test(`a ${p.upper} opened by its global shortcut over the ${p.lower} is on top; Escape closes one dialog at a time`, async () => {
          await editorWithSelectionAndCrop(desktop, driver);
          await DIALOGS.find((d) => d.name === p.lower).open({ desktop, driver });
          await waitFor(isOpen(driver, p.lower), { ...SLOW, message: `the ${p.lower} did not open` });
          await desktop.xdotool('key', p.key);
          await waitFor(isOpen(driver, p.upper), { ...SLOW, message: `the ${p.upper} did not open` });
          const shown = await openDialogs(driver);
          assert.deepEqual(shown.names, [p.lower, p.upper]);
          await shot(desktop, `${p.upper}-over-${p.lower}`);
          assert.equal(shown.onTop, true, `the ${p.upper} is hidden under the ${p.lower}`);

          await desktop.xdotool('key', 'Escape');
          await waitFor(isClosed(driver, p.upper), { ...SLOW, message: `Escape did not close the ${p.upper}` });
          await leaseReleased(driver);
          assert.deepEqual((await openDialogs(driver)).names, [p.lower], 'one Escape closed more than the top dialog');
          assert.equal((await editorState(driver)).cropping, true);

          // The capture is not stuck: the shortcut opens the picker again, and Escape ends it.
          await desktop.xdotool('key', p.key);
          await waitFor(isOpen(driver, p.upper), { ...SLOW, message: `the ${p.upper} did not open a second time` });
          assert.ok(!(await toasts(driver)).some((t) => t.includes('Capture in progress')), 'a second capture was refused');
          await desktop.xdotool('key', 'Escape');
          await waitFor(isClosed(driver, p.upper), SLOW);
          await leaseReleased(driver);

          await desktop.xdotool('key', 'Escape');
          await waitFor(isClosed(driver, p.lower), { ...SLOW, message: `the second Escape did not close the ${p.lower}` });
          assert.equal((await editorState(driver)).cropping, true, 'an Escape for a dialog cancelled the crop');
        });
      }

      await test('a window picker over the settings dialog finishes its capture with the real pointer', async () => {
        await editor(driver, `ed.crop.getState().cancelCrop(); ed.ui.getState().openSettings();`);
        await waitFor(isOpen(driver, 'settings-dialog'), SLOW);
        await desktop.xdotool('key', WINDOW_KEY);
        const row = '[data-testid=window-picker] [data-window-id]';
        await waitFor(
          () => driver.executeSync(`return [...document.querySelectorAll(arguments[0])].some((e) => e.textContent.includes('dialog-keys-fixture'));`, [row]),
          { ...SLOW, message: 'the fixture window is not listed' },
        );
        const id = await driver.executeSync(
          `return [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.includes('dialog-keys-fixture')).dataset.windowId;`,
          [row],
        );
        await pointerClick(desktop, driver, `[data-testid=window-picker] [data-window-id="${id}"]`);
        await pointerClick(desktop, driver, `[data-testid=window-picker] .picker-primary`);
        await waitFor(isClosed(driver, 'window-picker'), { ...SLOW, message: 'the picked window was not captured' });
        await leaseReleased(driver);
        const size = await editor(driver, `const c = ed.canvas.getState(); return [c.originalWidth, c.originalHeight];`);
        assert.deepEqual(size, [fixture.width, fixture.height]);
        assert.equal(await captureStatus(driver), null);
        await desktop.xdotool('key', 'Escape');
        await waitFor(isClosed(driver, 'settings-dialog'), SLOW);
      });
    },
    { monitor: MONITOR, count: 1 },
  );
});

const row = (id) => `[data-testid="hotkey-${id}"]`;
const stored = async (driver) => (await storedDocument(driver, 'pixmaron-settings'))?.state?.hotkeys ?? {};

test('the shortcut recorder: Control is CommandOrControl, desktop-wide combinations are refused, global shortcuts pause while it records', { timeout: 600_000 }, async () => {
  await withRoad(
    async ({ desktop, driver }) => {
      await editor(driver, `ed.ui.getState().openSettings();`);
      await waitFor(() => exists(driver, '[data-testid="settings-dialog"]'), SLOW);

      // Ctrl+C is the copy shortcut ("CommandOrControl+C"): recorded for "Capture Screen" it
      // conflicts, and nothing is stored or grabbed.
      await pointerClick(desktop, driver, row('capture'));
      await waitFor(async () => (await text(driver, row('capture'))) === 'Press shortcut...', { message: 'recording did not start' });
      await desktop.xdotool('key', 'ctrl+c');
      await waitFor(async () => (await toasts(driver)).some((t) => t.includes('Conflicts with: Copy to Clipboard')), {
        message: 'Ctrl+C was not refused as the copy shortcut',
      });
      assert.notEqual((await stored(driver)).capture, 'Control+C');
      assert.equal(await text(driver, row('capture')), 'Ctrl+Alt+1');

      // Without a copy shortcut, Ctrl+C is still every application's copy: refused for a global one.
      await pointerClick(desktop, driver, '[data-testid="hotkey-clear-copy"]');
      await waitFor(async () => (await text(driver, row('copy'))) === 'Not set', { message: 'the copy shortcut was not cleared' });
      for (const [id, key, shown] of [
        ['capture', 'ctrl+c', 'Ctrl+Alt+1'],
        ['captureRegion', 'ctrl+v', 'Ctrl+Alt+2'],
        ['captureOcr', 'ctrl+z', 'Ctrl+Alt+4'],
      ]) {
        await pointerClick(desktop, driver, row(id));
        await waitFor(async () => (await text(driver, row(id))) === 'Press shortcut...', { message: `recording ${id} did not start` });
        await desktop.xdotool('key', key);
        await waitFor(async () => (await text(driver, row(id))) !== 'Press shortcut...', { message: `${key} did not end recording ${id}` });
        const shownToasts = await toasts(driver);
        assert.ok(shownToasts.some((t) => t.includes('Shortcut unavailable')), JSON.stringify(shownToasts));
        assert.ok(!shownToasts.some((t) => t.includes('Shortcut Updated')), `${key} was taken for ${id}: ${JSON.stringify(shownToasts)}`);
        assert.equal(await text(driver, row(id)), shown);
      }
      assert.ok(!Object.values(await stored(driver)).some((v) => /^(Control|CommandOrControl)\+[CVZ]$/.test(v)), JSON.stringify(await stored(driver)));

      // While recording, the region shortcut neither starts a capture nor is grabbed away from
      // the recorder: it is refused as the region's own combination.
      await pointerClick(desktop, driver, row('captureOcr'));
      await waitFor(async () => (await text(driver, row('captureOcr'))) === 'Press shortcut...', { message: 'recording did not start' });
      await desktop.xdotool('key', REGION_KEY);
      await waitFor(async () => (await toasts(driver)).some((t) => t.includes('Conflicts with: Capture Region')), {
        message: 'the region shortcut did not reach the recorder',
      });
      assert.equal(await captureStatus(driver), null, 'the region shortcut started a capture while recording');
      assert.equal((await overlayWindows(desktop)).length, 0);

      // A new combination is recorded while the others are let go, and is live afterwards.
      await pointerClick(desktop, driver, row('captureRegion'));
      await waitFor(async () => (await text(driver, row('captureRegion'))) === 'Press shortcut...', SLOW);
      await desktop.xdotool('key', 'ctrl+alt+8');
      await waitFor(async () => (await text(driver, row('captureRegion'))) === 'Ctrl+Alt+8', { message: 'Ctrl+Alt+8 was not recorded' });
      assert.equal((await stored(driver)).captureRegion, 'Control+Alt+8');

      // Recording ended by closing the dialog: the shortcuts are back.
      await pointerClick(desktop, driver, row('captureOcr'));
      await waitFor(async () => (await text(driver, row('captureOcr'))) === 'Press shortcut...', SLOW);
      // The answers of the keys above are stacked over the dialog's lower right corner, where
      // Done is: a user waits until they have gone before pressing it.
      await waitFor(async () => (await toasts(driver)).length === 0, { ...SLOW, message: 'the toasts did not go' });
      await pointerClick(desktop, driver, '[data-testid="settings-done"]');
      await waitFor(async () => !(await exists(driver, '[data-testid="settings-dialog"]')), { message: 'Done did not close the dialog' });
      await desktop.xdotool('key', 'ctrl+alt+8');
      await waitFor(async () => (await overlayWindows(desktop)).length === 1, { ...SLOW, message: 'the new region shortcut does not fire after recording' });
      await overlayReady(driver, 'region-overlay-0', { focused: true });
      await desktop.xdotool('key', 'Escape');
      await waitFor(async () => (await overlayWindows(desktop)).length === 0, SLOW);
      await waitFor(() => mainWindowShown(desktop), SLOW);
      await driver.switchToLabel('main');
      await leaseReleased(driver).catch(async (e) => {
        e.message += ` (${JSON.stringify(await captureStatus(driver))})`;
        throw e;
      });

      // Recording ended by Escape: the screen shortcut is back too.
      await editor(driver, `ed.ui.getState().openSettings();`);
      await pointerClick(desktop, driver, row('captureOcr'));
      await waitFor(async () => (await text(driver, row('captureOcr'))) === 'Press shortcut...', SLOW);
      await desktop.xdotool('key', 'Escape');
      await waitFor(async () => (await text(driver, row('captureOcr'))) === 'Ctrl+Alt+4', SLOW);
      await desktop.xdotool('key', SCREEN_KEY);
      await waitFor(isOpen(driver, 'monitor-picker'), { ...SLOW, message: 'the screen shortcut does not fire after recording' });
      await desktop.xdotool('key', 'Escape');
      await waitFor(isClosed(driver, 'monitor-picker'), SLOW);
      await leaseReleased(driver);

      // A stored combination every application uses is not grabbed globally either.
      const config = {
        capture: 'Control+C',
        captureRegion: 'Control+Alt+8',
        captureWindow: 'CommandOrControl+Option+3',
        captureOcr: 'CommandOrControl+Option+4',
        captureQuick: 'CommandOrControl+Option+5',
        captureBeautify: 'CommandOrControl+Option+6',
        captureGif: 'CommandOrControl+Shift+G',
        captureScroll: 'CommandOrControl+Shift+S',
        captureTranslate: 'CommandOrControl+Option+7',
        captureMarkup: 'CommandOrControl+Option+9',
      };
      const answer = await driver.invoke('update_shortcuts', { config });
      assert.ok(answer.ok, JSON.stringify(answer));
      assert.deepEqual(answer.value.filter((l) => l.includes('every application')), [
        'Capture (Control+C): used by every application of the desktop; not taken globally',
      ]);
      await driver.invoke('update_shortcuts', { config: { ...config, capture: 'CommandOrControl+Option+1' } });
    },
    { monitor: MONITOR, count: 1 },
  );
});
