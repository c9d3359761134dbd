// Memory of the program in the tray, summed over its main process, WebKitWebProcess and
// WebKitNetworkProcess (private dirty and PSS from /proc/PID/smaps_rollup): 60 s after start,
// right after 60 region captures (each shown in the editor), and after 60 s with the main window
// hidden; beside the floor, an empty page in a webview of the same WebKitGTK measured the same
// way (with the default rendering, and without acceleration as the program's views render). Runs on a private one-monitor desktop (Xvfb, openbox, a tray host) whose root shows the
// bench screen. Prints each figure beside its goal with the load average.
//
//   cmake --build build --target pixmaron empty_page
//   PIXMARON_BINARY=build/pixmaron dbus-run-session -- node bench/memory_bench.mjs [captures] [seconds]
//
// MEMORY_BENCH_FLOOR=0 leaves the two floor runs out (they do not change with the program);
// MEMORY_BENCH_PROBE=1 also prints what the main page holds (its canvases, decoded images, undo
// history, image bytes) after the captures and after the time hidden, and the memory again after
// the page provoked a collection of its script heap (how much of the rest was garbage).
//
// PSS shares the libraries' pages with every other process that maps them, so it is lower
// beside other WebKit programs; private dirty is what the program itself holds.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { setTimeout as delay } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';
import { waitFor } from '../tests/e2e/lib/webdriver.mjs';
import { Desktop, run } from '../tests/e2e/lib/desktop.mjs';
import { descendants, processTable } from '../tests/e2e/lib/isolated.mjs';
import { REGION_KEY, drag, leaseReleased, overlayReady, withRoad } from '../tests/e2e/lib/road.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const BINARY = process.env.PIXMARON_BINARY ?? 'build/pixmaron';
const EMPTY_PAGE = process.env.EMPTY_PAGE ?? path.join(path.dirname(BINARY), 'empty_page');
const CAPTURES = Number(process.argv[2] ?? 60);
const SETTLE_S = Number(process.argv[3] ?? 60);
const SCREEN = path.join(HERE, 'screen-1080p.png');
const MONITOR = { width: 1920, height: 1080 };
const GOALS = { start: 100, hidden: 150 }; // private dirty, MB
const FLOOR = process.env.MEMORY_BENCH_FLOOR !== '0';
const PROBE = process.env.MEMORY_BENCH_PROBE === '1';

const load = () => os.loadavg().map((v) => v.toFixed(1)).join(' ');
const mb = (kb) => (kb / 1024).toFixed(0);

/** Private dirty and PSS in kB of one process, or null once it is gone. */
function rollup(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? 0);
    return { dirty: field('Private_Dirty'), pss: field('Pss') };
  } catch {
    return null;
  }
}

/** The process named `comm` (15 bytes kept) among `root`'s descendants, and its web processes. */
function processes(rootPid, comm) {
  const table = processTable();
  const all = descendants(rootPid, table);
  const main = all.find((p) => p.comm === comm.slice(0, 15) && p.state !== 'Z');
  if (!main) return [];
  const web = descendants(main.pid, table).filter(
    (p) => p.state !== 'Z' && (p.comm.startsWith('WebKitWebProces') || p.comm.startsWith('WebKitNetworkP')),
  );
  return [main, ...web];
}

function measure(procs) {
  const parts = [];
  let dirty = 0;
  let pss = 0;
  for (const p of procs) {
    const r = rollup(p.pid);
    if (!r) continue;
    dirty += r.dirty;
    pss += r.pss;
    parts.push(`${p.comm} ${mb(r.dirty)}/${mb(r.pss)}`);
  }
  return { dirty, pss, parts: parts.join(', ') };
}

function report(name, m, goal) {
  console.log(
    `${name}: private dirty ${mb(m.dirty)} MB, PSS ${mb(m.pss)} MB` +
      (goal ? `; goal private dirty <= ${goal} MB: ${m.dirty / 1024 <= goal ? 'met' : 'NOT met'}` : '') +
      `; load ${load()}  [dirty/PSS MB: ${m.parts}]`,
  );
}

async function floor(args, name) {
  const desktop = await Desktop.start({ monitors: [MONITOR] });
  try {
    const child = spawn(EMPTY_PAGE, args, { env: desktop.env, stdio: ['ignore', 'pipe', 'inherit'] });
    try {
      await new Promise((resolve, reject) => {
        child.stdout.on('data', (d) => d.toString().includes('ready') && resolve());
        child.on('exit', () => reject(new Error('empty_page ended before its page loaded')));
      });
      await delay(SETTLE_S * 1000);
      report(`floor: an empty page in a webview${name}, ${SETTLE_S} s after start`, measure(processes(process.pid, 'empty_page')));
    } finally {
      child.kill('SIGTERM');
    }
  } finally {
    await desktop.stop();
  }
}

// Stamps when the editor shows a new image.
const WATCH_MAIN = `
  window.__memShown = false;
  const canvas = () => document.querySelector('[data-testid=editor-canvas]');
  const before = canvas()?.dataset.imageUrl ?? null;
  window.__memObserver?.disconnect();
  window.__memObserver = new MutationObserver(() => {
    const c = canvas();
    if (c?.dataset.imageUrl && c.dataset.imageUrl !== before && c.dataset.imageLoaded === 'true') window.__memShown = true;
  });
  window.__memObserver.observe(document.body, { subtree: true, childList: true, attributes: true });
`;

// What the main page holds: every canvas (the stages' layer and hit canvases, cached nodes'
// canvases, canvases in the document), image elements, the image bytes and the undo history.
const PROBE_MAIN = `
  const out = { canvases: [], images: [], cached: 0, cachedBytes: 0 };
  const K = globalThis.Konva;
  const add = (what, c) => c && c.width * c.height > 0 && out.canvases.push(what + ' ' + c.width + 'x' + c.height);
  for (const stage of K?.stages ?? []) {
    for (const layer of stage.getLayers()) {
      add('layer', layer.getCanvas()?._canvas);
      add('hit', layer.getHitCanvas()?._canvas);
    }
    for (const node of stage.find(() => true)) {
      if (!node.isCached?.()) continue;
      out.cached += 1;
      const cache = node._cache?.get('canvas');
      for (const part of ['scene', 'filter', 'hit']) {
        const c = cache?.[part]?._canvas;
        if (c) out.cachedBytes += c.width * c.height * 4;
      }
    }
    for (const img of stage.find('Image')) {
      const el = img.image();
      if (el) out.images.push((el.tagName ?? 'bitmap') + ' ' + (el.naturalWidth ?? el.width) + 'x' + (el.naturalHeight ?? el.height));
    }
  }
  for (const c of document.querySelectorAll('canvas')) add('dom', c);
  const e = globalThis.__pixmaronEditor;
  const c = e?.canvas.getState();
  const h = e?.history.getState();
  const bytesOf = (list) => list.reduce((n, x) => n + (x.image?.imageBytes?.length ?? 0), 0);
  out.imageBytes = c?.imageBytes?.length ?? 0;
  out.history = h ? { past: h.past.length, future: h.future.length, bytes: bytesOf(h.past) + bytesOf(h.future) } : null;
  out.annotations = e?.annotations.getState().annotations.length ?? null;
  out.domImages = [...document.images].filter((i) => i.naturalWidth * i.naturalHeight > 10000).map((i) => i.naturalWidth + 'x' + i.naturalHeight);
  return JSON.stringify(out);
`;

/** Private dirty of one process by kind of mapping: heap, anonymous, named files. */
function mappings(pid) {
  let text;
  try {
    text = fs.readFileSync(`/proc/${pid}/smaps`, 'utf8');
  } catch {
    return '';
  }
  const kinds = new Map();
  let kind = '';
  for (const line of text.split('\n')) {
    const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (head) {
      const name = head[1];
      kind = !name ? 'anon' : name.startsWith('/') ? (name.includes('/lib') ? 'libraries' : 'files') : name;
      continue;
    }
    const m = /^Private_Dirty:\s+(\d+) kB/.exec(line);
    if (m) kinds.set(kind, (kinds.get(kind) ?? 0) + Number(m[1]));
  }
  return [...kinds].sort((a, b) => b[1] - a[1]).slice(0, 6).map(([k, v]) => `${k} ${mb(v)}`).join(', ');
}

async function probe(driver, when, procs) {
  if (!PROBE) return;
  for (const p of procs) console.log(`  ${p.comm} ${when}, private dirty MB by mapping: ${mappings(p.pid)}`);
  await driver.switchToLabel('main');
  console.log(`  main page ${when}: ${await driver.executeSync(PROBE_MAIN)}`);
}

async function program() {
  await withRoad(
    async ({ desktop, driver }) => {
      await run('display', ['-window', 'root', SCREEN], { env: desktop.env, timeout: 120_000 }).catch(() => {});
      const procs = () => processes(process.pid, path.basename(BINARY));
      await delay(SETTLE_S * 1000);
      report(`program, ${SETTLE_S} s after start`, measure(procs()), GOALS.start);

      let peak = 0;
      for (let i = 0; i < CAPTURES; i++) {
        await driver.switchToLabel('main');
        await driver.executeSync(WATCH_MAIN);
        await desktop.xdotool('key', REGION_KEY);
        await overlayReady(driver, 'region-overlay-0');
        // A different rectangle each time, up to most of the screen.
        const w = 400 + ((i * 97) % 1300);
        const h = 300 + ((i * 61) % 700);
        await drag(desktop, 100, 50, 100 + w, 50 + h);
        await driver.switchToLabel('main');
        await waitFor(() => driver.executeSync('return window.__memShown'), {
          timeout: 30_000,
          interval: 50,
          message: `capture ${i + 1} was not shown in the editor`,
        });
        await leaseReleased(driver);
        peak = Math.max(peak, measure(procs()).dirty);
      }
      report(`program, right after ${CAPTURES} region captures`, measure(procs()));
      console.log(`  peak private dirty during the captures ${mb(peak)} MB`);
      await probe(driver, 'after the captures', procs());

      // The main window to the tray, as its close button does.
      await driver.switchToLabel('main');
      await driver.invoke('hide_window');
      await delay(SETTLE_S * 1000);
      report(`program, after ${CAPTURES} captures and ${SETTLE_S} s hidden`, measure(procs()), GOALS.hidden);
      await probe(driver, 'hidden', procs());
      if (PROBE) {
        // How much of the rest is garbage: the page allocates and drops 256 MB of typed arrays,
        // which makes the engine collect, and the memory is measured again after a while.
        await driver.switchToLabel('main');
        await driver.executeSync('for (let i = 0; i < 256; i++) new Uint8Array(1 << 20).fill(i); return true;');
        await delay(20_000);
        report('  the same after the page provoked a collection and 20 s', measure(procs()));
      }
    },
    { monitor: MONITOR, count: 1, tray: true },
  );
}

console.log(`load average at start ${load()}`);
if (FLOOR) {
  await floor([], '');
  // The program's views render without acceleration, so this is the floor beside its figures.
  await floor(['--no-acceleration'], ' rendering without acceleration as the program does');
}
await program();
