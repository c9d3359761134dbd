// A private desktop for end-to-end capture flows: an Xvfb server of its own (optionally split
// into RandR monitors), openbox as the window manager, real input (XTEST events, through one X
// client of the desktop's, x_client.py, or xdotool), a fixture window with a known pattern, and
// the stand-in tray host. Every child runs in a process group of its own and is killed by
// `stop()` (and, as a last resort, when the test process exits).
import { spawn, execFile } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { crc32, deflateSync, inflateSync } from 'node:zlib';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';
import { setTimeout as delay } from 'node:timers/promises';
import { waitFor } from './webdriver.mjs';
import { removeTempDir, tempDir } from './isolated.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));

const liveGroups = new Set();
process.on('exit', () => {
  for (const pid of liveGroups) {
    try {
      process.kill(-pid, 'SIGKILL');
    } catch {}
  }
});

function startChild(cmd, args, { env, stdio = ['ignore', 'ignore', 'ignore'] } = {}) {
  const child = spawn(cmd, args, { env, stdio, detached: true });
  liveGroups.add(child.pid);
  child.exited = new Promise((resolve) => {
    child.on('exit', () => resolve());
    child.on('error', () => resolve());
  });
  child.exited.then(() => liveGroups.delete(child.pid));
  return child;
}

async function stopChild(child) {
  if (!child || child.pid === undefined) return;
  const kill = (signal) => {
    try {
      process.kill(-child.pid, signal);
    } catch {}
  };
  kill('SIGTERM');
  const gone = await Promise.race([child.exited.then(() => true), delay(2_000).then(() => false)]);
  if (!gone) {
    kill('SIGKILL');
    await Promise.race([child.exited, delay(2_000)]);
  }
  liveGroups.delete(child.pid);
}

/** Runs a program to completion; answers its standard output (binary when `encoding` is null). */
export function run(cmd, args, { env, input, encoding = 'utf8', timeout = 20_000 } = {}) {
  return new Promise((resolve, reject) => {
    const child = execFile(
      cmd,
      args,
      { env, encoding: encoding ?? 'buffer', timeout, maxBuffer: 256 * 1024 * 1024 },
      (error, stdout, stderr) => {
        if (error) {
          error.message += `\n${stderr}`;
          reject(error);
        } else resolve(stdout);
      },
    );
    if (input !== undefined) child.stdin.end(input);
  });
}

const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

/**
 * Decodes PNG bytes of 8 bits a sample, not interlaced, into {width, height, rgb} (the alpha of
 * a pixel left out, as ImageMagick's `rgb:` output has it); null for any other image.
 */
export function decodePng(bytes) {
  if (bytes.length < 8 || !bytes.subarray(0, 8).equals(PNG_SIGNATURE)) return null;
  let header = null;
  let palette = null;
  const data = [];
  for (let at = 8; at + 8 <= bytes.length; ) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (at + 12 + length > bytes.length) throw new Error('the PNG is cut short');
    if ((crc32(bytes.subarray(at + 4, at + 8 + length)) >>> 0) !== bytes.readUInt32BE(at + 8 + length)) {
      throw new Error(`the PNG's ${type} chunk is damaged`);
    }
    if (type === 'IHDR') {
      header = { width: body.readUInt32BE(0), height: body.readUInt32BE(4), depth: body[8], color: body[9], interlace: body[12] };
    } else if (type === 'PLTE') palette = body;
    else if (type === 'IDAT') data.push(body);
    else if (type === 'IEND') break;
    at += 12 + length;
  }
  const channels = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 }[header?.color];
  if (!header || !channels || header.depth !== 8 || header.interlace !== 0 || (header.color === 3 && !palette)) return null;
  const { width, height } = header;
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  if (raw.length < height * (stride + 1)) throw new Error('the PNG data is cut short');
  // Undo each row's filter in place, against the row above (unfiltered already).
  const rows = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const src = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const row = rows.subarray(y * stride, (y + 1) * stride);
    const up = y > 0 ? rows.subarray((y - 1) * stride, y * stride) : null;
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? row[i - channels] : 0;
      const b = up ? up[i] : 0;
      const c = up && i >= channels ? up[i - channels] : 0;
      let v = src[i];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a);
        const pb = Math.abs(p - b);
        const pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      } else if (filter !== 0) throw new Error(`unknown PNG row filter ${filter}`);
      row[i] = v & 0xff;
    }
  }
  if (header.color === 2) return { width, height, rgb: rows };
  const rgb = Buffer.alloc(width * height * 3);
  for (let i = 0, o = 0; i < rows.length; i += channels, o += 3) {
    if (header.color === 3) palette.copy(rgb, o, rows[i] * 3, rows[i] * 3 + 3);
    else if (header.color === 6) rows.copy(rgb, o, i, i + 3);
    else rgb[o] = rgb[o + 1] = rgb[o + 2] = rows[i];
  }
  return { width, height, rgb };
}

/** Encodes w × h RGB bytes (8 bits a sample) as a PNG. */
export function encodePng(width, height, rgb) {
  const chunk = (type, body) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(body.length, 0);
    head.write(type, 4, 'latin1');
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), body])) >>> 0, 0);
    return Buffer.concat([head, body, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  const raw = Buffer.alloc(height * (width * 3 + 1));
  for (let y = 0; y < height; y++) rgb.copy(raw, y * (width * 3 + 1) + 1, y * width * 3, (y + 1) * width * 3);
  return Buffer.concat([PNG_SIGNATURE, chunk('IHDR', ihdr), chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

/**
 * Decodes an image file or image bytes into {width, height, rgb}: in this process for the PNGs
 * that decodePng reads, with ImageMagick for the others.
 */
export async function decodeRgb(source) {
  const bytes = Buffer.isBuffer(source) ? source : await readFile(source);
  const png = decodePng(bytes);
  if (png) return png;
  const args = Buffer.isBuffer(source) ? ['png:-'] : [source];
  const input = Buffer.isBuffer(source) ? source : undefined;
  const header = await run('identify', ['-format', '%w %h', ...args], { input });
  const [width, height] = header.trim().split(' ').map(Number);
  const rgb = await run('convert', [...args, '-depth', '8', 'rgb:-'], { input, encoding: null });
  return { width, height, rgb };
}

/**
 * The fixture pattern: every pixel of a w × h image differs from its neighbours, so a crop that
 * is off by one pixel in any direction compares unequal.
 */
export function fixturePixel(x, y) {
  return [(x * 7 + y * 3) & 0xff, (x * 5 + y * 11 + 64) & 0xff, (x ^ y) & 0xff];
}

/** The outputs of the Xorg dummy server: a 1920 × 1080 primary and a 1280 × 1024 beside it. */
export const XORG_OUTPUTS = [
  { name: 'DUMMY0', x: 0, y: 0, width: 1920, height: 1080 },
  { name: 'DUMMY1', x: 1920, y: 0, width: 1280, height: 1024 },
];

function xorgConfig(width, height) {
  const monitor = (id, mode, timing, extra) => `Section "Monitor"
  Identifier "${id}"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
  Modeline "${mode}" ${timing}
  Option "PreferredMode" "${mode}"
${extra}
EndSection
`;
  return `Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "AutoAddGPU" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
  Option "Monitor-DUMMY0" "left"
  Option "Monitor-DUMMY1" "right"
EndSection
${monitor('left', '1920x1080', '148.50 1920 2008 2052 2200 1080 1084 1089 1125 +hsync +vsync', '  Option "Primary" "true"\n  Option "Position" "0 0"')}${monitor('right', '1280x1024', '108.00 1280 1328 1440 1688 1024 1025 1028 1066 +hsync +vsync', '  Option "Enable" "true"\n  Option "Position" "1920 0"')}Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "left"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual ${width} ${height}
  EndSubSection
EndSection
`;
}

/**
 * The desktop's one X client (x_client.py): xdotool's commands and window queries as JSON lines
 * over its standard input and output, so a step costs no process of its own.
 */
class XClient {
  #child;
  #pending = new Map();
  #next = 1;
  #gone = false;

  constructor(child) {
    this.#child = child;
    createInterface({ input: child.stdout }).on('line', (line) => {
      let answer;
      try {
        answer = JSON.parse(line);
      } catch {
        return;
      }
      const waiter = this.#pending.get(answer.id);
      if (!waiter) return;
      this.#pending.delete(answer.id);
      waiter.resolve(answer);
    });
    child.stdin.on('error', () => {});
    child.exited.then(() => {
      this.#gone = true;
      // A step the client had taken may have been half done: it fails rather than runs again.
      for (const waiter of this.#pending.values()) waiter.reject(new Error('the X client ended'));
      this.#pending.clear();
    });
  }

  /** The answer to one command line, or null once the client has ended (xdotool does it then). */
  ask(args) {
    if (this.#gone) return Promise.resolve(null);
    const id = this.#next++;
    return new Promise((resolve, reject) => {
      this.#pending.set(id, { resolve, reject });
      this.#child.stdin.write(`${JSON.stringify({ id, args })}\n`);
    });
  }
}

export class Desktop {
  #root;
  #children = [];
  #xclient = null;
  display = null;
  env = null;

  /**
   * `monitors`: RandR monitors laid out left to right, each {width, height}; the screen is
   * their bounding box. With `xorg` the server is Xorg with the dummy video driver and its two
   * real outputs (XORG_OUTPUTS), which the toolkit sees as two monitors, unlike Xvfb's.
   */
  static async start({ monitors = [{ width: 1920, height: 1080 }], xorg = false } = {}) {
    const desktop = new Desktop();
    try {
      await desktop.#start(xorg ? XORG_OUTPUTS : monitors, xorg);
    } catch (e) {
      await desktop.stop();
      throw e;
    }
    return desktop;
  }

  async #start(monitors, xorg) {
    this.#root = tempDir('pixmaron-road-');
    const width = monitors.reduce((w, m) => w + m.width, 0);
    const height = Math.max(...monitors.map((m) => m.height));
    let serverArgs = ['-screen', '0', `${width}x${height}x24`];
    if (xorg) {
      const conf = join(this.#root, 'xorg.conf');
      mkdirSync(join(this.#root, 'xorg.conf.d'));
      writeFileSync(conf, xorgConfig(width, height));
      serverArgs = [
        '-config', conf, '-configdir', join(this.#root, 'xorg.conf.d'),
        '-logfile', join(this.#root, 'Xorg.log'), '-novtswitch', '-sharevts', '+extension', 'RANDR',
      ];
    }
    const xvfb = startChild(
      xorg ? 'Xorg' : 'Xvfb',
      ['-displayfd', '1', ...serverArgs, '-noreset', '-nolisten', 'tcp'],
      { stdio: ['ignore', 'pipe', 'ignore'] },
    );
    this.#children.push(xvfb);
    const number = await new Promise((resolve, reject) => {
      let text = '';
      xvfb.stdout.on('data', (chunk) => {
        text += chunk.toString();
        if (text.includes('\n')) resolve(text.trim());
      });
      xvfb.exited.then(() => reject(new Error('the X server exited before it was ready')));
      setTimeout(() => reject(new Error('Xvfb did not report its display')), 15_000);
    });
    this.display = `:${number}`;
    const dirs = {
      TMPDIR: join(this.#root, 'tmp'),
      XDG_DATA_HOME: join(this.#root, 'data'),
      XDG_CONFIG_HOME: join(this.#root, 'config'),
      XDG_CACHE_HOME: join(this.#root, 'cache'),
    };
    for (const d of Object.values(dirs)) mkdirSync(d, { recursive: true });
    this.env = {
      ...process.env,
      ...dirs,
      DISPLAY: this.display,
      GDK_BACKEND: 'x11',
      NO_AT_BRIDGE: '1',
      // The webview's own accessibility would ask the session's accessibility bus launcher for
      // its address at start and wait up to 30 s for an answer (see scripts/test.sh).
      AT_SPI_BUS_ADDRESS: 'unix:path=/dev/null/no-accessibility-bus',
    };
    delete this.env.WAYLAND_DISPLAY;

    if (monitors.length > 1 && !xorg) {
      let x = 0;
      for (const [i, m] of monitors.entries()) {
        // Physical sizes in millimetres only matter for DPI; 96 dpi keeps the scale at 1.
        const mm = (px) => Math.round((px * 25.4) / 96);
        // The first one takes over the server's only output ("screen") and is the primary;
        // otherwise the output's own monitor would stay beside them.
        const name = i === 0 ? '*road-0' : `road-${i}`;
        const geometry = `${m.width}/${mm(m.width)}x${m.height}/${mm(m.height)}+${x}+0`;
        await run('xrandr', ['--setmonitor', name, geometry, i === 0 ? 'screen' : 'none'], {
          env: this.env,
        });
        x += m.width;
      }
      const listed = await run('xrandr', ['--listmonitors'], { env: this.env });
      if (!listed.startsWith(`Monitors: ${monitors.length}`)) {
        throw new Error(`RandR monitors were not set up:\n${listed}`);
      }
    }

    // ROAD_OPENBOX_DEBUG=1 (focus) or =full shows the window manager's reasoning.
    const debug = process.env.ROAD_OPENBOX_DEBUG;
    const wmArgs = ['--sm-disable', ...(debug ? [debug === 'full' ? '--debug' : '--debug-focus'] : [])];
    const wmOut = debug ? 'inherit' : 'ignore';
    this.#children.push(startChild('openbox', wmArgs, { env: this.env, stdio: ['ignore', wmOut, wmOut] }));
    // openbox sets its root window's properties a moment before it takes map requests (a window
    // mapped in between stays unmanaged): wm_ready.py waits until it answers a request.
    await run('/usr/bin/python3', [join(HERE, 'wm_ready.py'), '15'], { env: this.env, timeout: 20_000 }).catch((e) => {
      throw new Error(`openbox did not take the screen: ${e.message}`);
    });

    const xclient = startChild('/usr/bin/python3', [join(HERE, 'x_client.py')], {
      env: this.env,
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    this.#children.push(xclient);
    this.#xclient = new XClient(xclient);
  }

  /**
   * Runs an xdotool command line (`key ctrl+s`, `mousemove 10 20`, `search --name ^x$`...) and
   * answers what xdotool prints. The desktop's X client (x_client.py) does the commands it knows
   * in its one connection; the others, and every command once the client is gone, run xdotool.
   */
  async xdotool(...args) {
    const list = args.map(String);
    const answer = await this.#xclient?.ask(list);
    if (answer && !answer.unsupported) {
      if (answer.error !== undefined) throw new Error(`xdotool ${list.join(' ')}: ${answer.error}`);
      return answer.out;
    }
    return run('xdotool', list, { env: this.env });
  }

  /**
   * The screen rectangle of a window and whether it is viewable ({id, x, y, width, height,
   * viewable}, as xwininfo -id has them); throws when there is no such window.
   */
  async windowInfo(id) {
    const answer = await this.#xclient?.ask(['geometry', String(id)]);
    if (answer && !answer.unsupported) {
      if (answer.error !== undefined) throw new Error(`no window ${id}: ${answer.error}`);
      return answer.out;
    }
    const info = await run('xwininfo', ['-id', String(id)], { env: this.env });
    const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)?.[1]);
    return {
      id: String(id),
      x: num('Absolute upper-left X'),
      y: num('Absolute upper-left Y'),
      width: num('Width'),
      height: num('Height'),
      viewable: /Map State: IsViewable/.test(info),
    };
  }

  /** Shows `fixturePixel` as a w × h window and answers the screen rectangle of its pixels. */
  async showFixture({ width = 480, height = 320, x = 200, y = 150, title = 'road-fixture' } = {}) {
    const raw = Buffer.alloc(width * height * 3);
    for (let py = 0; py < height; py++) {
      for (let px = 0; px < width; px++) {
        raw.set(fixturePixel(px, py), (py * width + px) * 3);
      }
    }
    const file = join(this.#root, `${title}.png`);
    writeFileSync(file, encodePng(width, height, raw));
    return { ...(await this.showImage({ file, width, height, x, y, title })), pixel: fixturePixel };
  }

  /** Shows an image file of w × h pixels as a window and answers the screen rectangle of it. */
  async showImage({ file, width, height, x = 200, y = 150, title = 'road-image' }) {
    const child = startChild(
      'display',
      ['-title', title, '-geometry', `+${x}+${y}`, '-borderwidth', '0', file],
      { env: this.env },
    );
    this.#children.push(child);
    const id = await waitFor(
      async () => (await this.xdotool('search', '--onlyvisible', '--name', `^${title}$`)).trim().split('\n')[0],
      { timeout: 20_000, interval: 100, message: 'the fixture window did not appear' },
    );
    const rect = await waitFor(
      async () => {
        const { x: rx, y: ry, width: w, height: h } = await this.windowInfo(id);
        return w === width && h === height ? { x: rx, y: ry, width: w, height: h } : null;
      },
      { timeout: 10_000, interval: 100, message: 'the fixture window has not its size' },
    );
    return { id, ...rect };
  }

  /**
   * Shows a w × h window of one colour ([r, g, b]) that paints itself when asked to (a toolkit
   * window, which the X server keeps no copy of) and answers its screen rectangle.
   */
  async showSolidWindow({ width, height, x = 200, y = 150, rgb, title = 'road-solid' }) {
    const hex = rgb.map((v) => v.toString(16).padStart(2, '0')).join('');
    const child = startChild(
      '/usr/bin/python3',
      [join(HERE, 'solid_window.py'), title, String(width), String(height), String(x), String(y), hex],
      { env: this.env },
    );
    this.#children.push(child);
    const id = await waitFor(
      async () => (await this.xdotool('search', '--onlyvisible', '--name', `^${title}$`)).trim().split('\n')[0],
      { timeout: 20_000, interval: 100, message: 'the solid window did not appear' },
    );
    const rect = await waitFor(
      async () => {
        const { x: rx, y: ry, width: w, height: h } = await this.windowInfo(id);
        return w === width && h === height ? { x: rx, y: ry, width: w, height: h } : null;
      },
      { timeout: 10_000, interval: 100, message: 'the solid window has not its size' },
    );
    return { id, ...rect };
  }

  /** Answers the geometry of every visible top-level window whose class matches. */
  async windows(className = 'pixmaron') {
    const answer = await this.#xclient?.ask(['windows', className]);
    if (answer && !answer.unsupported && answer.error === undefined) {
      return answer.out.map(({ id, x, y, width, height }) => ({ id, x, y, width, height }));
    }
    let ids = [];
    try {
      ids = (await this.xdotool('search', '--onlyvisible', '--class', className)).trim().split('\n').filter(Boolean);
    } catch {
      return [];
    }
    const out = [];
    for (const id of ids) {
      try {
        const { viewable, ...rect } = await this.windowInfo(id);
        if (viewable) out.push(rect);
      } catch {}
    }
    return out;
  }

  /**
   * Starts a compositing manager (xcompmgr) and waits until it owns the screen's compositing
   * selection, whose window it names "xcompmgr"; it is stopped with the desktop, or by `stop()`.
   */
  async startCompositor() {
    const child = startChild('xcompmgr', [], { env: this.env });
    this.#children.push(child);
    await waitFor(
      async () => {
        try {
          return (await this.xdotool('search', '--name', '^xcompmgr$')).trim() !== '';
        } catch {
          return false;
        }
      },
      { timeout: 15_000, interval: 50, message: 'xcompmgr did not take the screen' },
    );
    return {
      stop: async () => {
        await stopChild(child);
        this.#children = this.#children.filter((c) => c !== child);
      },
    };
  }

  /** Starts the stand-in tray host; call before the app so its tray registers at once. */
  async startTrayHost() {
    const child = startChild('/usr/bin/python3', [join(HERE, 'tray_host.py')], {
      env: this.env,
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    this.#children.push(child);
    const host = new TrayHost(child);
    await host.next((line) => line === 'ready' || line.startsWith('error'), 10_000).then((line) => {
      if (line !== 'ready') throw new Error(`tray host: ${line}`);
    });
    return host;
  }

  async stop() {
    for (const child of this.#children.reverse()) await stopChild(child);
    this.#children = [];
    if (this.#root) removeTempDir(this.#root);
  }
}

class TrayHost {
  #lines = [];
  #waiters = [];
  item = null;

  constructor(child) {
    this.child = child;
    createInterface({ input: child.stdout }).on('line', (line) => {
      if (line.startsWith('item ')) {
        const [, bus, path] = line.split(' ');
        this.item = { bus, path };
      }
      this.#lines.push(line);
      for (const w of [...this.#waiters]) w();
    });
  }

  /** Waits for the next line (from now on, or one not yet taken) that satisfies `accept`. */
  next(accept, timeout = 10_000) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const i = this.#lines.findIndex(accept);
        if (i < 0) return;
        const [line] = this.#lines.splice(i, 1);
        this.#waiters = this.#waiters.filter((w) => w !== check);
        clearTimeout(timer);
        resolve(line);
      };
      const timer = setTimeout(() => {
        this.#waiters = this.#waiters.filter((w) => w !== check);
        reject(new Error(`tray host: no answer within ${timeout} ms (${this.#lines.join(' | ')})`));
      }, timeout);
      this.#waiters.push(check);
      check();
    });
  }

  async registered(timeout = 30_000) {
    await this.next((line) => line.startsWith('item '), timeout);
  }

  async labels() {
    this.child.stdin.write('labels\n');
    const line = await this.next((l) => l.startsWith('labels ') || l.startsWith('error '));
    if (line.startsWith('error ')) throw new Error(line);
    return JSON.parse(line.slice('labels '.length));
  }

  /** Clicks the first menu entry whose label starts with `text`. */
  async click(text) {
    this.child.stdin.write(`click ${text}\n`);
    const line = await this.next((l) => l.startsWith('clicked ') || l.startsWith('error '));
    if (line.startsWith('error ')) throw new Error(line);
  }
}
