// The whole screen into the editor on heavy content, in the real binary: the "Capture Screen"
// shortcut (the primary monitor, no picker) pressed on a private one-monitor desktop (Xvfb,
// openbox) whose root shows the bench screen (tiled on a larger screen), a screen of random
// noise (the worst case for PNG) or a photograph-like plasma, at 1920 x 1080 and 3840 x 2160.
// Prints the median and spread of key -> the captured image painted in the main window, beside
// the goal, with the load average; then, once per screen, where the time goes inside the page
// (the captured PNG handed over as text and turned into bytes, by the engine's decoder and by a
// loop over the characters, its size read from the header, its full decode), and what the same
// screen would cost handed over as raw pixels: fetched through the file scheme, made an ImageData
// and an ImageBitmap or a canvas, and painted at the editor's size.
//
//   cmake --build build --target pixmaron
//   PIXMARON_BINARY=build/pixmaron dbus-run-session -- node bench/heavy_capture_bench.mjs [runs]
//
// The key is stamped just before xdotool is started, so the figure includes xdotool's start-up
// (a few ms). BENCH_SIZES=1920x1080 limits the sizes, BENCH_SCREENS=noise,plasma the screens.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';
import { waitFor } from '../tests/e2e/lib/webdriver.mjs';
import { run } from '../tests/e2e/lib/desktop.mjs';
import { leaseReleased, setSettings, withRoad } from '../tests/e2e/lib/road.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const RUNS = Number(process.argv[2] ?? process.env.BENCH_RUNS ?? 7);
const SCREEN_KEY = 'ctrl+alt+1';
const BENCH_SCREEN = path.join(HERE, 'screen-1080p.png');
const SIZES = (process.env.BENCH_SIZES ?? '1920x1080,3840x2160')
  .split(',')
  .map((s) => s.split('x').map(Number))
  .map(([width, height]) => ({ width, height }));
const SCREENS = (process.env.BENCH_SCREENS ?? 'bench,noise,plasma').split(',');
// Goals in ms: the noise screen at 4K and 1080p, the plasma screen at 4K.
const GOALS = { 'noise 3840x2160': 1000, 'noise 1920x1080': 300, 'plasma 3840x2160': 800 };

const load = () => os.loadavg().map((v) => v.toFixed(1)).join(' ');

/** The screen image for a size: the bench screen itself, or noise or plasma made once. */
async function screenImage(kind, { width, height }) {
  if (kind === 'bench') return BENCH_SCREEN;
  const dir = path.join(os.tmpdir(), 'pixmaron-bench-screens');
  fs.mkdirSync(dir, { recursive: true });
  const file = path.join(dir, `${kind}-${width}x${height}.png`);
  if (!fs.existsSync(file)) {
    const source = kind === 'noise' ? ['xc:', '+noise', 'Random'] : ['-seed', '7', 'plasma:'];
    await run('convert', ['-size', `${width}x${height}`, ...source, '-alpha', 'off', file + '.tmp.png'], {
      timeout: 600_000,
    });
    fs.renameSync(file + '.tmp.png', file);
  }
  return file;
}

// Stamps the animation frame after the next editor image has loaded while the window is shown.
const WATCH_MAIN = `
  window.__heavyShown = null;
  const canvas = () => document.querySelector('[data-testid=editor-canvas]');
  const before = canvas()?.dataset.imageUrl ?? null;
  const check = () => {
    const c = canvas();
    const src = c?.dataset.imageUrl ?? null;
    if (!src || src === before || c.dataset.imageLoaded !== 'true' || window.__heavyWatched === src) return;
    window.__heavyWatched = src;
    requestAnimationFrame(() => requestAnimationFrame(() => {
      window.__heavyShown = { at: Date.now(), visible: document.visibilityState, src };
    }));
  };
  window.__heavyObserver?.disconnect();
  window.__heavyObserver = new MutationObserver(check);
  window.__heavyObserver.observe(document.body, { subtree: true, childList: true, attributes: true });
`;

// The page's own steps on the image it was handed: its PNG as base64 text (as a command reply
// carries it) back to bytes, the size read the way the page reads it, and a full decode.
const PAGE_STEPS = `
  const src = window.__heavyShown.src;
  const bytes = new Uint8Array(await (await fetch(src)).arrayBuffer());
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  const text = btoa(s);
  const tLoop = performance.now();
  const bin = atob(text);
  const looped = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) looped[i] = bin.charCodeAt(i);
  const loop = performance.now() - tLoop;
  const t0 = performance.now();
  const back = Uint8Array.fromBase64 ? Uint8Array.fromBase64(text) : looped;
  const t1 = performance.now();
  const size = new DataView(back.buffer, 16, 8);
  const t2 = performance.now();
  const img = new Image();
  img.src = URL.createObjectURL(new Blob([back], { type: 'image/png' }));
  await img.decode();
  const t3 = performance.now();
  URL.revokeObjectURL(img.src);
  return JSON.stringify({ png: bytes.length, loop, base64: t1 - t0, size: t2 - t1, decode: t3 - t2,
    width: size.getUint32(0), height: size.getUint32(4) });
`;

// Pixels handed over without compression and without text: the screen's RGBA bytes served by the
// shell's file scheme, fetched as an ArrayBuffer, made an ImageData and an ImageBitmap (or put on a
// canvas of the picture's size), and drawn on a canvas of the editor's size until it is painted;
// beside it, the PNG the editor holds loaded as an image and drawn the same way.
const RAW_STEPS = `
  const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const stage = document.createElement('canvas');
  stage.width = 1116;
  stage.height = 660;
  stage.style.cssText = 'position:fixed;left:0;top:0;z-index:99999';
  document.body.append(stage);
  const ctx = stage.getContext('2d');
  const fit = Math.min(stage.width / width, stage.height / height);
  const draw = (source) => {
    ctx.clearRect(0, 0, stage.width, stage.height);
    ctx.drawImage(source, 0, 0, width, height, 0, 0, width * fit, height * fit);
  };
  await frames();
  const t0 = performance.now();
  const buffer = await (await fetch(url)).arrayBuffer();
  const t1 = performance.now();
  const data = new ImageData(new Uint8ClampedArray(buffer), width, height);
  const t2 = performance.now();
  const bitmap = await createImageBitmap(data);
  const t3 = performance.now();
  draw(bitmap);
  await frames();
  const t4 = performance.now();
  const full = document.createElement('canvas');
  full.width = width;
  full.height = height;
  full.getContext('2d').putImageData(data, 0, 0);
  const t5 = performance.now();
  draw(full);
  await frames();
  const t6 = performance.now();
  const png = new Uint8Array(await (await fetch(window.__heavyShown.src)).arrayBuffer());
  const t7 = performance.now();
  const img = new Image();
  const blobUrl = URL.createObjectURL(new Blob([png], { type: 'image/png' }));
  await new Promise((resolve, reject) => { img.onload = resolve; img.onerror = reject; img.src = blobUrl; });
  const t8 = performance.now();
  draw(img);
  await frames();
  const t9 = performance.now();
  URL.revokeObjectURL(blobUrl);
  bitmap.close();
  stage.remove();
  return JSON.stringify({ bytes: buffer.byteLength, fetch: t1 - t0, imageData: t2 - t1, bitmap: t3 - t2,
    bitmapPaint: t4 - t3, putImageData: t5 - t4, canvasPaint: t6 - t5, pngLoad: t8 - t7, pngPaint: t9 - t8 });
`;

/** The screen's pixels as raw RGBA in the program's temporary directory, and their file-scheme URL. */
async function rawPixels(image, { width, height }, desktop) {
  const file = path.join(desktop.env.TMPDIR, `screen-${width}x${height}.rgba`);
  // The bench screen is tiled on a larger desktop, as the root window shows it.
  const source = image === BENCH_SCREEN ? ['-size', `${width}x${height}`, `tile:${image}`] : [image];
  await run('convert', [...source, '-depth', '8', `rgba:${file}`], { timeout: 600_000 });
  return 'asset://localhost/' + encodeURIComponent(file);
}

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

async function bench(monitor) {
  return withRoad(
    async ({ desktop, driver }) => {
      await setSettings(driver, { fullscreenCaptureMode: 'primary', autoCopyScreen: false });
      for (const kind of SCREENS) {
        const image = await screenImage(kind, monitor);
        await run('display', ['-window', 'root', image], { env: desktop.env, timeout: 120_000 }).catch(() => {});
        const loadBefore = load();
        const times = [];
        let steps = null;
        for (let i = 0; i < RUNS; i++) {
          await driver.switchToLabel('main');
          await driver.executeSync(WATCH_MAIN);
          const pressed = Date.now();
          await desktop.xdotool('key', SCREEN_KEY);
          const shown = await waitFor(
            async () => {
              const v = JSON.parse(await driver.executeSync('return JSON.stringify(window.__heavyShown)'));
              return v && v.visible === 'visible' ? v : null;
            },
            { timeout: 60_000, interval: 20, message: 'the captured screen was not shown in the editor' },
          );
          times.push(shown.at - pressed);
          await leaseReleased(driver, 60_000);
          if (i === 0) {
            steps = JSON.parse(await driver.executeSync(`return (async () => {${PAGE_STEPS}})();`, [], { timeout: 120_000 }));
            const url = await rawPixels(image, monitor, desktop);
            steps.raw = JSON.parse(await driver.executeSync(`return (async (url, width, height) => {${RAW_STEPS}})(...arguments);`, [url, monitor.width, monitor.height], { timeout: 120_000 }));
          }
          // A user's pace between captures.
          await delay(1000);
        }
        const name = `${kind} ${monitor.width}x${monitor.height}`;
        const goal = GOALS[name];
        const r = times.map(Math.round);
        console.log(
          `shortcut -> whole screen in the editor, ${name}: median ${Math.round(median(times))} ms ` +
            `(min ${Math.min(...r)}, max ${Math.max(...r)}; runs ${r.join(', ')})` +
            (goal ? `; goal <= ${goal} ms: ${median(times) <= goal ? 'met' : 'NOT met'}` : '') +
            `; load ${loadBefore} -> ${load()}`,
        );
        console.log(
          `  in the page: PNG ${(steps.png / 1e6).toFixed(1)} MB (${steps.width} x ${steps.height}); ` +
            `its base64 text to bytes ${Math.round(steps.base64)} ms (a loop over the characters: ` +
            `${Math.round(steps.loop)} ms); size from the header ` +
            `${steps.size.toFixed(2)} ms; full decode ${Math.round(steps.decode)} ms`,
        );
        const raw = steps.raw;
        const ms = (v) => `${Math.round(v)} ms`;
        console.log(
          `  raw pixels (${(raw.bytes / 1e6).toFixed(1)} MB) through the file scheme: fetch ${ms(raw.fetch)}, ImageData ${ms(raw.imageData)}, ` +
            `createImageBitmap ${ms(raw.bitmap)}, drawn and painted ${ms(raw.bitmapPaint)}; on a full-size canvas: ` +
            `putImageData ${ms(raw.putImageData)}, drawn and painted ${ms(raw.canvasPaint)}; the PNG as an image: ` +
            `load ${ms(raw.pngLoad)}, drawn and painted ${ms(raw.pngPaint)}`,
        );
      }
    },
    { monitor, count: 1 },
  );
}

for (const size of SIZES) await bench(size);
