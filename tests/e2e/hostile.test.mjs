// Hostile and buggy pages against the real binary: mistyped shell arguments, messages nested far
// too deep, asset fetches that race, block or come from outside, saves aimed at what is not a
// plain file, images too large to convert and nonsense given to the pin and history commands. Each
// case shows the error the page gets and that nothing else happened: the program still answers,
// the file is untouched, the window still shown.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import {
  writeFileSync, readFileSync, symlinkSync, mkdirSync, rmSync, realpathSync, chmodSync, lstatSync,
  existsSync, readdirSync,
} from 'node:fs';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';
import { withApp, waitFor } from './lib/webdriver.mjs';
import { isolatedEnv, descendants } from './lib/isolated.mjs';
import { MONITOR, overlayWindows, mainWindowShown } from './lib/road.mjs';
import { Desktop } from './lib/desktop.mjs';

// Runs `fn(driver, env)` against the app on its main page, in directories of its own.
async function onApp(fn) {
  const { root, env } = isolatedEnv();
  try {
    await withApp(async (driver) => {
      await driver.switchToLabel('main', { timeout: 20_000 });
      // The page reveals its window after its first paint; the cases that check the window is
      // still shown start from a shown window.
      await waitFor(async () => (await shell(driver, 'window.is_visible', {})).value === true, {
        timeout: 20_000,
        message: 'the page did not reveal its window',
      });
      await fn(driver, env, root);
    }, { env });
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
}

// {ok, value} or {ok, error} of a shell operation, carried as JSON text.
async function shell(driver, op, args) {
  const text = await driver.executeSync(
    `return window.pixmaron.shell(arguments[0], arguments[1]).then(
       (value) => JSON.stringify({ ok: true, value: value === undefined ? null : value }),
       (error) => JSON.stringify({ ok: false, error }));`,
    [op, args],
  );
  return JSON.parse(text);
}

const alive = async (driver) => assert.deepEqual(await shell(driver, 'app.version', {}), { ok: true, value: '1.26.1' });

test('shell operations answer a mistyped argument with an error and the program lives on', async () => {
  await onApp(async (driver) => {
    const e = (key, op, why) => `invalid args \`${key}\` for operation \`${op}\`: ${why}`;
    const cases = [
      ['event.listen', { event: 5 }, e('event', 'event.listen', 'invalid type: integer `5`, expected a string')],
      ['event.unlisten', { event: true }, e('event', 'event.unlisten', 'invalid type: boolean `true`, expected a string')],
      ['event.emit', { event: [] }, e('event', 'event.emit', 'invalid type: sequence, expected a string')],
      ['event.emit_to', { event: 'x', target: 5 }, e('target', 'event.emit_to', 'invalid type: integer `5`, expected a string')],
      ['window.set_always_on_top', { value: 'yes' }, e('value', 'window.set_always_on_top', 'invalid type: string "yes", expected a boolean')],
      ['window.set_fullscreen', { value: 1 }, e('value', 'window.set_fullscreen', 'invalid type: integer `1`, expected a boolean')],
      ['window.monitor_from_point', { x: '1', y: 2 }, e('x', 'window.monitor_from_point', 'invalid type: string "1", expected f64')],
      ['window.hide', { label: 5 }, e('label', 'window.hide', 'invalid type: integer `5`, expected a string')],
      ['opener.open_url', { url: {} }, e('url', 'opener.open_url', 'invalid type: map, expected a string')],
      ['clipboard.write_text', { text: 5 }, e('text', 'clipboard.write_text', 'invalid type: integer `5`, expected a string')],
      ['dialog.save', { defaultPath: 5 }, e('defaultPath', 'dialog.save', 'invalid type: integer `5`, expected a string')],
      ['dialog.open', { filters: 'png' }, e('filters', 'dialog.open', 'invalid type: string "png", expected a sequence')],
      ['dialog.save', { filters: [{ name: 'x', extensions: [5] }] }, e('filters', 'dialog.save', 'invalid type: integer `5`, expected a string')],
      ['dialog.message', { message: 5 }, e('message', 'dialog.message', 'invalid type: integer `5`, expected a string')],
      ['dialog.ask', { message: 'x', title: false }, e('title', 'dialog.ask', 'invalid type: boolean `false`, expected a string')],
      ['notification.notify', { title: 5 }, e('title', 'notification.notify', 'invalid type: integer `5`, expected a string')],
      ['path.resolve_directory', { directory: 5 }, e('directory', 'path.resolve_directory', 'invalid type: integer `5`, expected a string')],
      ['window.close', 5, 'invalid args for operation `window.close`: invalid type: integer `5`, expected a map'],
      ['window.hide', 'main', 'invalid args for operation `window.hide`: invalid type: string "main", expected a map'],
    ];
    for (const [op, args, error] of cases) {
      assert.deepEqual(await shell(driver, op, args), { ok: false, error }, `${op} ${JSON.stringify(args)}`);
    }
    await alive(driver);
    // Nothing acted: the main window is still shown, and well-typed calls still work.
    assert.deepEqual(await shell(driver, 'window.is_visible', {}), { ok: true, value: true });
    assert.equal((await shell(driver, 'window.monitor_from_point', { x: 10.5, y: 10 })).ok, true);
  });
});

test('a bridge message nested deeper than the bound is refused; the program lives on', async () => {
  await onApp(async (driver) => {
    // The page's own JSON.stringify is what the bridge calls: a hostile page can hand it any
    // text, the view's token included, which is how a message deeper than the page's own
    // serialiser allows reaches native code.
    const nested = (depth) =>
      driver.executeSync(
        `const depth = arguments[0];
         const original = JSON.stringify;
         JSON.stringify = (body) => {
           JSON.stringify = original;
           return '{"token":' + original(body.token) + ',"kind":"invoke","cmd":"set_close_to_tray","args":{"value":' +
             '['.repeat(depth) + 'true' + ']'.repeat(depth) + '}}';
         };
         return window.pixmaron.invoke('set_close_to_tray', { value: true }).then(() => 'resolved', (e) => String(e));`,
        [depth],
      );
    for (const depth of [100_000, 600]) {
      assert.equal(await nested(depth), 'Failed to read IPC message: nested deeper than 512 levels', `depth ${depth}`);
    }
    // Below the bound the message reaches the dispatcher, which names the type.
    assert.equal(
      await nested(400),
      'invalid args `value` for command `set_close_to_tray`: invalid type: sequence, expected a boolean',
    );
    await alive(driver);
  });
});

test('asset protocol: a FIFO never blocks, a swapped link never leaks, outside origins read nothing, windows stay on our pages', async () => {
  let outsideHits = 0;
  const server = createServer((req, res) => {
    if (req.url === '/outside') outsideHits++;
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end('<!doctype html><title>outside</title><p>outside</p>');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const origin = `http://127.0.0.1:${server.address().port}`;
  let swapper;
  try {
    await onApp(async (driver, env, root) => {
      const tmp = realpathSync(env.TMPDIR);
      const asset = (p) => 'asset://localhost/' + encodeURIComponent(p);
      const fetchText = (address) =>
        driver.executeSync(
          `return fetch(arguments[0]).then((r) => r.ok ? r.text() : 'status ' + r.status, () => 'refused');`,
          [address],
        );

      // A FIFO that nobody writes: refused at once, and the program answers meanwhile.
      execFileSync('mkfifo', [join(tmp, 'pixmaron-fifo')]);
      assert.equal(await fetchText(asset(join(tmp, 'pixmaron-fifo'))), 'refused');
      await alive(driver);

      // A directory swapped for a link to an outside directory while the page fetches through it.
      // The loop checks for its stop file only between whole swaps, so it always ends with the
      // directory back in place; it marks its first swap, so that the fetches start during swaps.
      // Each swap leaves the directory in place for a moment: on a loaded machine the swap's own
      // commands take so long that, without it, no fetch would find the directory there.
      mkdirSync(join(tmp, 'shots'));
      writeFileSync(join(tmp, 'shots', 'f.txt'), 'inside');
      mkdirSync(join(root, 'outside'));
      writeFileSync(join(root, 'outside', 'f.txt'), 'SECRET');
      const stop = join(root, 'swap-stop');
      const swaps = join(root, 'swap-count');
      swapper = spawn(
        'sh',
        [
          '-c',
          `cd "$1" || exit 1; n=0
           while [ ! -e "$2" ]; do
             mv shots shots.real && ln -s "$3" shots && rm shots && mv shots.real shots || exit 1
             sleep 0.01
             n=$((n + 1)); [ "$n" = 1 ] && : > "$4.started"
           done
           echo "$n" > "$4"`,
          'swapper', tmp, stop, join(root, 'outside'), swaps,
        ],
        { stdio: 'ignore' },
      );
      const swapperExit = new Promise((r) => swapper.once('exit', (code) => r(code)));
      await waitFor(() => existsSync(`${swaps}.started`), { timeout: 10_000, message: 'the swapping loop did not start' });
      // At least 400 fetches, and on until some of them met the directory swapped out.
      const results = JSON.parse(
        await driver.executeSync(
          `const address = arguments[0];
           return (async () => {
             const out = {};
             for (let i = 0; i < 2000 && (i < 400 || !out.refused); i++) {
               const t = await fetch(address).then((r) => r.ok ? r.text() : 'status', () => 'refused');
               out[t] = (out[t] || 0) + 1;
             }
             return JSON.stringify(out);
           })();`,
          [asset(join(tmp, 'shots', 'f.txt'))],
          { timeout: 120_000 },
        ),
      );
      writeFileSync(stop, '');
      assert.equal(await swapperExit, 0, 'the swapping loop failed');
      swapper = null;
      const swapped = Number(readFileSync(swaps, 'utf8'));
      assert.ok(lstatSync(join(tmp, 'shots')).isDirectory());
      assert.equal(results.SECRET, undefined, `the outside file leaked: ${JSON.stringify(results)}`);
      assert.ok(results.inside > 0, `no fetch went through: ${JSON.stringify(results)}`);
      assert.ok(results.refused > 0, `no fetch met the swapped directory (${swapped} swaps): ${JSON.stringify(results)}`);

      // A page of another origin, in a blank window of the session, cannot read temporary files.
      const main = await driver.windowHandle();
      await driver.switchToWindow(await driver.newWindow());
      await driver.navigate(`${origin}/page`);
      await waitFor(async () => (await driver.currentUrl()) === `${origin}/page`, { timeout: 10_000 });
      assert.equal(await fetchText(asset(join(tmp, 'shots', 'f.txt'))), 'refused');
      await driver.closeWindow();
      await driver.switchToWindow(main);
      // Our own page still reads it.
      assert.equal(await fetchText(asset(join(tmp, 'shots', 'f.txt'))), 'inside');

      // The main window is never taken to an outside page.
      await driver.executeSync(`location.href = arguments[0]; return null;`, [`${origin}/outside`]);
      await driver.executeSync(`return new Promise((r) => setTimeout(r, 1000));`);
      assert.match(await driver.currentUrl(), /^pixmaron:\/\/localhost\//);
      assert.equal(await driver.executeSync('return typeof window.pixmaron'), 'object');
      assert.equal(outsideHits, 0, 'the outside page was requested');
    });
  } finally {
    if (swapper) swapper.kill('SIGKILL');
    server.close();
  }
});

test('save_file replaces only regular files it may write and refuses malformed paths', async () => {
  await onApp(async (driver, env) => {
    const tmp = realpathSync(env.TMPDIR);
    const save = (path) => driver.invoke('save_file', { path, data: [1, 2, 3] });
    writeFileSync(join(tmp, 'ro.png'), 'keep');
    chmodSync(join(tmp, 'ro.png'), 0o444);
    execFileSync('mkfifo', [join(tmp, 'fifo.png')]);
    writeFileSync(join(tmp, 'real.png'), 'real');
    symlinkSync(join(tmp, 'real.png'), join(tmp, 'link.png'));
    const isRoot = process.getuid() === 0;
    if (isRoot) execFileSync('mknod', [join(tmp, 'null.png'), 'c', '1', '3']);
    const cases = [
      [`${tmp}/nul\u0000.txt`, 'Invalid path: path contains a NUL byte'],
      [`${tmp}/a\u0000b/x.txt`, 'Invalid path: path contains a NUL byte'],
      [`${tmp}/dir/`, 'Invalid filename'],
      [`${tmp}/dir/.`, 'Invalid filename'],
      [join(tmp, 'ro.png'), 'Failed to save file: Permission denied'],
      [join(tmp, 'fifo.png'), 'Failed to save file: not a regular file'],
      [join(tmp, 'link.png'), 'Failed to save file: not a regular file'],
      ...(isRoot ? [[join(tmp, 'null.png'), 'Failed to save file: not a regular file']] : []),
    ];
    for (const [path, error] of cases) {
      assert.deepEqual(await save(path), { ok: false, error }, JSON.stringify(path));
    }
    // Nothing was written or replaced, and no temporary file was left.
    assert.equal(readFileSync(join(tmp, 'ro.png'), 'utf8'), 'keep');
    assert.ok(lstatSync(join(tmp, 'fifo.png')).isFIFO());
    assert.ok(lstatSync(join(tmp, 'link.png')).isSymbolicLink());
    assert.equal(readFileSync(join(tmp, 'real.png'), 'utf8'), 'real');
    if (isRoot) assert.ok(lstatSync(join(tmp, 'null.png')).isCharacterDevice());
    assert.ok(!existsSync(join(tmp, 'nul')) && !existsSync(join(tmp, 'a')) && !existsSync(join(tmp, 'dir')));
    assert.deepEqual(readdirSync(tmp).filter((n) => n.startsWith('.pixmaron-save-')), []);
    // A new name and a plain file are still written.
    assert.deepEqual(await save(join(tmp, 'real.png')), { ok: true, value: join(tmp, 'real.png') });
    assert.deepEqual([...readFileSync(join(tmp, 'real.png'))], [1, 2, 3]);
    assert.deepEqual(await save(join(tmp, 'new.png')), { ok: true, value: join(tmp, 'new.png') });
  });
});

// A PNG whose header names a size and whose one data chunk holds no pixels.
function pngHeaderOnly(w, h) {
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) {
      c ^= b;
      for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
    }
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const out = Buffer.alloc(body.length + 8);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc(body), body.length + 4);
    return out;
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', ihdr), chunk('IDAT', deflateSync(Buffer.alloc(0))), chunk('IEND', Buffer.alloc(0))]);
}

test('convert_to_webp: an image past the pixel budget is refused from its header; a conversion never holds up other calls', async () => {
  await onApp(async (driver) => {
    const huge = await driver.invoke('convert_to_webp', { imageData: pngHeaderOnly(16383, 16383).toString('base64') });
    assert.equal(huge.ok, false);
    assert.match(huge.error, /^Failed to encode WebP: the image of 16383 x 16383 pixels is larger than a conversion can hold/);
    // A real conversion of a noisy image runs while a synchronous command is answered.
    const order = await driver.executeSync(
      `const c = document.createElement('canvas');
       c.width = c.height = 2048;
       const g = c.getContext('2d');
       const img = g.createImageData(2048, 2048);
       for (let i = 0; i < img.data.length; i++) img.data[i] = (i * 2654435761) >>> 24;
       g.putImageData(img, 0, 0);
       const data = c.toDataURL('image/png').split(',')[1];
       const seen = [];
       const webp = window.pixmaron.invoke('convert_to_webp', { imageData: data }).then(
         (v) => seen.push(typeof v === 'string' && v.length > 0 ? 'webp' : 'empty'), (e) => seen.push('error ' + e));
       const status = window.pixmaron.invoke('capture_status', {}).then(() => seen.push('status'));
       return Promise.all([webp, status]).then(() => seen);`,
      [],
      { timeout: 60_000 },
    );
    assert.deepEqual(order, ['status', 'webp']);
  });
});

test('pin and history commands refuse nonsense: other windows, undecodable images, non-web addresses', async () => {
  await onApp(async (driver) => {
    const cases = [
      ['close_pin_window', { label: 'main' }, 'Window main is not a pin window'],
      ['close_pin_window', { label: 'pin-' }, 'Window pin- is not a pin window'],
      ['show_pin_window', { imageBase64: '', width: 10, height: 10 }, 'Base64 decode failed: the image is empty'],
      ['show_pin_window', { imageBase64: '!!!!', width: 10, height: 10 }, 'Base64 decode failed: Invalid symbol 33, offset 0.'],
      ...['javascript:alert(1)', 'JavaScript:alert(1)', 'data:text/html,x', 'file:///etc/passwd', ''].map((url) => [
        'add_upload_history',
        { record: { url, delete_hash: null, provider: 'imgbb', timestamp: 1 } },
        'Failed to add upload history: the URL is not an http or https address',
      ]),
    ];
    for (const [name, args, error] of cases) {
      assert.deepEqual(await driver.invoke(name, args), { ok: false, error }, `${name} ${JSON.stringify(args)}`);
    }
    await driver.executeSync(`return new Promise((r) => setTimeout(r, 500));`);
    assert.deepEqual(await shell(driver, 'window.is_visible', {}), { ok: true, value: true });
    assert.deepEqual((await shell(driver, 'window.list', {})).value.filter((l) => l.startsWith('pin-')), []);
    // A web address is stored, in any case of its scheme; the refused ones never were.
    const record = { url: 'HTTPS://i.example/a.png', delete_hash: null, provider: 'imgbb', timestamp: 2 };
    assert.deepEqual(await driver.invoke('add_upload_history', { record }), { ok: true, value: null });
    assert.deepEqual(await driver.invoke('get_upload_history', {}), { ok: true, value: [record] });
  });
});

test('a crash of the web process during a region capture ends that capture; the tray starts the next one', async () => {
  // Started without WebDriver: the automation session ends with the web process it drives.
  const SLOW = { timeout: 30_000, interval: 150 };
  const desktop = await Desktop.start({ monitors: [MONITOR] });
  desktop.monitor = MONITOR;
  let app;
  try {
    const trayHost = await desktop.startTrayHost();
    app = spawn(process.env.PIXMARON_BINARY, [], { env: desktop.env, stdio: 'ignore' });
    await trayHost.registered();
    await waitFor(async () => (await trayHost.labels()).some((l) => l.startsWith('Capture Region')), {
      ...SLOW,
      message: 'the tray menu is empty',
    });
    // The main page listens for the tray's captures once it has revealed its window.
    // A first start on a loaded machine (its web process, the page's scripts) can take longer than
    // the later steps' waits.
    await waitFor(() => mainWindowShown(desktop), { ...SLOW, timeout: 60_000, message: 'the main window was not revealed' });
    const overlays = (n, message) =>
      waitFor(async () => (await overlayWindows(desktop)).length === n, { ...SLOW, message });

    await trayHost.click('Capture Region');
    await overlays(1, 'no overlay appeared');

    // Every web process of the program ends at once, as in a crash.
    const web = descendants(app.pid).filter((p) => p.comm.startsWith('WebKitWebProces'));
    assert.ok(web.length > 0, 'no web process found');
    for (const p of web) process.kill(p.pid, 'SIGKILL');

    // The interrupted capture is ended: its overlay closes and the lease goes. The main page
    // comes back (its start is in the trace log a second time) and listens for the tray again.
    await overlays(0, 'the overlay of the interrupted capture stayed');
    const trace = join(desktop.env.XDG_DATA_HOME, 'app.pixmaron', 'pixmaron-support-trace.log');
    await waitFor(() => (readFileSync(trace, 'utf8').match(/\tapp\.ui\.ready\t/g) ?? []).length >= 2, {
      ...SLOW,
      message: 'the main page did not come back',
    });
    // The next capture from the tray gets the lease and opens its overlay.
    await trayHost.click('Capture Region');
    await overlays(1, 'the next capture opened no overlay');
    assert.equal(app.exitCode, null, 'the program ended');
  } finally {
    if (app && app.exitCode === null) {
      app.kill('SIGKILL');
      await new Promise((r) => app.once('exit', r));
    }
    await desktop.stop();
  }
});
