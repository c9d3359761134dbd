// Text recognition in the real binary's webview, timed: a one-line region, an 800 × 600 region
// and a whole 1920 × 1080 screen, each cold (a new engine: worker, core and model loaded, then the
// first recognition) and warm (the same engine again; median and range over a few runs). The
// times are the page's own `scan`, image preparation included.
//
// The bench screen holds no legible text (its grid is filled with dotted marks, the rest is a
// noisy gradient), so the 800 × 600 region is its top-left corner with a window of prose laid
// over it; the one-line region is a rendered line. For these two the words are known, and the
// last column says how many of them the engine read back exactly.
//
//   cmake --build build --target pixmaron
//   PIXMARON_BINARY=build/pixmaron xvfb-run -a dbus-run-session -- node bench/ocr_bench.mjs [screen.png] [runs]
import { readFileSync, readdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir, loadavg, cpus } from 'node:os';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { withApp, waitFor } from '../tests/e2e/lib/webdriver.mjs';

// [screen.png] [runs]: a first argument of digits alone is the count of runs.
const countFirst = /^\d+$/.test(process.argv[2] ?? '');
const SCREEN = (!countFirst && process.argv[2]) || new URL('./screen-1080p.png', import.meta.url).pathname;
const RUNS = Number((countFirst ? process.argv[2] : process.argv[3]) ?? process.env.BENCH_RUNS ?? 5);

const dir = mkdtempSync(join(tmpdir(), 'pixmaron-ocr-bench-'));
const png = (file) => 'data:image/png;base64,' + readFileSync(file).toString('base64');
const convert = (...args) => execFileSync('convert', args);

const LINE = 'Pixmaron reads this line of text';
const line = join(dir, 'line.png');
convert('-background', 'white', '-fill', 'black', '-pointsize', '24', `label:${LINE}`, line);

const PROSE = [
  'Screenshots are taken from the whole screen, one window or a region that the user drags with the pointer. The editor opens the image with its tools: arrows, boxes, text, numbered steps, blur and highlight. Every change can be undone and redone.',
  'Text in the image can be read and copied, translated into another language or shared through a link. The export panel saves the result as a file or puts it on the clipboard, with a background, padding, rounded corners and a shadow around it.',
  'Settings are kept between starts, and shortcuts start each capture without opening the main window first. A small thumbnail shows the last capture in a corner of the screen for a few seconds; a click opens it again, and its buttons copy, save, pin or delete it.',
  'Recordings of the screen are kept as video or as animated images. A toolbar stays on top while the recording runs, with its time, a pause button and a stop button. Long pages can be captured while they scroll, and the pieces are joined into one tall image.',
];
// One paragraph at a time: the text renderer refuses a caption with blank lines in it.
const paragraphs = PROSE.map((text, i) => {
  const file = join(dir, `paragraph-${i}.png`);
  convert('-size', '760x', '-background', 'white', '-fill', 'black', '-font', 'DejaVu-Sans', '-pointsize', '16',
    '-interline-spacing', '6', `caption:${text}`, '-bordercolor', 'white', '-border', '0x8', file);
  return file;
});
const window800 = join(dir, 'window.png');
convert(...paragraphs, '-append', '-background', 'white', '-gravity', 'northwest', '-extent', '760x560', '+repage', window800);
const region = join(dir, 'region.png');
convert(SCREEN, '-crop', '800x600+0+0', '+repage', window800, '-geometry', '+20+20', '-composite', region);

const cases = [
  ['one line', png(line), LINE],
  ['800 x 600', png(region), PROSE.join(' ')],
  ['1920 x 1080', png(SCREEN), null],
];

/** How many of the expected words appear, in the same order, among the words read. */
function wordsRead(expected, text) {
  const norm = (s) => s.split(/\s+/).map((w) => w.replace(/^[^\w]+|[^\w]+$/g, '')).filter(Boolean);
  const want = norm(expected);
  const got = norm(text);
  // Longest common subsequence of the two word lists: misread, missing and extra words all cost.
  let prev = new Array(got.length + 1).fill(0);
  for (const w of want) {
    const row = [0];
    for (let j = 0; j < got.length; j++) row.push(w === got[j] ? prev[j] + 1 : Math.max(prev[j + 1], row[j]));
    prev = row;
  }
  return `${prev[got.length]}/${want.length} words`;
}

// The image goes into the page first, then one scan per call, so that no call comes near the
// driver's script time-out and no call carries megabytes of arguments: a fresh service (cold) or
// the last one again (warm). The time is taken in the page.
const STASH = 'window.ocrBenchImage = arguments[0];';
const SCAN = `
  const [fresh] = arguments;
  if (fresh) window.ocrBenchService = new window.pixmaronRecognisers.OcrService();
  const t0 = performance.now();
  return window.ocrBenchService.scan(window.ocrBenchImage).then((r) =>
    JSON.stringify({ ms: performance.now() - t0, text: r.text, ok: r.success }));`;

// Where a scan's time went, from the scheduler's per-thread counters of the processes this bench
// started: how long the engine's worker thread ran on a CPU, and how long it was ready to run but
// waited for one (taken by other work on the machine, or by the webview compiling the engine's
// code to a faster tier in the background during the first scans).
const ENGINE_THREAD = 'WebCore: Worker';
function descendantsOf(root) {
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(name));
    } catch {
      // The process ended while the list was read.
    }
  }
  const found = [];
  const todo = [...(children.get(root) ?? [])];
  while (todo.length) {
    const pid = todo.pop();
    found.push(pid);
    todo.push(...(children.get(pid) ?? []));
  }
  return found;
}
function engineThreadTimes() {
  let ran = 0;
  let waited = 0;
  for (const pid of descendantsOf(process.pid)) {
    let tasks = [];
    try {
      tasks = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    for (const tid of tasks) {
      try {
        if (readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim() !== ENGINE_THREAD) continue;
        const [run, wait] = readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ').map(Number);
        ran += run / 1e6;
        waited += wait / 1e6;
      } catch {
        // The thread ended.
      }
    }
  }
  return { ran, waited };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => `${x.toFixed(0).padStart(6)} ms`;

try {
  await withApp(async (driver) => {
    await driver.switchToLabel('main', { timeout: 30_000 });
    await waitFor(() => driver.executeSync('return !!window.pixmaronRecognisers;'), { timeout: 30_000 });
    // Other work on the machine shows directly in these times: say how busy it was.
    const load = () => loadavg().map((x) => x.toFixed(1)).join(' ');
    console.log(`OCR in the webview (${RUNS} warm runs each; load average ${load()} on ${cpus().length} CPUs)`);
    console.log('region          cold (engine + first)   warm median   warm range        engine ran / waited   text');
    for (const [name, url, expected] of cases) {
      await driver.executeSync(STASH, [url]);
      const scan = async (fresh) => {
        const before = engineThreadTimes();
        const r = JSON.parse(await driver.executeSync(SCAN, [fresh], { timeout: 120_000 }));
        const after = engineThreadTimes();
        return { ...r, ran: after.ran - before.ran, waited: after.waited - before.waited };
      };
      const first = await scan(true);
      const warm = [];
      for (let i = 0; i < RUNS; i++) warm.push(await scan(false));
      const times = warm.map((w) => w.ms);
      const range = `${Math.min(...times).toFixed(0)}–${Math.max(...times).toFixed(0)} ms`;
      const cpu = `${median(warm.map((w) => w.ran)).toFixed(0)} / ${median(warm.map((w) => w.waited)).toFixed(0)} ms`;
      const read = !first.ok ? 'failed' : expected ? wordsRead(expected, first.text) : `${first.text.length} chars`;
      console.log(
        `${name.padEnd(14)}  ${ms(first.ms).padStart(21)}   ${ms(median(times))}   ${range.padEnd(16)}  ${cpu.padStart(19)}   ${read}`,
      );
    }
    console.log(`load average at the end: ${load()}`);
  });
} finally {
  rmSync(dir, { recursive: true, force: true });
}
