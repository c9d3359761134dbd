// A private set of the program's directories for one end-to-end test, folders of a test's own
// below the temporary directory, and the processes that a WebDriver session started.
import { mkdtempSync, mkdirSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const madeDirs = new Set();
// A test that fails before its own clean-up still leaves nothing behind when its file ends.
process.on('exit', () => {
  for (const dir of madeDirs) rmSync(dir, { recursive: true, force: true });
});
// Stopped from outside (a time limit, Ctrl+C), the process still runs its exit handlers: these
// folders go, and the process groups of the servers and drivers are killed.
for (const [signal, number] of [['SIGTERM', 15], ['SIGINT', 2], ['SIGHUP', 1]]) {
  if (process.listenerCount(signal) === 0) process.once(signal, () => process.exit(128 + number));
}

/**
 * A fresh folder below the temporary directory, named `prefix` and six characters. It is removed
 * by `removeTempDir` or, at the latest, when the test process exits (whether the test passed or not).
 */
export function tempDir(prefix = 'pixmaron-e2e-') {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  madeDirs.add(dir);
  return dir;
}

export function removeTempDir(dir) {
  rmSync(dir, { recursive: true, force: true });
  madeDirs.delete(dir);
}

/** Fresh temporary, data and configuration directories; `root` holds them all. */
export function isolatedEnv() {
  const root = tempDir('pixmaron-e2e-');
  const env = {
    TMPDIR: join(root, 'tmp'),
    XDG_DATA_HOME: join(root, 'data'),
    XDG_CONFIG_HOME: join(root, 'config'),
  };
  for (const d of Object.values(env)) mkdirSync(d, { recursive: true });
  return { root, env };
}

/**
 * Every process of the machine as [{pid, ppid, pgid, state, comm, cpuMs}], read from /proc
 * (`state` is the kernel's letter: "Z" for one that has ended and waits to be reaped).
 */
export function processTable() {
  const out = [];
  const tick = 10; // USER_HZ is 100 on Linux
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      // "pid (comm) state ppid pgrp ...": the name may hold spaces and parentheses.
      const close = stat.lastIndexOf(')');
      const comm = stat.slice(stat.indexOf('(') + 1, close);
      const f = stat.slice(close + 2).split(' ');
      out.push({
        pid: Number(name),
        comm,
        state: f[0],
        ppid: Number(f[1]),
        pgid: Number(f[2]),
        cpuMs: (Number(f[11]) + Number(f[12])) * tick,
      });
    } catch {}
  }
  return out;
}

/** The descendants of `pid`, parents before their children, as processTable() entries. */
export function descendants(pid, table = processTable()) {
  const children = new Map();
  for (const p of table) {
    if (!children.has(p.ppid)) children.set(p.ppid, []);
    children.get(p.ppid).push(p);
  }
  const out = [];
  const queue = [...(children.get(pid) ?? [])];
  while (queue.length) {
    const p = queue.shift();
    out.push(p);
    queue.push(...(children.get(p.pid) ?? []));
  }
  return out;
}

/** The processes of the process group `pgid` that still run (ended ones are left out). */
export function runningInGroup(pgid) {
  return processTable().filter((p) => p.pgid === pgid && p.state !== 'Z');
}
