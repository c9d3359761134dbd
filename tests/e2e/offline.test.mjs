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
import { editor, frames, loadPatternImage } from './lib/editor.mjs';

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
// Rows far enough apart that one row's descenders never reach the next one's band.
const ROW = 64;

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
  async function whiteImage(dir, name, width, height) {
    const file = join(dir, `${name}.png`);
    await run('convert', ['-size', `${width}x${height}`, 'xc:white', file]);
    return { file, width, height };
  }

  /**
   * The dark pixels (darker than mid-grey) in rows [top, bottom) of RGB(A) pixels: their box, their
   * count and their bitmap within the box, row by row ('1' dark): what a face's glyphs make of
   * the sample. Shared with the page, which passes it its canvas's pixels.
   */
  function darkBox(data, width, top, bottom, channels = 4) {
    const dark = (x, y) => {
      const o = (y * width + x) * channels;
      return data[o] + data[o + 1] + data[o + 2] < 3 * 128;
    };
    let x0 = Infinity, x1 = -Infinity, y0 = Infinity, y1 = -Infinity, count = 0;
    for (let y = top; y < bottom; y++) {
      for (let x = 0; x < width; x++) {
        if (!dark(x, y)) continue;
        count++;
        if (x < x0) x0 = x;
        if (x > x1) x1 = x;
        if (y < y0) y0 = y;
        if (y > y1) y1 = y;
      }
    }
    if (!count) return { w: 0, h: 0, count: 0, bits: '' };
    let bits = '';
    for (let y = y0; y <= y1; y++) for (let x = x0; x <= x1; x++) bits += dark(x, y) ? '1' : '0';
    return { w: x1 - x0 + 1, h: y1 - y0 + 1, count, bits };
  }

  /**
   * How unlike two drawings are: their bitmaps laid on each other by their top-left corners, the
   * share of the pixels dark in either that are dark in only one.
   */
  function unlike(a, b) {
    const w = Math.max(a.w, b.w);
    const h = Math.max(a.h, b.h);
    const at = (d, x, y) => x < d.w && y < d.h && d.bits[y * d.w + x] === '1';
    let either = 0;
    let one = 0;
    for (let y = 0; y < h; y++) {
      for (let x = 0; x < w; x++) {
        const p = at(a, x, y);
        const q = at(b, x, y);
        if (p || q) either++;
        if (p !== q) one++;
      }
    }
    return either ? one / either : 1;
  }

  const brief = ({ advance, w, h, count }) => JSON.stringify({ advance, w, h, count });

  /** What the page measures for the sample in every family: its bundled file, its name, a fallback. */
  async function pageMeasures(driver) {
    return JSON.parse(
      await driver.executeSync(
        `const [families, sample, size] = arguments;
         const darkBox = ${darkBox.toString()};
         const faces = [];
         for (const sheet of document.styleSheets) {
           let rules;
           try { rules = sheet.cssRules; } catch { continue; }
           for (const r of rules) if (r instanceof CSSFontFaceRule) faces.push(r.style);
         }
         const ctx = document.createElement('canvas').getContext('2d');
         // The sample drawn black on white: its advance, and the box and count of its dark pixels.
         ctx.canvas.width = 1200; ctx.canvas.height = 3 * size;
         const ink = (font) => {
           ctx.fillStyle = '#fff'; ctx.fillRect(0, 0, ctx.canvas.width, ctx.canvas.height);
           ctx.font = font; ctx.fillStyle = '#000'; ctx.textBaseline = 'alphabetic';
           ctx.fillText(sample, 20, 2 * size);
           const { data, width, height } = ctx.getImageData(0, 0, ctx.canvas.width, ctx.canvas.height);
           return { advance: ctx.measureText(sample).width, ...darkBox(data, width, 0, height) };
         };
         const out = [];
         for (const family of families) {
           await document.fonts.load(size + 'px "' + family + '"', sample);
           const checked = document.fonts.check(size + 'px "' + family + '"', sample);
           // The file of its regular weight that holds Latin letters, loaded again under a name
           // of the test's own.
           const covers = (ranges, code) => !ranges || ranges.split(',').some((r) => {
             const [lo, hi] = r.trim().replace(/^U\\+/i, '').split('-');
             const from = parseInt(lo.replace(/\\?/g, '0'), 16), to = parseInt((hi ?? lo).replace(/\\?/g, 'F'), 16);
             return code >= from && code <= to;
           });
           const latin = faces.find((s) => s.getPropertyValue('font-family').replace(/["']/g, '') === family &&
             ['400', 'normal'].includes(String(s.getPropertyValue('font-weight'))) && covers(s.getPropertyValue('unicode-range'), 0x51));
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
             faces: faces.filter((s) => s.getPropertyValue('font-family').replace(/["']/g, '') === family).slice(0, 2)
               .map((s) => [s.getPropertyValue('font-weight'), s.getPropertyValue('unicode-range').slice(0, 40), s.getPropertyValue('src').slice(0, 80)].join(' | ')).join(' / '),
             named: ink(size + 'px "' + family + '", monospace'),
             namedSerif: ink(size + 'px "' + family + '", serif'),
             generic: ['sans-serif', 'serif', 'monospace'].map((g) => ink(size + 'px "no such family", ' + g)),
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
                `const urls = [], faces = [];
                 for (const l of document.querySelectorAll('link[href], script[src], img[src]')) urls.push(l.href || l.src);
                 for (const sheet of document.styleSheets) {
                   if (sheet.href) urls.push(sheet.href);
                   let rules;
                   try { rules = sheet.cssRules; } catch { continue; }
                   for (const r of rules) {
                     if (r instanceof CSSFontFaceRule) for (const m of r.style.getPropertyValue('src').matchAll(/url\\("?([^")]+)"?\\)/g)) {
                       urls.push(new URL(m[1], sheet.href ?? location.href).href);
                       faces.push(m[1].slice(0, 40));
                     }
                   }
                 }
                 for (const e of performance.getEntriesByType('resource')) urls.push(e.name);
                 return JSON.stringify({ origin: location.origin, urls, faces });`,
              ),
            );
            assert.ok(asked.urls.length > 0, 'the page lists what it loaded');
            const outside = asked.urls.filter((u) => !/^(pixmaron:|asset:|data:|blob:|ipc:|https?:\/\/(ipc|asset)\.localhost\/)/.test(u) && !u.startsWith(asked.origin));
            assert.deepEqual(outside, [], `what the page at ${asked.origin} asks of other origins`);
            // The content policy takes fonts from the program's own files only: a face inlined as
            // a data: URL is refused, and its characters fall back to another face.
            assert.deepEqual(asked.faces.filter((f) => f.startsWith('data:')), [], 'font faces inlined as data: URLs');
          });

          await test('each offered family measures what its bundled file gives, not the fallback', async () => {
            measures = await pageMeasures(driver);
            for (const m of measures) {
              assert.ok(/^(pixmaron:\/\/localhost)?\/assets\/[^/]+\.woff2$/.test(m.url ?? ''), `${m.family}: its face comes from the program's own WOFF2 asset (${m.url}; faces: ${m.faces})`);
              assert.equal(m.checked, true, `${m.family}: document.fonts.check after load`);
              assert.equal(m.named.advance, m.file.advance, `${m.family}: the family by name draws what its file draws`);
              assert.equal(m.named.advance, m.namedSerif.advance, `${m.family}: the fallback list plays no part`);
              // The test can tell the family from every fallback face by its drawing.
              for (const g of m.generic) {
                assert.ok(unlike(m.named, g) > 0.25, `${m.family}: drawn unlike a fallback face (${brief(m.named)} vs ${brief(g)}: ${unlike(m.named, g).toFixed(2)})`);
              }
            }
          });

          await test('a region capture, the sample in every family on it, Ctrl+S: the saved PNG shows each face', async () => {
            const win = await desktop.showImage({ ...(await whiteImage(dir, 'window', 600, 400)), x: 100, y: 20, title: 'offline-white' });
            await desktop.xdotool('key', REGION_KEY);
            await overlayReady(driver, 'region-overlay-0');
            await drag(desktop, win.x + 10, win.y + 10, win.x + win.width - 10, win.y + win.height - 10);
            const captured = await waitForShownImage(driver, { timeout: 60_000 });
            await leaseReleased(driver, 60_000);
            // The rows go on a clean white picture of the same size, so nothing captured from
            // the screen lies under them.
            const white = await whiteImage(dir, 'rows', 1000, 40 + FAMILIES.length * ROW);
            await loadPatternImage(driver, white.width, white.height, {
              scaleFrom: 'data:image/png;base64,' + readFileSync(white.file).toString('base64'),
            });
            await waitForShownImage(driver, { previous: captured.src });
            await editor(driver, `ed.background.setState(arguments[0]);`, [
              { type: 'solid', solidColor: '#ffffff', paddingPercent: 0, shadowBlur: 0, borderWidth: 0, cornerRadius: 0, backgroundCornerRadius: 0, blurAmount: 0, autoBalance: false, paddingInsets: null },
            ]);
            await editor(
              driver,
              `const [families, sample, size, row] = arguments;
               const a = ed.annotations.getState();
               a.setCurrentTool('select');
               families.forEach((fontFamily, i) => a.addAnnotation({ type: 'text', x: 20, y: 20 + i * row, text: sample, fontSize: size, fontFamily, fill: '#000000', rotation: 0, draggable: true }));`,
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
              assert.ok(m.file, `${m.family}: the program carries no font file of it to draw with`);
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
            // Each row of the saved image is drawn like its family's own file, and unlike any
            // fallback face.
            measures.forEach((m, i) => {
              const top = 4 + i * ROW; // the row's text starts 16 pixels below
              const got = darkBox(img.rgb, img.width, top, Math.min(img.height, top + ROW), 3);
              const own = unlike(got, m.file);
              assert.ok(Math.abs(got.w - m.file.w) <= 3 && Math.abs(got.h - m.file.h) <= 2, `${m.family}: the saved row ${brief(got)} has the size its file draws ${brief(m.file)}`);
              for (const g of m.generic) {
                assert.ok(own < unlike(got, g), `${m.family}: the saved row is nearer its file's drawing (${own.toFixed(2)}) than a fallback's (${unlike(got, g).toFixed(2)})`);
              }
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
