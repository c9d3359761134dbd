// What the editor writes, taken the way a user takes it (real keys and pointer on a private
// desktop) and read back from the files and the clipboard: saving or copying with no image
// writes nothing and says so; a quick save never replaces an earlier file; the background's
// corner radius is in the editor and in every export; Ctrl+C and Ctrl+S pressed at once give
// the copy and the file; a selection's outline is never exported;
// batch export with the Auto background gives every file its own colour; Ctrl+V pastes the
// clipboard's image (or says that there is none), on X11 and on Wayland; a text with a
// background keeps the width its side handle gives it; file-name templates with object member
// names or a trailing dot save under the name typed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, readFileSync as readFileSyncOf, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Sway } from './lib/sway.mjs';
import { waitFor, withApp } from './lib/webdriver.mjs';
import { decodeRgb, run } from './lib/desktop.mjs';
import { clipboardPng, mainWindowShown, setExportSettings, setSettings, shownImage, withRoad } from './lib/road.mjs';
import { editor, exportIdle, frames, loadPatternImage, pointerDrag, screenMapper, setScale, setTool, transformerOn } from './lib/editor.mjs';
import { clickAt, steadyBox } from './lib/input.mjs';

const MONITOR = { width: 1440, height: 900 };
const SLOW = { timeout: 30_000, interval: 200 };

/** [r, g, b, a] of one pixel of a PNG (a path or the bytes), read by ImageMagick. */
async function pixel(png, x, y) {
  const input = typeof png === 'string' ? png : 'png:-';
  const out = await run(
    'convert',
    [input, '-crop', `1x1+${x}+${y}`, '+repage', '-format', '%[fx:int(255*r+.5)],%[fx:int(255*g+.5)],%[fx:int(255*b+.5)],%[fx:int(255*a+.5)]', 'info:'],
    typeof png === 'string' ? {} : { input: png },
  );
  return out.trim().split(',').map(Number);
}

async function sizeOf(png) {
  const input = typeof png === 'string' ? png : 'png:-';
  const out = await run('identify', ['-format', '%w %h', input], typeof png === 'string' ? {} : { input: png });
  return out.trim().split(' ').map(Number);
}

const near = (a, b, tolerance = 6) => a.length === b.length && a.every((v, i) => Math.abs(v - b[i]) <= tolerance);

async function mainWindow(desktop) {
  return waitFor(async () => (await desktop.windows()).find((w) => w.width === 1200), { ...SLOW, message: 'no main window' });
}

/** Gives the main window the keyboard, as a click on its title would. */
async function focusMain(desktop, driver) {
  const win = await mainWindow(desktop);
  await desktop.xdotool('windowactivate', '--sync', win.id).catch(() => {});
  await driver.switchToLabel('main');
  await waitFor(() => driver.executeSync('return document.hasFocus()'), { ...SLOW, message: 'the main window has no focus' });
}

/** Screen centre of an element of the main page, once it is at rest (a dialog scales in). */
async function centreOf(desktop, driver, selector) {
  const win = await mainWindow(desktop);
  await waitFor(
    () =>
      driver.executeSync(
        `const e = document.querySelector(arguments[0]);
         if (!e) return false;
         e.scrollIntoView({ block: 'center' });
         return true;`,
        [selector],
      ),
    { ...SLOW, message: `${selector} is not on the page` },
  );
  const b = await steadyBox(driver, selector, { timeout: SLOW.timeout });
  return [Math.round(win.x + b.x + b.width / 2), Math.round(win.y + b.y + b.height / 2)];
}

async function click(desktop, driver, selector) {
  await clickAt(desktop, driver, await centreOf(desktop, driver, selector));
}

/** The texts of the toasts on the main page. */
function toasts(driver) {
  return driver.executeSync(`return [...document.querySelectorAll('[role=status], [role=alert]')].map((e) => e.textContent);`);
}

async function toastSays(driver, text) {
  await waitFor(async () => (await toasts(driver)).some((t) => t.includes(text)), { ...SLOW, message: `no toast says "${text}"` });
}

/**
 * Puts data on the CLIPBOARD with xclip, which serves it from a background process of its own
 * until another owner takes the selection or the display ends (its output is not waited for:
 * that process keeps it open).
 */
function xclipIn(desktop, args, input) {
  return new Promise((resolve, reject) => {
    const child = spawn('xclip', ['-selection', 'clipboard', ...args], { env: desktop.env, stdio: ['pipe', 'ignore', 'ignore'] });
    child.on('error', reject);
    child.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`xclip ended with ${code}`))));
    child.stdin.end(input ?? '');
  });
}

async function clipboardText(desktop, text) {
  await xclipIn(desktop, [], text);
  // xclip answers any type asked for with its text: the clipboard no longer holds a PNG.
  await waitFor(async () => !isPng(await clipboardPng(desktop)), { ...SLOW, message: 'the text did not replace the clipboard image' });
}

const isPng = (bytes) => !!bytes && bytes.length > 8 && bytes.subarray(1, 4).toString('latin1') === 'PNG';

/** Waits for a PNG on the CLIPBOARD (after `clipboardText` put text there). */
async function waitForClipboardPng(desktop) {
  return waitFor(
    async () => {
      const png = await clipboardPng(desktop);
      return isPng(png) ? png : null;
    },
    { ...SLOW, message: 'no image reached the clipboard' },
  );
}

const counter = (driver) => driver.executeSync(`return JSON.parse(localStorage.getItem('pixmaron-export-settings')).state.exportCounter`);

/** Ctrl+S once no export runs, then waits until the save has counted. */
async function quickSave(desktop, driver) {
  await exportIdle(driver);
  const before = await counter(driver);
  await desktop.xdotool('key', 'ctrl+s');
  await waitFor(async () => (await counter(driver)) > before, { ...SLOW, message: 'Ctrl+S saved nothing' });
}

const background = (driver, patch) => editor(driver, `ed.background.setState(arguments[0]);`, [patch]);
const PLAIN = { type: 'solid', solidColor: '#ff0000', paddingPercent: 0, shadowBlur: 0, borderWidth: 0, cornerRadius: 0, backgroundCornerRadius: 0, blurAmount: 0, autoBalance: false, paddingInsets: null };

test('what the editor saves, copies and pastes', { timeout: 900_000 }, async () => {
  const folder = mkdtempSync(join(tmpdir(), 'pixmaron-output-'));
  const fixtures = mkdtempSync(join(tmpdir(), 'pixmaron-output-in-'));
  try {
    await withRoad(
      async ({ desktop, driver }) => {
        await setSettings(driver, { saveLocation: 'custom', customSavePath: folder, closeAfterCopy: false, showNotifications: true });
        await setExportSettings(driver, { format: 'png', pixelRatio: 1, filenameTemplate: 'empty_{counter}', exportCounter: 0 });

        await test('with no image, Ctrl+S and Ctrl+C write nothing, say so and keep the window', async () => {
          await focusMain(desktop, driver);
          await desktop.xdotool('key', 'ctrl+s');
          await toastSays(driver, 'No image to save. Take a screenshot first.');
          await desktop.xdotool('key', 'ctrl+c');
          await toastSays(driver, 'No image to copy. Take a screenshot first.');
          // Both answers are shown: a write would have come before them.
          assert.deepEqual(readdirSync(folder), [], 'nothing was written');
          assert.equal(isPng(await clipboardPng(desktop)), false, 'no image is on the clipboard');
          assert.equal(await mainWindowShown(desktop), true, 'the window stays');
        });

        await test('Ctrl+V pastes the clipboard image, and says so when the clipboard holds none', async () => {
          const png = join(fixtures, 'paste.png');
          await run('convert', ['-size', '90x70', 'gradient:blue-yellow', `PNG24:${png}`]);
          await xclipIn(desktop, ['-t', 'image/png', '-i', png]);
          await focusMain(desktop, driver);
          await desktop.xdotool('key', 'ctrl+v');
          const shown = await waitFor(
            async () => {
              const s = await shownImage(driver);
              return s && (await sizeOf(s.png)).join('x') === '90x70' ? s : null;
            },
            { ...SLOW, message: 'Ctrl+V did not put the clipboard image into the editor' },
          );
          const [a, b] = [await decodeRgb(shown.png), await decodeRgb(png)];
          assert.ok(a.rgb.equals(b.rgb), 'the editor shows the pasted pixels');

          await clipboardText(desktop, 'just words');
          await desktop.xdotool('key', 'ctrl+v');
          await toastSays(driver, 'The clipboard holds no image.');
          assert.equal((await shownImage(driver))?.src, shown.src, 'the image stays');
        });

        await test('a quick save never replaces a file: the next free name is taken', async () => {
          await background(driver, PLAIN);
          await setExportSettings(driver, { filenameTemplate: '{name}' });
          const sizes = [
            [120, 80],
            [160, 90],
            [100, 100],
          ];
          for (const [w, h] of sizes) {
            await loadPatternImage(driver, w, h);
            await focusMain(desktop, driver);
            await quickSave(desktop, driver);
          }
          const names = ['pixmaron.png', 'pixmaron_2.png', 'pixmaron_3.png'];
          await waitFor(() => names.every((n) => existsSync(join(folder, n))), { ...SLOW, message: `three files (have ${readdirSync(folder)})` });
          for (const [i, n] of names.entries()) assert.deepEqual(await sizeOf(join(folder, n)), sizes[i], `${n} holds capture ${i + 1}`);

          // Four saves one after the other under the default template, mostly within one second.
          await setExportSettings(driver, { filenameTemplate: 'rapid_{timestamp}' });
          for (let i = 0; i < 4; i++) await quickSave(desktop, driver);
          await waitFor(() => readdirSync(folder).filter((n) => n.startsWith('rapid_')).length === 4, {
            ...SLOW,
            message: `four saves, four files (have ${readdirSync(folder)})`,
          });
        });

        await test('Ctrl+C and Ctrl+S pressed at once: the clipboard gets the image and the folder the file', async () => {
          // A large image: its copy is still on its way to the clipboard when the second key
          // reaches the page (keys wait while the page composes the image).
          await background(driver, { ...PLAIN, paddingPercent: 10 });
          await loadPatternImage(driver, 1600, 1000);
          await setExportSettings(driver, { filenameTemplate: 'both_{counter}' });
          await focusMain(desktop, driver);
          await clipboardText(desktop, 'before both');
          await exportIdle(driver);
          const saved = join(folder, `both_${String(await counter(driver)).padStart(4, '0')}.png`);
          await desktop.xdotool('key', 'ctrl+c', 'ctrl+s');
          const copied = await waitForClipboardPng(desktop);
          await waitFor(() => existsSync(saved), { ...SLOW, message: `Ctrl+S after Ctrl+C wrote no ${saved} (have ${readdirSync(folder)})` });
          await toastSays(driver, 'Image saved to both_');
          const [a, b] = [await decodeRgb(copied), await decodeRgb(saved)];
          assert.ok(a.width > 1600 && a.height > 1000, `the copy is the padded image (${a.width} × ${a.height})`);
          assert.deepEqual([b.width, b.height], [a.width, a.height], 'the file has the copy\'s size');
          assert.ok(a.rgb.equals(b.rgb), 'the copy and the file hold the same picture');
          await exportIdle(driver);
        });

        await test('the background corner radius is drawn in the editor and is in Copy, Quick Save and Save As', async () => {
          await background(driver, { ...PLAIN, paddingPercent: 20, backgroundCornerRadius: 40 });
          await setExportSettings(driver, { filenameTemplate: 'round_{counter}' });
          await loadPatternImage(driver, 200, 150);
          await setScale(driver, 1);
          const { view, at } = await screenMapper(desktop, driver);
          const corner = at(-view.ox + 3, -view.oy + 3);
          const edge = at(-view.ox + 60, -view.oy + 3);
          const screen = async ([x, y]) => {
            const shot = await run('import', ['-window', 'root', '-crop', `1x1+${x}+${y}`, '+repage', 'png:-'], { env: desktop.env, encoding: null });
            return (await pixel(shot, 0, 0)).slice(0, 3);
          };
          await waitFor(async () => near(await screen(edge), [255, 0, 0]), { ...SLOW, message: 'the red background is not on the screen' });
          assert.ok(!near(await screen(corner), [255, 0, 0], 40), `the editor rounds the corner: ${await screen(corner)}`);

          const check = async (png, what) => {
            const [w, h] = await sizeOf(png);
            assert.ok(w > 200 && h > 150, `${what}: the padded size ${w} × ${h}`);
            for (const [x, y] of [
              [1, 1],
              [w - 2, 1],
              [1, h - 2],
              [w - 2, h - 2],
            ]) {
              assert.equal((await pixel(png, x, y))[3], 0, `${what}: the corner at ${x}, ${y} is transparent`);
            }
            assert.ok(near(await pixel(png, Math.round(w / 2), 1), [255, 0, 0, 255]), `${what}: the edge between the corners is the background`);
          };
          await focusMain(desktop, driver);
          await clipboardText(desktop, 'before the copy');
          await exportIdle(driver);
          await desktop.xdotool('key', 'ctrl+c');
          await check(await waitForClipboardPng(desktop), 'Copy');
          await quickSave(desktop, driver);
          const saved = join(folder, `round_${String((await counter(driver)) - 1).padStart(4, '0')}.png`);
          await waitFor(() => existsSync(saved), { ...SLOW, message: `no ${saved}` });
          await check(saved, 'Quick Save');

          // Save As from the canvas menu, answered in the desktop's file chooser.
          await clickAt(desktop, driver, at(100, 75), { button: 3 });
          await click(desktop, driver, '[data-menu-entry=saveAs]');
          const id = await waitFor(
            async () => (await desktop.xdotool('search', '--name', '^Save').catch(() => '')).trim().split('\n')[0],
            { ...SLOW, message: 'the file chooser did not open' },
          );
          await desktop.xdotool('windowactivate', '--sync', id).catch(() => {});
          await waitFor(async () => (await desktop.xdotool('getactivewindow').catch(() => '')).trim() === id, {
            ...SLOW,
            message: 'the file chooser did not take the focus',
          });
          const target = join(folder, 'chosen.png');
          await desktop.xdotool('key', 'ctrl+a');
          await desktop.xdotool('type', '--delay', '10', target);
          await desktop.xdotool('key', 'Return');
          await waitFor(() => existsSync(target), { ...SLOW, message: `save as wrote nothing at ${target}` });
          await check(await waitFor(async () => (await sizeOf(target).catch(() => null)) && target, SLOW), 'Save As');
        });

        await test('a selected blur or spotlight is exported without its selection outline', async () => {
          await background(driver, { ...PLAIN, paddingPercent: 10 });
          await loadPatternImage(driver, 300, 200);
          await setScale(driver, 1);
          const { at } = await screenMapper(desktop, driver);
          await focusMain(desktop, driver);
          for (const [tool, from, to] of [
            ['blur', [40, 40], [140, 120]],
            ['spotlight', [170, 60], [270, 170]],
          ]) {
            const before = (await editor(driver, `return ed.annotations.getState().annotations.length`)) ?? 0;
            await setTool(driver, tool);
            await pointerDrag(desktop, at(...from), at(...to));
            await waitFor(async () => (await editor(driver, `return ed.annotations.getState().annotations.length`)) === before + 1, {
              ...SLOW,
              message: `the ${tool} was not drawn`,
            });
            const id = await editor(driver, `return ed.annotations.getState().annotations.at(-1).id`);
            await setTool(driver, 'select');
            await clickAt(desktop, driver, at(from[0] + 30, from[1] + 30));
            await waitFor(async () => (await editor(driver, `return ed.annotations.getState().selectedId`)) === id, {
              ...SLOW,
              message: `a click did not select the ${tool}`,
            });
            await frames(driver);
            await clipboardText(desktop, 'selected');
            await exportIdle(driver);
            await desktop.xdotool('key', 'ctrl+c');
            const selected = await decodeRgb(await waitForClipboardPng(desktop));
            // A click on the bare background ends the selection.
            await clickAt(desktop, driver, at(290, 10));
            await waitFor(async () => (await editor(driver, `return ed.annotations.getState().selectedId`)) === null, {
              ...SLOW,
              message: 'a click beside it did not end the selection',
            });
            await frames(driver);
            await clipboardText(desktop, 'not selected');
            await exportIdle(driver);
            await desktop.xdotool('key', 'ctrl+c');
            const plain = await decodeRgb(await waitForClipboardPng(desktop));
            let differing = 0;
            for (let i = 0; i < plain.rgb.length; i++) if (plain.rgb[i] !== selected.rgb[i]) differing++;
            assert.equal(differing, 0, `the copy of the selected ${tool} equals the copy without a selection`);
          }
          await editor(driver, `ed.annotations.getState().clearAnnotations()`);
        });

        await test('a text with a background keeps the width its side handle was dragged to', async () => {
          await background(driver, { ...PLAIN, paddingPercent: 0 });
          await loadPatternImage(driver, 400, 240);
          await setScale(driver, 1);
          const { view, at } = await screenMapper(desktop, driver);
          const win = await mainWindow(desktop);
          const id = await editor(
            driver,
            `const a = ed.annotations.getState();
             a.setCurrentTool('select');
             return a.addAnnotation({ type: 'text', x: 60, y: 80, text: 'Pill text', fontSize: 24, fontFamily: 'sans-serif', fill: '#000000', textEffect: 'background', textBgColor: '#ffff00', textBgOpacity: 1, rotation: 0, draggable: true });`,
          );
          await focusMain(desktop, driver);
          await clickAt(desktop, driver, at(80, 92));
          await transformerOn(driver, id);
          const handle = await editor(
            driver,
            `const stage = ed.canvas.getState().stageRef.current;
             const tr = stage.find('Transformer').find((t) => t.nodes().some((n) => n.id() === arguments[0]));
             const text = tr.nodes()[0].findOne('Text');
             return { ...tr.findOne('.middle-right').getAbsolutePosition(), width: text.width() };`,
            [id],
          );
          const from = [Math.round(win.x + view.left + handle.x), Math.round(win.y + view.top + handle.y)];
          await pointerDrag(desktop, from, [from[0] + 60, from[1]], { steps: 8 });
          const width = await waitFor(async () => (await editor(driver, `return ed.annotations.getState().annotations.find((a) => a.id === arguments[0]).width ?? null`, [id])), {
            ...SLOW,
            message: 'the drag gave the text no width',
          });
          assert.ok(Math.abs(width - (handle.width + 60)) <= 6, `the width follows the drag: ${width} (was ${handle.width}, dragged by 60)`);
          await editor(driver, `ed.annotations.getState().clearAnnotations()`);
        });

        await test('file-name templates typed in Settings: member names and a trailing dot save under the name typed', async () => {
          await loadPatternImage(driver, 64, 48);
          for (const [template, name] of [
            ['{__proto__}', '{__proto__}.png'],
            ['{constructor}', '{constructor}.png'],
            ['shot.', 'shot.png'],
          ]) {
            await focusMain(desktop, driver);
            await click(desktop, driver, '[data-testid=toolbar-settings]');
            await click(desktop, driver, '[data-testid=filename-template]');
            await waitFor(() => driver.executeSync(`return document.activeElement?.dataset?.testid === 'filename-template'`), {
              ...SLOW,
              message: 'the click did not give the template field the keyboard',
            });
            await desktop.xdotool('key', 'ctrl+a');
            await desktop.xdotool('type', '--delay', '20', template);
            await waitFor(async () => (await driver.executeSync(`return document.querySelector('[data-testid=filename-template]')?.value`)) === template, {
              ...SLOW,
              message: `the template field does not hold ${template}`,
            });
            const preview = await driver.executeSync(`return document.querySelector('[data-testid=filename-preview]')?.textContent ?? ''`);
            assert.ok(preview.includes(name), `the preview shows ${name}: ${preview}`);
            await click(desktop, driver, '[data-testid=settings-done]');
            await waitFor(async () => !(await driver.executeSync(`return !!document.querySelector('[data-testid=settings-dialog]')`)), SLOW);
            await quickSave(desktop, driver);
            await waitFor(() => existsSync(join(folder, name)), { ...SLOW, message: `no ${name} (have ${readdirSync(folder)})` });
          }

          // The stored template survives a reload: the page comes back and still saves under it.
          await setExportSettings(driver, { filenameTemplate: '{__proto__}' });
          await driver.executeSync(`window.__beforeReload = true; setTimeout(() => location.reload(), 0);`);
          await waitFor(
            async () => {
              await driver.switchToLabel('main');
              return driver.executeSync(
                `return !window.__beforeReload && document.readyState === 'complete' && !!window.__pixmaronEditor && !!document.querySelector('[data-testid=editor-canvas]')`,
              );
            },
            { ...SLOW, message: 'the main page did not come back with the stored template' },
          );
          await loadPatternImage(driver, 64, 48);
          await focusMain(desktop, driver);
          await quickSave(desktop, driver);
          await waitFor(() => existsSync(join(folder, '{__proto__}_2.png')), {
            ...SLOW,
            message: `the save after the reload took no free name (have ${readdirSync(folder)})`,
          });
        });

        await test('batch export with the Auto background gives every file its own colour', async () => {
          const out = mkdtempSync(join(tmpdir(), 'pixmaron-output-batch-'));
          try {
            await background(driver, { ...PLAIN, type: 'auto', paddingPercent: 20 });
            await loadPatternImage(driver, 80, 60);
            await driver.executeSync(
              `const bt = window.__pixmaronBeautify;
               const file = (name, color) => new Promise((resolve) => {
                 const c = document.createElement('canvas');
                 c.width = 64; c.height = 48;
                 const g = c.getContext('2d');
                 g.fillStyle = color; g.fillRect(0, 0, 64, 48);
                 c.toBlob((b) => resolve(new File([b], name, { type: 'image/png' })), 'image/png');
               });
               return Promise.all([file('red.png', '#ff0000'), file('blue.png', '#0000ff')]).then((files) => {
                 bt.batch.getState().addFiles(files);
                 bt.batch.getState().setOutputDir(arguments[0]);
                 return true;
               });`,
              [out],
            );
            await focusMain(desktop, driver);
            if (!(await driver.executeSync(`return !!document.querySelector('[data-testid=batch-dialog]')`))) {
              await driver.executeSync(`window.__pixmaronBeautify.batch.getState().open()`);
            }
            await click(desktop, driver, '[data-testid=batch-export-all]');
            await waitFor(
              async () => (await driver.executeSync(`return document.querySelector('[data-testid=batch-summary]')?.textContent ?? ''`)).startsWith('2/2 completed'),
              { ...SLOW, message: 'the batch did not complete' },
            );
            const files = readdirSync(out);
            assert.equal(files.length, 2, `two files: ${files}`);
            for (const [prefix, rgb] of [
              ['red_', [255, 0, 0, 255]],
              ['blue_', [0, 0, 255, 255]],
            ]) {
              const f = join(out, files.find((n) => n.startsWith(prefix)));
              assert.ok(near(await pixel(f, 2, 2), rgb), `${prefix} has its own colour around it: ${await pixel(f, 2, 2)}`);
            }
          } finally {
            rmSync(out, { recursive: true, force: true });
          }
        });
      },
      { count: 1, monitor: MONITOR },
    );
  } finally {
    rmSync(folder, { recursive: true, force: true });
    rmSync(fixtures, { recursive: true, force: true });
  }
});

// Wayland has no X selection to ask: the image comes through the compositor's data-control
// protocol (no keys can be sent there, so the page's command is called as the paste calls it).
test('Wayland: the clipboard image is read for a paste, and a clipboard of text holds none', { skip: Sway.unavailable() ?? false, timeout: 170_000 }, async (t) => {
  let sway;
  try {
    sway = await Sway.start();
  } catch (e) {
    // A machine that refuses the compositor is reported, not failed; one that is slow fails.
    if (!e.refused) throw e;
    t.skip(`sway does not start here: ${e.message}`);
    return;
  }
  try {
    const file = join(sway.dir, 'paste.png');
    await run('convert', ['-size', '50x30', 'gradient:red-blue', `PNG24:${file}`]);
    chmodSync(file, 0o644);
    const copy = (type, from) => sway.asUser(['sh', '-c', `wl-copy -t ${type} < ${from} > /dev/null 2>&1`]);
    await copy('image/png', file);
    await withApp(
      async (driver) => {
        await driver.switchToLabel('main', { timeout: 60_000 });
        const read = await driver.invoke('read_clipboard_image', {}, { timeout: 30_000 });
        assert.equal(read.ok, true, JSON.stringify(read.error));
        assert.equal(read.value.mime, 'image/png');
        assert.ok(Buffer.from(read.value.base64, 'base64').equals(readFileSyncOf(file)), 'the bytes the clipboard holds');
        const words = join(sway.dir, 'words.txt');
        writeFileSync(words, 'just words');
        chmodSync(words, 0o644);
        await copy('text/plain', words);
        await waitFor(async () => (await driver.invoke('read_clipboard_image')).value === null, {
          timeout: 20_000,
          message: 'a clipboard of text still gave an image',
        });
      },
      { wrapper: sway.driverWrapper() },
    );
  } finally {
    await sway.stop();
  }
});
