// Text recognition in the real binary's webview, timed: a one-line region, an 800 × 600 region
// and a whole 1920 × 1080 screen cut from the bench screen, each cold (a new engine: worker,
// core and model loaded, then the first recognition) and warm (the same engine again; median and
// range over a few runs). The times are the page's own `scan`, image preparation included.
//
//   cmake --build build --target pixmaron
//   PIXMARON_BINARY=build/pixmaron xvfb-run -a dbus-run-session -- node bench/ocr_bench.mjs [screen.png] [runs]
import { readFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { withApp, waitFor } from '../tests/e2e/lib/webdriver.mjs';

const SCREEN = process.argv[2] ?? new URL('../../shared/bench/screen-1080p.png', import.meta.url).pathname;
const RUNS = Number(process.argv[3] ?? process.env.BENCH_RUNS ?? 5);

const dir = mkdtempSync(join(tmpdir(), 'pixmaron-ocr-bench-'));
const png = (file) => 'data:image/png;base64,' + readFileSync(file).toString('base64');
function crop(geometry, name) {
  const file = join(dir, `${name}.png`);
  execFileSync('convert', [SCREEN, '-crop', geometry, '+repage', file]);
  return png(file);
}
const line = join(dir, 'line.png');
execFileSync('convert', ['-background', 'white', '-fill', 'black', '-pointsize', '24', 'label:Pixmaron reads this line of text', line]);

const cases = [
  ['one line', png(line)],
  ['800 x 600', crop('800x600+0+0', 'region')],
  ['1920 x 1080', png(SCREEN)],
];

const TIME = `
  const [url, runs] = arguments;
  const s = new window.pixmaronRecognisers.OcrService();
  const t0 = performance.now();
  return s.scan(url).then(async (first) => {
    const cold = performance.now() - t0;
    const warm = [];
    for (let i = 0; i < runs; i++) {
      const t = performance.now();
      await s.scan(url);
      warm.push(performance.now() - t);
    }
    return JSON.stringify({ cold, warm, chars: first.text.length, ok: first.success });
  });`;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => `${x.toFixed(0).padStart(6)} ms`;

try {
  await withApp(async (driver) => {
    await driver.switchToLabel('main', { timeout: 30_000 });
    await waitFor(() => driver.executeSync('return !!window.pixmaronRecognisers;'), { timeout: 30_000 });
    console.log(`OCR in the webview (${RUNS} warm runs each)`);
    console.log('region          cold (engine + first)   warm median   warm range        text');
    for (const [name, url] of cases) {
      const r = JSON.parse(await driver.executeSync(TIME, [url, RUNS], { timeout: 600_000 }));
      const range = `${Math.min(...r.warm).toFixed(0)}–${Math.max(...r.warm).toFixed(0)} ms`;
      console.log(
        `${name.padEnd(14)}  ${ms(r.cold).padStart(21)}   ${ms(median(r.warm))}   ${range.padEnd(16)}  ${r.ok ? `${r.chars} chars` : 'failed'}`,
      );
    }
  });
} finally {
  rmSync(dir, { recursive: true, force: true });
}
