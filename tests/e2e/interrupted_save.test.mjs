// A save killed while it writes (SIGKILL, and SIGTERM) leaves nothing in the user's folder, and
// the next run's save into that folder leaves nothing either: what an older run left there (its
// named temporary file) is swept, the files the user has are kept.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, readdirSync, readlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { withApp, waitFor } from './lib/webdriver.mjs';
import { Desktop, run } from './lib/desktop.mjs';
import { loadPatternImage } from './lib/editor.mjs';
import { mainWindowShown, setSettings } from './lib/road.mjs';
import { pressKeys } from './lib/input.mjs';
import { descendants, processTable } from './lib/isolated.mjs';
import { spawn } from 'node:child_process';
import { setTimeout as delay } from 'node:timers/promises';

/**
 * Holds each fsync of the program's threads for a second and a half (strace attached to it), so
 * a save keeps its file open long enough for the kill to land inside it however busy the
 * machine is; answers a function that detaches. Resolves once strace has attached.
 */
async function slowFsync(pid) {
  const strace = spawn('strace', ['-f', '-qq', '-p', String(pid), '-e', 'trace=fsync,fdatasync', '-e', 'inject=fsync,fdatasync:delay_enter=1500000', '-o', '/dev/null'], {
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let said = '';
  strace.stderr.on('data', (c) => (said += c));
  const ended = new Promise((done) => strace.on('exit', done));
  // strace stops the threads it attaches to; the program's own status then says it is traced.
  await waitFor(
    () => {
      if (strace.exitCode !== null) throw new Error(`strace ended: ${said}`);
      try {
        return /^TracerPid:\s+[1-9]/m.test(readFileSync(`/proc/${pid}/status`, 'utf8'));
      } catch {
        return false;
      }
    },
    { timeout: 30_000, interval: 20, message: 'strace did not attach to the program' },
  );
  // Killed, not asked to detach: a thread of a killed program held in its fsync stays held (and
  // the program unreaped) until its tracer goes; the kernel then lets every thread go on.
  return async () => {
    if (strace.exitCode === null) strace.kill('SIGKILL');
    await ended;
  };
}

const SLOW = { timeout: 60_000, interval: 150 };
const STALE = '.pixmaron-save-0123456789abcdef.tmp';

const temporaries = (dir) => readdirSync(dir).filter((n) => n.startsWith('.pixmaron-save-'));
const images = (dir) => readdirSync(dir).filter((n) => !n.startsWith('.'));

/** Whether the process holds a file of `dir` open (a save writing there). */
function writingInto(pid, dir) {
  let fds;
  try {
    fds = readdirSync(`/proc/${pid}/fd`);
  } catch {
    return false;
  }
  for (const fd of fds) {
    try {
      if (readlinkSync(`/proc/${pid}/fd/${fd}`).startsWith(dir + '/')) return true;
    } catch {}
  }
  return false;
}

async function withMainWindow(desktop, fn) {
  return withApp(
    async (driver) => {
      await driver.switchToLabel('main', { timeout: 30_000 });
      await waitFor(() => mainWindowShown(desktop), { ...SLOW, message: 'the main window was not revealed' });
      return fn(driver);
    },
    { env: desktop.env },
  );
}

test('a killed save leaves no temporary file, before and after a restart', async () => {
  const desktop = await Desktop.start({ monitors: [{ width: 1920, height: 1080 }] });
  const folder = join(desktop.env.TMPDIR, 'Pictures');
  mkdirSync(folder, { recursive: true });
  try {
    for (const signal of ['SIGKILL', 'SIGTERM']) {
      await test(`${signal} inside the write of a 4K image`, async () => {
        let caught = false;
        let app = null;
        await withMainWindow(desktop, async (driver) => {
          await setSettings(driver, { saveLocation: 'custom', customSavePath: folder });
          await loadPatternImage(driver, 3840, 2160);
          app = descendants(driver.pid).find((p) => p.comm === 'pixmaron' && p.state !== 'Z');
          assert.ok(app, 'the program is not running');
          // Ctrl+S until the kill lands while the save has its file open (a save that finished
          // first makes an image, and the next Ctrl+S tries again). Each fsync is held, so the
          // file stays open while it is written.
          const detach = await slowFsync(app.pid);
          try {
            for (let round = 0; round < 40 && !caught; round++) {
              const saved = images(folder).length;
              await pressKeys(desktop, driver, 'ctrl+s');
              const until = Date.now() + 30_000;
              while (Date.now() < until && images(folder).length === saved) {
                if (writingInto(app.pid, folder)) {
                  process.kill(app.pid, signal);
                  caught = true;
                  break;
                }
                await delay(10);
              }
            }
          } finally {
            await detach();
          }
          assert.ok(caught, 'no save was caught writing');
          await waitFor(() => !writingInto(app.pid, folder) && !processTable().some((p) => p.pid === app.pid && p.state !== 'Z'), {
            ...SLOW,
            message: `the program outlived ${signal}`,
          });
        }).catch((e) => {
          // The session ends with the program: what fails after the kill is that ending.
          if (!caught) throw e;
        });
        assert.deepEqual(temporaries(folder), [], `${signal} left a temporary file`);
        for (const name of images(folder)) assert.match(name, /\.png$/);
      });
    }

    await test('the next run saves into the folder and sweeps what an older run left', async () => {
      writeFileSync(join(folder, STALE), Buffer.alloc(4096, 7));
      writeFileSync(join(folder, 'notes.tmp'), 'the user\'s');
      await withMainWindow(desktop, async (driver) => {
        await setSettings(driver, { saveLocation: 'custom', customSavePath: folder });
        await loadPatternImage(driver, 3840, 2160);
        const saved = images(folder);
        await pressKeys(desktop, driver, 'ctrl+s');
        const fresh = await waitFor(
          () => {
            const now = images(folder).filter((n) => !saved.includes(n) && n.endsWith('.png'));
            return now.length ? now[0] : null;
          },
          { ...SLOW, message: 'Ctrl+S saved nothing' },
        );
        await waitFor(() => temporaries(folder).length === 0, { ...SLOW, message: `temporary files stayed: ${temporaries(folder)}` });
        assert.ok(readdirSync(folder).includes('notes.tmp'), "the user's file was removed");
        const size = await run('identify', ['-format', '%wx%h', join(folder, fresh)], { env: desktop.env });
        // The whole image, in its frame (the editor's beautify padding comes around it).
        const [w, h] = size.split('x').map(Number);
        assert.ok(w >= 3840 && h >= 2160, `saved ${size}`);
      });
    });
  } finally {
    await desktop.stop();
  }
});
