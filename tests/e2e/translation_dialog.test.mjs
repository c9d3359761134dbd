// The translation dialog in the real binary on a private desktop (Xvfb, openbox), against a
// stand-in AI endpoint on 127.0.0.1 whose German answer is slower than its Italian one: the
// user captures a line of text, runs OCR and Translate, then picks Deutsch and, 1.2 s later,
// Italiano with the real pointer. The dialog ends showing the Italian text beside "Italiano",
// the late German answer changes nothing, and Copy Translation copies the Italian text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { waitFor } from './lib/webdriver.mjs';
import { run } from './lib/desktop.mjs';
import { REGION_KEY, drag, leaseReleased, overlayReady, setSettings, waitForShownImage, withRoad } from './lib/road.mjs';
import { clickAt } from './lib/input.mjs';

const SLOW = { timeout: 60_000, interval: 200 };
const TEXT = 'Pixmaron reads this line';
// How long the stand-in takes to answer, by the target's English name.
const ANSWER_MS = { German: 4_000 };

/** A chat-completions endpoint that "translates" by tagging the text with the target's name. */
async function slowGermanTranslator() {
  const answered = [];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', async () => {
      const { messages } = JSON.parse(body || '{}');
      const target = /translate the following text to ([^.]+)\./i.exec(messages?.[0]?.content ?? '')?.[1] ?? '??';
      await delay(ANSWER_MS[target] ?? 0);
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ choices: [{ message: { role: 'assistant', content: `[${target}] ${messages.at(-1).content}` } }] }));
      answered.push(target);
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { server, answered, base: `http://127.0.0.1:${server.address().port}` };
}

const mainWindow = (desktop) =>
  waitFor(async () => (await desktop.windows()).find((w) => w.width === 1200) ?? null, { ...SLOW, message: 'no main window' });

/** Clicks, with the real pointer, the first shown element matched by `selector` whose text is `text` (any when null). */
async function clickMain(desktop, driver, selector, text = null) {
  const win = await mainWindow(desktop);
  await driver.switchToLabel('main');
  const r = await waitFor(
    () =>
      driver.executeSync(
        `const el = [...document.querySelectorAll(arguments[0])].find((e) =>
           e.getBoundingClientRect().width > 0 && !e.disabled && (arguments[1] === null || e.textContent.trim() === arguments[1]));
         if (!el) return null;
         const r = el.getBoundingClientRect();
         return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`,
        [selector, text],
      ),
    { ...SLOW, message: `nothing to click at ${selector} ${text ?? ''}` },
  );
  await clickAt(desktop, driver, [win.x + r.x, win.y + r.y]);
}

/** Opens the dialog's target list with the pointer and picks the language named `name` with the arrow keys and Enter. */
async function pickTarget(desktop, driver, name) {
  await clickMain(desktop, driver, '[data-testid=translation-dialog] [role=combobox]');
  const steps = await waitFor(
    () =>
      driver.executeSync(
        `const options = [...document.querySelectorAll('[role=listbox] [role=option]')];
         if (!options.length) return null;
         const from = options.findIndex((o) => o.getAttribute('aria-selected') === 'true');
         const to = options.findIndex((o) => o.textContent.trim() === arguments[0]);
         return to < 0 ? null : to - Math.max(from, 0);`,
        [name],
      ),
    { ...SLOW, message: `the target list did not open with ${name}` },
  );
  if (steps !== 0) await desktop.xdotool('key', '--delay', '30', ...Array(Math.abs(steps)).fill(steps > 0 ? 'Down' : 'Up'));
  await desktop.xdotool('key', 'Return');
  await waitFor(
    () => driver.executeSync(`return document.querySelector('[data-testid=translation-dialog] [role=combobox]')?.textContent.includes(arguments[0])`, [name]),
    { ...SLOW, message: `${name} was not chosen` },
  );
}

const shown = (driver) =>
  driver.executeSync(
    `const d = document.querySelector('[data-testid=translation-dialog]');
     return d ? { target: d.querySelector('[role=combobox]').textContent.trim(),
       output: d.querySelector('[data-testid=translation-output]').textContent.trim(),
       busy: !!d.querySelector('[aria-busy=true]') } : null;`,
  );

test('the translation dialog shows only a translation into the language named beside it', { timeout: 300_000 }, async () => {
  const ai = await slowGermanTranslator();
  try {
    await withRoad(
      async ({ desktop, driver }) => {
        await setSettings(driver, {
          translationProvider: 'ai',
          aiProvider: { preset: 'custom', baseUrl: `${ai.base}/v1`, model: 'stand-in', customSystemPrompt: '' },
          translationTargetLanguage: 'fr',
        });
        const file = join(desktop.env.TMPDIR, 'line.png');
        await run('convert', ['-background', 'white', '-fill', 'black', '-pointsize', '24', `label:${TEXT}`, '-bordercolor', 'white', '-border', '16', file]);
        const [width, height] = (await run('identify', ['-format', '%w %h', file])).trim().split(' ').map(Number);
        const win = await desktop.showImage({ file, width, height, x: 700, y: 120, title: 'line' });

        // Capture the line, recognise it, translate it (into French, the stored target).
        await desktop.xdotool('key', REGION_KEY);
        await overlayReady(driver, 'region-overlay-0');
        await drag(desktop, win.x + 4, win.y + 4, win.x + win.width - 4, win.y + win.height - 4);
        await waitForShownImage(driver);
        await leaseReleased(driver);
        await clickMain(desktop, driver, 'button', 'OCR');
        await waitFor(
          () => driver.executeSync(`return document.querySelector('[data-testid=ocr-dialog] textarea')?.value ?? null`),
          { ...SLOW, message: 'the OCR dialog showed no text' },
        );
        await clickMain(desktop, driver, '[data-testid=ocr-dialog] button', 'Translate');
        await waitFor(async () => (await shown(driver))?.output.startsWith('[French]'), { ...SLOW, message: 'no French translation' });

        // Deutsch, then Italiano 1.2 s later, while the German answer is still on its way.
        await pickTarget(desktop, driver, 'Deutsch');
        await delay(1_200);
        await pickTarget(desktop, driver, 'Italiano');
        await waitFor(async () => (await shown(driver))?.output.startsWith('[Italian]'), { ...SLOW, message: 'no Italian translation' });
        // The German answer arrives afterwards and must change nothing.
        await waitFor(() => ai.answered.includes('German'), { ...SLOW, message: 'the stand-in never answered German' });
        await waitFor(async () => !(await shown(driver)).busy, { ...SLOW, message: 'the dialog stayed busy' });
        const end = await shown(driver);
        assert.match(end.target, /Italiano/);
        assert.equal(end.output, `[Italian] ${TEXT}`);
        await run('import', ['-window', 'root', join(process.env.PIXMARON_SHOTS ?? desktop.env.TMPDIR, 'translation-dialog-target.png')], { env: desktop.env });

        // What Copy Translation copies is the text shown.
        await clickMain(desktop, driver, '[data-testid=translation-dialog] button', 'Copy Translation');
        await waitFor(
          async () => (await run('xclip', ['-o', '-selection', 'clipboard'], { env: desktop.env, timeout: 5_000 }).catch(() => '')) === `[Italian] ${TEXT}`,
          { ...SLOW, message: 'the Italian translation was not copied' },
        );
      },
      { count: 1 },
    );
  } finally {
    ai.server.close();
  }
});
