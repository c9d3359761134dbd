// The install as a user makes it (cmake --install build --prefix … --strip, as the README says)
// into a temporary prefix: the menu library (GIO's GDesktopAppInfo, through Debian's Python
// bindings) offers the installed entry whether or not the prefix's bin folder is on PATH, and its
// Exec starts the installed executable; the executable is stripped; the installed notices hold
// every bundled third-party package's licence text at the version the build used.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { tempDir, removeTempDir } from './lib/isolated.mjs';

const SOURCE = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const BUILD = dirname(process.env.PIXMARON_BINARY ?? join(SOURCE, 'build', 'pixmaron'));
const WEB = join(SOURCE, 'web');

// Asks GIO, with the prefix's share folder as the only data folder, what the menu offers.
const MENU_QUERY = `
import json, gi
gi.require_version('Gio', '2.0')
from gi.repository import Gio, GLib
entry = Gio.DesktopAppInfo.new('pixmaron.desktop')
listed = [a for a in Gio.AppInfo.get_all() if a.get_id() == 'pixmaron.desktop' and a.should_show()]
print(json.dumps({
  'found': entry is not None,
  'listed': len(listed),
  # What a launch runs: the command line split the way GIO splits it (get_executable() only cuts
  # at the first blank, which a quoted path with blanks defeats).
  'argv0': GLib.shell_parse_argv(entry.get_commandline())[1][0] if entry else None,
}))
`;

function menu(prefix, path) {
  const home = join(prefix, 'empty-home');
  mkdirSync(home, { recursive: true });
  const out = execFileSync('/usr/bin/python3', ['-c', MENU_QUERY], {
    encoding: 'utf8',
    env: { PATH: path, HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_DATA_DIRS: join(prefix, 'share') },
  });
  return JSON.parse(out);
}

test('installed into a prefix: the menu entry, the stripped executable, the notices', { timeout: 300_000 }, async () => {
  // A blank in the prefix: the entry's quoting must hold it together.
  const prefix = tempDir('pixmaron install ');
  try {
    execFileSync('cmake', ['--install', BUILD, '--prefix', prefix, '--strip'], { encoding: 'utf8' });
    const binary = join(prefix, 'bin', 'pixmaron');
    assert.ok(statSync(binary).mode & 0o111, 'the executable is installed');

    await test('the entry names the installed executable by its full path, quoted', () => {
      const entry = readFileSync(join(prefix, 'share', 'applications', 'pixmaron.desktop'), 'utf8');
      assert.deepEqual(entry.match(/^Exec=.*$/gm), [`Exec="${binary}"`]);
      execFileSync('desktop-file-validate', [join(prefix, 'share', 'applications', 'pixmaron.desktop')]);
    });

    await test('the menu library offers the entry and starts the installed one, with or without bin on PATH', () => {
      for (const [why, path] of [
        ['bin not on PATH', '/usr/bin:/bin'],
        ['bin on PATH', `${join(prefix, 'bin')}:/usr/bin:/bin`],
      ]) {
        const seen = menu(prefix, path);
        assert.equal(seen.found, true, `${why}: GDesktopAppInfo finds the entry`);
        assert.equal(seen.listed, 1, `${why}: the menu lists it once`);
        assert.equal(seen.argv0, binary, `${why}: it starts the installed executable`);
      }
    });

    await test('the installed executable carries no debug information', () => {
      const sections = execFileSync('readelf', ['-S', '-W', binary], { encoding: 'utf8' });
      assert.doesNotMatch(sections, /\.debug_info|\.symtab/);
    });

    await test('the notices hold each bundled package, its version and its own licence text', () => {
      const docs = join(prefix, 'share', 'doc', 'pixmaron');
      const notices = readFileSync(join(docs, 'THIRD-PARTY-NOTICES.txt'), 'utf8');
      const sections = new Map();
      for (const part of notices.split(/^={78}$/m).slice(1)) {
        const [head] = part.trim().split('\n');
        sections.set(head, part);
      }
      // What the pages carry: the page build's dependencies (the fonts, the engines, the
      // libraries) and what they bundle from their own dependencies.
      const own = JSON.parse(readFileSync(join(WEB, 'package.json'), 'utf8'));
      const expected = [...Object.keys(own.dependencies), 'tesseract.js-core', 'react-reconciler', 'scheduler'];
      assert.ok(expected.filter((n) => n.startsWith('@fontsource/')).length >= 18, 'the font packages are dependencies');
      for (const name of expected) {
        const dir = join(WEB, 'node_modules', name);
        const { version } = JSON.parse(readFileSync(join(dir, 'package.json'), 'utf8'));
        const section = sections.get(`${name} ${version}`);
        assert.ok(section, `${name} ${version} has a section`);
        const files = readdirSync(dir).filter((f) => /^(licen[cs]e|copying)/i.test(f));
        const texts = files.length ? files.map((f) => readFileSync(join(dir, f), 'utf8').trim()) : [];
        for (const text of texts) assert.ok(section.includes(text), `${name}: the text of its own licence file is in its section`);
        if (!texts.length) assert.match(section, /Apache License|Permission is hereby granted/, `${name}: a licence text`);
      }
      // Every listed component has a section with a licence text of its own.
      const listed = notices.split('\n').filter((l) => /^ {2}\S+ \S+ \(.*\)$/.test(l)).map((l) => l.trim().replace(/ \(.*\)$/, ''));
      assert.deepEqual(listed.sort(), [...sections.keys()].sort(), 'the list and the sections name the same components');
      for (const [head, section] of sections) assert.match(section, /^--- .+ ---$/m, `${head} carries a licence text`);
      assert.ok(existsSync(join(docs, 'THIRD-PARTY-NOTICES.txt')));
    });
  } finally {
    removeTempDir(prefix);
  }
});
