// The capture road in the real binary, timed: from the region shortcut's key press to the overlay
// painted on the screen, and from the mouse release that ends the selection to the captured image
// painted in the main window. Runs on a private one-monitor desktop (Xvfb, openbox) whose root
// shows the shared bench screen (a mixed UI and photo picture, tiled on larger screens), at
// 1920 x 1080 and at 3840 x 2160; prints the median and the spread of each.
//
//   cmake --build build --target pixmaron key_to_paint
//   PIXMARON_BINARY=build/pixmaron dbus-run-session -- node bench/capture_road_bench.mjs [runs] [screen.png]
//
// The key press is sent by `key_to_paint` (bench/tools), which then reads sixteen points of the
// screen about every millisecond until all of them show the bench screen dimmed by the overlay's
// idle layer: that is the overlay as the user sees it, whatever draws it. The overlay page's
// first contentful paint is printed beside it. Beside them, when a drag is accepted: the tool
// presses the first button as soon as the frozen screen's window lies under the pointer, drags it
// 6 px and watches for that rectangle on the screen (a drag that small selects nothing; the road
// then goes on with the usual drag). The release is stamped just before xdotool is
// started, so that figure includes xdotool's start-up. The pages' times are wall-clock times of
// the same machine (performance.timeOrigin). The release's road is split where the main page
// shows it: the selection heard there ("region-selected"), the image put into the editor, the
// image loaded, the window visible again.
// BENCH_SIZES=1920x1080 limits the sizes; BENCH_VARY=1 gives each capture a size of its own;
// BENCH_SNAPSHOT=<file.png> keeps the screen of a capture that did not arrive. BENCH_PAUSE_S
// sets the pause between captures (2 s by default): with 35 or more the program sits idle long
// enough for the web process's periodic memory check to run between captures, as for a program
// that waits in the tray.
import os from 'node:os';
import path from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { waitFor } from '../tests/e2e/lib/webdriver.mjs';
import { run } from '../tests/e2e/lib/desktop.mjs';
import { REGION_KEY, leaseReleased, overlayWindows, withRoad } from '../tests/e2e/lib/road.mjs';

const KEY_TO_PAINT = path.join(path.dirname(process.env.PIXMARON_BINARY ?? 'build/pixmaron'), 'key_to_paint');
const RUNS = Number(process.argv[2] ?? process.env.BENCH_RUNS ?? 7);
const VARY = process.env.BENCH_VARY === '1';
const PAUSE_MS = Number(process.env.BENCH_PAUSE_S ?? 2) * 1000;
const SCREEN = process.argv[3] ?? new URL('./screen-1080p.png', import.meta.url).pathname;
const SIZES = (process.env.BENCH_SIZES ?? '1920x1080,3840x2160')
  .split(',')
  .map((s) => s.split('x').map(Number))
  .map(([width, height]) => ({ width, height }));

// Watches the main page for the next editor image and stamps the animation frame after it has
// loaded (frames only run while the window is shown, so this is when it is on the screen), and
// the steps before it.
const WATCH_MAIN = `
  window.__roadShown = null;
  const now = () => performance.timeOrigin + performance.now();
  const steps = (window.__roadSteps = {});
  window.__roadUnlisten?.();
  window.pixmaron.listen('region-selected', () => { steps.heard ??= now(); })
    .then((off) => { window.__roadUnlisten = off; });
  document.onvisibilitychange = () => {
    if (document.visibilityState === 'visible') steps.visible ??= now();
  };
  const canvas = () => document.querySelector('[data-testid=editor-canvas]');
  const before = canvas()?.dataset.imageUrl ?? null;
  const check = () => {
    const c = canvas();
    const src = c?.dataset.imageUrl ?? null;
    if (!src || src === before) return;
    steps.set ??= now();
    if (c.dataset.imageLoaded !== 'true' || window.__roadWatched === src) return;
    window.__roadWatched = src;
    steps.loaded = now();
    requestAnimationFrame(() => requestAnimationFrame(() => {
      window.__roadShown = { at: Date.now(), visible: document.visibilityState };
    }));
  };
  window.__roadObserver?.disconnect();
  window.__roadObserver = new MutationObserver(check);
  window.__roadObserver.observe(document.body, { subtree: true, childList: true, attributes: true });
`;

const RELEASE_STEPS = [
  ['heard', '  release -> the selection heard in the main page'],
  ['set', '  release -> the image put into the editor'],
  ['loaded', '  release -> the image loaded'],
  ['visible', '  release -> the main window visible'],
];

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

function summary(name, values) {
  const r = values.map((v) => Math.round(v));
  const later = values.slice(1);
  return (
    `${name}: median ${Math.round(median(values))} ms (min ${Math.min(...r)}, max ${Math.max(...r)}; ` +
    `first ${r[0]}, median of the later ones ${later.length ? Math.round(median(later)) : '-'}; runs ${r.join(', ')})`
  );
}

async function overlayFirstPaint(driver, label) {
  await driver.switchToLabel(label, { timeout: 20_000 });
  return waitFor(
    async () => {
      const text = await driver.executeSync(
        `const p = performance.getEntriesByName('first-contentful-paint')[0];
         return p ? String(performance.timeOrigin + p.startTime) : null;`,
      );
      return text ? Number(text) : null;
    },
    { timeout: 20_000, interval: 50, message: `${label} did not paint` },
  );
}

async function road(monitor) {
  return withRoad(
    async ({ desktop, driver }) => {
      // The bench screen as the root's background (X tiles it on a larger screen).
      await run('display', ['-window', 'root', SCREEN], { env: desktop.env, timeout: 120_000 }).catch(() => {});
      const labels = ['region-overlay-0'];
      const firstOverlay = [];
      const firstChange = [];
      const accepting = [];
      const drawn = [];
      const pagePaint = [];
      const shown = [];
      const steps = Object.fromEntries(RELEASE_STEPS.map(([k]) => [k, []]));
      for (let i = 0; i < RUNS; i++) {
        await desktop.xdotool('mousemove', 300, 300);
        await driver.switchToLabel('main');
        await driver.executeSync(WATCH_MAIN);

        // The key is sent and the screen watched by one small X client (no process start
        // between the two stamps); "painted" is when the monitor shows the frozen picture dimmed.
        const probe = JSON.parse(
          await run(KEY_TO_PAINT, [REGION_KEY, SCREEN, '0', '0', String(monitor.width), String(monitor.height), '20000', 'drag'], {
            env: desktop.env,
            timeout: 30_000,
          }),
        );
        const pressed = probe.sent;
        firstOverlay.push(probe.painted);
        firstChange.push(probe.changed);
        accepting.push(probe.accepting);
        drawn.push(probe.drawn - probe.accepting);
        await waitFor(async () => (await overlayWindows(desktop)).length === labels.length, {
          timeout: 30_000,
          interval: 50,
          message: 'the overlays did not open',
        });
        const paints = [];
        for (const label of labels) {
          paints.push(await overlayFirstPaint(driver, label));
        }
        pagePaint.push(Math.min(...paints) - pressed);

        // BENCH_VARY=1 ends each drag elsewhere, so that each capture has a size of its own, as a
        // user's captures do (and whatever the editor makes once per size is made each time).
        const end = VARY ? { x: 700 + ((i * 131) % 900), y: 500 + ((i * 71) % 450) } : { x: 700, y: 500 };
        await desktop.xdotool('mousemove', 300, 300);
        await desktop.xdotool('mousedown', 1);
        await desktop.xdotool('mousemove', 500, 420);
        await desktop.xdotool('mousemove', end.x, end.y);
        const released = Date.now();
        await desktop.xdotool('mouseup', 1);

        await driver.switchToLabel('main');
        const at = await waitFor(
          async () => {
            const text = await driver.executeSync('return JSON.stringify(window.__roadShown)');
            const v = JSON.parse(text);
            return v && v.visible === 'visible' ? v.at : null;
          },
          { timeout: 30_000, interval: 50, message: 'the image was not shown in the main window' },
        ).catch(async (e) => {
          // BENCH_SNAPSHOT=<file.png>: what the screen, the editor and the views held when a
          // capture did not arrive.
          const file = process.env.BENCH_SNAPSHOT;
          if (file) {
            console.log(`run ${i + 1}, drag to ${end.x},${end.y}; the editor: ` + (await driver.executeSync(`const c = document.querySelector('[data-testid=editor-canvas]'); return JSON.stringify({ canvas: c ? { ...c.dataset } : null, steps: window.__roadSteps, visibility: document.visibilityState })`)));
            await run('import', ['-window', 'root', file], { env: desktop.env }).catch(() => {});
            for (const h of await driver.windowHandles()) {
              await driver.switchToWindow(h);
              console.log('  view: ' + (await driver.executeSync('return (window.pixmaron ? window.pixmaron.label : "-") + " " + location.href + " " + innerWidth + "x" + innerHeight + " " + document.visibilityState')));
            }
          }
          throw e;
        });
        shown.push(at - released);
        const marks = JSON.parse(await driver.executeSync('return JSON.stringify(window.__roadSteps)'));
        for (const [k] of RELEASE_STEPS) if (marks[k]) steps[k].push(marks[k] - released);
        await leaseReleased(driver);
        // A user's pace between captures: the next overlay's page is loaded meanwhile.
        await delay(PAUSE_MS);
      }
      console.log(`capture road on one monitor of ${monitor.width} x ${monitor.height}, bench screen (${RUNS} runs, ${PAUSE_MS / 1000} s apart)`);
      console.log(summary('shortcut key -> overlay painted on the screen', firstOverlay));
      console.log(summary('shortcut key -> a drag is accepted', accepting));
      console.log(summary('  accepted press -> its rectangle drawn on the screen', drawn));
      console.log(summary('  key -> first change on the screen', firstChange));
      console.log(summary("  key -> the overlay page's first contentful paint", pagePaint));
      console.log(summary('mouse release -> image shown in the main window', shown));
      for (const [k, name] of RELEASE_STEPS) if (steps[k].length) console.log(summary(name, steps[k]));
    },
    { monitor, count: 1 },
  );
}

const load = () => os.loadavg().map((v) => v.toFixed(1)).join(' ');
for (const size of SIZES) {
  const before = load();
  await road(size);
  console.log(`load average before ${before}, after ${load()}`);
}
