// Quick save and copy in the real binary, timed beside scrot: from the save key's press to the
// file on disk, per format (PNG, JPEG, WebP), and from the copy key's press until another client
// (xclip) has read the PNG from the clipboard; in every round scrot first takes and writes the
// same screen as a whole process. The image is the bench screen (tiled on larger screens)
// captured full screen and beautified with the default background, shadow and border. Runs on a
// private desktop (Xvfb, openbox) driven by xdotool, at 1920 x 1080 and 3840 x 2160, and prints
// medians, ranges and the ratio of each median to scrot's, with the load average.
//
//   cmake --build build --target pixmaron
//   PIXMARON_BINARY=build/pixmaron dbus-run-session -- node bench/quick_save_bench.mjs [runs] [screen.png]
//
// BENCH_SIZES=1920x1080 limits the sizes; BENCH_ANNOTATIONS=20 adds twenty annotations of the
// common kinds (one of them a blur). After the rounds the page's own steps are timed once per
// format (the stage rendered into a canvas of its own, its pixels read, the native encode and
// write; and the webview's canvas encoding with base64 beside them), to show where the time goes.
//
// Each press is timed twice: "at once", right after an edit (the image is then rendered and
// encoded after the press), and "at rest", once the editor has had the quiet moment
// after which it prepares the image for a save or copy (as when a user looks at the capture
// before pressing the key): the press then only writes or hands over the prepared file.
//
// A press is stamped just before xdotool starts, so every figure includes xdotool's start-up
// (a few milliseconds), as scrot's includes its own. The file counts as there when its final
// name appears (the native side writes a temporary file and renames it into place). A press
// while a save runs is refused, so each press waits for the previous save to finish.
import { existsSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import os, { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { waitFor, withApp } from '../tests/e2e/lib/webdriver.mjs';
import { Desktop, run } from '../tests/e2e/lib/desktop.mjs';
import { mainWindowShown, setExportSettings, setSettings, waitForShownImage, leaseReleased } from '../tests/e2e/lib/road.mjs';

const RUNS = Number(process.argv[2] ?? process.env.BENCH_RUNS ?? 5);
// The bench screen kept in the repository beside this file.
const SCREEN = process.argv[3] ?? new URL('./screen-1080p.png', import.meta.url).pathname;
const SIZES = (process.env.BENCH_SIZES ?? '1920x1080,3840x2160')
  .split(',')
  .map((s) => s.split('x').map(Number))
  .map(([width, height]) => ({ width, height }));
const ANNOTATIONS = Number(process.env.BENCH_ANNOTATIONS ?? 0);
const FORMATS = ['png', 'jpeg', 'webp'];
const FULL_SCREEN_KEY = 'ctrl+alt+1';

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const load = () => os.loadavg().map((v) => v.toFixed(1)).join(' ');
const counterOf = (driver) =>
  driver.executeSync(`return JSON.parse(localStorage.getItem('pixmaron-export-settings'))?.state?.exportCounter ?? 0`);

async function addAnnotations(driver, n) {
  return driver.executeSync(
    `const a = window.__pixmaronEditor.annotations.getState();
     const base = { rotation: 0, draggable: true, stroke: '#ff3b30', strokeWidth: 4, lineStyle: 'solid', x: 0, y: 0 };
     for (let i = 0; i < arguments[0]; i++) {
       const x = 80 + (i % 5) * 360, y = 80 + Math.floor(i / 5) * 240;
       switch (i % 7) {
         case 0: a.addAnnotation({ ...base, type: 'rectangle', x, y, width: 220, height: 140, fill: 'transparent' }); break;
         case 1: a.addAnnotation({ ...base, type: 'ellipse', x: x + 110, y: y + 70, radiusX: 110, radiusY: 70, fill: 'transparent' }); break;
         case 2: a.addAnnotation({ ...base, type: 'arrow', points: [x, y, x + 220, y + 140], pointerLength: 10, pointerWidth: 10, pointerStyle: 'triangle', pointerAtStart: false, curved: false }); break;
         case 3: a.addAnnotation({ ...base, type: 'text', x, y, text: 'Annotation ' + i, fontSize: 28, fontFamily: 'Inter', fill: '#ff3b30' }); break;
         case 4: a.addAnnotation({ ...base, type: 'number', x: x + 20, y: y + 20, radius: 18, number: i, fill: '#ff3b30', textColor: '#ffffff', fontSize: 16 }); break;
         case 5: a.addAnnotation({ ...base, type: 'highlighter', points: [x, y + 40, x + 100, y + 60, x + 220, y + 40], stroke: '#FFEB3B', strokeWidth: 20, opacity: 0.45 }); break;
         default: a.addAnnotation({ ...base, type: 'blur', x, y, width: 220, height: 140, effectType: 'blur', intensity: 15 });
       }
     }
     return window.__pixmaronEditor.annotations.getState().annotations.length;`,
    [n],
  );
}

// scrot as a whole process, writing the screen as PNG.
async function scrotOnce(desktop, folder, i) {
  const file = join(folder, `scrot_${i}.png`);
  const start = performance.now();
  await run('scrot', ['-o', file], { env: desktop.env, timeout: 60_000 });
  const ms = performance.now() - start;
  rmSync(file, { force: true });
  return ms;
}

// Until the editor holds an image prepared for the current settings.
async function prepared(driver) {
  await waitFor(
    async () => { const s = await driver.executeSync(`return window.__pixmaronEditor.preparedExport()`); return s?.fresh === true && s.encoded === true; },
    { timeout: 30_000, interval: 20, message: 'no image was prepared' },
  );
}

// As if the user had just edited: a store change makes any prepared image stale, and the key
// comes before the editor's quiet moment, so the image is rendered and encoded after the key.
async function justEdited(driver) {
  await driver.executeSync(`window.__pixmaronEditor.canvas.setState({})`);
}

async function saveOnce(desktop, driver, folder, format, atRest) {
  await setExportSettings(driver, { format, filenameTemplate: `bench_${format}_{counter}` });
  if (atRest) await prepared(driver);
  else await justEdited(driver);
  const counter = await counterOf(driver);
  const path = join(folder, `bench_${format}_${String(counter).padStart(4, '0')}.${format}`);
  const start = performance.now();
  await desktop.xdotool('key', 'ctrl+s');
  await waitFor(() => existsSync(path), { timeout: 60_000, interval: 2, message: `${path} not written` });
  const ms = performance.now() - start;
  // The next press waits until this save has finished (its counter is stored).
  await waitFor(async () => (await counterOf(driver)) > counter, { timeout: 10_000, message: 'the counter did not move' });
  const size = statSync(path).size;
  rmSync(path, { force: true });
  return { ms, size };
}

const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47]);

// Ctrl+C until xclip has read a whole PNG off the clipboard (the clipboard holds text before).
async function copyOnce(desktop, driver, atRest) {
  await run('sh', ['-c', 'printf bench | xclip -selection clipboard -i'], { env: desktop.env });
  await waitFor(async () => {
    try {
      return (await run('xclip', ['-selection', 'clipboard', '-o'], { env: desktop.env, timeout: 5_000 })) === 'bench';
    } catch {
      return false;
    }
  }, { timeout: 10_000, interval: 20, message: 'the clipboard did not take the text' });
  if (atRest) await prepared(driver);
  else await justEdited(driver);
  const start = performance.now();
  await desktop.xdotool('key', 'ctrl+c');
  let bytes = 0;
  await waitFor(
    async () => {
      try {
        const png = await run('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-o'], { env: desktop.env, encoding: null, timeout: 10_000 });
        if (png.length < 8 || !png.subarray(0, 4).equals(PNG_SIGNATURE)) return false;
        bytes = png.length;
        return true;
      } catch {
        return false;
      }
    },
    { timeout: 60_000, interval: 1, message: 'the clipboard did not get the PNG' },
  );
  return { ms: performance.now() - start, size: bytes };
}

// The page's steps, timed in the page: the stage rendered into a canvas of its own (the stage on
// screen is not drawn for it), its pixels read and the native encode and write (the road a save
// takes), against the webview's canvas encoding and base64 decoding that saves took before.
async function pageSteps(driver, folder, format) {
  const text = await driver.executeSync(
    `const [folder, format] = arguments;
     const stage = window.__pixmaronEditor.canvas.getState().stageRef.current;
     const size = window.__pixmaronEditor.composedSize();
     const area = { x: 0, y: 0, width: size.width, height: size.height, pixelRatio: 1 };
     const pos = stage.position(), scale = stage.scale();
     stage.position({ x: 0, y: 0 }); stage.scale({ x: 1, y: 1 });
     const t = [performance.now()];
     const canvas = stage.toCanvas(area); t.push(performance.now());
     const img = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height); t.push(performance.now());
     const mime = format === 'png' ? 'image/png' : 'image/' + format;
     const url = canvas.toDataURL(mime, 0.9); t.push(performance.now());
     const bin = atob(url.slice(url.indexOf(',') + 1)); const bytes = new Uint8Array(bin.length);
     for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
     t.push(performance.now());
     stage.position(pos); stage.scale(scale); stage.batchDraw();
     const pixels = new Uint8Array(img.data.buffer);
     return window.pixmaron.invoke('save_image_pixels', { path: folder + '/steps.' + format, pixels, width: canvas.width, height: canvas.height, format, quality: 0.9 })
       .then(() => { t.push(performance.now());
         return window.pixmaron.invoke('save_file', { path: folder + '/steps-bytes.' + format, data: bytes }); })
       .then(() => { t.push(performance.now());
         const d = (i) => Math.round(t[i + 1] - t[i]);
         return JSON.stringify({ width: canvas.width, height: canvas.height, toCanvas: d(0), getImageData: d(1),
           toDataURL: d(2), base64: d(3), nativeEncodeWrite: d(4), saveFileBytes: d(5), encoded: url.length, typeGiven: url.slice(0, 16) }); });`,
    [folder, format],
    { timeout: 120_000 },
  );
  return JSON.parse(text);
}

async function bench(monitor) {
  const desktop = await Desktop.start({ monitors: [monitor] });
  desktop.monitor = monitor;
  const folder = mkdtempSync(join(tmpdir(), 'pixmaron-bench-saves-'));
  try {
    // The bench screen on the root window (tiled), with nothing over it but the main window.
    await run('display', ['-window', 'root', SCREEN], { env: desktop.env, timeout: 120_000 }).catch(() => {});
    await withApp(
      async (driver) => {
        await driver.switchToLabel('main', { timeout: 30_000 });
        await waitFor(() => mainWindowShown(desktop), { timeout: 30_000, message: 'main window not shown' });
        await setSettings(driver, {
          fullscreenCaptureMode: 'all',
          autoCopyScreen: false,
          saveLocation: 'custom',
          customSavePath: folder,
          closeAfterCopy: false,
          showNotifications: false,
        });
        await desktop.xdotool('key', FULL_SCREEN_KEY);
        await waitForShownImage(driver, { timeout: 60_000 });
        await leaseReleased(driver);
        await waitFor(() => mainWindowShown(desktop), { timeout: 30_000, message: 'main window did not come back' });
        const size = await driver.executeSync(`const c = document.querySelector('[data-testid=editor-canvas]').dataset; return [Number(c.imageWidth), Number(c.imageHeight)]`);
        if (ANNOTATIONS > 0) {
          await addAnnotations(driver, ANNOTATIONS);
          // The blur is computed once after it is added.
          await delay(2000);
        }
        // An older build may lack the export size (and the native pixel road the steps use).
        const composed = await driver.executeSync(`return window.__pixmaronEditor.composedSize?.() ?? null`);
        console.log(
          `image ${size[0]} x ${size[1]} on the default background` +
            (composed ? `, exported at ${composed.width} x ${composed.height}` : '') +
            `; ${ANNOTATIONS} annotations`,
        );
        const before = load();
        const times = { scrot: [] };
        for (const when of ['at once', 'at rest']) for (const k of [...FORMATS, 'copy']) times[`${k} ${when}`] = [];
        const sizes = {};
        for (let round = 0; round <= RUNS; round++) {
          const row = { scrot: await scrotOnce(desktop, folder, round) };
          for (const [when, atRest] of [['at once', false], ['at rest', true]]) {
            for (const format of FORMATS) {
              const r = await saveOnce(desktop, driver, folder, format, atRest);
              row[`${format} ${when}`] = r.ms;
              sizes[`${format} ${when}`] = r.size;
            }
            const c = await copyOnce(desktop, driver, atRest);
            row[`copy ${when}`] = c.ms;
            sizes[`copy ${when}`] = c.size;
          }
          // The first round warms up the encoders and the clipboard helper.
          if (round > 0) for (const [k, v] of Object.entries(row)) times[k].push(v);
          await delay(300);
        }
        const ref = median(times.scrot);
        console.log(`${monitor.width} x ${monitor.height}: ${RUNS} alternating rounds, load average before ${before}, after ${load()}`);
        for (const [k, v] of Object.entries(times)) {
          const [name, ...when] = k.split(' ');
          const what =
            k === 'scrot' ? 'scrot (whole process, PNG)' : name === 'copy' ? `Ctrl+C ${when.join(' ')} until xclip read the PNG` : `Ctrl+S ${name} ${when.join(' ')} to the file`;
          const extra = k === 'scrot' ? '' : `, ${(median(v) / ref).toFixed(2)} x scrot` + (sizes[k] ? `, ${sizes[k]} bytes` : '');
          console.log(
            `  ${what.padEnd(44)} median ${median(v).toFixed(0)} ms, range ${Math.min(...v).toFixed(0)}–${Math.max(...v).toFixed(0)} ms${extra}`,
          );
        }
        if (composed) {
          console.log('  steps in the page (ms; one run each):');
          for (const format of FORMATS) console.log(`    ${format}: ${JSON.stringify(await pageSteps(driver, folder, format))}`);
        }
      },
      { env: desktop.env },
    );
  } finally {
    rmSync(folder, { recursive: true, force: true });
    await desktop.stop();
  }
}

for (const size of SIZES) await bench(size);
