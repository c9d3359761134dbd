// Where the webview keeps the pages' local storage: with a relative XDG_DATA_HOME or
// XDG_CACHE_HOME (which the base directory rules say to ignore) it goes below the home directory
// like the program's own files, and nothing of the program's is written below the working
// directory.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { withApp, waitFor } from './lib/webdriver.mjs';

test('a relative XDG_DATA_HOME leaves the working directory clean; local storage lands in the home rule', async () => {
  const root = mkdtempSync(join(tmpdir(), 'pixmaron-e2e-dirs-'));
  const home = join(root, 'home');
  const work = join(root, 'work');
  for (const d of [home, work, join(root, 'tmp')]) mkdirSync(d, { recursive: true });
  const cwd = process.cwd();
  process.chdir(work);
  try {
    await withApp(
      async (driver) => {
        await driver.switchToLabel('main', { timeout: 30_000 });
        await driver.executeSync(`localStorage.setItem('pixmaron-dir-probe', 'kept')`);
        const data = join(home, '.local', 'share', 'pixmaron');
        await waitFor(() => existsSync(data), { timeout: 20_000, message: `no webview data in ${data}` });
      },
      {
        env: {
          HOME: home,
          TMPDIR: join(root, 'tmp'),
          XDG_DATA_HOME: 'relative-data',
          XDG_CACHE_HOME: 'relative-cache',
          XDG_CONFIG_HOME: join(root, 'config'),
        },
      },
    );
    // WebKitWebDriver, which starts the program, is itself a GLib program started with these
    // variables; only what the program writes is checked.
    const left = readdirSync(work, { recursive: true }).filter((p) => p.includes('pixmaron') || p.startsWith('relative-data'));
    assert.deepEqual(left, [], `the program wrote below the working directory: ${left.join(', ')}`);
    assert.ok(existsSync(join(home, '.cache', 'pixmaron')), 'the cache follows the same rule');
  } finally {
    process.chdir(cwd);
    rmSync(root, { recursive: true, force: true });
  }
});
