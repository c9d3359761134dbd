// The self-updater against a stand-in release feed on 127.0.0.1, with throwaway minisign keys:
// an older version is not offered; a package signed with another key, a truncated package and a
// correctly signed older package offered under the newer number are refused with a message and leave the running executable untouched; a correctly signed
// newer package replaces the executable and the program restarts as the new version.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { createHash } from 'node:crypto';
import { copyFileSync, chmodSync, mkdtempSync, readFileSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { withApp, waitFor } from './lib/webdriver.mjs';
import { Desktop, run } from './lib/desktop.mjs';
import { mainWindowShown } from './lib/road.mjs';
import { clickSelector, exists, shot, startSessionBus, text, toasts } from './lib/settings_road.mjs';

const SLOW = { timeout: 30_000, interval: 150 };
const STAMP = 'pixmaron-version=';
const sha = (b) => createHash('sha256').update(b).digest('hex');

/** A copy of the binary restamped with another version of the same length. */
function restamp(bytes, from, to) {
  const at = bytes.indexOf(Buffer.from(STAMP + from + '\0'));
  assert.ok(at >= 0, 'the version stamp is not in the executable');
  const out = Buffer.from(bytes);
  out.write(STAMP + to, at, 'latin1');
  return out;
}

async function makeKeys(dir, name) {
  await run('minisign', ['-G', '-W', '-p', join(dir, `${name}.pub`), '-s', join(dir, `${name}.key`)]);
  return readFileSync(join(dir, `${name}.pub`), 'utf8');
}

async function sign(dir, key, file) {
  await run('minisign', ['-S', '-s', join(dir, `${key}.key`), '-m', file, '-x', `${file}.${key}.minisig`, '-t', 'pixmaron release'], {
    input: '',
  });
  return Buffer.from(readFileSync(`${file}.${key}.minisig`)).toString('base64');
}

test('the updater refuses what it must and installs a signed newer version, then restarts into it', async () => {
  const binary = process.env.PIXMARON_BINARY;
  const dir = mkdtempSync(join(tmpdir(), 'pixmaron-update-'));
  const installed = join(dir, 'pixmaron');
  copyFileSync(binary, installed);
  chmodSync(installed, 0o755);
  const original = readFileSync(installed);
  const current = original.indexOf(Buffer.from(STAMP + '1.26.1\0')) >= 0 ? '1.26.1' : null;
  assert.equal(current, '1.26.1');
  const next = restamp(original, '1.26.1', '1.26.9');
  const pkgFile = join(dir, 'next');
  writeFileSync(pkgFile, next);

  const trusted = await makeKeys(dir, 'trusted');
  await makeKeys(dir, 'other');
  const goodSig = await sign(dir, 'trusted', pkgFile);
  const otherSig = await sign(dir, 'other', pkgFile);
  const oldSig = await sign(dir, 'trusted', installed);

  const feed = { manifest: null, asked: 0 };
  const server = createServer((req, res) => {
    if (req.url === '/latest.json') {
      feed.asked += 1;
      res.setHeader('content-type', 'application/json');
      return res.end(JSON.stringify(feed.manifest));
    }
    if (req.url === '/pkg') return res.end(next);
    if (req.url === '/pkg-truncated') return res.end(next.subarray(0, next.length >> 1));
    if (req.url === '/pkg-old') return res.end(original);
    res.statusCode = 404;
    res.end();
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const base = `http://127.0.0.1:${server.address().port}`;
  const release = (version, path, signature) => ({
    version,
    notes: `Release ${version}\nwith notes`,
    pub_date: '2026-12-16T00:00:00Z',
    platforms: { [`linux-${process.arch === 'x64' ? 'x86_64' : 'aarch64'}`]: { url: base + path, signature } },
  });

  // Until the first step, the feed offers an older version: the page's own first check may come
  // at any time before it.
  feed.manifest = release('1.26.0', '/pkg', goodSig);

  const desktop = await Desktop.start({ monitors: [{ width: 1920, height: 1080 }] });
  const bus = await startSessionBus();
  Object.assign(desktop.env, bus.env, {
    PIXMARON_UPDATER_ENDPOINT: `${base}/latest.json`,
    PIXMARON_UPDATER_PUBKEY: Buffer.from(trusted).toString('base64'),
  });
  try {
    const tray = await desktop.startTrayHost();
    await withApp(
      async (driver) => {
        await driver.switchToLabel('main', { timeout: 30_000 });
        await waitFor(() => mainWindowShown(desktop), SLOW);
        await tray.registered();
        const [main] = (await desktop.windows()).filter((w) => w.width === 1200);
        const pid = Number(/= (\d+)/.exec(await run('xprop', ['-id', main.id, '_NET_WM_PID'], { env: desktop.env }))[1]);
        assert.equal(readlinkSync(`/proc/${pid}/exe`), installed);

        // "Later" closes an offer, so the next check's dialog is the new answer, not the old one.
        const laterIfOffered = async () => {
          if (!(await exists(driver, '[data-testid="update-later"]'))) return;
          await clickSelector(driver, '[data-testid="update-later"]');
          await waitFor(async () => !(await exists(driver, '[data-testid="update-dialog"]')), SLOW);
        };

        // The page checks by itself 3 s after it starts; the steps begin once that check has
        // asked, so that it does not answer one of their checks with an earlier feed.
        await waitFor(() => feed.asked > 0, { ...SLOW, message: 'the page did not check for updates by itself' });

        // An older version is not offered.
        await tray.click('Check for Updates');
        await waitFor(async () => (await toasts(driver)).some((t) => t.includes('You are running the latest version')), {
          ...SLOW,
          message: 'no "No Updates" toast for an older version',
        });
        assert.equal(await exists(driver, '[data-testid="update-dialog"]'), false);

        // Refusals: another key's signature, a truncated package, and the running release, signed
        // correctly, replayed under the newer number.
        const badSignature = "Update installation failed: the package's signature does not verify: ";
        for (const [path, signature, refusal] of [
          ['/pkg', otherSig, badSignature + 'the package was signed with another key'],
          ['/pkg-truncated', goodSig, badSignature + 'the signature does not match the package'],
          ['/pkg-old', oldSig, 'Update installation failed: the package is version 1.26.1, not the offered version 1.26.9'],
        ]) {
          feed.manifest = release('1.26.9', path, signature);
          await laterIfOffered();
          await tray.click('Check for Updates');
          await waitFor(async () => (await text(driver, '[data-testid="update-version"]')) === 'v1.26.9', {
            ...SLOW,
            message: 'the update dialog did not offer 1.26.9',
          });
          assert.match(await text(driver, '[data-testid="update-notes"]'), /Release 1\.26\.9\nwith notes/);
          await clickSelector(driver, '[data-testid="update-now"]');
          // The message names what the dialog showed instead, should the refusal not come.
          let shown = null;
          await waitFor(async () => (shown = await text(driver, '[data-testid="update-error"]'))?.startsWith(refusal), {
            ...SLOW,
            message: `no refusal "${refusal}"`,
          }).catch((e) => {
            e.message += ` (the dialog's error: ${JSON.stringify(shown)})`;
            throw e;
          });
          assert.equal(sha(readFileSync(installed)), sha(original), 'the executable was changed');
          assert.equal(readlinkSync(`/proc/${pid}/exe`), installed);
          await shot(desktop, `update-refused-${path.slice(1)}`);
        }

        // The signed newer version installs and the program restarts into it.
        feed.manifest = release('1.26.9', '/pkg', goodSig);
        await laterIfOffered();
        await tray.click('Check for Updates');
        await waitFor(() => exists(driver, '[data-testid="update-now"]'), SLOW);
        await clickSelector(driver, '[data-testid="update-now"]');
        try {
          // The package is the whole executable (about 90 MB with debug information).
          await waitFor(() => sha(readFileSync(installed)) === sha(next), { timeout: 120_000, interval: 500 });
        } catch (e) {
          await shot(desktop, 'update-not-installed');
          let shown = null;
          try {
            shown = await text(driver, '[data-testid="update-error"]');
          } catch {}
          let alive = 'gone';
          try {
            alive = readFileSync(`/proc/${pid}/status`, 'utf8').split('\n')[0] + ' exe=' + readlinkSync(`/proc/${pid}/exe`);
          } catch {}
          const { readdirSync } = await import('node:fs');
          console.error(`updater diagnostics: process ${alive}; folder ${readdirSync(dir).join(' ')}; windows ${JSON.stringify(await desktop.windows())}`);
          throw new Error(`the new version was not installed (the dialog shows: ${shown})\n--- driver output ---\n${driver.log.slice(-3000)}`);
        }
        // The same process runs the new file: the restart replaced its image.
        await waitFor(
          () => {
            try {
              return readlinkSync(`/proc/${pid}/exe`) === installed && sha(readFileSync(`/proc/${pid}/exe`)) === sha(next);
            } catch {
              return false;
            }
          },
          { timeout: 60_000, interval: 200, message: 'the program did not restart into the new version' },
        );
        await waitFor(() => mainWindowShown(desktop), { ...SLOW, message: 'the new version did not show its window' });
        await shot(desktop, 'update-restarted');
      },
      { env: desktop.env, binary: installed },
    );
  } finally {
    server.close();
    await bus.stop();
    await desktop.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
