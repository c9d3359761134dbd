// What the user hears while the program lives in the tray, in the real binary on a private
// desktop (Xvfb, openbox, the stand-in tray host, a session bus of the test's own): answers of
// roads taken while the main window is hidden arrive as desktop notifications (recorded by a
// stand-in notification server), closing the main window with "Close to tray" off quits the
// program as Quit does, and settings that cannot be stored (a full disk, a read-only autostart
// folder) are told with their reason.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { withApp, waitFor } from './lib/webdriver.mjs';
import { Desktop, run } from './lib/desktop.mjs';
import { drag, leaseReleased, mainWindowShown, overlayReady, withRoad } from './lib/road.mjs';
import { clickAt, steadyBox } from './lib/input.mjs';
import { startSessionBus, toasts } from './lib/settings_road.mjs';
import { NotificationHost } from './lib/notify_host.mjs';
import { removeTempDir, tempDir } from './lib/isolated.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const SLOW = { timeout: 60_000, interval: 200 };
const OCR_KEY = 'ctrl+alt+4';
const TEXT = 'Pixmaron reads this line';

const clipboardText = (desktop) =>
  run('xclip', ['-o', '-selection', 'clipboard'], { env: desktop.env, timeout: 5_000 }).catch(() => '');

/** Whether another X client can grab the key combination now: "free" or "taken". */
const grabState = async (desktop, key, ...mods) =>
  (await run('/usr/bin/python3', [join(HERE, 'lib', 'grab_key.py'), key, ...mods], { env: desktop.env })).trim();

/** The X id of the main window (the only one 1200 pixels wide). */
async function mainWindowId(desktop) {
  const ids = (await desktop.xdotool('search', '--onlyvisible', '--class', 'pixmaron').catch(() => ''))
    .trim()
    .split('\n')
    .filter(Boolean);
  for (const id of ids) {
    if ((await desktop.windowInfo(id)).width === 1200) return id;
  }
  return null;
}

/** Closes the main window the way a user does: focused by the window manager, then Alt+F4. */
async function closeMainWindow(desktop) {
  const id = await waitFor(() => mainWindowId(desktop), { ...SLOW, message: 'no main window to close' });
  await desktop.xdotool('windowactivate', '--sync', id);
  await desktop.xdotool('key', 'alt+F4');
}

/** Screen centre of the element matched by `selector` in the main page. */
async function centreOf(desktop, driver, selector) {
  const win = (await desktop.windows()).find((w) => w.width === 1200);
  const r = await driver.executeSync(
    `const el = document.querySelector(arguments[0]);
     if (!el) return null;
     const b = el.getBoundingClientRect();
     return { x: b.left + b.width / 2, y: b.top + b.height / 2 };`,
    [selector],
  );
  assert.ok(win && r, `${selector} is not on the screen`);
  return [Math.round(win.x + r.x), Math.round(win.y + r.y)];
}

/** Clicks the element with the real pointer once the settings dialog shows it at rest. */
async function clickElement(desktop, driver, selector) {
  await waitFor(
    () =>
      driver.executeSync(
        `const el = document.querySelector(arguments[0]);
         if (!el) return false;
         el.scrollIntoView({ block: 'center' });
         const b = el.getBoundingClientRect();
         return b.width > 0 && b.top >= 0 && b.bottom <= innerHeight;`,
        [selector],
      ),
    { timeout: 20_000, message: `${selector} is not shown` },
  );
  await steadyBox(driver, selector);
  await clickAt(desktop, driver, await centreOf(desktop, driver, selector));
}

async function openPreferences(driver, tray) {
  await tray.click('Preferences');
  await waitFor(() => driver.executeSync(`return !!document.querySelector('[data-testid="settings-dialog"]');`), {
    ...SLOW,
    message: 'Preferences did not open the settings dialog',
  });
}

async function textImage(desktop, text, name) {
  const file = join(desktop.env.TMPDIR, `${name}.png`);
  await run('convert', ['-background', 'white', '-fill', 'black', '-pointsize', '24', `label:${text}`, '-bordercolor', 'white', '-border', '16', file]);
  const size = (await run('identify', ['-format', '%w %h', file])).trim().split(' ').map(Number);
  return { file, width: size[0], height: size[1] };
}

/** Ctrl+Alt+4 and a drag over the window's inside, with real keys and pointer. */
async function ocrAround(desktop, driver, win) {
  await desktop.xdotool('key', OCR_KEY);
  await overlayReady(driver, 'region-overlay-0');
  await drag(desktop, win.x + 4, win.y + 4, win.x + win.width - 4, win.y + win.height - 4);
}

test('answers of the tray roads reach a user whose main window is hidden as desktop notifications', { timeout: 420_000 }, async () => {
  const bus = await startSessionBus();
  let notices = null;
  try {
    await withRoad(
      async ({ desktop, driver, trayHost }) => {
        notices = await NotificationHost.start(desktop.env);
        await trayHost.registered();

        // With the window on the screen the toast is the answer: no notification.
        await trayHost.click('Upload Last Screenshot');
        await waitFor(async () => (await toasts(driver)).some((t) => t.includes('No screenshot to upload')), {
          ...SLOW,
          message: 'no toast in the shown main window',
        });

        // Closed with the window manager (close to tray is on): hidden to the tray.
        await closeMainWindow(desktop);
        await waitFor(async () => !(await mainWindowShown(desktop)), { ...SLOW, message: 'the main window stayed' });

        await trayHost.click('Upload Last Screenshot');
        const share = await notices.waitFor('Share link');
        assert.deepEqual(share, {
          app_name: 'Pixmaron',
          app_icon: 'pixmaron',
          summary: 'Share link',
          body: 'No screenshot to upload. Take a screenshot first.',
          hints: { 'desktop-entry': 'pixmaron' },
        });

        // OCR from its shortcut over a line of text: the text is on the clipboard and the
        // copied-text answer is a notification.
        const line = await textImage(desktop, TEXT, 'line');
        const textWin = await desktop.showImage({ file: line.file, width: line.width, height: line.height, x: 300, y: 200, title: 'ocr-text' });
        await ocrAround(desktop, driver, textWin);
        const copied = await notices.waitFor('Text copied', { timeout: 60_000 });
        assert.equal(copied.body, 'OCR result copied to clipboard');
        assert.equal(copied.app_icon, 'pixmaron');
        await waitFor(async () => (await clipboardText(desktop)).trim() === TEXT, { ...SLOW, message: 'the text is not on the clipboard' });
        await leaseReleased(driver);

        // A region without text: "No Text Detected" is told the same way.
        const blank = await desktop.showSolidWindow({ width: 320, height: 120, x: 300, y: 420, rgb: [255, 255, 255], title: 'ocr-blank' });
        await ocrAround(desktop, driver, blank);
        const none = await notices.waitFor('No Text Detected', { timeout: 60_000 });
        assert.equal(none.body, 'OCR did not find any text');
        await leaseReleased(driver);

        assert.equal(await mainWindowShown(desktop), false, 'a road showed the main window');
        // One notice per answer, and none for the toast that was seen in the shown window.
        assert.deepEqual(
          notices.notices.map((n) => n.summary),
          ['Share link', 'Text copied', 'No Text Detected'],
        );
      },
      { tray: true, count: 1, env: bus.env },
    );
  } finally {
    await notices?.stop();
    await bus.stop();
  }
});

test('closing the main window with "Close to tray" off quits: exit code 0, key grabs and temporary folders gone', { timeout: 240_000 }, async () => {
  const desktop = await Desktop.start({ monitors: [{ width: 1920, height: 1080 }] });
  const bus = await startSessionBus();
  Object.assign(desktop.env, bus.env);
  // The program is started by the driver through a wrapper that records its exit status.
  const wrapDir = tempDir('pixmaron-exit-');
  const wrapper = join(wrapDir, 'pixmaron');
  const exitFile = join(wrapDir, 'status');
  writeFileSync(wrapper, '#!/bin/sh\n"$PIXMARON_REAL_BINARY" "$@"\necho $? > "$PIXMARON_EXIT_FILE"\n');
  chmodSync(wrapper, 0o755);
  const ownTemp = () => readdirSync(desktop.env.TMPDIR).filter((n) => n.startsWith('pixmaron-'));
  try {
    const tray = await desktop.startTrayHost();
    await withApp(
      async (driver) => {
        await driver.switchToLabel('main', { timeout: 30_000 });
        await waitFor(() => mainWindowShown(desktop), { ...SLOW, message: 'the main window was not revealed' });
        await tray.registered();
        // The program holds its capture shortcut and its tray icon's folder.
        assert.equal(await grabState(desktop, '1', 'ctrl', 'alt'), 'taken');
        assert.ok(ownTemp().some((n) => n.startsWith('pixmaron-tray-')), `no tray folder in ${ownTemp()}`);

        await openPreferences(driver, tray);
        await clickElement(desktop, driver, '[data-testid="close-to-tray"]');
        await waitFor(
          () => driver.executeSync(`return JSON.parse(localStorage.getItem('pixmaron-settings')).state.closeToTray === false;`),
          { timeout: 10_000, message: 'close to tray was not switched off' },
        );
        await desktop.xdotool('key', 'Escape');
        await waitFor(() => driver.executeSync(`return !document.querySelector('[data-testid="settings-dialog"]');`), {
          timeout: 10_000,
          message: 'the settings dialog did not close',
        });

        await closeMainWindow(desktop);
        const status = await waitFor(() => existsSync(exitFile) && readFileSync(exitFile, 'utf8').trim(), {
          timeout: 10_000,
          interval: 100,
          message: 'the program did not end after its main window was closed',
        });
        assert.equal(status, '0');
        assert.equal(await grabState(desktop, '1', 'ctrl', 'alt'), 'free', 'Ctrl+Alt+1 is still grabbed');
        assert.deepEqual(ownTemp(), [], 'temporary folders stayed behind');
      },
      {
        env: { ...desktop.env, PIXMARON_REAL_BINARY: process.env.PIXMARON_BINARY, PIXMARON_EXIT_FILE: exitFile },
        binary: wrapper,
      },
    );
  } finally {
    await bus.stop();
    await desktop.stop();
    removeTempDir(wrapDir);
  }
});

test('settings that cannot be stored are told once, with the reason, and the session keeps working', { timeout: 240_000 }, async (t) => {
  if (process.getuid() !== 0) return t.skip('mounting a small file system needs root');
  const desktop = await Desktop.start({ monitors: [{ width: 1920, height: 1080 }] });
  const bus = await startSessionBus();
  Object.assign(desktop.env, bus.env);
  // The webview's storage folder on a 1 MiB file system, and the autostart folder read-only.
  const storage = join(desktop.env.XDG_DATA_HOME, 'pixmaron');
  const autostart = join(desktop.env.XDG_CONFIG_HOME, 'autostart');
  const mounted = [];
  try {
    for (const [dir, options] of [[storage, 'size=1m'], [autostart, 'ro,size=64k']]) {
      mkdirSync(dir, { recursive: true });
      await run('mount', ['-t', 'tmpfs', '-o', options, 'tmpfs', dir]);
      mounted.push(dir);
    }
    const tray = await desktop.startTrayHost();
    await withApp(
      async (driver) => {
        await driver.switchToLabel('main', { timeout: 30_000 });
        await waitFor(() => mainWindowShown(desktop), { ...SLOW, message: 'the main window was not revealed' });
        await tray.registered();
        // Whatever room the webview left is taken.
        await run('dd', ['if=/dev/zero', `of=${join(storage, 'filler')}`, 'bs=64k']).catch(() => {});

        await openPreferences(driver, tray);
        await clickElement(desktop, driver, '[data-testid="theme-dark"]');
        const notSaved = (list) => list.filter((t) => t.includes('Settings could not be saved'));
        const told = await waitFor(async () => notSaved(await toasts(driver))[0], { ...SLOW, message: 'the failed save was not told' });
        assert.match(told, new RegExp(`${storage}: No space left on device`));
        // The change holds for the session.
        assert.equal(await driver.executeSync(`return document.documentElement.classList.contains('dark');`), true);

        // A second change is not told again.
        await clickElement(desktop, driver, '[data-testid="theme-light"]');
        await waitFor(async () => !(await driver.executeSync(`return document.documentElement.classList.contains('dark');`)), {
          timeout: 10_000,
          message: 'the light theme was not applied',
        });
        assert.equal(notSaved(await toasts(driver)).length, 1);

        // "Launch at system startup" in a read-only folder: the box stays off and says why.
        await clickElement(desktop, driver, '[data-testid="launch-at-startup"]');
        const refused = await waitFor(
          async () => (await toasts(driver)).find((t) => t.includes('Launch at system startup could not be turned on')),
          { ...SLOW, message: 'the refused autostart entry was not told' },
        );
        assert.match(refused, new RegExp(`${autostart}: Read-only file system`));
        // The reasons are shown whole, not cut off at the card's edge.
        const cut = await driver.executeSync(
          `return [...document.querySelectorAll('[role="alert"] div')].filter((d) => d.scrollWidth > d.clientWidth + 1).map((d) => d.textContent);`,
        );
        assert.deepEqual(cut, []);
        assert.equal(
          await driver.executeSync(`return document.querySelector('[data-testid="launch-at-startup"]')?.checked ?? null;`),
          false,
        );
        const shots = process.env.PIXMARON_SHOTS ?? desktop.env.TMPDIR;
        mkdirSync(shots, { recursive: true });
        await run('import', ['-window', 'root', join(shots, 'settings-not-stored.png')], { env: desktop.env });
      },
      { env: desktop.env },
    );
  } finally {
    for (const dir of mounted.reverse()) await run('umount', ['-l', dir]).catch(() => {});
    await bus.stop();
    await desktop.stop();
  }
});
