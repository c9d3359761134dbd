// The program with no network at all: a private network namespace that has only loopback, where
// the system's resolver is a logging stand-in on 127.0.0.1 and every connect() of the program and
// of its web processes is followed with strace. From start through a region capture, text drawn
// in every offered font family, Ctrl+S and an OCR capture, the program asks no name of the
// resolver and connects nowhere but to loopback and local sockets, and its main page names no
// other origin for a stylesheet, a font or any resource (the webview makes no request at all when
// it finds no way out, so the page's own list is what shows an outside address it would ask);
// and each family draws with the glyphs of its bundled font file, on the canvas and in the saved
// PNG.
//
// The file runs itself again inside `unshare --net --mount` (the tests run as root); its second
// run, with PIXMARON_OFFLINE_INSIDE set, holds the tests proper and gets a session bus of its own
// there (the outer bus's socket is out of reach in another network namespace).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createSocket } from 'node:dgram';
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { waitFor } from './lib/webdriver.mjs';
import { run } from './lib/desktop.mjs';
import { tempDir, removeTempDir } from './lib/isolated.mjs';
import { REGION_KEY, decodeRgb, drag, leaseReleased, overlayReady, setExportSettings, setSettings, waitForShownImage, withRoad } from './lib/road.mjs';
import { editor, frames } from './lib/editor.mjs';

const SELF = fileURLToPath(import.meta.url);
const OCR_KEY = 'ctrl+alt+4';
const SLOW = { timeout: 90_000, interval: 250 };

// The web-font families the program offers and carries inside it.
const FAMILIES = [
  'Inter', 'Roboto', 'Poppins', 'Open Sans', 'Lato', 'Montserrat', 'Nunito', 'Raleway', 'Quicksand',
  'Oswald', 'Playfair Display', 'Merriweather', 'JetBrains Mono', 'Source Code Pro', 'Fira Code',
  'Caveat', 'Permanent Marker', 'Dancing Script',
];
const SAMPLE = 'Quick fox jumps 1il0';
const SIZE = 28;
const ROW = 46;

if (!process.env.PIXMARON_OFFLINE_INSIDE) {
  test('the program without a network, in a private network namespace', { timeout: 840_000 }, async () => {
    const dir = tempDir('pixmaron-offline-');
    try {
      const resolv = join(dir, 'resolv.conf');
      writeFileSync(resolv, 'nameserver 127.0.0.1\noptions timeout:1 attempts:1\n');
      const script =
        // A default route onto loopback makes the network look available (with no route the
        // toolkit's network monitor says it is off, and the webview then asks for nothing); no
        // packet can leave, as the namespace has no other interface.
        'ip link set lo up && ip route add default dev lo && ip -6 route add default dev lo && ' +
        'mount --bind "$0" /etc/resolv.conf && ' +
        'exec dbus-run-session -- node "$1"';
      // The inner run is a test file of its own, not a part of this one's runner.
      const env = { ...process.env, PIXMARON_OFFLINE_INSIDE: '1' };
      delete env.NODE_TEST_CONTEXT;
      const child = spawn('unshare', ['--net', '--mount', '--', 'sh', '-c', script, resolv, SELF], {
        env,
        stdio: ['ignore', 'pipe', 'pipe'],
      });
      let out = '';
      child.stdout.on('data', (c) => (out += c));
      child.stderr.on('data', (c) => (out += c));
      const code = await new Promise((r) => child.on('close', r));
      // The inner run's report, whatever its end.
      process.stdout.write(out.replace(/^/gm, '# '));
      assert.equal(code, 0, `the tests in the namespace failed:\n${out.slice(-12_000)}`);
    } finally {
      removeTempDir(dir);
    }
  });
} else {
  /** A resolver on 127.0.0.1:53 that answers every question "no such name" and notes the names asked. */
  async function standInResolver() {
    const asked = [];
    const socket = createSocket('udp4');
    socket.on('message', (msg, peer) => {
      if (msg.length < 12) return;
      const labels = [];
      let i = 12;
      while (i < msg.length && msg[i] !== 0) {
        labels.push(msg.subarray(i + 1, i + 1 + msg[i]).toString('latin1'));
        i += 1 + msg[i];
      }
      asked.push(labels.join('.'));
      const question = msg.subarray(12, Math.min(msg.length, i + 5));
      const header = Buffer.from([msg[0], msg[1], 0x81, 0x83, 0, 1, 0, 0, 0, 0, 0, 0]);
      socket.send(Buffer.concat([header, question]), peer.port, peer.address);
    });
    await new Promise((r) => socket.bind(53, '127.0.0.1', r));
    return { asked, close: () => socket.close() };
  }

  /** The connect() calls in an strace log whose address is neither local nor on loopback. */
  function outsideConnects(log) {
    const outside = [];
    for (const line of log.split('\n')) {
      const m = /connect\(\d+, \{sa_family=(AF_\w+)(.*)$/.exec(line);
      if (!m) continue;
      const [, family, rest] = m;
      if (family === 'AF_UNIX' || family === 'AF_UNSPEC' || family === 'AF_NETLINK') continue;
      if (family === 'AF_INET' && /inet_addr\("127\.\d+\.\d+\.\d+"\)/.test(rest)) continue;
      if (family === 'AF_INET6' && /inet_pton\(AF_INET6, "(::1|::ffff:127\.[\d.]+)"\)/.test(rest)) continue;
      outside.push(line.trim());
    }
    return outside;
  }

  /** Runs the binary under strace, which follows every process it starts into one log. */
  function tracingBinary(dir, log) {
    mkdirSync(join(dir, 'bin'));
    // Named like the program, so the driver's watch on the program finds it under strace.
    const wrapper = join(dir, 'bin', 'pixmaron');
    writeFileSync(wrapper, `#!/bin/sh\nexec strace -f -qq -e trace=connect -o '${log}' '${process.env.PIXMARON_BINARY}' "$@"\n`);
    chmodSync(wrapper, 0o755);
    return wrapper;
  }

  /** A white picture of w × h pixels as a file. */
  async function whiteImage(dir, width, height) {
    const file = join(dir, 'white.png');
    await run('convert', ['-size', `${width}x${height}`, 'xc:white', file]);
    return { file, width, height };
  }

  /**
   * Horizontal extents of the dark ink in each band of ROW pixels from `top`: the first and last
   * column of a pixel darker than mid-grey.
   */
  function inkExtents(img, top, count) {
    const extents = [];
    for (let band = 0; band < count; band++) {
      let min = Infinity;
      let max = -Infinity;
      for (let y = top + band * ROW; y < Math.min(img.height, top + (band + 1) * ROW); y++) {
        for (let x = 0; x < img.width; x++) {
          const o = (y * img.width + x) * 3;
          if (img.rgb[o] + img.rgb[o + 1] + img.rgb[o + 2] < 3 * 128) {
            if (x < min) min = x;
            if (x > max) max = x;
          }
        }
      }
      extents.push(max >= min ? max - min + 1 : 0);
    }
    return extents;
  }

  /** What the page measures for the sample in every family: its bundled file, its name, a fallback. */
  async function pageMeasures(driver) {
    return JSON.parse(
      await driver.executeSync(
        `const [families, sample, size] = arguments;
         const faces = [];
         for (const sheet of document.styleSheets) {
           let rules;
           try { rules = sheet.cssRules; } catch { continue; }
           for (const r of rules) if (r instanceof CSSFontFaceRule) faces.push(r.style);
         }
         const ctx = document.createElement('canvas').getContext('2d');
         const ink = (font) => {
           ctx.font = font;
           const m = ctx.measureText(sample);
           return { advance: m.width, ink: m.actualBoundingBoxLeft + m.actualBoundingBoxRight };
         };
         const out = [];
         for (const family of families) {
           await document.fonts.load(size + 'px "' + family + '"', sample);
           const checked = document.fonts.check(size + 'px "' + family + '"', sample);
           // The latin file of its regular weight, loaded again under a name of the test's own.
           const latin = faces.find((s) => s.getPropertyValue('font-family').replace(/["']/g, '') === family &&
             String(s.getPropertyValue('font-weight')) === '400' && /U\\+0?0?00-0?0?FF/i.test(s.getPropertyValue('unicode-range')));
           const url = latin && /url\\("?([^")]+)"?\\)/.exec(latin.getPropertyValue('src'))?.[1];
           let file = null;
           if (url) {
             const probe = new FontFace('probe ' + family, 'url(' + url + ')');
             await probe.load();
             document.fonts.add(probe);
             file = ink(size + 'px "probe ' + family + '"');
           }
           out.push({
             family, checked, url: url ?? null, file,
             named: ink(size + 'px "' + family + '", monospace'),
             namedSerif: ink(size + 'px "' + family + '", serif'),
             fallback: ink(size + 'px "no such family ' + family + '", sans-serif'),
           });
         }
         return JSON.stringify(out);`,
        [FAMILIES, SAMPLE, SIZE],
        { timeout: 60_000 },
      ),
    );
  }

  test('offline: every family draws in its bundled face, and nothing but loopback is asked', { timeout: 780_000 }, async () => {
    const dir = tempDir('pixmaron-offline-in-');
    const resolver = await standInResolver();
    const log = join(dir, 'connect.log');
    const binary = tracingBinary(dir, log);
    const folder = join(dir, 'saved');
    mkdirSync(folder);
    let measures = [];
    const realBinary = process.env.PIXMARON_BINARY;
    process.env.PIXMARON_BINARY = binary;
    try {
      await withRoad(
        async ({ desktop, driver }) => {
          await driver.switchToLabel('main');
          await setSettings(driver, { saveLocation: 'custom', customSavePath: folder, closeAfterCopy: false });
          await setExportSettings(driver, { format: 'png', pixelRatio: 1, filenameTemplate: 'offline_{counter}', exportCounter: 1 });

          await test('the main page asks nothing of another origin: stylesheets, font faces, resources', async () => {
            const asked = JSON.parse(
              await driver.executeSync(
                `const urls = [];
                 for (const l of document.querySelectorAll('link[href], script[src], img[src]')) urls.push(l.href || l.src);
                 for (const sheet of document.styleSheets) {
                   if (sheet.href) urls.push(sheet.href);
                   let rules;
                   try { rules = sheet.cssRules; } catch { continue; }
                   for (const r of rules) {
                     if (r instanceof CSSFontFaceRule) for (const m of r.style.getPropertyValue('src').matchAll(/url\\("?([^")]+)"?\\)/g)) urls.push(new URL(m[1], sheet.href ?? location.href).href);
                   }
                 }
                 for (const e of performance.getEntriesByType('resource')) urls.push(e.name);
                 return JSON.stringify({ origin: location.origin, urls });`,
              ),
            );
            assert.ok(asked.urls.length > 0, 'the page lists what it loaded');
            const outside = asked.urls.filter((u) => !/^(pixmaron:|asset:|data:|blob:|ipc:|https?:\/\/(ipc|asset)\.localhost\/)/.test(u) && !u.startsWith(asked.origin));
            assert.deepEqual(outside, [], `what the page at ${asked.origin} asks of other origins`);
          });

          await test('each offered family measures what its bundled file gives, not the fallback', async () => {
            measures = await pageMeasures(driver);
            for (const m of measures) {
              assert.ok(m.url?.startsWith('/assets/') && m.url.endsWith('.woff2'), `${m.family}: its face comes from the program's own WOFF2 asset (${m.url})`);
              assert.equal(m.checked, true, `${m.family}: document.fonts.check after load`);
              assert.equal(m.named.advance, m.file.advance, `${m.family}: the family by name draws what its file draws`);
              assert.equal(m.named.advance, m.namedSerif.advance, `${m.family}: the fallback list plays no part`);
              assert.ok(Math.abs(m.named.advance - m.fallback.advance) > 3, `${m.family}: differs from the fallback (${m.named.advance} vs ${m.fallback.advance})`);
            }
          });

          await test('a region capture, the sample in every family on it, Ctrl+S: the saved PNG shows each face', async () => {
            const white = await whiteImage(dir, 1000, 40 + FAMILIES.length * ROW);
            const win = await desktop.showImage({ ...white, x: 100, y: 20, title: 'offline-white' });
            await desktop.xdotool('key', REGION_KEY);
            await overlayReady(driver, 'region-overlay-0');
            await drag(desktop, win.x + 10, win.y + 10, win.x + win.width - 10, win.y + win.height - 10);
            await waitForShownImage(driver, { timeout: 60_000 });
            await leaseReleased(driver, 60_000);
            await editor(driver, `ed.background.setState(arguments[0]);`, [
              { type: 'solid', solidColor: '#ffffff', paddingPercent: 0, shadowBlur: 0, borderWidth: 0, cornerRadius: 0, backgroundCornerRadius: 0, blurAmount: 0, autoBalance: false, paddingInsets: null },
            ]);
            await editor(
              driver,
              `const [families, sample, size, row] = arguments;
               const a = ed.annotations.getState();
               a.setTool('select');
               families.forEach((fontFamily, i) => a.addAnnotation({ type: 'text', x: 20, y: 12 + i * row, text: sample, fontSize: size, fontFamily, fill: '#000000', rotation: 0, draggable: true }));`,
              [FAMILIES, SAMPLE, SIZE, ROW],
            );
            await frames(driver, 3);
            // The canvas's own text nodes measure the bundled faces.
            const widths = await editor(
              driver,
              `const stage = ed.canvas.getState().stageRef.current;
               return stage.find('Text').filter((t) => t.text() === arguments[0]).map((t) => ({ family: t.fontFamily(), width: t.getTextWidth() }));`,
              [SAMPLE],
            );
            for (const m of measures) {
              const node = widths.find((w) => w.family.replace(/["']/g, '') === m.family);
              assert.ok(node, `${m.family}: a text node on the canvas`);
              assert.ok(Math.abs(node.width - m.file.advance) < 1, `${m.family}: the canvas node is ${node.width} wide, its file gives ${m.file.advance}`);
            }

            const win2 = (await desktop.windows()).find((w) => w.width === 1200);
            await desktop.xdotool('windowactivate', '--sync', win2.id).catch(() => {});
            await waitFor(() => driver.executeSync('return document.hasFocus()'), { timeout: 10_000, message: 'the main window has no focus' });
            await desktop.xdotool('key', 'ctrl+s');
            const saved = join(folder, 'offline_0001.png');
            await waitFor(() => existsSync(saved), { ...SLOW, message: `Ctrl+S saved nothing (have ${readdirSync(folder)})` });
            const img = await waitFor(() => decodeRgb(saved).catch(() => null), SLOW);
            const extents = inkExtents(img, 12 - 8, FAMILIES.length);
            measures.forEach((m, i) => {
              const got = extents[i];
              assert.ok(Math.abs(got - m.file.ink) <= 3, `${m.family}: the saved text is ${got} px wide, its file gives ${m.file.ink.toFixed(1)}`);
              assert.ok(Math.abs(m.file.ink - m.fallback.ink) > 6, `${m.family}: its face is told apart from the fallback (${m.file.ink} vs ${m.fallback.ink})`);
            });
          });

          await test('an OCR capture reads the text with the embedded engine', async () => {
            const text = 'Nothing leaves this machine';
            const file = join(dir, 'line.png');
            await run('convert', ['-background', 'white', '-fill', 'black', '-pointsize', '24', `label:${text}`, '-bordercolor', 'white', '-border', '16', file]);
            const [width, height] = (await run('identify', ['-format', '%w %h', file])).trim().split(' ').map(Number);
            const win = await desktop.showImage({ file, width, height, x: 300, y: 200, title: 'offline-ocr' });
            await desktop.xdotool('key', OCR_KEY);
            await overlayReady(driver, 'region-overlay-0');
            await drag(desktop, win.x + 4, win.y + 4, win.x + win.width - 4, win.y + win.height - 4);
            await waitFor(
              async () => (await run('xclip', ['-o', '-selection', 'clipboard'], { env: desktop.env, timeout: 5_000 }).catch(() => '')).trim() === text,
              { ...SLOW, message: 'the recognised text did not reach the clipboard' },
            );
            await leaseReleased(driver, 60_000);
          });
        },
        { count: 1 },
      );
    } finally {
      process.env.PIXMARON_BINARY = realBinary;
      resolver.close();
    }

    await test('the program asked no name and connected only to loopback and local sockets', () => {
      const trace = readFileSync(log, 'utf8');
      assert.ok(/connect\(\d+, \{sa_family=AF_UNIX/.test(trace), 'the trace followed the program (it holds its X and bus connections)');
      const names = resolver.asked.filter((n) => n !== 'localhost');
      assert.deepEqual(names, [], 'names asked of the resolver');
      assert.deepEqual(outsideConnects(trace), [], 'connections outside loopback and local sockets');
    });
    removeTempDir(dir);
  });
}
