// The settings dialog, the about dialog and the tray's entries to them, in the real binary on a
// private desktop: a recorded shortcut registers natively and fires from real keys, the capture
// delay shows the countdown, quick save writes into the chosen folder under the chosen file-name
// template, the language switches the page and the tray, the AI connection test
// against a stand-in server on 127.0.0.1, and the API key in a real keyring (never in the
// pages' local storage).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { withApp, waitFor } from './lib/webdriver.mjs';
import { Desktop, run } from './lib/desktop.mjs';
import { drag, leaseReleased, mainWindowShown, overlayReady, waitForShownImage } from './lib/road.mjs';
import { choose, clickSelector, exists, setField, shot, startSessionBus, storedDocument, text, toasts } from './lib/settings_road.mjs';
import { keysSeen, pressKeys } from './lib/input.mjs';
import { removeTempDir, tempDir } from './lib/isolated.mjs';

const SLOW = { timeout: 30_000, interval: 150 };
const SECRET = 'sk-e2e-0123456789abcdef';

/** A stand-in AI endpoint: answers a translation, or refuses the key. */
async function startAiServer() {
  const state = { mode: 'ok', requests: [] };
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      state.requests.push({ url: req.url, auth: req.headers.authorization, body });
      res.setHeader('content-type', 'application/json');
      if (state.mode === 'ok') {
        res.end(JSON.stringify({ choices: [{ message: { role: 'assistant', content: 'Xin chào' } }] }));
      } else {
        res.statusCode = 401;
        res.end(JSON.stringify({ error: { message: 'Invalid API key' } }));
      }
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { state, url: `http://127.0.0.1:${server.address().port}/v1`, close: () => new Promise((r) => server.close(r)) };
}

/** Runs `fn` with the app on a one-monitor desktop with the tray host and a private session bus. */
async function withSettingsApp(fn, { keyring = true } = {}) {
  const desktop = await Desktop.start({ monitors: [{ width: 1920, height: 1080 }] });
  const bus = await startSessionBus({ keyring });
  Object.assign(desktop.env, bus.env);
  try {
    const tray = await desktop.startTrayHost();
    return await withApp(
      async (driver) => {
        await driver.switchToLabel('main', { timeout: 30_000 });
        await waitFor(() => mainWindowShown(desktop), { ...SLOW, message: 'the main window was not revealed' });
        await tray.registered();
        return fn({ desktop, driver, tray, bus });
      },
      { env: desktop.env },
    );
  } finally {
    await bus.stop();
    await desktop.stop();
  }
}

const windowsOfSize = async (desktop, w, h) => (await desktop.windows()).filter((x) => x.width === w && x.height === h);

test('settings from the tray: a recorded shortcut fires, the delay shows the countdown, quick save follows folder and template, the language switches page and tray', async () => {
  const folder = tempDir('pixmaron-shots-');
  try {
    await withSettingsApp(async ({ desktop, driver, tray }) => {
      // Counts the keys the page receives; installed before the shortcut recorder, which keeps
      // every key from the listeners after its own.
      await keysSeen(driver);
      await tray.click('Preferences');
      await waitFor(() => exists(driver, '[data-testid="settings-dialog"]'), { ...SLOW, message: 'Preferences did not open the settings dialog' });
      await shot(desktop, 'settings-open');

      // Record Ctrl+Shift+Y for the region capture with real keys.
      await clickSelector(driver, '[data-testid="hotkey-captureRegion"]');
      assert.equal(await text(driver, '[data-testid="hotkey-captureRegion"]'), 'Press shortcut...');
      await pressKeys(desktop, driver, 'shift'); // a modifier alone keeps recording
      assert.equal(await text(driver, '[data-testid="hotkey-captureRegion"]'), 'Press shortcut...');
      await desktop.xdotool('key', 'ctrl+shift+y');
      await waitFor(async () => (await text(driver, '[data-testid="hotkey-captureRegion"]')) === 'Ctrl+Shift+Y', {
        message: 'the recorded shortcut is not shown',
      });
      assert.equal((await storedDocument(driver, 'pixmaron-settings')).state.hotkeys.captureRegion, 'Control+Shift+Y');

      // Recording the same keys for another id conflicts and changes nothing (editor shortcuts:
      // a global one would be taken by its native grab before the page sees it).
      await clickSelector(driver, '[data-testid="hotkey-save"]');
      await desktop.xdotool('key', 'ctrl+shift+k');
      await waitFor(async () => (await text(driver, '[data-testid="hotkey-save"]')) === 'Ctrl+Shift+K', { message: 'save was not recorded' });
      await clickSelector(driver, '[data-testid="hotkey-copy"]');
      await desktop.xdotool('key', 'ctrl+shift+k');
      await waitFor(async () => (await toasts(driver)).some((t) => t.includes('Conflicts with: Quick Save')), {
        message: 'no conflict toast',
      });
      assert.equal((await storedDocument(driver, 'pixmaron-settings')).state.hotkeys.copy, 'CommandOrControl+C');

      // Escape while recording ends recording only; a second Escape closes the dialog.
      await clickSelector(driver, '[data-testid="hotkey-captureOcr"]');
      await waitFor(async () => (await text(driver, '[data-testid="hotkey-captureOcr"]')) === 'Press shortcut...', { message: 'recording did not start' });
      await pressKeys(desktop, driver, 'Escape');
      await waitFor(async () => (await text(driver, '[data-testid="hotkey-captureOcr"]')) !== 'Press shortcut...', { message: 'Escape did not end recording' });
      assert.equal(await exists(driver, '[data-testid="settings-dialog"]'), true);
      assert.equal(await text(driver, '[data-testid="hotkey-captureOcr"]'), 'Ctrl+Alt+4');
      await desktop.xdotool('key', 'Escape');
      await waitFor(async () => !(await exists(driver, '[data-testid="settings-dialog"]')), { message: 'Escape did not close the dialog' });

      // The new shortcut is registered natively: real keys open the region overlay; the old one is gone.
      await desktop.xdotool('key', 'ctrl+shift+y');
      await waitFor(async () => (await windowsOfSize(desktop, 1920, 1080)).length === 1, { ...SLOW, message: 'the recorded shortcut did not open the overlay' });
      await overlayReady(driver, 'region-overlay-0', { focused: true });
      await desktop.xdotool('key', 'Escape');
      await waitFor(async () => (await windowsOfSize(desktop, 1920, 1080)).length === 0, { ...SLOW, message: 'the overlay did not close' });
      await waitFor(() => mainWindowShown(desktop), SLOW);
      await driver.switchToLabel('main');

      // A capture delay shows the countdown before the overlay. The longest delay keeps the count
      // running while a loaded machine takes the screenshot and delivers Escape.
      await tray.click('Preferences');
      await waitFor(() => exists(driver, '[data-testid="capture-delay"]'), SLOW);
      await choose(driver, 'capture-delay', '10s');
      assert.equal((await storedDocument(driver, 'pixmaron-settings')).state.captureDelay, 10);
      await clickSelector(driver, '[data-testid="settings-done"]');
      await desktop.xdotool('key', 'ctrl+shift+y');
      await waitFor(async () => (await windowsOfSize(desktop, 200, 200)).length === 1, { ...SLOW, message: 'no countdown window' });
      const countEnds = Date.now() + 10_000;
      await shot(desktop, 'countdown');
      // The key goes to the focused window: the countdown must have taken the focus.
      await waitFor(
        async () => {
          await driver.switchToLabel('countdown');
          return driver.executeSync(`return document.hasFocus() && document.body.textContent.includes('Press Esc to cancel')`);
        },
        { ...SLOW, message: 'the countdown window did not get the keyboard focus' },
      );
      assert.ok(Date.now() < countEnds, 'the count ended before Escape could be pressed');
      await desktop.xdotool('key', 'Escape');
      await waitFor(async () => (await windowsOfSize(desktop, 200, 200)).length === 0, { ...SLOW, message: 'the countdown did not end' });
      await waitFor(() => mainWindowShown(desktop), { ...SLOW, message: 'the main window did not come back after the cancelled count' });
      assert.equal((await windowsOfSize(desktop, 1920, 1080)).length, 0, 'the cancelled count opened the overlay');
      await driver.switchToLabel('main');

      // Save folder (Preferences shows the main window again) and file-name template: quick save
      // (recorded above as Ctrl+Shift+K) writes the next capture there under that name, and then
    // hides the main window (close after copy is on by default).
      await tray.click('Preferences');
      await waitFor(() => mainWindowShown(desktop), { ...SLOW, message: 'Preferences did not show the main window' });
      await clickSelector(driver, '[data-testid="save-location-custom"]');
      await waitFor(() => exists(driver, '[data-testid="custom-save-path"]'), { ...SLOW, message: 'choosing a custom folder shows no folder field' });
      await setField(driver, '[data-testid="custom-save-path"]', folder);
      await setField(driver, '[data-testid="filename-template"]', 'shot {counter}-{width}x{height}');
      const settings = (await storedDocument(driver, 'pixmaron-settings')).state;
      assert.equal(settings.saveLocation, 'custom');
      assert.equal(settings.customSavePath, folder);
      assert.equal((await storedDocument(driver, 'pixmaron-export-settings')).state.filenameTemplate, 'shot {counter}-{width}x{height}');
      assert.match(await text(driver, '[data-testid="filename-preview"]'), /Preview: shot_0000-1920x1080\.png/);
      await choose(driver, 'capture-delay', '0s (None)');
      await clickSelector(driver, '[data-testid="settings-done"]');

      const fixture = await desktop.showFixture({ x: 600, y: 200, width: 400, height: 300, title: 'settings-fixture' });
      await desktop.xdotool('key', 'ctrl+shift+y');
      await overlayReady(driver, 'region-overlay-0');
      await drag(desktop, fixture.x + 50, fixture.y + 40, fixture.x + 150, fixture.y + 110);
      await waitForShownImage(driver);
      await leaseReleased(driver);
      await waitFor(() => mainWindowShown(desktop), { ...SLOW, message: 'the main window did not come back after the capture' });
      await desktop.xdotool('key', 'ctrl+shift+k');
      const saved = await waitFor(() => readdirSync(folder).find((n) => /^shot_0000-\d+x\d+\.png$/.test(n)), {
        ...SLOW,
        message: 'quick save wrote nothing into the chosen folder under the template',
      });
      assert.deepEqual(readdirSync(folder), [saved]);
      const [, w, h] = /-(\d+)x(\d+)\./.exec(saved).map(Number);
      assert.equal((await run('identify', ['-format', '%m %w %h', join(folder, saved)])).trim(), `PNG ${w} ${h}`);
      await driver.switchToLabel('main');

      await tray.click('Preferences');
      await waitFor(() => exists(driver, '[data-testid="language-select"]'), SLOW);
      // The language switches the page and the tray.
      await choose(driver, 'language-select', 'Tiếng Việt');
      await waitFor(async () => (await text(driver, '[data-testid="settings-language"] h3')) === 'Ngôn ngữ', {
        message: 'the page did not switch language',
      });
      await waitFor(async () => (await tray.labels()).some((l) => l.startsWith('Tùy Chọn')), {
        message: 'the tray did not switch language',
      });
      await shot(desktop, 'settings-vi');
    });
  } finally {
    removeTempDir(folder);
  }
});

test('the AI connection test against a stand-in server; the key lands in the keyring, never in local storage', async () => {
  const ai = await startAiServer();
  try {
    await withSettingsApp(async ({ desktop, driver, tray, bus }) => {
      await tray.click('Preferences');
      await waitFor(() => exists(driver, '[data-testid="translation-provider"]'), SLOW);
      await choose(driver, 'translation-provider', 'AI Translation');
      await choose(driver, 'ai-preset', 'Custom');
      await setField(driver, '[data-testid="ai-base-url"]', ai.url);
      await setField(driver, '[data-testid="ai-model"]', 'stand-in-model');
      await setField(driver, '[data-testid="ai-api-key"]', SECRET);

      await clickSelector(driver, '[data-testid="ai-test"]');
      await waitFor(async () => (await text(driver, '[data-testid="ai-test-message"]')) === '✓ Connected! "Hello" → "Xin chào"', {
        ...SLOW,
        message: 'no success message',
      });
      assert.equal(ai.state.requests.at(-1).url, '/v1/chat/completions');
      assert.equal(ai.state.requests.at(-1).auth, `Bearer ${SECRET}`);
      await shot(desktop, 'ai-success');

      ai.state.mode = 'fail';
      await waitFor(async () => !(await exists(driver, '[data-testid="ai-test-message"]')), { timeout: 8_000, message: 'the message did not clear after 5 s' });
      await clickSelector(driver, '[data-testid="ai-test"]');
      await waitFor(async () => (await text(driver, '[data-testid="ai-test-message"]'))?.startsWith('✗ '), { ...SLOW, message: 'no failure message' });
      assert.equal(await driver.executeSync('return document.querySelector(\'[data-testid="ai-test-message"]\').dataset.status'), 'error');

      await waitFor(async () => (await bus.lookup('ai-provider-api-key')) === SECRET, { message: 'the key is not in the keyring' });
      const leaked = await driver.executeSync(
        'return Object.keys(localStorage).filter((k) => (localStorage.getItem(k) || "").includes(arguments[0]));',
        [SECRET],
      );
      assert.deepEqual(leaked, []);
      assert.equal(await exists(driver, '[data-testid="keyring-unavailable"]'), false);
    });
  } finally {
    await ai.close();
  }
});

test('without a keyring the key is kept for this run and the dialog says so', async () => {
  await withSettingsApp(
    async ({ driver }) => {
      await driver.executeSync(`
        const doc = { state: { translationProvider: 'ai' }, version: 16 };
        localStorage.setItem('pixmaron-settings', JSON.stringify(doc));`);
      const answer = await driver.invoke('credential_set', { name: 'ai-provider-api-key', secret: SECRET });
      assert.equal(answer.ok, true);
      assert.equal(answer.value.persistent, false);
      assert.deepEqual(await driver.invoke('credential_get', { name: 'ai-provider-api-key' }), { ok: true, value: SECRET });
      await driver.executeSync('location.reload()');
      await driver.switchToLabel('main', SLOW);
      // After the reload the page may not listen yet: ask again until the dialog is open.
      await waitFor(
        async () => {
          if (!(await exists(driver, '[data-testid="settings-dialog"]')))
            await driver.executeSync(`return window.pixmaron.emit('tray-preferences', null)`);
          return exists(driver, '[data-testid="settings-dialog"]');
        },
        { ...SLOW, interval: 500, message: 'Preferences did not open after the reload' },
      );
      await waitFor(() => exists(driver, '[data-testid="keyring-unavailable"]'), { ...SLOW, message: 'the dialog does not say the key is not kept' });
    },
    { keyring: false },
  );
});

test('the tray opens About and checks for updates (no updater in this build)', async () => {
  await withSettingsApp(async ({ desktop, driver, tray }) => {
    await tray.click('About Pixmaron');
    await waitFor(async () => (await text(driver, '[data-testid="about-version"]')) === 'Version 1.26.1', { ...SLOW, message: 'About did not open with the version' });
    await shot(desktop, 'about');
    await clickSelector(driver, '[data-testid="about-close"]');
    await waitFor(async () => !(await exists(driver, '[data-testid="about-dialog"]')), SLOW);

    await tray.click('Check for Updates');
    await waitFor(async () => (await toasts(driver)).some((t) => t.includes('No updater is available in this build')), {
      ...SLOW,
      message: 'no message after Check for Updates',
    });
    assert.equal(await exists(driver, '[data-testid="update-dialog"]'), false);
    await shot(desktop, 'check-updates-none');
  });
});
