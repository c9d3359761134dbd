// Settings stored by a newer version of the program (a higher version, fields and values this
// build does not know) survive a change made here in the settings dialog: the document keeps its
// version and everything this build does not understand, and takes the change.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withApp, waitFor } from './lib/webdriver.mjs';
import { Desktop } from './lib/desktop.mjs';
import { mainWindowShown, pageListening } from './lib/road.mjs';
import { exists, storedDocument } from './lib/settings_road.mjs';
import { clickAt, steadyBox } from './lib/input.mjs';

const SLOW = { timeout: 30_000, interval: 150 };
const KEY = 'pixmaron-settings';
const NEWER = {
  version: 99,
  state: {
    theme: 'dark',
    saveLocation: 'cloud',
    cloudAccount: { id: 'u-7', region: 'eu' },
    hotkeys: { captureRegion: 'CommandOrControl+Option+2', recordAudio: 'CommandOrControl+Shift+R' },
    aiProvider: { preset: 'openai', model: 'gpt-4o-mini', reasoning: 'high' },
  },
};

test('a newer settings document keeps what this build does not know after a change', async () => {
  const desktop = await Desktop.start({ monitors: [{ width: 1920, height: 1080 }] });
  try {
    const tray = await desktop.startTrayHost();
    await withApp(
      async (driver) => {
        await driver.switchToLabel('main', { timeout: 30_000 });
        await waitFor(() => mainWindowShown(desktop), { ...SLOW, message: 'the main window was not revealed' });
        await tray.registered();
        // The newer version's document, read as the main page starts.
        await driver.executeSync(
          `localStorage.setItem(arguments[0], JSON.stringify(arguments[1]));
           window.__e2eBeforeReload = true;
           setTimeout(() => location.reload(), 0);`,
          [KEY, NEWER],
        );
        await waitFor(
          async () => {
            await driver.switchToLabel('main');
            return driver.executeSync(`return !window.__e2eBeforeReload && document.readyState === 'complete' && !!document.querySelector('.app-container')`);
          },
          { ...SLOW, message: 'the main page did not come back after reloading' },
        );
        await pageListening(driver);

        await tray.click('Preferences');
        await waitFor(() => exists(driver, '[data-testid="settings-dialog"]'), { ...SLOW, message: 'Preferences did not open the settings dialog' });
        // The stored theme is shown as chosen.
        assert.equal(await driver.executeSync(`return document.querySelector('[data-testid=theme-dark]').getAttribute('aria-pressed')`), 'true');

        // A real click on "Light".
        const box = await steadyBox(driver, '[data-testid=theme-light]');
        const win = (await desktop.windows()).find((w) => w.width === 1200);
        await clickAt(desktop, driver, [win.x + box.x + box.width / 2, win.y + box.y + box.height / 2]);
        await waitFor(async () => (await storedDocument(driver, KEY))?.state?.theme === 'light', { ...SLOW, message: 'the click changed nothing' });

        const doc = await storedDocument(driver, KEY);
        assert.equal(doc.version, 99, 'the stored version was lowered');
        assert.deepEqual(doc.state, { ...NEWER.state, theme: 'light' });
      },
      { env: desktop.env },
    );
  } finally {
    await desktop.stop();
  }
});
