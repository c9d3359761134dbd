// Exports encoded by native code from the page's raw pixels hold what the editor shows: each file
// that Ctrl+S writes (PNG, JPEG, WebP, at pixel ratio 1 and 2, on an opaque and on a transparent
// background) and the PNG that Ctrl+C puts on the clipboard are decoded by ImageMagick and
// compared with the stage as the webview itself encodes it as PNG: equal pixel for pixel for
// PNG, within the usual lossy error for JPEG and WebP. A batch export's files equal the
// off-screen composition that the webview encodes for the same settings.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { waitFor } from './lib/webdriver.mjs';
import { run } from './lib/desktop.mjs';
import { setExportSettings, setSettings, withRoad } from './lib/road.mjs';
import { editor, exportIdle, loadPatternImage } from './lib/editor.mjs';

const MONITOR = { width: 1440, height: 900 };
const SLOW = { timeout: 60_000, interval: 100 };
const IMAGE = { width: 480, height: 300 };

/** Decodes any image file or bytes into RGBA with ImageMagick, with the format it found. */
async function decodeRgba(source) {
  const input = Buffer.isBuffer(source) ? source : undefined;
  const arg = Buffer.isBuffer(source) ? '-' : source;
  const [format, width, height] = (await run('identify', ['-format', '%m %w %h', arg], { input })).trim().split(' ');
  const rgba = await run('convert', [arg, '-depth', '8', 'rgba:-'], { input, encoding: null });
  return { format, width: Number(width), height: Number(height), rgba };
}

/**
 * How far `got` is from `want` (same size): the number of differing bytes, the largest
 * difference of a colour channel and of alpha, and, over pixels that are opaque in `want`, the
 * mean colour difference and the share of colour values off by more than 48.
 */
function difference(want, got) {
  assert.deepEqual([got.width, got.height], [want.width, want.height], 'the exported size');
  let differing = 0;
  let maxColour = 0;
  let maxAlpha = 0;
  let sum = 0;
  let n = 0;
  let far = 0;
  for (let i = 0; i < want.rgba.length; i += 4) {
    for (let c = 0; c < 4; c++) {
      const d = Math.abs(want.rgba[i + c] - got.rgba[i + c]);
      if (d) differing++;
      if (c === 3) maxAlpha = Math.max(maxAlpha, d);
      else if (want.rgba[i + 3] === 255) {
        maxColour = Math.max(maxColour, d);
        sum += d;
        n++;
        if (d > 48) far++;
      }
    }
  }
  return { differing, maxColour, maxAlpha, meanColour: n ? sum / n : 0, farShare: n ? far / n : 0 };
}

/**
 * The stage as the editor composes it for export (without its editing aids, such as the
 * checkerboard under a transparent background), encoded by the webview's canvas as PNG.
 */
async function stagePng(driver, pixelRatio) {
  const base64 = await editor(
    driver,
    `const stage = ed.canvas.getState().stageRef.current;
     const size = ed.composedSize();
     const pos = stage.position(), scale = stage.scale();
     const aids = stage.find((n) => ['callout-anchor', 'checkerboard-pattern', 'watermark-transformer', 'visual-only'].some((a) => (n.name() || '').includes(a)));
     const shown = aids.map((n) => n.visible());
     aids.forEach((n) => n.visible(false));
     stage.position({ x: 0, y: 0 });
     stage.scale({ x: 1, y: 1 });
     try {
       const url = stage.toDataURL({ mimeType: 'image/png', x: 0, y: 0, width: size.width, height: size.height, pixelRatio: arguments[0] });
       return url.slice(url.indexOf(',') + 1);
     } finally {
       aids.forEach((n, i) => n.visible(shown[i]));
       stage.position(pos);
       stage.scale(scale);
       stage.batchDraw();
     }`,
    [pixelRatio],
  );
  return decodeRgba(Buffer.from(base64, 'base64'));
}

/** Until the editor holds an image prepared for a save or copy of what it shows now. */
async function preparedFor(driver) {
  return waitFor(
    async () => {
      const state = await editor(driver, `return ed.preparedExport()`);
      return state?.fresh ? state : null;
    },
    { ...SLOW, message: 'no image was prepared for a save' },
  );
}

async function clipboardPng(desktop) {
  return run('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-o'], { env: desktop.env, encoding: null, timeout: 5_000 }).catch(() => null);
}

test('Ctrl+S and Ctrl+C hand the editor\'s pixels to native encoders and the files show them', { timeout: 600_000 }, async () => {
  const folder = mkdtempSync(join(tmpdir(), 'pixmaron-export-native-'));
  try {
    await withRoad(
      async ({ desktop, driver }) => {
        await setSettings(driver, { saveLocation: 'custom', customSavePath: folder, closeAfterCopy: false, showNotifications: false });
        await setExportSettings(driver, { filenameTemplate: 'native_{counter}', exportCounter: 1, format: 'png', pixelRatio: 1, quality: 0.9 });
        await loadPatternImage(driver, IMAGE.width, IMAGE.height);
        // A red rectangle and an arrow over the pattern, drawn by the editor's own shapes.
        await editor(
          driver,
          `const a = ed.annotations.getState();
           const base = { rotation: 0, draggable: true, stroke: '#ff0000', strokeWidth: 6, lineStyle: 'solid' };
           a.addAnnotation({ ...base, type: 'rectangle', x: 40, y: 30, width: 120, height: 80, fill: 'transparent' });
           a.addAnnotation({ ...base, type: 'arrow', x: 0, y: 0, points: [200, 40, 400, 240], pointerLength: 12, pointerWidth: 12, pointerStyle: 'triangle', pointerAtStart: false, curved: false });`,
        );
        await waitFor(() => editor(driver, `return ed.annotations.getState().annotations.length === 2`), {
          timeout: 10_000,
          message: 'the annotations were not added',
        });
        let counter = 1;

        // The colour error allowed per lossy format against the stage's own PNG: the mean, and
        // the share of values far off (the pattern's hard edges ring in any lossy encoder).
        const cases = [
          { name: 'PNG', format: 'png', pixelRatio: 1, magick: 'PNG', exact: true },
          { name: 'PNG at pixel ratio 2', format: 'png', pixelRatio: 2, magick: 'PNG', exact: true },
          { name: 'JPEG at quality 0.9', format: 'jpeg', quality: 0.9, pixelRatio: 1, magick: 'JPEG', mean: 5, far: 0.03 },
          { name: 'JPEG at quality 0.3', format: 'jpeg', quality: 0.3, pixelRatio: 1, magick: 'JPEG', mean: 12, far: 0.05 },
          // Large enough to be encoded in bands on several threads.
          { name: 'JPEG at pixel ratio 3', format: 'jpeg', quality: 0.9, pixelRatio: 3, magick: 'JPEG', mean: 5, far: 0.03 },
          { name: 'WebP at quality 0.9', format: 'webp', quality: 0.9, pixelRatio: 1, magick: 'WEBP', mean: 5, far: 0.03 },
        ];
        const sizes = {};
        for (const c of cases) {
          await test(`Ctrl+S writes ${c.name} as the editor shows it`, async () => {
            await setExportSettings(driver, { format: c.format, pixelRatio: c.pixelRatio, quality: c.quality ?? 0.9 });
            const want = await stagePng(driver, c.pixelRatio);
            const path = join(folder, `native_${String(counter).padStart(4, '0')}.${c.format}`);
            counter++;
            await desktop.xdotool('key', 'ctrl+s');
            await waitFor(() => existsSync(path), { ...SLOW, message: `${path} was not saved (have ${readdirSync(folder)})` });
            const got = await waitFor(() => decodeRgba(path).catch(() => null), SLOW);
            assert.equal(got.format, c.magick, 'a real file of the format');
            const d = difference(want, got);
            if (c.exact) assert.equal(d.differing, 0, `PNG equals the stage byte for byte: ${JSON.stringify(d)}`);
            else assert.ok(d.meanColour <= c.mean && d.farShare <= c.far, `${c.name} is close to the stage: ${JSON.stringify(d)}`);
            sizes[c.name] = readFileSync(path).length;
          });
        }
        // The quality reaches the encoder: a lower one gives a smaller file.
        assert.ok(sizes['JPEG at quality 0.3'] < sizes['JPEG at quality 0.9'], `JPEG sizes: ${JSON.stringify(sizes)}`);

        await test('Ctrl+C puts the same PNG on the clipboard for another client', async () => {
          await setExportSettings(driver, { format: 'png', pixelRatio: 1 });
          const want = await stagePng(driver, 1);
          await run('sh', ['-c', 'printf none | xclip -selection clipboard -i'], { env: desktop.env });
          await desktop.xdotool('key', 'ctrl+c');
          const got = await waitFor(
            async () => {
              const png = await clipboardPng(desktop);
              return png && png.length > 8 ? decodeRgba(png).catch(() => null) : null;
            },
            { ...SLOW, message: 'no image reached the clipboard' },
          );
          assert.equal(got.format, 'PNG');
          assert.equal(difference(want, got).differing, 0, 'the clipboard PNG equals the stage');
        });

        // At rest the editor prepares its image ahead; a save or copy then writes that image, and
        // one pressed right after an edit must hold the edit, never the image prepared before it.
        await test('a save or copy at rest writes the prepared image, and one right after an edit holds the edit', async () => {
          for (const format of ['webp', 'png']) {
            await setExportSettings(driver, { format, pixelRatio: 1, quality: 0.9 });
            const want = await stagePng(driver, 1);
            const { id } = await preparedFor(driver);
            const path = join(folder, `native_${String(counter).padStart(4, '0')}.${format}`);
            counter++;
            await desktop.xdotool('key', 'ctrl+s');
            await waitFor(() => existsSync(path), { ...SLOW, message: `${path} was not saved (have ${readdirSync(folder)})` });
            const got = await waitFor(() => decodeRgba(path).catch(() => null), SLOW);
            const d = difference(want, got);
            if (format === 'png') assert.equal(d.differing, 0, `the prepared PNG equals the stage: ${JSON.stringify(d)}`);
            else assert.ok(d.meanColour <= 5 && d.farShare <= 0.03, `the prepared WebP is close to the stage: ${JSON.stringify(d)}`);
            assert.equal((await editor(driver, `return ed.preparedExport()`))?.id, id, 'the save used the prepared image');
          }

          await run('sh', ['-c', 'printf none | xclip -selection clipboard -i'], { env: desktop.env });
          await exportIdle(driver);
          await desktop.xdotool('key', 'ctrl+c');
          const copied = await waitFor(
            async () => {
              const png = await clipboardPng(desktop);
              return png && png.length > 8 ? decodeRgba(png).catch(() => null) : null;
            },
            { ...SLOW, message: 'no image reached the clipboard' },
          );
          assert.equal(difference(await stagePng(driver, 1), copied).differing, 0, 'the prepared clipboard PNG equals the stage');

          // An edit, and the key at once: the file holds the new rectangle.
          await preparedFor(driver);
          await exportIdle(driver);
          const path = join(folder, `native_${String(counter).padStart(4, '0')}.png`);
          counter++;
          await editor(
            driver,
            `ed.annotations.getState().addAnnotation({ type: 'rectangle', x: 300, y: 160, width: 100, height: 90, rotation: 0, draggable: true, stroke: '#00ff00', strokeWidth: 8, lineStyle: 'solid', fill: '#0000ff' });`,
          );
          await desktop.xdotool('key', 'ctrl+s');
          await waitFor(() => existsSync(path), { ...SLOW, message: `${path} was not saved (have ${readdirSync(folder)})` });
          const got = await waitFor(() => decodeRgba(path).catch(() => null), SLOW);
          assert.equal(difference(await stagePng(driver, 1), got).differing, 0, 'the file holds the rectangle drawn just before the key');
        });

        await test('on a transparent background with round corners the PNG keeps alpha as the stage has it', async () => {
          await editor(driver, `const b = ed.background.getState(); b.setTransparent(); b.setCornerRadius(24);`);
          await waitFor(() => editor(driver, `return ed.background.getState().type === 'transparent'`), { timeout: 5_000 });
          // The stage redraws with the new background on its next frame.
          await waitFor(async () => (await stagePng(driver, 1)).rgba[3] === 0, { timeout: 10_000, message: 'the stage kept its background' });
          const want = await stagePng(driver, 1);
          const path = join(folder, `native_${String(counter).padStart(4, '0')}.png`);
          counter++;
          await desktop.xdotool('key', 'ctrl+s');
          await waitFor(() => existsSync(path), { ...SLOW, message: `${path} was not saved (have ${readdirSync(folder)})` });
          const got = await waitFor(() => decodeRgba(path).catch(() => null), SLOW);
          const d = difference(want, got);
          assert.equal(d.maxAlpha, 0, `alpha is kept exactly: ${JSON.stringify(d)}`);
          assert.equal(d.maxColour, 0, `opaque pixels are kept exactly: ${JSON.stringify(d)}`);
          const transparent = got.rgba.filter((_, i) => i % 4 === 3 && got.rgba[i] === 0).length;
          assert.ok(transparent > 0, 'the corners are transparent in the file');
        });
      },
      { monitor: MONITOR, count: 1 },
    );
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});

test('a batch export writes the off-screen composition of each image', { timeout: 600_000 }, async () => {
  const folder = mkdtempSync(join(tmpdir(), 'pixmaron-export-native-batch-'));
  try {
    await withRoad(
      async ({ driver }) => {
        await setExportSettings(driver, { format: 'png', pixelRatio: 1, quality: 0.9 });
        await loadPatternImage(driver, 320, 200);
        // Two queued images (the pattern at two sizes) with the default background, shadow and
        // border and a tiled text watermark; the reference is the same composition encoded by
        // the webview.
        const refs = JSON.parse(
          await driver.executeSync(
            `const bt = window.__pixmaronBeautify;
             bt.watermark.setState({ enabled: true, type: 'text', text: '© native', mode: 'tile' });
             const make = (w, h) => new Promise((resolve) => {
               const c = document.createElement('canvas'); c.width = w; c.height = h;
               const ctx = c.getContext('2d'); const d = ctx.createImageData(w, h);
               for (let i = 0; i < w * h; i++) { d.data[i * 4] = i % 256; d.data[i * 4 + 1] = (i >> 3) % 256; d.data[i * 4 + 2] = (i * 7) % 256; d.data[i * 4 + 3] = 255; }
               ctx.putImageData(d, 0, 0);
               c.toBlob((b) => b.arrayBuffer().then((a) => resolve(new Uint8Array(a))), 'image/png');
             });
             const b64 = (u8) => { let s = ''; for (let i = 0; i < u8.length; i += 0x8000) s += String.fromCharCode(...u8.subarray(i, i + 0x8000)); return btoa(s); };
             const images = [await make(400, 250), await make(257, 333)];
             const refs = [];
             for (const bytes of images) refs.push(b64((await bt.composeCurrentPng(bytes, { pixelRatio: 1 })).bytes));
             bt.batch.getState().open();
             bt.batch.getState().addFiles(images.map((bytes, i) => new File([bytes], 'shot-' + i + '.png', { type: 'image/png' })));
             bt.batch.getState().setOutputDir(arguments[0]);
             return JSON.stringify(refs);`,
            [folder],
            { timeout: 60_000 },
          ),
        );
        await waitFor(() => driver.executeSync(`const b = document.querySelector('[data-testid=batch-export-all]'); return !!b && !b.disabled;`), {
          timeout: 20_000,
          message: 'the batch dialog did not offer Export All',
        });
        await driver.executeSync(`document.querySelector('[data-testid=batch-export-all]').click();`);
        await waitFor(
          () => driver.executeSync(`const s = window.__pixmaronBeautify.batch.getState(); return !s.isExporting && s.completedCount === 2;`),
          { ...SLOW, message: 'the batch did not finish' },
        );
        const files = readdirSync(folder).sort();
        assert.equal(files.length, 2, `two files: ${files}`);
        for (const [i, name] of files.entries()) {
          assert.match(name, new RegExp(`^shot-${i}_beautified_\\d{8}_\\d{6}\\.png$`));
          const got = await decodeRgba(join(folder, name));
          const want = await decodeRgba(Buffer.from(refs[i], 'base64'));
          assert.equal(got.format, 'PNG');
          const d = difference(want, got);
          assert.equal(d.maxColour, 0, `${name} equals the composition: ${JSON.stringify(d)}`);
          assert.equal(d.maxAlpha, 0, `${name} keeps its alpha: ${JSON.stringify(d)}`);
        }
      },
      { monitor: MONITOR, count: 1 },
    );
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});
