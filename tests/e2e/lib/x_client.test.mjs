// The harness's stand-ins against the programs they replace: the desktop's X client sends the
// same key and pointer events as xdotool for the command lines the files use, finds and measures
// the same windows as xdotool search and xwininfo, and the PNG reader gives ImageMagick's pixels.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import test from 'node:test';
import { fileURLToPath } from 'node:url';
import { Desktop, decodePng, decodeRgb, encodePng, run } from './desktop.mjs';
import { tempDir, removeTempDir } from './isolated.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
// Where the pointer goes after a case's input: the observer answers what came before it.
const MARKER = [1900, 1060];

/** The observer window (x_events.py): `take()` answers the events up to the marker move. */
async function observe(env) {
  const child = spawn('/usr/bin/python3', [join(HERE, 'x_events.py')], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  let wake = null;
  createInterface({ input: child.stdout }).on('line', (line) => {
    lines.push(line);
    wake?.();
  });
  const next = () =>
    new Promise((resolve) => {
      const check = () => (lines.length ? resolve(lines.shift()) : (wake = check));
      check();
    });
  assert.equal(await next(), 'ready');
  return {
    take: async () => {
      child.stdin.write(`take ${MARKER.join(' ')}\n`);
      return JSON.parse(await next());
    },
    stop: () => child.kill(),
  };
}

/** Runs `fn` with no xdotool or xwininfo to be found: what it does, the X client did. */
async function clientOnly(desktop, fn) {
  const path = desktop.env.PATH;
  desktop.env.PATH = '/nonexistent';
  try {
    return await fn();
  } finally {
    desktop.env.PATH = path;
  }
}

// Each case: command lines run one after another, from the pointer at (5, 5).
const INPUT_CASES = [
  [['key', 'ctrl+shift+y']],
  [['key', 'Escape', 'Return']],
  [['key', 'ctrl+alt+2']],
  // Keys on the shifted level get Shift around them.
  [['key', 'A']],
  [['key', 'ctrl+question']],
  [['key', 'super+r']],
  [['keydown', 'shift'], ['key', 'x'], ['keyup', 'shift']],
  [['type', '--delay', '20', 'Hi ~/a_b-c.png: "q"\n\t']],
  [['click', '--repeat', '2', '--delay', '80', '1']],
  [['click', '4'], ['click', '5']],
  [['mousemove', '300', '200'], ['mousemove', '300', '200'], ['mousedown', '3'], ['mousemove', '310', '205'], ['mouseup', '3']],
];
// Not on the keyboard: xdotool maps it for the moment; the client leaves it to xdotool.
const LEFT_TO_XDOTOOL = [['type', '--delay', '20', 'été']];

test('the X client sends the key and pointer events xdotool sends', async () => {
  const desktop = await Desktop.start();
  const observer = await observe(desktop.env);
  try {
    for (const lines of [...INPUT_CASES, LEFT_TO_XDOTOOL]) {
      const label = lines.map((l) => l.join(' ')).join('; ');
      await run('xdotool', ['mousemove', '5', '5'], { env: desktop.env });
      for (const args of lines) await run('xdotool', args, { env: desktop.env });
      // A process of its own, started after the last one ended: the server has taken all of it.
      await run('xdotool', ['mousemove', ...MARKER.map(String)], { env: desktop.env });
      const byXdotool = await observer.take();

      const viaClient = async () => {
        await desktop.xdotool('mousemove', 5, 5);
        for (const args of lines) await desktop.xdotool(...args);
        await desktop.xdotool('mousemove', ...MARKER);
      };
      await (lines === LEFT_TO_XDOTOOL ? viaClient() : clientOnly(desktop, viaClient));
      const byClient = await observer.take();

      assert.ok(byXdotool.length > 1, `${label}: xdotool made no events`);
      assert.deepEqual(byClient, byXdotool, label);
    }
  } finally {
    observer.stop();
    await desktop.stop();
  }
});

test('the X client finds and measures windows as xdotool search and xwininfo do', async () => {
  const desktop = await Desktop.start();
  try {
    const fixture = await desktop.showFixture({ width: 120, height: 80, x: 300, y: 250, title: 'client-fixture' });
    const xwininfo = async (id) => {
      const info = await run('xwininfo', ['-id', id], { env: desktop.env });
      const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)?.[1]);
      return {
        id,
        x: num('Absolute upper-left X'),
        y: num('Absolute upper-left Y'),
        width: num('Width'),
        height: num('Height'),
        viewable: /Map State: IsViewable/.test(info),
      };
    };
    const searches = [
      ['search', '--onlyvisible', '--name', '^client-fixture$'],
      ['search', '--name', '^CLIENT-fix'],
      ['search', '--onlyvisible', '--class', 'display'],
      ['search', '--name', 'openbox|fixture'],
      // Every window, the root first, in xdotool's order; the nameless ones too.
      ['search', '--name', ''],
      ['search', '--onlyvisible', '--class', ''],
    ];
    for (const args of searches) {
      const want = await run('xdotool', args, { env: desktop.env });
      assert.ok(want.trim(), `${args.join(' ')} finds a window`);
      assert.equal(await clientOnly(desktop, () => desktop.xdotool(...args)), want, args.join(' '));
    }
    // No window: both fail.
    await assert.rejects(run('xdotool', ['search', '--name', '^no such window$'], { env: desktop.env }));
    await assert.rejects(clientOnly(desktop, () => desktop.xdotool('search', '--name', '^no such window$')), /no window matches/);

    const active = await run('xdotool', ['getactivewindow'], { env: desktop.env });
    assert.equal(await clientOnly(desktop, () => desktop.xdotool('getactivewindow')), active);

    // Every window below the root, mapped or not, measured both ways.
    const all = (await run('xdotool', ['search', '--name', ''], { env: desktop.env })).trim().split('\n');
    assert.ok(all.length > 3);
    for (const id of all) {
      const want = await xwininfo(id);
      assert.deepEqual(await clientOnly(desktop, () => desktop.windowInfo(id)), want, `window ${id}`);
    }
    await assert.rejects(clientOnly(desktop, () => desktop.windowInfo('0x7ffffff')), /no window/);

    const shown = await clientOnly(desktop, () => desktop.windows('display'));
    assert.deepEqual(shown.map(({ id, ...r }) => r), [{ x: fixture.x, y: fixture.y, width: 120, height: 80 }]);
  } finally {
    await desktop.stop();
  }
});

test('PNGs are read with the pixels ImageMagick reads, and the others are left to it', async () => {
  const dir = tempDir('pixmaron-png-');
  try {
    // The last argument may name the PNG kind to write ("PNG24:").
    const make = async (name, args) => {
      const file = join(dir, name);
      const kind = args.at(-1).endsWith(':') ? args.at(-1) : '';
      await run('convert', [...args.slice(0, kind ? -1 : undefined), `${kind}${file}`]);
      return file;
    };
    const noise = ['-size', '61x37', 'xc:', '+noise', 'Random'];
    const read = [
      // Each row filter, forced, on pixels unlike their neighbours.
      ...[0, 1, 2, 3, 4].map((f) => [`filter ${f}`, 2, [...noise, '-define', `png:compression-filter=${f}`, '-depth', '8', 'PNG24:']]),
      ['alpha', 6, [...noise, '-alpha', 'set', '-channel', 'a', '-fx', 'i/w', '+channel', '-depth', '8', 'PNG32:']],
      ['grey', 0, ['-size', '50x40', 'gradient:', '-colorspace', 'gray', '-depth', '8', '-define', 'png:color-type=0']],
      ['grey and alpha', 4, ['-size', '50x40', 'gradient:', '-alpha', 'set', '-channel', 'a', '-fx', 'j/h', '+channel', '-colorspace', 'gray', '-depth', '8', '-define', 'png:color-type=4']],
      ['palette', 3, ['-size', '50x40', 'xc:red', '-fill', 'blue', '-draw', 'circle 20,20 10,10', 'PNG8:']],
    ];
    for (const [name, colorType, args] of read) {
      const file = await make(`${name}.png`, args);
      // The colour type in the header: the kind of PNG the case is about.
      assert.equal(readFileSync(file)[25], colorType, `${name}: colour type`);
      const mine = decodePng(readFileSync(file));
      assert.ok(mine, `${name}: read here`);
      const want = await run('convert', [file, '-depth', '8', 'rgb:-'], { encoding: null });
      const [w, h] = (await run('identify', ['-format', '%w %h', file])).split(' ').map(Number);
      assert.deepEqual([mine.width, mine.height], [w, h], name);
      assert.ok(mine.rgb.equals(want), `${name}: the pixels differ`);
    }

    // 16 bits a sample and interlaced: not read here, and decodeRgb still gives ImageMagick's.
    for (const [name, args] of [
      ['16 bits', [...noise, '-depth', '16', 'PNG48:']],
      ['interlaced', [...noise, '-interlace', 'PNG', '-depth', '8', 'PNG24:']],
    ]) {
      const file = await make(`${name}.png`, args);
      assert.equal(decodePng(readFileSync(file)), null, name);
      const want = await run('convert', [file, '-depth', '8', 'rgb:-'], { encoding: null });
      assert.ok((await decodeRgb(file)).rgb.equals(want), name);
    }

    // A damaged file is refused, not read as other pixels.
    const good = readFileSync(join(dir, 'filter 4.png'));
    const damaged = Buffer.from(good);
    damaged[damaged.length - 20] ^= 0x55;
    assert.throws(() => decodePng(damaged), /damaged/);
    assert.throws(() => decodePng(good.subarray(0, good.length - 30)), /cut short/);

    // What encodePng writes, ImageMagick reads back pixel for pixel.
    const rgb = Buffer.alloc(33 * 17 * 3);
    for (let i = 0; i < rgb.length; i++) rgb[i] = (i * 37 + (i >> 5)) & 0xff;
    const file = join(dir, 'written.png');
    writeFileSync(file, encodePng(33, 17, rgb));
    assert.ok((await run('convert', [file, '-depth', '8', 'rgb:-'], { encoding: null })).equals(rgb));
  } finally {
    removeTempDir(dir);
  }
});
