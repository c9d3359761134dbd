// Quick save in the real binary, timed per format: from the save key's press to the file on
// disk, for the bench screen (1920 x 1080) captured full screen, beautified with the default
// background, shadow and border, and carrying 20 annotations. Runs on a private desktop (Xvfb, openbox) driven by xdotool and
// prints the median and the range over a few runs.
//
//   cmake --build build --target pixmaron
//   PIXMARON_BINARY=build/pixmaron dbus-run-session -- node bench/quick_save_bench.mjs [runs] [screen.png]
//
// The press is stamped just before xdotool starts; the file counts as there when its final name
// appears (the native side writes a temporary file and renames it into place). A press while a
// save runs is refused, so each run waits for the previous save to finish.
import { existsSync, mkdtempSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { waitFor, withApp } from '../tests/e2e/lib/webdriver.mjs';
import { Desktop, run } from '../tests/e2e/lib/desktop.mjs';
import { mainWindowShown, setExportSettings, setSettings, waitForShownImage, leaseReleased } from '../tests/e2e/lib/road.mjs';

const RUNS = Number(process.argv[2] ?? process.env.BENCH_RUNS ?? 5);
const SCREEN = process.argv[3] ?? new URL('../../shared/bench/screen-1080p.png', import.meta.url).pathname;
const MONITOR = { width: 1920, height: 1080 };
const FULL_SCREEN_KEY = 'ctrl+alt+1';

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const desktop = await Desktop.start({ monitors: [MONITOR] });
desktop.monitor = MONITOR;
const folder = mkdtempSync(join(tmpdir(), 'pixmaron-bench-saves-'));
try {
  // The bench screen on the root window, with nothing over it but the main window.
  const viewer = run('display', ['-window', 'root', SCREEN], { env: desktop.env, timeout: 600_000 }).catch(() => {});
  await delay(1500);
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
      });
      await desktop.xdotool('key', FULL_SCREEN_KEY);
      await waitForShownImage(driver, { timeout: 60_000 });
      await leaseReleased(driver);
      await waitFor(() => mainWindowShown(desktop), { timeout: 30_000, message: 'main window did not come back' });
      const size = await driver.executeSync(`const c = document.querySelector('[data-testid=editor-canvas]').dataset; return [Number(c.imageWidth), Number(c.imageHeight)]`);
      console.log(`image ${size[0]} x ${size[1]} on the default background (padding 5 %, shadow 50, border 11)`);
      // Twenty annotations of the common kinds spread over the image, one of them a blur.
      const added = await driver.executeSync(
        `const a = window.__pixmaronEditor.annotations.getState();
         const base = { rotation: 0, draggable: true, stroke: '#ff3b30', strokeWidth: 4, lineStyle: 'solid', x: 0, y: 0 };
         for (let i = 0; i < 20; i++) {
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
      );
      console.log(`${added} annotations on the canvas`);
      // The blur is computed once after it is added; the export waits for nothing then.
      await delay(2000);
      let n = 0;
      for (const format of ['png', 'jpeg', 'webp']) {
        await setExportSettings(driver, { format, filenameTemplate: `bench_${format}_{counter}` });
        const times = [];
        for (let i = 0; i < RUNS + 1; i++) {
          const counter = await driver.executeSync(`return JSON.parse(localStorage.getItem('pixmaron-export-settings')).state.exportCounter ?? 0`);
          const path = join(folder, `bench_${format}_${String(counter).padStart(4, '0')}.${format}`);
          const start = performance.now();
          await desktop.xdotool('key', 'ctrl+s');
          await waitFor(() => existsSync(path), { timeout: 60_000, interval: 2, message: `${path} not written` });
          const ms = performance.now() - start;
          // The next press waits until this save has finished (its counter is stored).
          await waitFor(
            async () => (await driver.executeSync(`return JSON.parse(localStorage.getItem('pixmaron-export-settings')).state.exportCounter`)) > counter,
            { timeout: 10_000, message: 'the counter did not move' },
          );
          if (i > 0) times.push(ms); // the first run warms up the encoders
          n++;
          if (i === RUNS) console.log(`  ${format}: ${statSync(path).size} bytes`);
          await delay(1000);
        }
        console.log(
          `quick save ${format.padEnd(4)}: median ${median(times).toFixed(0)} ms, range ${Math.min(...times).toFixed(0)}–${Math.max(...times).toFixed(0)} ms over ${times.length} runs`,
        );
      }
    },
    { env: desktop.env },
  );
  void viewer;
} finally {
  await desktop.stop();
}
