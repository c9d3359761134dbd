// Smoke test of the pages in the real binary: each page document loads and runs its entry
// module, commands answer and reject through the bridge, settings are shared through local
// storage, and a hidden window keeps its timers at their set rate.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import test from 'node:test';
import { waitFor, withApp } from './webdriver.mjs';

const binary = process.env.PIXMARON_BINARY;
const skip = !binary || !existsSync(binary) ? 'PIXMARON_BINARY is not built' : false;

const pages = [
  ['index.html', 'Pixmaron', 'root'],
  ['overlay.html', 'Region Selection', 'root'],
  ['quick-markup.html', 'Quick Markup', 'root'],
  ['pin.html', 'Pin', 'root'],
  ['countdown.html', 'Countdown', 'countdown-root'],
  ['recording-toolbar.html', 'Recording Toolbar', 'root'],
  ['recording-border.html', 'Recording Border', null],
  ['scrolling-toolbar.html', 'Scrolling Toolbar', 'root'],
  ['thumbnail.html', 'Pixmaron Thumbnail', 'thumbnail-root'],
  ['translation-popup.html', 'Translation Popup', 'root'],
];

// Loads a page in a frame and reports what it did: its title, whether its root exists and its
// top component was mounted, and the errors raised after it loaded.
const inspectPage = `
  const done = arguments[arguments.length - 1];
  const [url, rootId] = arguments;
  const frame = document.createElement('iframe');
  frame.style.display = 'none';
  const errors = [];
  const isMounted = () => {
    const root = rootId === null ? null : frame.contentDocument.getElementById(rootId);
    // createRoot marks its container: the entry module ran up to mounting the page.
    return rootId === null ? true : !!root && Object.keys(root).some((k) => k.startsWith('__reactContainer'));
  };
  frame.onload = () => {
    const w = frame.contentWindow;
    w.addEventListener('error', (e) => errors.push(String(e.message)));
    w.addEventListener('unhandledrejection', (e) => errors.push(String(e.reason)));
    const loadedAt = performance.now();
    // Once the page has mounted (or could not within 15 s), errors are watched for half a second.
    const mountedOrLate = () => {
      if (!isMounted() && performance.now() - loadedAt < 15_000) return setTimeout(mountedOrLate, 20);
      setTimeout(report, 500);
    };
    const report = () => {
      const d = frame.contentDocument;
      const scripts = [...d.querySelectorAll('script[type=module]')].map((s) => s.src);
      done({
        title: d.title,
        hasRoot: rootId === null ? true : !!d.getElementById(rootId),
        mounted: isMounted(),
        inlineScripts: [...d.querySelectorAll('script:not([src])')].length,
        scripts,
        errors,
      });
    };
    mountedOrLate();
  };
  frame.src = url;
  document.body.appendChild(frame);
`;

test('pages in the real webview', { skip, timeout: 180_000 }, async (t) => {
  await withApp(
    async (driver) => {
      await driver.switchToLabel('main', { timeout: 30_000 });

      await t.test('the main page reports ready and its window is shown', async () => {
        await waitFor(
          () => driver.executeSync("return window.pixmaron.shell('window.is_visible')"),
          { timeout: 15_000, message: 'main window shown' },
        );
        const ua = await driver.executeSync('return navigator.userAgent.toLowerCase()');
        assert.ok(ua.includes('linux') && !ua.includes('mac') && !ua.includes('win'), ua);
      });

      await t.test('every page document loads and runs its entry module', async () => {
        for (const [page, title, rootId] of pages) {
          const report = await driver.executeAsync(inspectPage, [`pixmaron://localhost/${page}`, rootId], {
            timeout: 20_000,
          });
          assert.equal(report.title, title, page);
          assert.ok(report.hasRoot, `${page} has its root element`);
          assert.ok(report.mounted, `${page} mounted its top component`);
          assert.equal(report.inlineScripts, 0, `${page} has no inline scripts`);
          // Inside a frame a page has no bridge by design; only that refusal is allowed here.
          const errors = report.errors.filter((e) => !String(e).startsWith('ShellUnavailableError'));
          assert.deepEqual(errors, [], `${page} ran without errors`);
          if (rootId !== null) assert.equal(report.scripts.length, 1, `${page} has one entry module`);
        }
      });

      await t.test('a command answers, and its rejection reaches the page', async () => {
        const ok = await driver.invoke('check_screen_permission');
        assert.deepEqual(ok, { ok: true, value: true });
        const refused = await driver.invoke('no_such_command');
        assert.equal(refused.ok, false);
        assert.match(String(refused.error), /no_such_command/);
      });

      await t.test('settings written by one document are read by another', async () => {
        const read = await driver.executeAsync(
          `
          const done = arguments[arguments.length - 1];
          localStorage.setItem('pixmaron-settings', JSON.stringify({
            state: { theme: 'light', gifFps: 50, captureDelay: 7, language: 'de' }, version: 3 }));
          const frame = document.createElement('iframe');
          // The page applies the stored theme before it mounts: read once it has mounted.
          const start = performance.now();
          const read = () => {
            const root = frame.contentDocument.getElementById('root');
            const mounted = !!root && Object.keys(root).some((k) => k.startsWith('__reactContainer'));
            if (!mounted && performance.now() - start < 8_000) return setTimeout(read, 20);
            done(mounted ? frame.contentDocument.documentElement.classList.contains('dark') : 'not mounted');
          };
          frame.onload = read;
          frame.src = 'pixmaron://localhost/scrolling-toolbar.html';
          document.body.appendChild(frame);
          `,
          [],
          { timeout: 10_000 },
        );
        assert.equal(read, false, 'the stored light theme is applied by another page');
      });

      // The shell has to turn off WebKit's hidden-page timer throttling for this to hold.
      await t.test('a hidden window runs its timers at their set rate', {
        todo: 'hidden-page throttling is still on in the shell',
      }, async () => {
        await driver.invoke('hide_window');
        const elapsed = await driver.executeAsync(
          `
          const done = arguments[arguments.length - 1];
          const start = performance.now();
          let n = 0;
          const tick = () => (++n === 20 ? done(performance.now() - start) : setTimeout(tick, 50));
          setTimeout(tick, 50);
          `,
          [],
          { timeout: 10_000 },
        );
        assert.ok(elapsed < 1_500, `20 ticks of 50 ms took ${elapsed} ms while hidden`);
      });
    },
  );
});

// The shell hands the desktop's languages to the web context.
test('the browser language picks the start language', { skip, timeout: 120_000 }, async () => {
  await withApp(
    async (driver) => {
      await driver.switchToLabel('main', { timeout: 30_000 });
      const language = await waitFor(() => driver.executeSync('return navigator.language'));
      assert.match(language, /^vi/i);
    },
    { env: { LANG: 'vi_VN.UTF-8', LANGUAGE: 'vi' } },
  );
});
