// The stand-in notification server (notify_host.py) on the desktop's session bus: it records
// every desktop notification the program sends.
import { spawn } from 'node:child_process';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';
import { setTimeout as delay } from 'node:timers/promises';
import { waitFor } from './webdriver.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));

export class NotificationHost {
  /** The recorded Notify calls, oldest first: {app_name, app_icon, summary, body, hints}. */
  notices = [];
  #child;

  static async start(env) {
    const host = new NotificationHost();
    const child = spawn('/usr/bin/python3', [join(HERE, 'notify_host.py')], {
      env,
      stdio: ['pipe', 'pipe', 'inherit'],
      detached: true,
    });
    host.#child = child;
    child.exited = new Promise((resolve) => child.once('exit', resolve));
    const killOnExit = () => {
      try {
        process.kill(-child.pid, 'SIGKILL');
      } catch {}
    };
    process.once('exit', killOnExit);
    child.exited.then(() => process.off('exit', killOnExit));
    let ready = null;
    createInterface({ input: child.stdout }).on('line', (line) => {
      if (line.startsWith('notify ')) host.notices.push(JSON.parse(line.slice('notify '.length)));
      else ready ??= line;
    });
    try {
      await waitFor(() => ready, { timeout: 10_000, interval: 25, message: 'the notification server did not start' });
      if (ready !== 'ready') throw new Error(`notification server: ${ready}`);
    } catch (e) {
      await host.stop();
      throw e;
    }
    return host;
  }

  /** Waits for a notification whose summary is `summary`; answers it. */
  async waitFor(summary, { timeout = 30_000 } = {}) {
    try {
      return await waitFor(() => this.notices.find((n) => n.summary === summary), {
        timeout,
        interval: 50,
        message: `no notification "${summary}"`,
      });
    } catch (e) {
      e.message += ` (seen: ${JSON.stringify(this.notices.map((n) => n.summary))})`;
      throw e;
    }
  }

  async stop() {
    const child = this.#child;
    if (!child || child.exitCode !== null || child.signalCode !== null) return;
    child.stdin.end();
    try {
      process.kill(-child.pid, 'SIGTERM');
    } catch {}
    await Promise.race([child.exited, delay(2_000)]);
  }
}
