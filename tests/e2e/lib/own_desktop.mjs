// Runs one end-to-end file on a desktop of its own, so files run side by side:
//   node tests/e2e/lib/own_desktop.mjs tests/e2e/<name>.test.mjs
// The file gets an X server of its own (Xvfb), a private session bus, and its own home,
// temporary and runtime folders below one folder of the run; the X server, the bus and every X
// client of it end with the file, and the folder is removed. Files that start a `Desktop` (with
// a window manager) or a sway session still start those themselves; they inherit this bus and
// these folders.
//
// With PIXMARON_E2E_CPU set the run ends with a line saying how much processor time the file's
// processes used against the time it took (what its PROCESSORS figure in CMakeLists.txt rests on):
// on the standard error with PIXMARON_E2E_CPU=1, otherwise appended to the file it names.
import { spawn, execFileSync } from 'node:child_process';
import { appendFileSync, mkdirSync, mkdtempSync, rmSync, chmodSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join, resolve } from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { descendants, processTable } from './isolated.mjs';

const file = process.argv[2];
if (!file) {
  console.error('usage: node own_desktop.mjs <file.test.mjs> [node --test options]');
  process.exit(2);
}

const children = [];

// Each helper runs with a parent-death signal: killed along with this runner (a time limit of
// ctest, say), the X server and the bus still end, and the X server removes its lock and socket.
function start(cmd, args, { env = process.env, stdio = ['ignore', 'ignore', 'inherit'] } = {}) {
  const child = spawn('setpriv', ['--pdeathsig', 'TERM', cmd, ...args], { env, stdio });
  child.exited = new Promise((done) => {
    child.on('exit', (code, signal) => done({ code, signal }));
    child.on('error', (e) => done({ code: null, signal: null, error: e }));
  });
  children.push(child);
  return child;
}

/** The first line a child writes to its standard output (Xvfb's display, the bus's address). */
function firstLine(child, what, timeout = 30_000) {
  return new Promise((resolveLine, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`${what} did not start within ${timeout} ms`)), timeout);
    child.stdout.on('data', (chunk) => {
      text += chunk.toString();
      const end = text.indexOf('\n');
      if (end >= 0) {
        clearTimeout(timer);
        resolveLine(text.slice(0, end).trim());
      }
    });
    child.exited.then(({ error }) => {
      clearTimeout(timer);
      reject(new Error(`${what} exited before it was ready${error ? `: ${error.message}` : ''}`));
    });
  });
}

async function stop(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  child.kill('SIGTERM');
  const gone = await Promise.race([child.exited.then(() => true), delay(5_000).then(() => false)]);
  if (!gone) {
    child.kill('SIGKILL');
    await Promise.race([child.exited, delay(2_000)]);
  }
}

// Processor time of the file's processes: every descendant of this runner, and every process
// whose parent was one of them (a process that left its parent keeps its id and is still seen).
const cpu = { report: process.env.PIXMARON_E2E_CPU || '', known: new Map(), timer: null };
function sampleCpu() {
  const table = processTable();
  const ours = new Set([process.pid, ...cpu.known.keys()]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const p of table) {
      if (!ours.has(p.pid) && ours.has(p.ppid)) {
        ours.add(p.pid);
        grew = true;
      }
    }
  }
  for (const p of table) {
    if (ours.has(p.pid) && p.pid !== process.pid) {
      cpu.known.set(p.pid, { comm: p.comm, ms: Math.max(cpu.known.get(p.pid)?.ms ?? 0, p.cpuMs) });
    }
  }
}

// A short name: a sway session of the file keeps its sockets below the temporary folder.
const root = mkdtempSync(join(tmpdir(), 'pixmaron-e2e-'));
const dirs = { home: join(root, 'home'), tmp: join(root, 'tmp'), runtime: join(root, 'runtime') };
for (const d of Object.values(dirs)) mkdirSync(d);
chmodSync(dirs.runtime, 0o700);
// The compositor's test user goes through to its own folder below the temporary one; it cannot
// list what the file keeps here.
chmodSync(root, 0o711);

function removeRoot() {
  // A document portal started on the file's bus mounts itself in the runtime folder.
  if (existsSync(join(dirs.runtime, 'doc'))) {
    try {
      execFileSync('umount', ['-l', join(dirs.runtime, 'doc')], { stdio: 'ignore' });
    } catch {}
  }
  rmSync(root, { recursive: true, force: true });
}

let testRun = null;
let stopping = false;
for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
  // isolated.mjs makes a signal end the process at once (for test files); this runner has its
  // children and its folder to end first.
  process.removeAllListeners(signal);
  process.on(signal, () => {
    if (stopping) return;
    stopping = true;
    if (!testRun) {
      finish(128 + 15);
      return;
    }
    // Node's test runner lets a running file go on when it is signalled: the file's own process
    // is signalled too, and its exit handlers end the drivers and desktops it started. What is
    // still running after a while is killed; the X server, the bus and the folder follow below.
    const runner = descendants(process.pid).filter((p) => !children.some((c) => c.pid === p.pid));
    for (const p of runner) {
      try {
        process.kill(p.pid, 'SIGTERM');
      } catch {}
    }
    setTimeout(() => {
      for (const p of descendants(process.pid)) {
        if (children.some((c) => c.pid === p.pid)) continue;
        try {
          process.kill(p.pid, 'SIGKILL');
        } catch {}
      }
    }, 10_000).unref();
  });
}

async function finish(status) {
  if (cpu.timer) clearInterval(cpu.timer);
  for (const child of [...children].reverse()) await stop(child);
  removeRoot();
  process.exit(status);
}

let status = 1;
try {
  const started = Date.now();
  if (cpu.report) cpu.timer = setInterval(sampleCpu, 200);

  const xvfb = start('Xvfb', ['-displayfd', '1', '-screen', '0', '1920x1080x24', '-noreset', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const display = `:${await firstLine(xvfb, 'Xvfb')}`;

  const busSocket = join(dirs.runtime, 'bus');
  const bus = start('dbus-daemon', ['--session', '--nofork', '--nopidfile', `--address=unix:path=${busSocket}`, '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const busAddress = await firstLine(bus, 'the session bus');

  const env = {
    ...process.env,
    DISPLAY: display,
    DBUS_SESSION_BUS_ADDRESS: busAddress,
    HOME: dirs.home,
    TMPDIR: dirs.tmp,
    XDG_RUNTIME_DIR: dirs.runtime,
    GDK_BACKEND: 'x11',
    NO_AT_BRIDGE: '1',
    // The webview's own accessibility asks the session's accessibility bus launcher for its
    // address when its web process starts, and waits up to 30 s for an answer that does not come.
    AT_SPI_BUS_ADDRESS: 'unix:path=/dev/null/no-accessibility-bus',
  };
  // The user's folders follow the private home unless a test sets them.
  for (const name of ['WAYLAND_DISPLAY', 'XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'XDG_STATE_HOME', 'DBUS_SESSION_BUS_PID']) {
    delete env[name];
  }

  testRun = spawn('setpriv', ['--pdeathsig', 'TERM', process.execPath, '--test', '--test-concurrency=1', ...process.argv.slice(3), resolve(file)], {
    env,
    stdio: 'inherit',
  });
  const ended = await new Promise((done) => {
    testRun.on('exit', (code, signal) => done({ code, signal }));
    testRun.on('error', (e) => done({ code: null, signal: null, error: e }));
  });
  if (ended.error) console.error(`the test runner did not start: ${ended.error.message}`);
  status = ended.code ?? (stopping ? 128 + 15 : 1);

  if (cpu.report) {
    sampleCpu();
    const used = [...cpu.known.values()].reduce((a, b) => a + b.ms, 0) / 1000;
    const wall = (Date.now() - started) / 1000;
    // Which programs used it, most first.
    const byName = new Map();
    for (const { comm, ms } of cpu.known.values()) byName.set(comm, (byName.get(comm) ?? 0) + ms);
    const names = [...byName].sort((a, b) => b[1] - a[1]).slice(0, 6).map(([n, ms]) => `${n} ${(ms / 1000).toFixed(1)}`);
    const line = `${basename(file)}: ${used.toFixed(1)} s of processor time in ${wall.toFixed(1)} s (${(used / wall).toFixed(2)} cores; ${names.join(', ')})`;
    if (cpu.report === '1') console.error(`e2e cpu: ${line}`);
    else appendFileSync(cpu.report, `${line}\n`);
  }
} catch (e) {
  console.error(`the file's desktop did not start: ${e.message}`);
  status = 1;
}
await finish(status);
