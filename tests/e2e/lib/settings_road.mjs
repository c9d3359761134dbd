// Helpers of the settings, about and updater flows: a private session bus (optionally with an
// unlocked gnome-keyring-daemon), form input the way React sees it, and the dialogs' elements.
import { spawn } from 'node:child_process';
import { writeFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { waitFor } from './webdriver.mjs';
import { run } from './desktop.mjs';
import { removeTempDir, tempDir } from './isolated.mjs';
import { steadyBox } from './input.mjs';

const BUS_CONFIG = `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>`;

/**
 * A session bus of its own (no activatable services) and, with `keyring`, a real
 * gnome-keyring-daemon on it with a fresh login keyring, unlocked. `env` holds the bus address.
 */
export async function startSessionBus({ keyring = false } = {}) {
  const root = tempDir('pixmaron-bus-');
  writeFileSync(join(root, 'bus.conf'), BUS_CONFIG);
  const children = [];
  const bus = spawn('dbus-daemon', [`--config-file=${join(root, 'bus.conf')}`, '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
    detached: true,
  });
  children.push(bus);
  const address = await new Promise((resolve, reject) => {
    let text = '';
    bus.stdout.on('data', (c) => {
      text += c;
      if (text.includes('\n')) resolve(text.split('\n')[0].trim());
    });
    setTimeout(() => reject(new Error('dbus-daemon did not report its address')), 10_000);
  });
  const env = { DBUS_SESSION_BUS_ADDRESS: address };
  if (keyring) {
    const data = join(root, 'data');
    const runtime = join(root, 'run');
    mkdirSync(data, { mode: 0o700 });
    mkdirSync(runtime, { mode: 0o700 });
    const daemon = spawn(
      'gnome-keyring-daemon',
      ['--foreground', '--unlock', '--components=secrets', `--control-directory=${runtime}`],
      {
        env: { ...process.env, ...env, XDG_DATA_HOME: data, XDG_RUNTIME_DIR: runtime },
        stdio: ['pipe', 'ignore', 'ignore'],
        detached: true,
      },
    );
    children.push(daemon);
    daemon.stdin.end('e2e-password');
    await waitFor(
      async () =>
        /boolean true/.test(
          await run(
            'dbus-send',
            ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
              'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'],
            { env: { ...process.env, ...env } },
          ),
        ),
      { timeout: 10_000, message: 'the keyring daemon did not take its name' },
    );
  }
  return {
    env,
    async lookup(name) {
      try {
        return await run('secret-tool', ['lookup', 'name', name], { env: { ...process.env, ...env } });
      } catch {
        return '';
      }
    },
    async stop() {
      // The daemons are gone before their folder (the bus's socket, the keyring's files) goes.
      for (const c of children.reverse()) {
        const gone = c.exitCode !== null || c.signalCode !== null ? Promise.resolve() : new Promise((r) => c.once('exit', r));
        try {
          process.kill(-c.pid, 'SIGTERM');
        } catch {}
        await Promise.race([gone, delay(3_000)]);
      }
      removeTempDir(root);
    },
  };
}

/** Sets a field's value as typing or choosing would (React listens to input and change). */
export async function setField(driver, selector, value) {
  // The element may appear with the next render of an earlier change.
  await waitFor(() => exists(driver, selector), { timeout: 10_000, message: `no element ${selector}` });
  const ok = await driver.executeSync(
    `const el = document.querySelector(arguments[0]);
     if (!el) return false;
     const proto = el instanceof HTMLSelectElement ? HTMLSelectElement.prototype
       : el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
     Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, arguments[1]);
     el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
     return true;`,
    [selector, String(value)],
  );
  if (!ok) throw new Error(`no element ${selector}`);
}

/** Chooses the option labelled `label` of the select inside `[data-testid=testId]` by clicking it. */
export async function choose(driver, testId, label) {
  await clickSelector(driver, `[data-testid="${testId}"] [role="combobox"]`);
  const id = await waitFor(
    () =>
      driver.executeSync(
        `const box = document.querySelector('[data-testid="' + arguments[0] + '"] [role="combobox"]');
         const list = box && document.getElementById(box.getAttribute('aria-controls'));
         if (!list) return null;
         const o = [...list.querySelectorAll('[role="option"]')].find((e) => e.textContent.replace('✓', '').trim() === arguments[1]);
         return o ? o.id : null;`,
        [testId, label],
      ),
    { timeout: 10_000, message: `no option "${label}" in ${testId}` },
  );
  await clickSelector(driver, `#${id}`);
}

/** Clicks the element once it is shown at rest (a dialog that is still sliding in would take the click elsewhere). */
export async function clickSelector(driver, selector) {
  const id = await waitFor(() => driver.findElement(selector), { timeout: 10_000, message: `no ${selector}` });
  const shown = await driver.executeSync(
    `const b = document.querySelector(arguments[0])?.getBoundingClientRect(); return !!b && b.width > 0 && b.height > 0;`,
    [selector],
  );
  if (shown) await steadyBox(driver, selector);
  await driver.click(id);
}

export function exists(driver, selector) {
  return driver.executeSync('return !!document.querySelector(arguments[0]);', [selector]);
}

export function text(driver, selector) {
  return driver.executeSync('const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', [selector]);
}

export function storedDocument(driver, key) {
  return driver.executeSync('return JSON.parse(localStorage.getItem(arguments[0]) || "null");', [key]);
}

/** The toasts shown on the main page, as their text. */
export function toasts(driver) {
  return driver.executeSync(
    `return [...document.querySelectorAll('[data-toast], [role="status"], [role="alert"]')].map((e) => e.textContent);`,
  );
}

/** Saves a screenshot of the whole screen under $PIXMARON_SHOTS (for a person to look at). */
export async function shot(desktop, name) {
  const dir = process.env.PIXMARON_SHOTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  await delay(600); // the next frames are painted
  await run('import', ['-window', 'root', join(dir, `${name}.png`)], { env: desktop.env });
}
