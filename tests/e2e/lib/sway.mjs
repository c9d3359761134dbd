// A real Wayland desktop for end-to-end flows: headless sway (software rendering, no input
// devices, XWayland) run as the unprivileged test user that scripts/setup.sh creates, with a
// runtime directory of its own. Our binary runs there as the same user, under WebKitWebDriver
// with a session bus of its own. `Sway.unavailable()` answers why it cannot run here, if so.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync, readdirSync, chownSync, chmodSync, accessSync, constants, readFileSync, openSync, closeSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { execFile, execFileSync } from 'node:child_process';
import { setTimeout as delay } from 'node:timers/promises';
import { decodeRgb, run } from './desktop.mjs';
import { waitFor } from './webdriver.mjs';

export const TEST_USER = 'pixmaron-wl';

function userIds() {
  try {
    const uid = Number(execFileSync('id', ['-u', TEST_USER], { encoding: 'utf8' }).trim());
    const gid = Number(execFileSync('id', ['-g', TEST_USER], { encoding: 'utf8' }).trim());
    const home = execFileSync('getent', ['passwd', TEST_USER], { encoding: 'utf8' }).split(':')[5];
    return { uid, gid, home };
  } catch {
    return null;
  }
}

/** The X display locks in /tmp: their paths, display numbers and the pids written in them. */
function displayLocks() {
  let names = [];
  try {
    names = readdirSync('/tmp').filter((n) => /^\.X\d+-lock$/.test(n));
  } catch {
    return [];
  }
  const out = [];
  for (const name of names) {
    const lock = join('/tmp', name);
    try {
      const pid = parseInt(readFileSync(lock, 'utf8').trim(), 10);
      if (pid > 0) out.push({ lock, number: name.slice(2, -5), pid });
    } catch {}
  }
  return out;
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (e) {
    return e.code !== 'ESRCH';
  }
}

/**
 * Removes the X display locks (and their sockets) that the test user's compositors left in /tmp
 * when they were stopped: those whose process has gone. A live compositor's are left alone.
 */
function removeStaleDisplayLocks(uid) {
  for (const { lock, number, pid } of displayLocks()) {
    try {
      if (statSync(lock).uid !== uid || alive(pid)) continue;
      const socket = join('/tmp/.X11-unix', `X${number}`);
      rmSync(lock, { force: true });
      try {
        if (statSync(socket).uid === uid) rmSync(socket, { force: true });
      } catch {}
    } catch {}
  }
}

/** The processes of process group `pgid` that hold an X display lock in /tmp (XWayland's). */
function displayLockHolders(pgid) {
  const pids = [];
  for (const { pid } of displayLocks()) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      // After the command's closing parenthesis: state, parent, process group.
      if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[2]) === pgid) pids.push(pid);
    } catch {}
  }
  return pids;
}

export class Sway {
  #child = null;
  #ids = null;
  #still = null;
  dir = null;
  display = null;
  ipc = null;

  static unavailable() {
    if (process.getuid() !== 0) return 'sway runs as another user here, which needs root';
    if (!userIds()) return `the test user ${TEST_USER} is missing (run scripts/setup.sh)`;
    for (const tool of ['/usr/bin/sway', '/usr/bin/swaymsg', '/usr/bin/grim', '/usr/bin/wl-paste', '/usr/sbin/runuser']) {
      try {
        accessSync(tool, constants.X_OK);
      } catch {
        return `${tool} is not installed (run scripts/setup.sh)`;
      }
    }
    return null;
  }

  static async start() {
    const sway = new Sway();
    try {
      await sway.#start();
    } catch (e) {
      await sway.stop();
      throw e;
    }
    return sway;
  }

  async #start() {
    this.#ids = userIds();
    // Below the run's temporary folder (which lets the test user through), so a killed test
    // leaves nothing in /tmp; the folder itself is the test user's alone. It is the compositor's
    // runtime folder: its sockets' paths must fit a socket address (107 bytes), so a deep
    // temporary folder gives way to /tmp.
    const base = process.env.TMPDIR && process.env.TMPDIR.length <= 56 ? process.env.TMPDIR : '/tmp';
    this.dir = mkdtempSync(join(base, 'pixmaron-sway-'));
    chownSync(this.dir, this.#ids.uid, this.#ids.gid);
    chmodSync(this.dir, 0o700);
    writeFileSync(
      join(this.dir, 'sway.conf'),
      'output HEADLESS-1 resolution 1920x1080 position 0 0\noutput * background #204060 solid_color\nxwayland enable\n',
    );
    for (const d of ['tmp', 'data', 'config', 'cache']) {
      mkdirSync(join(this.dir, d));
      chownSync(join(this.dir, d), this.#ids.uid, this.#ids.gid);
    }
    // The program's session bus: the standard session configuration, listening in this folder
    // instead of /tmp, so that a bus killed with the test leaves no socket behind there.
    const busConfig = readFileSync('/usr/share/dbus-1/session.conf', 'utf8').replace(
      /<listen>[^<]*<\/listen>/,
      `<listen>unix:dir=${this.dir}</listen>`,
    );
    writeFileSync(join(this.dir, 'bus.conf'), busConfig);
    chmodSync(join(this.dir, 'bus.conf'), 0o644);
    const log = openSync(join(this.dir, 'sway.log'), 'w');
    this.#child = spawn(
      'runuser',
      ['-u', TEST_USER, '--', 'env', '-i', ...this.#baseEnv(),
        'WLR_BACKENDS=headless', 'WLR_RENDERER=pixman', 'WLR_LIBINPUT_NO_DEVICES=1',
        'sway', '-c', join(this.dir, 'sway.conf')],
      // The compositor's complaints (XWayland's among them) go to a file of the session, which a
      // failing step shows.
      { detached: true, stdio: ['ignore', 'ignore', log] },
    );
    closeSync(log);
    this.#child.exited = new Promise((resolve) => this.#child.on('exit', resolve));
    let exited = false;
    await waitFor(
      async () => {
        exited = this.#child.exitCode !== null || this.#child.signalCode !== null;
        if (exited) return true;
        for (const n of readdirSync(this.dir)) {
          if (n.startsWith('wayland-') && !n.endsWith('.lock')) this.display = n;
          if (n.startsWith('sway-ipc.')) this.ipc = join(this.dir, n);
        }
        return this.display && this.ipc && (await this.swaymsg('-t', 'get_version'));
      },
      // A start on a loaded machine can take seconds; the limit only ends a wait that is lost.
      { timeout: 60_000, interval: 100, message: 'sway did not open its sockets' },
    );
    if (exited) {
      // The machine refuses the compositor (a container without what it needs, say): the caller
      // may skip. A compositor that runs but does not answer in time is a failure instead.
      const log = readFileSync(join(this.dir, 'sway.log'), 'utf8');
      const e = new Error(`sway exited at start: ${log.slice(-600)}`);
      e.refused = true;
      throw e;
    }
  }

  #baseEnv() {
    return [`HOME=${this.#ids.home}`, 'PATH=/usr/local/bin:/usr/bin:/bin', `XDG_RUNTIME_DIR=${this.dir}`];
  }

  /** The environment of our binary in this session (pure Wayland: no X display). */
  appEnv() {
    return [
      ...this.#baseEnv(),
      `WAYLAND_DISPLAY=${this.display}`,
      'GDK_BACKEND=wayland',
      'NO_AT_BRIDGE=1',
      // The webview's own accessibility would wait at start for the accessibility bus launcher.
      'AT_SPI_BUS_ADDRESS=unix:path=/dev/null/no-accessibility-bus',
      `TMPDIR=${join(this.dir, 'tmp')}`,
      `XDG_DATA_HOME=${join(this.dir, 'data')}`,
      `XDG_CONFIG_HOME=${join(this.dir, 'config')}`,
      `XDG_CACHE_HOME=${join(this.dir, 'cache')}`,
    ];
  }

  /** The command WebKitWebDriver runs under: the test user, this session, a bus of its own. */
  driverWrapper() {
    return ['runuser', '-u', TEST_USER, '--', 'env', '-i', ...this.appEnv(), 'dbus-run-session', `--config-file=${join(this.dir, 'bus.conf')}`, '--'];
  }

  /**
   * Shows PNG bytes as the desktop's background, tiled from its top-left corner. The compositor's
   * own background client draws it, so no X display is needed (XWayland finds none free when a
   * few dozen X servers run on the machine). `stillShown` waits until the screen shows it.
   */
  async showStill(png) {
    const file = join(this.dir, 'still.png');
    writeFileSync(file, png);
    chmodSync(file, 0o644);
    this.#still = png;
    await this.swaymsg('output', '*', 'bg', file, 'tile');
  }

  /**
   * Waits until the screen shows the still picture at its top-left corner, pixel for pixel (no
   * window covers it there), and then stays the same; answers that picture of the screen.
   */
  async stillShown({ timeout = 20_000 } = {}) {
    const still = await decodeRgb(this.#still);
    await waitFor(async () => this.#shows(await decodeRgb(await this.asUser(['grim', '-'], { encoding: null })), still), {
      timeout,
      interval: 100,
      message: 'the still picture is not shown at the corner',
    }).catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await this.windows(/./))}\n--- compositor ---\n${this.#tail('sway.log')}`);
    });
    return this.settledScreen({ timeout });
  }

  // Whether `screen` shows `picture` at its top-left corner, pixel for pixel.
  #shows(screen, picture) {
    for (let y = 0; y < picture.height; y++) {
      const s = y * screen.width * 3;
      const p = y * picture.width * 3;
      if (!screen.rgb.subarray(s, s + picture.width * 3).equals(picture.rgb.subarray(p, p + picture.width * 3))) return false;
    }
    return true;
  }

  // The last lines of a file of the session, or why it cannot be read.
  #tail(name, lines = 30) {
    try {
      return readFileSync(join(this.dir, name), 'utf8').split('\n').slice(-lines).join('\n');
    } catch (e) {
      return `(${e.message})`;
    }
  }

  /**
   * Waits until two pictures of the screen in a row are the same (the compositor has drawn what
   * it was last asked to) and answers the last one, decoded.
   */
  async settledScreen({ timeout = 20_000 } = {}) {
    let last = null;
    return waitFor(
      async () => {
        const now = await decodeRgb(await this.asUser(['grim', '-'], { encoding: null }));
        const same = last && last.width === now.width && last.height === now.height && last.rgb.equals(now.rgb);
        last = now;
        return same ? now : null;
      },
      { timeout, interval: 50, message: 'the screen did not settle' },
    );
  }

  /**
   * Floats the windows titled `title` and moves them to a place, and waits until the compositor's
   * tree has at least `count` of them and every one of them there. A window of that title that
   * is mapped meanwhile comes tiled: the command is given again until all are in place.
   */
  async moveWindow(title, x, y, { count = 1 } = {}) {
    const command = `[title="^${title}$"] floating enable, move position ${x} ${y}`;
    await waitFor(
      async () => {
        const list = (await this.windows(/./)).filter((w) => w.name === title);
        if (list.length >= count && list.every((w) => w.frame.x === x && w.frame.y === y)) return true;
        if (list.length) await this.swaymsg(command);
        return false;
      },
      { timeout: 20_000, interval: 200, message: `the windows ${title} did not move to ${x},${y}` },
    ).catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await this.windows(/./))}`);
    });
  }

  /** Runs a command of the compositor; a refused one fails with the compositor's reply (its error). */
  swaymsg(...args) {
    return new Promise((resolve, reject) => {
      execFile('swaymsg', ['-s', this.ipc, ...args], { encoding: 'utf8', timeout: 20_000, maxBuffer: 64 * 1024 * 1024 }, (error, stdout, stderr) => {
        if (error) {
          error.message += `\n${stdout}${stderr}`;
          reject(error);
        } else resolve(stdout);
      });
    });
  }

  /** A program run as the test user in this session; answers its standard output. */
  asUser(args, { encoding = 'utf8', input } = {}) {
    return run('runuser', ['-u', TEST_USER, '--', 'env', '-i', ...this.#baseEnv(), `WAYLAND_DISPLAY=${this.display}`, ...args], {
      encoding,
      input,
    });
  }

  /** The views of the compositor's tree whose app id or class matches, with their content rectangles. */
  async windows(match = /pixmaron/i) {
    const tree = JSON.parse(await this.swaymsg('-t', 'get_tree'));
    const out = [];
    const walk = (node) => {
      const id = node.app_id ?? node.window_properties?.class;
      if ((node.type === 'con' || node.type === 'floating_con') && id && match.test(id) && node.visible !== false)
        // The view's own content, without the borders sway draws around it.
        out.push({
          name: node.name,
          x: node.rect.x + node.window_rect.x,
          y: node.rect.y + node.window_rect.y,
          width: node.window_rect.width,
          height: node.window_rect.height,
          // The container's corner above its title bar: what `move position` places.
          frame: { x: node.rect.x, y: node.rect.y - (node.deco_rect?.height ?? 0) },
        });
      for (const child of [...(node.nodes ?? []), ...(node.floating_nodes ?? [])]) walk(child);
    };
    walk(tree);
    return out;
  }

  async stop() {
    if (this.#child?.pid) {
      // XWayland outlives the compositor by a moment, holding its display's lock until it has
      // gone; the locks are removed once it has, so that none is left in /tmp.
      const xservers = displayLockHolders(this.#child.pid);
      try {
        process.kill(-this.#child.pid, 'SIGTERM');
      } catch {}
      const gone = await Promise.race([this.#child.exited.then(() => true), delay(3_000).then(() => false)]);
      if (!gone) {
        try {
          process.kill(-this.#child.pid, 'SIGKILL');
        } catch {}
      }
      for (let i = 0; i < 30 && xservers.some(alive); i++) await delay(100);
      for (const pid of xservers.filter(alive)) {
        try {
          process.kill(pid, 'SIGKILL');
        } catch {}
      }
      for (let i = 0; i < 10 && xservers.some(alive); i++) await delay(100);
    }
    if (this.#ids) removeStaleDisplayLocks(this.#ids.uid);
    if (this.dir) {
      // A document portal that the program's bus started mounts itself in the runtime directory.
      try {
        execFileSync('umount', ['-l', join(this.dir, 'doc')], { stdio: 'ignore' });
      } catch {}
      try {
        rmSync(this.dir, { recursive: true, force: true });
      } catch {}
      this.dir = null;
    }
  }
}
