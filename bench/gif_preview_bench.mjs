// Stop -> GIF preview for a long recording of the whole 1920 x 1080 screen, in the real binary:
// the GIF shortcut, the whole first monitor (which shows the bench screen) selected on the
// region overlay, a recording at 20 fps for the longest the settings allow (30 s), Stop clicked
// on the recording toolbar with the real pointer, and the GIF shown in the main window's preview
// (its image decoded, naturalWidth > 0, and the element laid out and visible). Prints, per run,
// Stop click -> preview shown, split into Stop click -> the page holds the GIF (the
// stop command answered) and GIF -> image shown, the GIF's size, and the load average,
// beside the goal. A preview whose image the engine does not load (a broken image) is reported
// as such, with the size of the GIF it was handed.
//
//   cmake --build build --target pixmaron
//   PIXMARON_BINARY=build/pixmaron dbus-run-session -- node bench/gif_preview_bench.mjs [runs] [seconds]
//
// The pointer cannot reach the last column and row of a monitor, so the desktop has a second,
// taller monitor on the right: the drag ends on it and the overlay holds the selection at its
// edges, which makes it the whole 1920 x 1080 monitor. The click is stamped just before xdotool
// is started, so the figures include xdotool's start-up (a few ms).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';
import { waitFor, withApp } from '../tests/e2e/lib/webdriver.mjs';
import { Desktop, run } from '../tests/e2e/lib/desktop.mjs';
import { steadyBox, movePointer } from '../tests/e2e/lib/input.mjs';
import { leaseReleased, mainWindowShown, overlayReady, setSettings } from '../tests/e2e/lib/road.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const RUNS = Number(process.argv[2] ?? process.env.BENCH_RUNS ?? 3);
const SECONDS = Number(process.argv[3] ?? 30);
const FPS = 20;
const GIF_KEY = 'ctrl+shift+g';
const SCREEN = path.join(HERE, 'screen-1080p.png');
const MONITOR = { width: 1920, height: 1080 };
const SIDE = { width: 640, height: 1200 };
const TOOLBAR_SIZE = { width: 320, height: 52 };
const GOAL_MS = 1000;

const load = () => os.loadavg().map((v) => v.toFixed(1)).join(' ');

// Installed in the main page before the click: stamps when the stop command answers (the page
// then holds the GIF), when the preview's image element first carries it, and the frame
// after it is decoded and visible.
const WATCH_MAIN = `
  const w = window;
  w.__gifBench = { inDom: null, firstFrame: null, shown: null, refused: null, width: 0, height: 0 };
  // The page's trace events are queued in local storage as they happen, each with its time:
  // "gif.main.after_native_stop" is stamped as the stop command has answered.
  w.__gifBenchTraces = [];
  if (!w.__gifBenchSetItem) {
    const setItem = (w.__gifBenchSetItem = Storage.prototype.setItem);
    Storage.prototype.setItem = function (key, value) {
      if (key === 'pixmaron-support-trace-pending-v1') {
        try {
          for (const e of JSON.parse(value)) {
            if (e.event.startsWith('gif.') && !w.__gifBenchTraces.some((t) => t.id === e.id)) w.__gifBenchTraces.push(e);
          }
        } catch {}
      }
      return setItem.call(this, key, value);
    };
  }
  const visible = (el) => {
    const r = el.getBoundingClientRect();
    const s = getComputedStyle(el);
    return r.width > 0 && r.height > 0 && s.visibility !== 'hidden' && s.display !== 'none' &&
      Number(s.opacity) > 0 && document.visibilityState === 'visible';
  };
  const check = () => {
    const b = w.__gifBench;
    if (!b || b.shown || b.refused) return;
    // The first frame, drawn while the engine loads the whole GIF; the image element may be
    // handed the GIF only once that frame is on the screen.
    const first = document.querySelector('[data-testid=gif-preview-first-frame]');
    if (b.firstFrame === null && first && first.width > 1 && visible(first)) {
      requestAnimationFrame(() => { if (b.firstFrame === null) b.firstFrame = Date.now(); });
    }
    const img = document.querySelector('[data-testid=gif-preview-image]');
    if (!img || !img.src) {
      if (img && b.firstFrame === null) requestAnimationFrame(check);
      return;
    }
    if (b.inDom === null) b.inDom = Date.now();
    if (img.complete && img.naturalWidth > 0 && visible(img)) {
      b.width = img.naturalWidth;
      b.height = img.naturalHeight;
      requestAnimationFrame(() => { if (!b.shown) b.shown = Date.now(); });
      return;
    }
    // A broken image: the engine did not load the GIF at all.
    if (img.complete && img.naturalWidth === 0) {
      b.refused = Date.now();
      return;
    }
    requestAnimationFrame(check);
  };
  w.__gifBenchObserver?.disconnect();
  w.__gifBenchObserver = new MutationObserver(check);
  w.__gifBenchObserver.observe(document.body, { subtree: true, childList: true, attributes: true });
  document.addEventListener('load', check, true);
  document.addEventListener('visibilitychange', check);
`;

async function previewOpen(driver) {
  return driver.executeSync(`return !!document.querySelector('[data-testid=gif-preview-image]')`);
}

async function discardPreview(driver) {
  await driver.switchToLabel('main');
  await driver.executeSync(
    `[...document.querySelectorAll('[data-testid=gif-preview] button')].find((b) => b.textContent.trim() === 'Discard')?.click()`,
  );
  await waitFor(async () => !(await previewOpen(driver)), { timeout: 30_000, message: 'the preview stayed after Discard' });
}

async function recordOnce(desktop, driver) {
  await driver.switchToLabel('main');
  await desktop.xdotool('key', GIF_KEY);
  await overlayReady(driver, 'region-overlay-0');
  // From the top left corner to a point on the side monitor, below and right of the first one.
  await desktop.xdotool('mousemove', 0, 0);
  await desktop.xdotool('mousedown', 1);
  await desktop.xdotool('mousemove', 960, 540);
  await desktop.xdotool('mousemove', MONITOR.width + 20, MONITOR.height + 20);
  await desktop.xdotool('mouseup', 1);
  const bar = await waitFor(
    async () => (await desktop.windows()).find((w) => w.width === TOOLBAR_SIZE.width && w.height === TOOLBAR_SIZE.height) ?? null,
    { timeout: 30_000, interval: 150, message: 'no recording toolbar' },
  );
  // The border bars just outside the region (2 px thick) tell its size.
  const windows = await desktop.windows();
  const region = {
    width: Math.max(0, ...windows.filter((w) => w.height === 2).map((w) => w.width - 4)),
    height: Math.max(0, ...windows.filter((w) => w.width === 2).map((w) => w.height)),
  };
  await driver.switchToLabel('recording-toolbar', { timeout: 20_000 });
  // The recording runs until the toolbar shows one second less than the length asked for; the
  // page stops it by itself at the time limit, so the click comes just before it.
  const last = SECONDS - 1;
  await waitFor(
    async () => {
      const text = await driver.executeSync(`return document.querySelector('[data-testid=toolbar-time]')?.textContent ?? ''`);
      const m = /^(\d+):(\d\d)$/.exec(text);
      return m && Number(m[1]) * 60 + Number(m[2]) >= last;
    },
    { timeout: (SECONDS + 30) * 1000, interval: 100, message: `the toolbar time did not reach ${last} s` },
  );
  const r = await steadyBox(driver, '[data-testid=toolbar-stop]', { timeout: 10_000 });
  await movePointer(desktop, driver, [bar.x + r.x + r.width / 2, bar.y + r.y + r.height / 2]);
  await driver.switchToLabel('main');
  await driver.executeSync(WATCH_MAIN);
  const loadAtStop = load();
  const clicked = Date.now();
  await desktop.xdotool('click', 1);
  await waitFor(() => mainWindowShown(desktop), { timeout: 60_000, message: 'the main window did not come back' });
  await driver.switchToLabel('main');
  const b = await waitFor(
    async () => {
      const v = await driver.executeSync('return window.__gifBench');
      return v && (v.shown || v.refused) ? v : null;
    },
    { timeout: 120_000, interval: 20, message: 'the GIF preview was not shown' },
  );
  const frames = await driver.executeSync(
    `return Number(/(\\d+) frames/.exec(document.querySelector('[data-testid=gif-preview]')?.innerText ?? '')?.[1] ?? 0)`,
  );
  await leaseReleased(driver, 60_000);
  const traces = await driver.executeSync('return window.__gifBenchTraces');
  const at = (event) => traces.find((t) => t.event === event) ?? null;
  const answered = at('gif.main.after_native_stop');
  b.answered = answered?.timestamp ?? NaN;
  // The page's trace names the GIF's bytes; a page of an older build names its data URL's length.
  const gifBytes = /gif_bytes=(\d+)/.exec(answered?.detail ?? '');
  const chars = /data_url_chars=(\d+)/.exec(answered?.detail ?? '');
  b.gifBytes = gifBytes ? Number(gifBytes[1]) : chars ? (Number(chars[1]) - 'data:image/gif;base64,'.length) * 0.75 : 0;
  b.stopFinished = at('gif.main.stop_finished')?.timestamp ?? NaN;
  b.beforeNative = at('gif.main.before_native_stop')?.timestamp ?? NaN;
  // The native side's own stamps, from the program's trace file.
  const native = {};
  try {
    const file = path.join(desktop.env.XDG_DATA_HOME, 'app.pixmaron', 'pixmaron-support-trace.log');
    for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
      const [time, , , event] = line.split('\t');
      if (Number(time) >= clicked && event?.startsWith('gif.native.')) native[event] ??= Number(time);
    }
  } catch {}
  b.nativeEntered = native['gif.native.stop_entered'] ?? NaN;
  b.nativeFinished = native['gif.native.stop_finished'] ?? NaN;
  return { ...b, clicked, frames, loadAtStop, region };
}

const monitors = [MONITOR, SIDE];
const desktop = await Desktop.start({ monitors });
desktop.scale = 1;
desktop.monitor = MONITOR;
try {
  await run('display', ['-window', 'root', SCREEN], { env: desktop.env, timeout: 120_000 }).catch(() => {});
  await withApp(
    async (driver) => {
      desktop.driver = driver;
      await driver.switchToLabel('main', { timeout: 30_000 });
      await waitFor(() => mainWindowShown(desktop), { timeout: 30_000, message: 'the main window was not revealed' });
      await setSettings(driver, { gifFps: FPS, gifMaxSeconds: Math.min(30, SECONDS + 1), captureDelay: 0 });
      const totals = [];
      const firsts = [];
      for (let i = 0; i < RUNS; i++) {
        if (await previewOpen(driver)) await discardPreview(driver);
        const m = await recordOnce(desktop, driver);
        const gifMb = m.gifBytes / 1e6;
        if (!m.shown) {
          console.log(
            `run ${i + 1}: the GIF preview shows a broken image: the page's image element refused the GIF ` +
              `(GIF ${gifMb.toFixed(1)} MB, ${m.frames} frames) ` +
              `${m.refused - m.clicked} ms after the click; click -> page holds the GIF ${m.answered - m.clicked} ms ` +
              `(native stop ${m.nativeFinished - m.nativeEntered} ms); region ${m.region.width} x ${m.region.height}; ` +
              `load ${m.loadAtStop} -> ${load()}`,
          );
          await discardPreview(driver);
          await delay(3000);
          continue;
        }
        const total = m.shown - m.clicked;
        const first = m.firstFrame ? m.firstFrame - m.clicked : null;
        totals.push(total);
        if (first !== null) firsts.push(first);
        console.log(
          `run ${i + 1}: Stop click -> the preview shows the first frame ` +
            `${first === null ? '(not drawn)' : `${first} ms (goal <= ${GOAL_MS} ms: ${first <= GOAL_MS ? 'met' : 'NOT met'})`}, ` +
            `-> the GIF plays ${total} ms (goal <= ${GOAL_MS} ms: ${total <= GOAL_MS ? 'met' : 'NOT met'}); ` +
            `click -> page holds the GIF ${m.answered - m.clicked} ms, -> in the preview element ` +
            `${m.inDom - m.answered} ms, -> decoded and shown ${m.shown - m.inDom} ms ` +
            `(the page's stop ends ${m.stopFinished - m.clicked} ms after the click); ` +
            `inside the first part: click -> the page calls stop ${m.beforeNative - m.clicked} ms, -> native stop entered ` +
            `${m.nativeEntered - m.beforeNative} ms, native stop (last frames encoded, answer made) ` +
            `${m.nativeFinished - m.nativeEntered} ms, -> its answer parsed in the page ${m.answered - m.nativeFinished} ms; ` +
            `region ${m.region.width} x ${m.region.height}, ` +
            `GIF ${m.width} x ${m.height}, ${m.frames} frames, ${gifMb.toFixed(1)} MB; ` +
            `load ${m.loadAtStop} -> ${load()}`,
        );
        await discardPreview(driver);
        // Memory given back before the next recording.
        await delay(3000);
      }
      const sorted = [...totals].sort((a, b) => a - b);
      if (totals.length) console.log(
        `Stop click -> GIF preview, ${MONITOR.width}x${MONITOR.height} at ${FPS} fps for ~${SECONDS} s: ` +
          `median ${sorted[sorted.length >> 1]} ms until the GIF plays (runs ${totals.join(', ')}), ` +
          `first frame shown in ${firsts.join(', ') || '-'} ms; goal <= ${GOAL_MS} ms`,
      );
    },
    { env: desktop.env },
  );
} finally {
  await desktop.stop();
}
