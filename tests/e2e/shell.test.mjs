// The shell and the dispatcher seen from a real page of the real binary: command names and
// argument errors, the bridge's origin rule, the asset protocol's scope, single instance.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { existsSync, mkdirSync, writeFileSync, readFileSync, readdirSync, symlinkSync, rmSync, realpathSync } from 'node:fs';
import { join } from 'node:path';
import { withApp, waitFor } from './lib/webdriver.mjs';
import { isolatedEnv } from './lib/isolated.mjs';

// The answer of a command as {ok, value} or {ok, error}, carried as JSON text so that an error
// value is never mistaken for a WebDriver error object.
async function invoke(driver, name, args) {
  const text = await driver.executeSync(
    `return window.pixmaron.invoke(arguments[0], arguments[1]).then(
       (value) => JSON.stringify({ ok: true, value: value === undefined ? null : value }),
       (error) => JSON.stringify({ ok: false, error }));`,
    [name, args],
  );
  return JSON.parse(text);
}

// The answer of one of the shell's own operations as {ok, v} or {ok, e} (the error as text).
function shellOp(driver, op, args = {}) {
  return driver.executeSync(
    `return window.pixmaron.shell(arguments[0], arguments[1]).then((v) => ({ok: true, v}), (e) => ({ok: false, e: String(e)}));`,
    [op, args],
  );
}

async function onMain(driver) {
  await driver.switchToLabel('main', { timeout: 20_000 });
}

test('dispatcher: names, argument errors and unknown keys through the real bridge', async () => {
  const { root, env } = isolatedEnv();
  try {
    await withApp(async (driver) => {
      await onMain(driver);
      const cases = [
        ['Set_close_to_tray', {}, { ok: false, error: 'Command Set_close_to_tray not found' }],
        ['set_close_to_tray ', {}, { ok: false, error: 'Command set_close_to_tray  not found' }],
        [
          'set_close_to_tray',
          {},
          {
            ok: false,
            error:
              'invalid args `value` for command `set_close_to_tray`: command set_close_to_tray missing required key value',
          },
        ],
        ['set_close_to_tray', { value: true, unrelated: 5 }, { ok: true, value: null }],
        [
          'set_close_to_tray',
          { value: 'yes' },
          {
            ok: false,
            error: 'invalid args `value` for command `set_close_to_tray`: invalid type: string "yes", expected a boolean',
          },
        ],
        // An asynchronous command: the argument error arrives as the rejection.
        [
          'set_start_minimized',
          {},
          {
            ok: false,
            error:
              'invalid args `value` for command `set_start_minimized`: command set_start_minimized missing required key value',
          },
        ],
      ];
      for (const [name, args, expected] of cases) {
        assert.deepEqual(await invoke(driver, name, args), expected, `${name} ${JSON.stringify(args)}`);
      }
      // A raw bytes payload fails every keyed argument.
      const bytes = await driver.executeSync(
        `return window.pixmaron.invoke('set_close_to_tray', new Uint8Array([1,2])).then(() => 'resolved', (e) => e);`,
      );
      assert.equal(
        bytes,
        'invalid args `value` for command `set_close_to_tray`: command set_close_to_tray expected a value for key value but the IPC call used a bytes payload',
      );
      // Byte arguments as typed arrays reach the file byte for byte: the whole array, a view into
      // the middle of a larger buffer, an ArrayBuffer, and megabytes (which the bridge sends ahead
      // of the call) from a view and from a whole buffer; in a text argument a typed array fails
      // as the same value sent as JSON would.
      const dir = realpathSync(env.TMPDIR);
      const large = (3 << 20) + 5;
      const { results: typed, encoded } = await driver.executeSync(
        `const all = new Uint8Array(arguments[1] + 64);
         for (let i = 0; i < all.length; i++) all[i] = (i * 7 + (i >> 9)) & 255;
         const small = all.subarray(0, 300000);
         const p = (name, data) => window.pixmaron.invoke('save_file', { path: arguments[0] + '/' + name, data })
           .then((v) => 'saved ' + v, (e) => 'error ' + e);
         // The lengths that the bridge turns into base64 text, by whichever encoder it uses.
         const encoded = [];
         const toBase64 = Uint8Array.prototype.toBase64;
         const btoa = window.btoa;
         if (toBase64) Uint8Array.prototype.toBase64 = function () { encoded.push(this.length); return toBase64.call(this); };
         window.btoa = (text) => { encoded.push(text.length); return btoa(text); };
         const done = Promise.all([
           p('whole.bin', small.slice()),
           p('view.bin', small.subarray(1000, 1000 + 4097)),
           p('buffer.bin', all.buffer.slice(5, 21)),
           p('empty.bin', new Uint8Array(0)),
           p('large-view.bin', all.subarray(7, 7 + arguments[1])),
           p('large-buffer.bin', all.buffer),
           window.pixmaron.invoke('save_file', { path: new Uint8Array([47, 116]), data: small })
             .then(() => 'resolved', (e) => e),
         ]);
         return done.then((results) => {
           if (toBase64) Uint8Array.prototype.toBase64 = toBase64;
           window.btoa = btoa;
           return { results, encoded };
         });`,
        [dir, large],
      );
      const pattern = Buffer.alloc(large + 64);
      for (let i = 0; i < pattern.length; i++) pattern[i] = (i * 7 + (i >> 9)) & 255;
      const expected = {
        'whole.bin': pattern.subarray(0, 300000),
        'view.bin': pattern.subarray(1000, 1000 + 4097),
        'buffer.bin': pattern.subarray(5, 21),
        'empty.bin': Buffer.alloc(0),
        'large-view.bin': pattern.subarray(7, 7 + large),
        'large-buffer.bin': pattern,
      };
      Object.entries(expected).forEach(([name, bytes], i) => {
        assert.equal(typed[i], `saved ${join(dir, name)}`);
        assert.ok(readFileSync(join(dir, name)).equals(bytes), name);
      });
      assert.equal(typed[6], 'invalid args `path` for command `save_file`: invalid type: map, expected a string');
      // The megabytes went ahead of the call: no value that large was turned into base64 text.
      assert.deepEqual(encoded.filter((n) => n >= 1 << 20), []);
      assert.ok(encoded.length >= 3, `the small values go as base64 text (${encoded})`);
      // Only the bridge may send bytes ahead: it alone knows the view's token.
      const upload = await driver.executeSync(
        `const post = (headers) => fetch('pixmaron://localhost/.bytes', { method: 'POST', headers, body: new Uint8Array(8) })
           .then((r) => 'status ' + r.status, () => 'refused');
         return Promise.all([post({}), post({ 'X-Pixmaron-Token': 'guessed' })]);`,
      );
      assert.deepEqual(upload, ['refused', 'refused']);
      // Bytes handed over ahead of their call (sendBytes) reach the file byte for byte, large
      // (sent at once) and small ones alike; a ticket stands for its bytes in one call only.
      const tickets = await driver.executeSync(
        `const make = (n, k) => { const u = new Uint8Array(n); for (let i = 0; i < n; i++) u[i] = (i * k + (i >> 11)) & 255; return u; };
         const big = window.pixmaron.sendBytes(make(arguments[1], 13));
         const little = window.pixmaron.sendBytes(make(1000, 5).buffer);
         const p = (name, data) => window.pixmaron.invoke('save_file', { path: arguments[0] + '/' + name, data })
           .then((v) => 'saved ' + v, (e) => 'error ' + e);
         let notBytes = 'accepted';
         try { window.pixmaron.sendBytes('text'); } catch (e) { notBytes = e.name; }
         return Promise.all([p('ticket-big.bin', big), p('ticket-little.bin', little)])
           .then((first) => p('ticket-again.bin', big).then((again) => [...first, again, notBytes]));`,
        [dir, large],
      );
      const made = (n, k) => Buffer.from(Array.from({ length: n }, (_, i) => (i * k + (i >> 11)) & 255));
      assert.equal(tickets[0], `saved ${join(dir, 'ticket-big.bin')}`);
      assert.ok(readFileSync(join(dir, 'ticket-big.bin')).equals(made(large, 13)), 'the bytes sent ahead');
      assert.equal(tickets[1], `saved ${join(dir, 'ticket-little.bin')}`);
      assert.ok(readFileSync(join(dir, 'ticket-little.bin')).equals(made(1000, 5)), 'the small bytes');
      assert.match(tickets[2], /^error invalid args `data` for command `save_file`/);
      assert.equal(existsSync(join(dir, 'ticket-again.bin')), false);
      assert.equal(tickets[3], 'TypeError');
    }, { env });
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});

test('answers: a record reaches the page with its keys in the order it was written', async () => {
  const { root, env } = isolatedEnv();
  try {
    await withApp(async (driver) => {
      await onMain(driver);
      const cases = [
        [
          'clipboard_image_capability',
          { requireAcknowledgedOwner: false },
          '{"supported":true,"ownership":"bestEffort","reason":"legacyClipboardHandoff"}',
        ],
        [
          'translate_text',
          { text: 'a', targetLang: 'de', provider: 'ai', aiConfig: null },
          '{"success":false,"translatedText":null,"sourceLang":null,"targetLang":"de","provider":null,' +
            '"error":"NO_PROVIDER","errorType":"NO_PROVIDER"}',
        ],
      ];
      for (const [name, args, expected] of cases) {
        const text = await driver.executeSync(
          'return window.pixmaron.invoke(arguments[0], arguments[1]).then((v) => JSON.stringify(v), (e) => "rejected: " + JSON.stringify(e));',
          [name, args],
        );
        assert.equal(text, expected, name);
      }
    }, { env });
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});

test('bridge: a page from another origin gets no bridge and cannot post to native code', async () => {
  const { root, env } = isolatedEnv();
  const server = createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end('<!doctype html><title>outside</title><p>outside</p>');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const url = `http://127.0.0.1:${server.address().port}/`;
  try {
    await withApp(async (driver) => {
      await onMain(driver);
      // The program's own windows never leave its pages: the outside page goes into a blank
      // window that the session opens, which has the bridge's message handler all the same.
      await driver.switchToWindow(await driver.newWindow());
      await driver.navigate(url);
      await waitFor(async () => (await driver.currentUrl()) === url, { timeout: 10_000 });
      assert.equal(await driver.executeSync('return typeof window.pixmaron'), 'undefined');
      const direct = await driver.executeSync(`
        const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.pixmaron;
        if (!h) return 'no handler';
        return h.postMessage(JSON.stringify({kind: 'invoke', cmd: 'set_close_to_tray', args: {value: false}}))
          .then((raw) => 'answered: ' + raw, (e) => 'rejected');`);
      assert.match(String(direct), /no handler|IPC is not allowed|rejected/);
      // Nor can it send bytes ahead, with or without a token header.
      const upload = await driver.executeSync(
        `const post = (headers) => fetch('pixmaron://localhost/.bytes', { method: 'POST', headers, body: new Uint8Array(8) })
           .then((r) => r.text().then((t) => 'answered ' + r.status + ' ' + t), () => 'refused');
         return Promise.all([post({}), post({ 'X-Pixmaron-Token': 'guessed' })]);`,
      );
      for (const answer of upload) assert.doesNotMatch(String(answer), /answered 200/);
    }, { env });
  } finally {
    server.close();
    rmSync(root, { recursive: true, force: true });
  }
});

test('asset protocol: files below the temporary directory only', async () => {
  const { root, env } = isolatedEnv();
  const tmp = realpathSync(env.TMPDIR);
  writeFileSync(join(tmp, 'pixmaron-inside.txt'), 'inside');
  symlinkSync('/etc/passwd', join(tmp, 'pixmaron-link-out'));
  try {
    await withApp(async (driver) => {
      await onMain(driver);
      const fetchText = (address) =>
        driver.executeSync(
          `return fetch(arguments[0]).then((r) => r.ok ? r.text() : 'status ' + r.status, (e) => 'refused');`,
          [address],
        );
      const asset = (p) => 'asset://localhost/' + encodeURIComponent(p);
      assert.equal(await fetchText(asset(join(tmp, 'pixmaron-inside.txt'))), 'inside');
      const refused = [
        asset(`${tmp}/../etc/passwd`),
        asset(join(tmp, 'pixmaron-link-out')),
        `asset://localhost/${tmp.split('/').map(encodeURIComponent).join('%2F')}%2F..%2F..%2F..%2Fetc%2Fpasswd`,
        'asset://localhost/%2Fetc%2Fpasswd',
        `asset://localhost/${encodeURIComponent(tmp)}%2F%2e%2e%2Fetc%2Fpasswd`,
      ];
      for (const address of refused) {
        const text = await fetchText(address);
        assert.ok(!String(text).includes('root:'), `${address} leaked ${text}`);
      }
    }, { env });
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});

/** The threads of a process with the kernel function each one sleeps in, one line each. */
function waitingThreads(pid) {
  const read = (path) => {
    try {
      return readFileSync(path, 'utf8').trim();
    } catch {
      return '?';
    }
  };
  try {
    return readdirSync(`/proc/${pid}/task`)
      .map((t) => `${t} ${read(`/proc/${pid}/task/${t}/comm`)} ${read(`/proc/${pid}/task/${t}/wchan`)} ${read(`/proc/${pid}/task/${t}/syscall`).split(' ')[0]}`)
      .join('\n');
  } catch (e) {
    return `(${e.message})`;
  }
}

test('single instance: a second start hands over and the first shows its main window', async () => {
  const { root, env } = isolatedEnv();
  try {
    await withApp(async (driver) => {
      await onMain(driver);
      const shell = (op) =>
        driver.executeSync(`return window.pixmaron.shell(arguments[0]).then((v) => v, (e) => 'error: ' + e);`, [op]);
      // The page reveals its window once it has painted, which may come after the label is
      // reachable: a hide before that reveal would be undone by it.
      await waitFor(async () => (await shell('window.is_visible')) === true, {
        timeout: 20_000,
        message: 'the page did not reveal its window',
      });
      await shell('window.hide');
      await waitFor(async () => (await shell('window.is_visible')) === false, { timeout: 5_000 });
      const second = spawn(process.env.PIXMARON_BINARY, [], {
        env: { ...process.env, ...env },
        stdio: ['ignore', 'ignore', 'pipe'],
      });
      let said = '';
      second.stderr.on('data', (chunk) => {
        said = (said + chunk).slice(-8 * 1024);
      });
      let stuck = '';
      const code = await new Promise((resolve) => {
        const timer = setTimeout(() => {
          // Where each of its threads waits, for the failure's message.
          stuck = waitingThreads(second.pid);
          second.kill('SIGKILL');
          resolve('timeout');
        }, 20_000);
        second.on('exit', (c) => {
          clearTimeout(timer);
          resolve(c);
        });
      });
      assert.equal(code, 0, `the second copy exits after handing over\n--- its threads ---\n${stuck}\n--- its output ---\n${said}`);
      await waitFor(async () => (await shell('window.is_visible')) === true, {
        timeout: 10_000,
        message: 'main did not become visible',
      });
    }, { env });
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});

test('grants: a page may not destroy its window; the URL opener refuses the file scheme', async () => {
  const { root, env } = isolatedEnv();
  try {
    await withApp(async (driver) => {
      await onMain(driver);
      const shell = (op, args) => shellOp(driver, op, args);
      const destroy = await shell('window.destroy');
      assert.equal(destroy.ok, false);
      assert.match(destroy.e, /not allowed/);
      const file = await shell('opener.open_url', { url: 'file:///etc/passwd' });
      assert.equal(file.ok, false);
      assert.equal((await shell('app.version')).v, '1.26.1');
      // Events reach the sender's own listeners too.
      const echoed = await driver.executeSync(`
        return new Promise((resolve) => {
          window.pixmaron.listen('e2e-echo', (e) => resolve(e.payload)).then(() =>
            window.pixmaron.emit('e2e-echo', {n: 7}));
          setTimeout(() => resolve('no event'), 5000);
        });`);
      assert.deepEqual(echoed, { n: 7 });
    }, { env });
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});

test('Show in Folder: the opener reveals a saved file; without a file manager service it opens the folder', async () => {
  const { root, env } = isolatedEnv();
  try {
    // The desktop's handler of folders is a script of the test's own that writes down what it
    // was asked to open; the private session bus has no file manager service.
    const opened = join(root, 'opened.txt');
    const script = join(root, 'open-folder.sh');
    writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$@" >> '${opened}'\n`, { mode: 0o755 });
    mkdirSync(join(env.XDG_DATA_HOME, 'applications'), { recursive: true });
    writeFileSync(
      join(env.XDG_DATA_HOME, 'applications', 'e2e-folders.desktop'),
      `[Desktop Entry]\nType=Application\nName=E2E folders\nExec=${script} %u\nMimeType=inode/directory;\n`,
    );
    writeFileSync(join(env.XDG_CONFIG_HOME, 'mimeapps.list'), '[Default Applications]\ninode/directory=e2e-folders.desktop\n');
    const shots = join(root, 'shots');
    mkdirSync(shots);
    const saved = join(shots, 'capture.png');
    writeFileSync(saved, 'png');
    await withApp(async (driver) => {
      await onMain(driver);
      const shell = (op, args) => shellOp(driver, op, args);
      const cases = [
        [{ paths: saved }, /invalid args `paths` for operation `opener.reveal_item_in_dir`: invalid type: string "[^"]*", expected a sequence/],
        [{ paths: [7] }, /invalid args `paths` for operation `opener.reveal_item_in_dir`: invalid type: integer `7`, expected a string/],
        [{ paths: [] }, /No item to reveal/],
        [{ paths: ['shots/capture.png'] }, /Not allowed to reveal shots\/capture.png: not an absolute path/],
      ];
      for (const [args, refusal] of cases) {
        const answer = await shell('opener.reveal_item_in_dir', args);
        assert.equal(answer.ok, false, JSON.stringify(args));
        assert.match(answer.e, refusal);
      }
      assert.equal(existsSync(opened), false, 'a refused reveal opened something');
      const revealed = await shell('opener.reveal_item_in_dir', { paths: [saved] });
      assert.deepEqual(revealed, { ok: true, v: null });
      await waitFor(() => existsSync(opened) && readFileSync(opened, 'utf8').trim() !== '', {
        timeout: 10_000,
        message: 'the folder was not opened',
      });
      const target = readFileSync(opened, 'utf8').trim();
      assert.ok(target === shots || target === `file://${shots}`, `opened ${target}, not ${shots}`);
    }, { env });
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});
