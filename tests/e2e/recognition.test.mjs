// Text recognition, QR reading, translation and sharing in the real binary on a private desktop
// (Xvfb, openbox). The engines run in the webview from the embedded assets; the AI endpoint and
// the image host are stand-in servers on 127.0.0.1. Every road starts the way a user starts it:
// a shortcut pressed with xdotool, a region dragged on the frozen overlay, a button clicked.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { waitFor } from './lib/webdriver.mjs';
import { run } from './lib/desktop.mjs';
import { REGION_KEY, drag, leaseReleased, overlayReady, setSettings, waitForShownImage, withRoad } from './lib/road.mjs';

const OCR_KEY = 'ctrl+alt+4';
const BEAUTIFY_KEY = 'ctrl+alt+6';
const TRANSLATE_KEY = 'ctrl+alt+7';
const SLOW = { timeout: 60_000, interval: 250 };
const TEXT = 'Pixmaron reads this line';

/** A stand-in server on 127.0.0.1; `handle(req, body)` answers [status, json]. */
async function standIn(handle) {
  const requests = [];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      requests.push({ method: req.method, url: req.url, headers: req.headers, body });
      const [status, answer] = handle(req, body);
      res.writeHead(status, { 'content-type': 'application/json' });
      res.end(JSON.stringify(answer));
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { server, requests, base: `http://127.0.0.1:${server.address().port}` };
}

/** A chat-completions endpoint that "translates" by tagging the text with the target's name. */
function chatCompletions(req, body) {
  if (req.method !== 'POST' || req.url !== '/v1/chat/completions') return [404, { error: 'no route' }];
  const { messages } = JSON.parse(body);
  const target = /translate the following text to ([^.]+)\./i.exec(messages[0].content)?.[1] ?? '??';
  const text = messages.at(-1).content;
  return [200, { choices: [{ message: { role: 'assistant', content: `[${target}] ${text}` } }] }];
}

function imageHost(req, body) {
  if (req.method !== 'POST' || !body.includes('name="image"')) return [400, { success: false }];
  return [200, { data: { url: 'https://i.stand-in.test/abc.png', delete_url: 'https://stand-in.test/delete/abc' }, success: true }];
}

const clipboardText = (desktop) =>
  run('xclip', ['-o', '-selection', 'clipboard'], { env: desktop.env, timeout: 5_000 }).catch(() => '');

async function textImage(desktop, text, name) {
  const file = join(desktop.env.TMPDIR, `${name}.png`);
  await run('convert', ['-background', 'white', '-fill', 'black', '-pointsize', '24', `label:${text}`, '-bordercolor', 'white', '-border', '16', file]);
  const size = (await run('identify', ['-format', '%w %h', file])).trim().split(' ').map(Number);
  return { file, width: size[0], height: size[1] };
}

/** Presses a capture shortcut and drags over the image's window (inside its white margin). */
async function captureAround(desktop, driver, key, win) {
  await desktop.xdotool('key', key);
  await overlayReady(driver, 'region-overlay-0');
  await drag(desktop, win.x + 4, win.y + 4, win.x + win.width - 4, win.y + win.height - 4);
}

async function click(driver, xpath) {
  const id = await waitFor(async () => (await driver.findElements(xpath, 'xpath'))[0], {
    timeout: 20_000,
    message: `no element ${xpath}`,
  });
  await driver.click(id);
}

async function textOf(driver, css, accept, message) {
  return waitFor(
    async () => {
      const t = await driver.executeSync(`return document.querySelector(arguments[0])?.textContent ?? null;`, [css]);
      return t && accept(t) ? t : null;
    },
    { ...SLOW, message },
  );
}

test('OCR, QR, translation and sharing in the real binary', { timeout: 420_000 }, async () => {
  const ai = await standIn(chatCompletions);
  const host = await standIn(imageHost);
  try {
    await withRoad(
      async ({ desktop, driver }) => {
        await driver.switchToLabel('main');
        // Sharing on with automatic upload, as the settings dialog would store it; the page
        // reads the document when it loads.
        await driver.executeSync(
          `localStorage.setItem('pixmaron-upload', JSON.stringify({ state: { enabled: true, copyLinkAfterUpload: true, autoUpload: true, showInThumbnail: true }, version: 2 }));
           window.__e2eBeforeReload = true;
           location.reload();`,
        );
        await driver.switchToLabel('main', { timeout: 30_000 });
        // The page that answers is the reloaded one (it has not the mark of the old one).
        await waitFor(() => driver.executeSync('return !window.__e2eBeforeReload && !!window.pixmaronRecognisers;'), {
          timeout: 30_000,
          message: 'the main page did not load again',
        });
        await setSettings(driver, {
          translationProvider: 'ai',
          aiProvider: { preset: 'custom', baseUrl: `${ai.base}/v1`, model: 'stand-in', customSystemPrompt: '' },
          translationTargetLanguage: 'de',
        });

        // --- the engines in the page ---
        const line = await textImage(desktop, TEXT, 'line');
        const lineUrl = 'data:image/png;base64,' + readFileSync(line.file).toString('base64');
        const scanned = JSON.parse(
          await driver.executeSync(
            'return window.pixmaronRecognisers.ocr.scan(arguments[0]).then(JSON.stringify);',
            [lineUrl],
            { timeout: 60_000 },
          ),
        );
        assert.equal(scanned.success, true, JSON.stringify(scanned));
        assert.equal(scanned.text, TEXT);
        assert.deepEqual(scanned.words.map((w) => w.text), TEXT.split(' '));

        const qrFile = join(desktop.env.TMPDIR, 'qr.png');
        await run('qrencode', ['-s', '6', '-o', qrFile, 'https://pixmaron.test/qr?x=1']);
        const qr = JSON.parse(
          await driver.executeSync('return window.pixmaronRecognisers.scanQrCode(arguments[0]).then(JSON.stringify);', [
            'data:image/png;base64,' + readFileSync(qrFile).toString('base64'),
          ]),
        );
        assert.deepEqual(qr, { success: true, data: 'https://pixmaron.test/qr?x=1' });
        const noQr = JSON.parse(
          await driver.executeSync('return window.pixmaronRecognisers.scanQrCode(arguments[0]).then(JSON.stringify);', [lineUrl]),
        );
        assert.deepEqual(noQr, { success: false });

        // The engine's release after its idle time, with a short idle time: the worker is
        // terminated and a later scan creates a working one.
        const idle = await driver.executeSync(
          `const R = window.pixmaronRecognisers;
           const s = new R.OcrService({ idleMs: 1500 });
           window.shortIdleOcr = s;
           return s.scan(arguments[0]).then((r) => JSON.stringify({ text: r.text, loaded: s.engineLoaded }));`,
          [lineUrl],
          { timeout: 60_000 },
        );
        assert.deepEqual(JSON.parse(idle), { text: TEXT, loaded: true });
        await waitFor(() => driver.executeSync('return !window.shortIdleOcr.engineLoaded;'), {
          timeout: 10_000,
          message: 'the idle engine was not released',
        });
        const again = JSON.parse(
          await driver.executeSync(
            'const s = window.shortIdleOcr; return s.scan(arguments[0]).then((r) => JSON.stringify({ text: r.text, created: s.enginesCreated }));',
            [lineUrl],
            { timeout: 60_000 },
          ),
        );
        assert.deepEqual(again, { text: TEXT, created: 2 });

        // --- OCR capture: the text of the dragged region reaches the clipboard ---
        const win = await desktop.showImage({ file: line.file, width: line.width, height: line.height, x: 300, y: 200, title: 'ocr-text' });
        await captureAround(desktop, driver, OCR_KEY, win);
        let seen = '';
        await waitFor(async () => (seen = (await clipboardText(desktop)).trim()) === TEXT, {
          ...SLOW,
          message: 'the recognised text did not reach the clipboard',
        }).catch(async (e) => {
          await driver.switchToLabel('main');
          const toasts = await driver.executeSync('return document.body.innerText;');
          throw new Error(`${e.message}; clipboard ${JSON.stringify(seen)}; main page: ${toasts}`);
        });
        await leaseReleased(driver);

        // --- translate capture: the popup shows the AI endpoint's translation ---
        await captureAround(desktop, driver, TRANSLATE_KEY, win);
        await driver.switchToLabel('translation-popup', { timeout: 30_000 });
        assert.equal(
          await textOf(driver, '[data-testid=popup-translation]', (t) => t.length > 0, 'the popup showed no translation'),
          `[German] ${TEXT}`,
        );
        assert.equal(await textOf(driver, '[data-testid=popup-provider]', () => true, 'no provider'), 'via AI');
        await run('import', ['-window', 'root', join(process.env.PIXMARON_SHOTS ?? desktop.env.TMPDIR, 'translation-popup.png')], { env: desktop.env });
        // Another target from the popup's own selector translates again and tells the main page.
        await driver.executeSync(
          `const s = document.getElementById('translation-popup-target-language');
           s.value = 'ja'; s.dispatchEvent(new Event('change', { bubbles: true }));`,
        );
        await textOf(driver, '[data-testid=popup-translation]', (t) => t.startsWith('[Japanese]'), 'the popup did not translate again');
        assert.equal(await textOf(driver, '[data-testid=popup-target]', () => true, 'no target'), 'JA');
        // The popup's window goes away under the click.
        await click(driver, "//button[@aria-label='Close']").catch((e) => {
          if (!/no such window/.test(e.message)) throw e;
        });
        await waitFor(async () => !(await driver.windowHandles()).length || !(await driver.switchToLabel('translation-popup', { timeout: 500 }).then(() => true, () => false)), {
          timeout: 10_000,
          message: 'the popup did not close',
        });
        await leaseReleased(driver);

        // --- translation dialog: region capture, OCR button, Translate ---
        await driver.switchToLabel('main');
        await setSettings(driver, { translationTargetLanguage: 'fr' });
        await captureAround(desktop, driver, REGION_KEY, win);
        await waitForShownImage(driver);
        await driver.switchToLabel('main');
        await click(driver, "//button[normalize-space(.)='OCR']");
        assert.equal(
          await driver.executeSync(
            `return new Promise((resolve) => {
               const poll = () => { const a = document.querySelector('[data-testid=ocr-dialog] textarea'); if (a) resolve(a.value); else setTimeout(poll, 100); };
               poll(); });`,
            [],
            { timeout: 60_000 },
          ),
          TEXT,
        );
        await click(driver, "//div[@data-testid='ocr-dialog']//button[text()='Translate']");
        assert.equal(
          await textOf(driver, '[data-testid=translation-output]', (t) => t.startsWith('['), 'the dialog showed no translation'),
          `[French] ${TEXT}`,
        );
        await run('import', ['-window', 'root', join(process.env.PIXMARON_SHOTS ?? desktop.env.TMPDIR, 'translation-dialog.png')], { env: desktop.env });
        await click(driver, "//div[@data-testid='translation-dialog']//button[text()='Close']");
        await leaseReleased(driver);
        // Neither road sent a key: none is stored in the credential store here.
        for (const r of ai.requests) assert.ok(!/bearer\s+\S/i.test(r.headers.authorization ?? ''), 'no key was sent');

        // --- Capture & Beautify with automatic upload: link on the clipboard, record kept ---
        await captureAround(desktop, driver, BEAUTIFY_KEY, win);
        await waitFor(async () => ((await clipboardText(desktop)).trim() === 'https://i.stand-in.test/abc.png' ? true : null), {
          ...SLOW,
          message: 'the link did not reach the clipboard',
        });
        const history = JSON.parse(readFileSync(join(desktop.env.XDG_DATA_HOME, 'app.pixmaron', 'upload-history.json'), 'utf8'));
        const { records } = history;
        assert.equal(records[0].url, 'https://i.stand-in.test/abc.png');
        assert.equal(records[0].delete_hash, 'https://stand-in.test/delete/abc');
        assert.equal(host.requests.length, 1);
        assert.match(host.requests[0].body, /name="key"\r\n\r\nstand-in-key\r\n/);
        await leaseReleased(driver);
      },
      {
        count: 1,
        env: {
          PIXMARON_IMGBB_UPLOAD_URL: `${host.base}/1/upload`,
          PIXMARON_IMGBB_API_KEY: 'stand-in-key',
        },
      },
    );
  } finally {
    ai.server.close();
    host.server.close();
  }
});
