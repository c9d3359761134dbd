// Batch export in the real binary: 20 copies of the bench screen (1920 x 1080) queued in the batch
// dialog, beautified with the default background, shadow and border plus a tiled text watermark,
// and written as PNG into a fresh folder. Prints the time from "Export All" to the last file,
// per image, over a few runs, and the page's own timings of each image's steps (decode: waiting
// for the decoded image; compose; pixels: reading them; wait: for a free write; write: native
// encode and write, from hand-over to answer; yield; item: one turn of the loop).
//
//   cmake --build build --target pixmaron
//   PIXMARON_BINARY=build/pixmaron dbus-run-session -- node bench/batch_bench.mjs [runs] [screen.png]
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import os from 'node:os';
import { waitFor, withApp } from '../tests/e2e/lib/webdriver.mjs';
import { Desktop } from '../tests/e2e/lib/desktop.mjs';
import { mainWindowShown, setExportSettings } from '../tests/e2e/lib/road.mjs';
import { loadPatternImage } from '../tests/e2e/lib/editor.mjs';

const RUNS = Number(process.argv[2] ?? process.env.BENCH_RUNS ?? 3);
// The bench screen kept in the repository beside this file.
const SCREEN = process.argv[3] ?? new URL('./screen-1080p.png', import.meta.url).pathname;
const IMAGES = 20;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const desktop = await Desktop.start({ monitors: [{ width: 1920, height: 1080 }] });
try {
  await withApp(
    async (driver) => {
      await driver.switchToLabel('main', { timeout: 30_000 });
      await waitFor(() => mainWindowShown(desktop), { timeout: 30_000, message: 'main window not shown' });
      await setExportSettings(driver, { format: 'png', pixelRatio: 1 });
      // The batch dialog lives in the export panel, which the main window shows with an image.
      await loadPatternImage(driver, 400, 300);
      await waitFor(
        () =>
          driver.executeSync(`if (document.querySelector('[data-testid=export-panel]')) return true;
             document.querySelector('[data-testid=toggle-export-panel]')?.click();
             return false;`),
        { timeout: 20_000, interval: 1_000, message: 'the export panel did not open' },
      );
      const png = readFileSync(SCREEN).toString('base64');
      const queued = await driver.executeSync(
        `const [b64, n] = arguments;
         const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
         const bt = window.__pixmaronBeautify;
         bt.watermark.setState({ enabled: true, type: 'text', text: '© bench', mode: 'tile' });
         const files = Array.from({ length: n }, (_, i) => new File([bytes], 'screen-' + i + '.png', { type: 'image/png' }));
         bt.batch.getState().open();
         return bt.batch.getState().addFiles(files);`,
        [png, IMAGES],
        { timeout: 60_000 },
      );
      console.log(`${queued} images of 1920 x 1080 queued (default background, shadow, border; tiled text watermark)`);
      const times = [];
      for (let run = 0; run < RUNS; run++) {
        const out = mkdtempSync(join(tmpdir(), 'pixmaron-bench-batch-'));
        await driver.executeSync(`window.__pixmaronBeautify.batch.getState().setOutputDir(arguments[0]);`, [out]);
        await waitFor(() => driver.executeSync(`const b = document.querySelector('[data-testid=batch-export-all]'); return !!b && !b.disabled;`), { timeout: 10_000 });
        const start = performance.now();
        await driver.executeSync(`document.querySelector('[data-testid=batch-export-all]').click();`);
        await waitFor(
          async () => {
            const s = JSON.parse(await driver.executeSync(`const s = window.__pixmaronBeautify.batch.getState(); return JSON.stringify({ done: !s.isExporting && s.completedCount + s.errorCount === s.items.length, errors: s.errorCount });`));
            return s.done ? s : null;
          },
          { timeout: 600_000, interval: 20, message: 'the batch did not finish' },
        );
        const ms = performance.now() - start;
        const files = readdirSync(out).length;
        rmSync(out, { recursive: true, force: true });
        times.push(ms);
        console.log(`  run ${run + 1}: ${files} files in ${(ms / 1000).toFixed(2)} s (${(ms / IMAGES).toFixed(0)} ms per image)`);
        // The page's own step timings (performance measures named "batch <step>").
        const steps = JSON.parse(
          await driver.executeSync(
            `const by = {};
             for (const m of performance.getEntriesByType('measure')) if (m.name.startsWith('batch ')) (by[m.name] ??= []).push(m.duration);
             return JSON.stringify(by);`,
          ),
        );
        for (const [name, ds] of Object.entries(steps))
          console.log(`    ${name.padEnd(22)} median ${median(ds).toFixed(1).padStart(7)} ms  max ${Math.max(...ds).toFixed(0).padStart(5)} ms  total ${ds.reduce((a, b) => a + b, 0).toFixed(0).padStart(6)} ms  (${ds.length}×)`);
      }
      const m = median(times);
      console.log(`load average ${os.loadavg().map((v) => v.toFixed(1)).join(' ')}`);
      console.log(`batch of ${IMAGES} images: median ${(m / 1000).toFixed(2)} s, ${(m / IMAGES).toFixed(0)} ms per image, range ${(Math.min(...times) / 1000).toFixed(2)}–${(Math.max(...times) / 1000).toFixed(2)} s over ${times.length} runs`);
    },
    { env: desktop.env },
  );
} finally {
  await desktop.stop();
}
