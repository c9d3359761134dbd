// The capture road in the real binary, timed: from the region shortcut's key press to the first
// paint of the overlays, and from the mouse release that ends the selection to the captured image
// painted in the main window. Runs on a private two-monitor desktop (Xvfb, openbox), driven by
// xdotool, and prints the median and the range over a few runs.
//
//   cmake --build build --target pixmaron
//   PIXMARON_BINARY=build/pixmaron dbus-run-session -- node bench/capture_road_bench.mjs [runs]
//
// The key press and the release are stamped just before xdotool is started (a few milliseconds
// early); the pages' times are wall-clock times of the same machine (performance.timeOrigin).
import { setTimeout as delay } from 'node:timers/promises';
import { waitFor } from '../tests/e2e/lib/webdriver.mjs';
import {
  MONITOR,
  REGION_KEY,
  leaseReleased,
  overlayWindows,
  withRoad,
} from '../tests/e2e/lib/road.mjs';

const RUNS = Number(process.argv[2] ?? process.env.BENCH_RUNS ?? 5);

// Watches the main page for the next editor image and stamps the animation frame after it has
// loaded (frames only run while the window is shown, so this is when it is on the screen).
const WATCH_MAIN = `
  window.__roadShown = null;
  const canvasImage = () => {
    const c = document.querySelector('[data-testid=editor-canvas][data-image-loaded=true]');
    return c?.dataset.imageUrl ?? null;
  };
  const before = canvasImage();
  const check = () => {
    const src = canvasImage();
    if (!src || src === before || window.__roadWatched === src) return;
    window.__roadWatched = src;
    requestAnimationFrame(() => requestAnimationFrame(() => {
      window.__roadShown = { at: Date.now(), visible: document.visibilityState };
    }));
  };
  window.__roadObserver?.disconnect();
  window.__roadObserver = new MutationObserver(check);
  window.__roadObserver.observe(document.body, { subtree: true, childList: true, attributes: true });
`;

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

function summary(name, values) {
  const r = values.map((v) => Math.round(v));
  return `${name}: median ${Math.round(median(values))} ms (min ${Math.min(...r)}, max ${Math.max(...r)}; runs ${r.join(', ')})`;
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

await withRoad(async ({ desktop, driver }) => {
  const firstOverlay = [];
  const allOverlays = [];
  const shown = [];
  for (let i = 0; i < RUNS; i++) {
    await desktop.xdotool('mousemove', MONITOR.width + 300, 300);
    await driver.switchToLabel('main');
    await driver.executeSync(WATCH_MAIN);

    const pressed = Date.now();
    await desktop.xdotool('key', REGION_KEY);
    await waitFor(async () => (await overlayWindows(desktop)).length === 2, {
      timeout: 30_000,
      interval: 50,
      message: 'the overlays did not open',
    });
    const paints = [];
    for (const label of ['region-overlay-0', 'region-overlay-1']) {
      paints.push(await overlayFirstPaint(driver, label));
    }
    firstOverlay.push(Math.min(...paints) - pressed);
    allOverlays.push(Math.max(...paints) - pressed);

    await desktop.xdotool('mousemove', MONITOR.width + 300, 300);
    await desktop.xdotool('mousedown', 1);
    await desktop.xdotool('mousemove', MONITOR.width + 500, 420);
    await desktop.xdotool('mousemove', MONITOR.width + 700, 500);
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
    );
    shown.push(at - released);
    await leaseReleased(driver);
    await delay(500);
  }
  console.log(`capture road on ${2} monitors of ${MONITOR.width} x ${MONITOR.height} (${RUNS} runs)`);
  console.log(summary('shortcut key -> first overlay painted', firstOverlay));
  console.log(summary('shortcut key -> every overlay painted', allOverlays));
  console.log(summary('mouse release -> image shown in the main window', shown));
});
