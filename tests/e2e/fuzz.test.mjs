// Every shell operation and every command of the real binary, called with mistyped arguments
// from its main page: each call is answered (with an error) within a bound, and the program is
// alive after each. The operations are read from the shell's sources and the commands from the
// command description, so that new ones are covered as they are added.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, rmSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { withApp } from './lib/webdriver.mjs';
import { isolatedEnv } from './lib/isolated.mjs';

const SRC = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'src');
const ANSWER_BOUND_MS = 10_000;

function sourcesBelow(dir) {
  const out = [];
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = join(dir, e.name);
    if (e.isDirectory()) out.push(...sourcesBelow(p));
    else if (p.endsWith('.cpp')) out.push(readFileSync(p, 'utf8'));
  }
  return out;
}

/** Every operation of the shell: the rows of its table, and the `op == "group.name"` it tests for. */
function shellOperations() {
  const ops = new Set();
  for (const text of sourcesBelow(join(SRC, 'shell'))) {
    for (const m of text.matchAll(/op == "([a-z_]+\.[a-z_]+)"/g)) ops.add(m[1]);
    for (const m of text.matchAll(/\{"([a-z_]+\.[a-z_]+)", [a-z_]+\}/g)) ops.add(m[1]);
  }
  return [...ops].sort();
}

const ARG_TYPES = { text: 'Text', uuid: 'Uuid', bool: 'Bool', i32: 'Int32', u32: 'Uint32', f64: 'Float64', bytes: 'Bytes' };

/** The command description: [{name, args: [{key, type, optional}]}]; record types are "Record". */
function commandTable() {
  const rows = [];
  for (const line of readFileSync(join(SRC, 'app', 'commands.txt'), 'utf8').split('\n')) {
    if (!line.trim() || line.trimStart().startsWith('#')) continue;
    if (/^\s/.test(line)) rows[rows.length - 1] += ' ' + line.trim();
    else rows.push(line);
  }
  const out = [];
  for (const row of rows) {
    const m = /^([a-z0-9_]+)\s+[SA]\b[^(]*\((.*)\)\s*->/.exec(row);
    if (!m) continue;
    const args = [...m[2].matchAll(/(\w+)(\?)?:\s*(\w+)/g)].map((a) => ({
      key: a[1],
      type: ARG_TYPES[a[3]] ?? 'Record',
      optional: a[2] === '?',
    }));
    out.push({ name: m[1], args });
  }
  return out;
}

const nested = (depth) => {
  let v = 0;
  for (let i = 0; i < depth; i++) v = [v];
  return v;
};
const MISTYPED = [null, 5, -1, 1.5, 4294967296, 'x', '', true, [], [1, 'a'], [300], {}, { a: { b: 1 } }, nested(50)];

const isInt = (v) => typeof v === 'number' && Number.isInteger(v);
// Whether the dispatcher would accept `v` for the type (those values are not mistyped).
const ACCEPTS = {
  Text: (v) => typeof v === 'string',
  Uuid: () => false,
  Bool: (v) => typeof v === 'boolean',
  Int32: (v) => isInt(v) && v >= -(2 ** 31) && v < 2 ** 31,
  Uint32: (v) => isInt(v) && v >= 0 && v < 2 ** 32,
  Float64: (v) => typeof v === 'number',
  Bytes: (v) => Array.isArray(v) && v.every((e) => isInt(e) && e >= 0 && e <= 255),
  // Records are read by their own readers; objects are never sent to them, since some record
  // forms are whole objects whose body would then run (a translation would go out).
  Record: (v) => v !== null && typeof v === 'object' && !Array.isArray(v),
};
const VALID = { Text: 'x', Uuid: '6a2f41a5-ff8b-4c16-9f5c-1f3a8b9d3f10', Bool: false, Int32: 0, Uint32: 0, Float64: 0, Bytes: [] };

/** Argument objects for a command: for each key, every mistyped value with the keys before it valid. */
function mistypedArgs(spec) {
  if (spec.args.length === 0) return [[1], 'x'];
  const out = [];
  for (let k = 0; k < spec.args.length; k++) {
    const before = spec.args.slice(0, k);
    if (before.some((a) => a.type === 'Record')) break;
    const base = Object.fromEntries(before.filter((a) => !a.optional).map((a) => [a.key, VALID[a.type]]));
    const { key, type, optional } = spec.args[k];
    for (const v of MISTYPED) {
      if (v === null && optional) continue;
      if (ACCEPTS[type](v)) continue;
      out.push({ ...base, [key]: v });
    }
  }
  return out;
}

// Keys that shell operations read, with the operations that read them; every other operation is
// sent arguments that are not an object at all.
const SHELL_KEYS = {
  event: ['event.listen', 'event.unlisten', 'event.emit', 'event.emit_to'],
  target: ['event.emit_to'],
  value: ['window.set_always_on_top', 'window.set_fullscreen'],
  x: ['window.monitor_from_point'],
  y: ['window.monitor_from_point'],
  url: ['opener.open_url'],
  text: ['clipboard.write_text'],
  multiple: ['dialog.open', 'dialog.save'],
  defaultPath: ['dialog.open', 'dialog.save'],
  filters: ['dialog.open', 'dialog.save'],
  message: ['dialog.message', 'dialog.ask', 'dialog.confirm'],
  title: ['dialog.message', 'dialog.ask', 'dialog.confirm', 'notification.notify', 'notification.show'],
  body: ['notification.notify', 'notification.show'],
  directory: ['path.resolve_directory'],
};
// Window operations that act on no window, and so read no label.
const WITHOUT_LABEL = ['window.list', 'window.primary_monitor', 'window.available_monitors', 'window.monitor_from_point',
  'window.cursor_position', 'window.set_theme'];
const SHELL_TYPES = { value: 'Bool', multiple: 'Bool', x: 'Float64', y: 'Float64', filters: 'Bytes' };

function shellArgs(op) {
  const out = [5, 'x', [1], true];
  for (const [key, ops] of Object.entries(SHELL_KEYS)) {
    if (!ops.includes(op)) continue;
    const accepts = ACCEPTS[SHELL_TYPES[key] ?? 'Text'];
    for (const v of [5, true, [], {}, 1.5]) if (!accepts(v)) out.push({ [key]: v });
  }
  // Operations that act on a window by label: a label that is not a text.
  if (op.startsWith('window.') && !WITHOUT_LABEL.includes(op)) out.push({ label: 5 });
  return out;
}

// Runs the calls in the page, one after another, each raced against the bound.
async function callAll(driver, kind, name, argsList) {
  const text = await driver.executeSync(
    `const [kind, name, list, bound] = arguments;
     const call = (args) => kind === 'invoke' ? window.pixmaron.invoke(name, args) : window.pixmaron.shell(name, args);
     return (async () => {
       const out = [];
       for (const args of list) {
         let timer;
         const timeout = new Promise((r) => { timer = setTimeout(() => r({ timeout: true }), bound); });
         const answer = call(args).then((value) => ({ ok: true, value: value === undefined ? null : value }),
                                        (error) => ({ ok: false, error }));
         const r = await Promise.race([answer, timeout]);
         clearTimeout(timer);
         out.push(r);
       }
       const alive = await window.pixmaron.shell('app.version', {}).then((v) => v, (e) => 'error ' + e);
       return JSON.stringify({ out, alive });
     })();`,
    [kind, name, argsList, ANSWER_BOUND_MS],
    { timeout: ANSWER_BOUND_MS * (argsList.length + 2) },
  );
  return JSON.parse(text);
}

test('fuzz: every shell operation and every command answers mistyped arguments with an error, in time, and the program lives', async () => {
  const ops = shellOperations();
  const commands = commandTable();
  assert.ok(ops.length > 40, `only ${ops.length} shell operations found`);
  assert.ok(commands.length > 90, `only ${commands.length} commands found`);
  const { root, env } = isolatedEnv();
  try {
    await withApp(async (driver) => {
      await driver.switchToLabel('main', { timeout: 20_000 });
      let calls = 0;
      for (const op of ops) {
        const list = shellArgs(op);
        const { out, alive } = await callAll(driver, 'shell', op, list);
        calls += list.length;
        assert.equal(alive, '1.26.1', `the program stopped answering after ${op}`);
        out.forEach((r, i) => {
          const what = `${op} ${JSON.stringify(list[i])}`;
          assert.ok(!r.timeout, `${what}: no answer within ${ANSWER_BOUND_MS} ms`);
          assert.equal(r.ok, false, `${what}: answered ${JSON.stringify(r.value)}`);
          assert.equal(typeof r.error, 'string', what);
        });
      }
      for (const spec of commands) {
        // Its body restarts the program; it reads no arguments.
        if (spec.name === 'request_restart') continue;
        const list = mistypedArgs(spec);
        const { out, alive } = await callAll(driver, 'invoke', spec.name, list);
        calls += list.length;
        assert.equal(alive, '1.26.1', `the program stopped answering after ${spec.name}`);
        out.forEach((r, i) => {
          const what = `${spec.name} ${JSON.stringify(list[i])}`;
          assert.ok(!r.timeout, `${what}: no answer within ${ANSWER_BOUND_MS} ms`);
          // Commands without arguments run their body; the others fail on the mistyped key.
          if (spec.args.length > 0) assert.equal(r.ok, false, `${what}: answered ${JSON.stringify(r.value)}`);
        });
      }
      assert.ok(calls > 1000, `only ${calls} calls`);
    }, { env });
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});
