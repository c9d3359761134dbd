// A small W3C WebDriver client for WebKitWebDriver driving the pixmaron binary, made for Node's
// built-in test runner. Every request carries a time limit; the driver runs in a process group
// of its own, so closing kills the driver and the browser (our binary) it started.
import { execFile, spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { basename } from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { descendants, processTable, removeTempDir, runningInGroup, tempDir } from './isolated.mjs';

export const DRIVER_PATH = process.env.WEBKIT_WEBDRIVER || '/usr/bin/WebKitWebDriver';
export const DEFAULT_REQUEST_TIMEOUT_MS = 30_000;
// The script timeout of a session as WebDriver starts it (these sessions keep it).
const SESSION_SCRIPT_TIMEOUT_MS = 30_000;
// The name the program owns on the session bus while it runs; a second start hands over to its
// owner and ends.
const SINGLE_INSTANCE_NAME = 'app.pixmaron';
const W3C_ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

export class WebDriverError extends Error {
  constructor(message, { status, error, data } = {}) {
    super(message);
    this.name = 'WebDriverError';
    this.status = status;
    this.error = error;
    this.data = data;
  }
}

/** Asks the kernel for a free TCP port on the loopback interface. */
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** Polls `fn` until it returns a truthy value (which is returned) or the time is up. */
export async function waitFor(fn, { timeout = 10_000, interval = 100, message } = {}) {
  const deadline = Date.now() + timeout;
  let lastError;
  for (;;) {
    try {
      const value = await fn();
      if (value) return value;
    } catch (e) {
      lastError = e;
    }
    if (Date.now() >= deadline) {
      const why = lastError ? `: ${lastError.message ?? lastError}` : '';
      throw new Error(`${message ?? 'condition not met'} within ${timeout} ms${why}`);
    }
    await delay(interval);
  }
}

const liveGroups = new Set();
process.on('exit', () => {
  // Last resort when a test run dies without closing its driver.
  for (const pid of liveGroups) {
    try {
      process.kill(-pid, 'SIGKILL');
    } catch {}
  }
});

export class WebDriver {
  /**
   * Starts WebKitWebDriver on a free port and waits until it answers. `wrapper` is a command
   * that the driver runs under (another user, a session bus of its own).
   */
  static async start({ env = {}, timeout = 15_000, driverPath = DRIVER_PATH, wrapper = [] } = {}) {
    const port = await freePort();
    const argv = [...wrapper, driverPath, `--port=${port}`];
    const child = spawn(argv[0], argv.slice(1), {
      env: { ...process.env, ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
      detached: true,
    });
    const driver = new WebDriver(child, port);
    // Without a wrapper the program shares this session bus (a wrapper may give it its own).
    driver.#busAddress = wrapper.length ? null : (env.DBUS_SESSION_BUS_ADDRESS ?? process.env.DBUS_SESSION_BUS_ADDRESS ?? null);
    await driver.#waitReady(timeout);
    return driver;
  }

  #child;
  #exited;
  #log = '';
  #busAddress = null;
  sessionId = null;

  constructor(child, port) {
    this.#child = child;
    this.port = port;
    this.baseUrl = `http://127.0.0.1:${port}`;
    liveGroups.add(child.pid);
    const keep = (chunk) => {
      this.#log = (this.#log + chunk.toString()).slice(-64 * 1024);
    };
    child.stdout.on('data', keep);
    child.stderr.on('data', keep);
    this.#exited = new Promise((resolve) => {
      child.on('exit', (code, signal) => {
        liveGroups.delete(child.pid);
        resolve({ code, signal });
      });
      child.on('error', (e) => {
        keep(`spawn error: ${e.message}\n`);
        liveGroups.delete(child.pid);
        resolve({ code: null, signal: null, error: e });
      });
    });
  }

  /** The last output of the driver and the browser, for failure messages. */
  get log() {
    return this.#log;
  }

  /** The driver's process id: the program it starts and the web processes are its descendants. */
  get pid() {
    return this.#child.pid;
  }

  get running() {
    return this.#child.exitCode === null && this.#child.signalCode === null;
  }

  async #waitReady(timeout) {
    const deadline = Date.now() + timeout;
    for (;;) {
      if (!this.running) {
        throw new Error(`WebKitWebDriver exited before it was ready\n${this.#log}`);
      }
      try {
        const status = await this.request('GET', '/status', undefined, { timeout: 1000 });
        if (status && status.ready !== false) return;
      } catch {}
      if (Date.now() >= deadline) {
        await this.close();
        throw new Error(`WebKitWebDriver did not answer within ${timeout} ms\n${this.#log}`);
      }
      await delay(50);
    }
  }

  /**
   * One WebDriver request; answers the `value` of the reply or throws a WebDriverError. `signal`
   * ends the wait early; its reason becomes the error's message.
   */
  async request(method, path, body, { timeout = DEFAULT_REQUEST_TIMEOUT_MS, signal } = {}) {
    let response;
    try {
      const limit = AbortSignal.timeout(timeout);
      response = await fetch(this.baseUrl + path, {
        method,
        headers: body === undefined ? {} : { 'Content-Type': 'application/json; charset=utf-8' },
        body: body === undefined ? undefined : JSON.stringify(body),
        signal: signal ? AbortSignal.any([limit, signal]) : limit,
      });
    } catch (e) {
      let why = e.name === 'TimeoutError' ? `timed out after ${timeout} ms` : e.message;
      if (signal?.aborted) why = signal.reason?.message ?? String(signal.reason);
      throw new WebDriverError(`${method} ${path}: ${why}`);
    }
    const text = await response.text();
    let json;
    try {
      json = text ? JSON.parse(text) : {};
    } catch {
      throw new WebDriverError(`${method} ${path}: unreadable reply: ${text.slice(0, 200)}`, {
        status: response.status,
      });
    }
    const value = json?.value;
    // W3C errors always come with a 4xx/5xx status; a script's own result may carry "error".
    if (!response.ok) {
      throw new WebDriverError(`${method} ${path}: ${value?.error}: ${value?.message ?? ''}`, {
        status: response.status,
        error: value?.error,
        data: value?.data,
      });
    }
    return value;
  }

  #session(path) {
    if (!this.sessionId) throw new Error('no WebDriver session');
    return `/session/${this.sessionId}${path}`;
  }

  /**
   * Creates the session: the driver starts our binary for automation. WebKitWebDriver waits for
   * a program that ended before it connected for as long as the request lasts, so the program is
   * watched here: its end fails the request at once. A failure says what the program's processes
   * were doing and who owns the single-instance name.
   */
  async newSession({ binary = process.env.PIXMARON_BINARY, args = ['--automation'], timeout = 60_000 } = {}) {
    if (!binary) throw new Error('PIXMARON_BINARY is not set');
    const watch = this.#watchProgram(binary);
    const started = Date.now();
    try {
      const value = await this.request(
        'POST',
        '/session',
        {
          capabilities: {
            alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } },
          },
        },
        { timeout, signal: watch.signal },
      );
      this.sessionId = value.sessionId;
      return value;
    } catch (e) {
      e.message += `\n--- after ${Date.now() - started} ms ---\n${await this.#startDiagnosis(watch.pid)}`;
      throw e;
    } finally {
      watch.stop();
    }
  }

  /** Aborts its signal once the program (a descendant named like `binary`) was seen and ended. */
  #watchProgram(binary) {
    const name = basename(binary).slice(0, 15); // the kernel keeps 15 bytes of a process name
    const controller = new AbortController();
    let seen = null;
    const timer = setInterval(() => {
      const live = descendants(this.pid).filter((p) => p.comm === name && p.state !== 'Z');
      if (live.length) seen ??= live[0].pid;
      else if (seen !== null) {
        clearInterval(timer);
        controller.abort(new Error(`the program (pid ${seen}) ended before its session was created`));
      }
    }, 100);
    return {
      signal: controller.signal,
      stop: () => clearInterval(timer),
      get pid() {
        return seen;
      },
    };
  }

  /** What the driver's processes are doing, the program's main thread and the name's owner. */
  /** What runs under the driver and who holds the single-instance name, for a failure's report. */
  diagnosis() {
    return this.#startDiagnosis(null);
  }

  async #startDiagnosis(programPid) {
    const table = processTable();
    const lines = descendants(this.pid, table).map((p) => `  ${p.pid} ${p.comm} state ${p.state}, ${p.cpuMs} ms of CPU`);
    const out = [`processes under the driver:${lines.length ? '' : ' none'}`, ...lines];
    if (programPid !== null && table.some((p) => p.pid === programPid && p.state !== 'Z')) {
      const bt = await capture('gdb', ['-p', String(programPid), '-batch', '-ex', 'bt 30'], 60_000);
      out.push(`the program's main thread:`, ...(bt ?? 'no backtrace (gdb)').split('\n').filter((l) => l.startsWith('#')));
    }
    if (this.#busAddress) {
      const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: this.#busAddress };
      const reply = await capture(
        'gdbus',
        ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
          '--method', 'org.freedesktop.DBus.GetConnectionUnixProcessID', SINGLE_INSTANCE_NAME],
        10_000,
        env,
      );
      const owner = Number(/uint32 (\d+)/.exec(reply ?? '')?.[1]);
      if (!owner) out.push(`${SINGLE_INSTANCE_NAME} has no owner on the session bus`);
      else {
        const p = processTable().find((q) => q.pid === owner);
        const ours = owner === programPid ? 'this session\'s program' : 'not this session\'s program';
        out.push(`${SINGLE_INSTANCE_NAME} is owned by pid ${owner} (${p ? `${p.comm}, state ${p.state}` : 'gone'}; ${ours})`);
      }
    }
    return out.join('\n');
  }

  async deleteSession({ timeout = 10_000 } = {}) {
    if (!this.sessionId) return;
    const path = this.#session('');
    this.sessionId = null;
    await this.request('DELETE', path, undefined, { timeout });
  }

  // ---- windows ----
  windowHandles() {
    return this.request('GET', this.#session('/window/handles'));
  }

  windowHandle() {
    return this.request('GET', this.#session('/window'));
  }

  switchToWindow(handle) {
    return this.request('POST', this.#session('/window'), { handle });
  }

  closeWindow() {
    return this.request('DELETE', this.#session('/window'));
  }

  /** Opens a new blank window for the session (not one of the program's pages); answers its handle. */
  async newWindow() {
    const value = await this.request('POST', this.#session('/window/new'), { type: 'window' });
    return value.handle;
  }

  /** Switches to the window whose page reports this shell label; waits for it to appear. */
  async switchToLabel(label, { timeout = 10_000 } = {}) {
    return waitFor(
      async () => {
        for (const handle of await this.windowHandles()) {
          await this.switchToWindow(handle);
          const current = await this.executeSync('return window.pixmaron ? window.pixmaron.label : null');
          if (current === label) return handle;
        }
        return null;
      },
      { timeout, interval: 200, message: `window "${label}" did not appear` },
    );
  }

  // ---- navigation ----
  navigate(url) {
    return this.request('POST', this.#session('/url'), { url });
  }

  currentUrl() {
    return this.request('GET', this.#session('/url'));
  }

  title() {
    return this.request('GET', this.#session('/title'));
  }

  // ---- scripts ----
  /**
   * Runs a function body in the page; a returned Promise is awaited by the driver. A `timeout`
   * longer than the session's script timeout (30 s) is the script's own for this call, so that a
   * long script on a loaded machine is not stopped before the time its caller gave it.
   */
  async executeSync(script, args = [], { timeout } = {}) {
    if (!(timeout > SESSION_SCRIPT_TIMEOUT_MS)) {
      return this.request('POST', this.#session('/execute/sync'), { script, args }, { timeout });
    }
    await this.request('POST', this.#session('/timeouts'), { script: timeout });
    try {
      return await this.request('POST', this.#session('/execute/sync'), { script, args }, { timeout: timeout + 5_000 });
    } finally {
      await this.request('POST', this.#session('/timeouts'), { script: SESSION_SCRIPT_TIMEOUT_MS }).catch(() => {});
    }
  }

  /** Runs a function body whose last argument is the callback that finishes it. */
  executeAsync(script, args = [], { timeout } = {}) {
    return this.request('POST', this.#session('/execute/async'), { script, args }, { timeout });
  }

  /**
   * Invokes a native command from the current page. Answers {ok: true, value} or
   * {ok: false, error} with the error value exactly as the page received it.
   */
  async invoke(name, args = {}, { timeout } = {}) {
    // The answer travels as JSON text: WebKitWebDriver reports a script result that is an object
    // with an "error" key as a failed command.
    const text = await this.executeSync(
      `return window.pixmaron.invoke(arguments[0], arguments[1]).then(
         (value) => JSON.stringify({ ok: true, value: value === undefined ? null : value }),
         (error) => JSON.stringify({ ok: false, error: error instanceof Error ? String(error.message) : error }));`,
      [name, args],
      { timeout },
    );
    return JSON.parse(text);
  }

  // ---- elements ----
  async findElement(selector, using = 'css selector') {
    const value = await this.request('POST', this.#session('/element'), { using, value: selector });
    return value[W3C_ELEMENT];
  }

  async findElements(selector, using = 'css selector') {
    const value = await this.request('POST', this.#session('/elements'), { using, value: selector });
    return value.map((v) => v[W3C_ELEMENT]);
  }

  click(elementId) {
    return this.request('POST', this.#session(`/element/${elementId}/click`), {});
  }

  sendKeys(elementId, text) {
    return this.request('POST', this.#session(`/element/${elementId}/value`), {
      text: String(text),
    });
  }

  elementText(elementId) {
    return this.request('GET', this.#session(`/element/${elementId}/text`));
  }

  /** W3C input actions in the current window (the webview's own pointer and keys). */
  performActions(actions) {
    return this.request('POST', this.#session('/actions'), { actions });
  }

  /** A drag with the first mouse button between two points of the current page (CSS pixels). */
  drag(x0, y0, x1, y1) {
    const at = (x, y) => ({ type: 'pointerMove', duration: 50, x: Math.round(x), y: Math.round(y), origin: 'viewport' });
    return this.performActions([
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [at(x0, y0), { type: 'pointerDown', button: 0 }, at((x0 + x1) / 2, (y0 + y1) / 2), at(x1, y1), { type: 'pointerUp', button: 0 }],
      },
    ]);
  }

  /** A screenshot of the current page as PNG bytes. */
  async screenshot() {
    const base64 = await this.request('GET', this.#session('/screenshot'));
    return Buffer.from(base64, 'base64');
  }

  // ---- shutdown ----
  /** Ends the session (best effort), then kills the driver's process group. */
  async close() {
    if (this.sessionId) {
      try {
        await this.deleteSession({ timeout: 5_000 });
      } catch {}
    }
    const pid = this.#child.pid;
    if (pid === undefined) return;
    const kill = (signal) => {
      try {
        process.kill(-pid, signal);
      } catch {}
    };
    // The browser may outlive a driver that exited by itself; the group reaches it either way.
    kill('SIGTERM');
    const exited = await Promise.race([this.#exited.then(() => true), delay(3_000).then(() => false)]);
    kill('SIGKILL');
    if (!exited) await Promise.race([this.#exited, delay(2_000)]);
    // The program and its web processes may still be ending when the driver has gone. Until the
    // program has, it holds the single-instance name on the session bus: a start of the next test
    // meanwhile would hand over to it and end, and its driver would wait for it in vain.
    const deadline = Date.now() + 20_000;
    while (runningInGroup(pid).length && Date.now() < deadline) await delay(25);
    liveGroups.delete(pid);
  }
}

/** Runs a program to its end; answers its standard output, or null when it failed. */
function capture(cmd, args, timeout, env = process.env) {
  return new Promise((resolve) => {
    execFile(cmd, args, { timeout, env, encoding: 'utf8', maxBuffer: 4 * 1024 * 1024 }, (error, stdout) =>
      resolve(error ? null : stdout),
    );
  });
}

/**
 * Starts the driver and a session of the app, runs `fn(driver)` and always cleans up.
 * `env` is added to the environment of the driver, which passes it on to the app.
 */
export async function withApp(fn, { env = {}, sessionTimeout = 60_000, binary, wrapper } = {}) {
  // Without a temporary directory of the caller's, the program gets one of this session (its
  // tray icon's folder and other files stay behind when it is killed), removed afterwards.
  const ownTmp = !env.TMPDIR && !wrapper ? tempDir('pixmaron-e2e-tmp-') : null;
  if (ownTmp) env = { ...env, TMPDIR: ownTmp };
  // The pages' console goes to the program's output, which a failing test shows.
  env = { PIXMARON_CONSOLE: '1', ...env };
  const driver = await WebDriver.start({ env, wrapper }).catch((e) => {
    if (ownTmp) removeTempDir(ownTmp);
    throw e;
  });
  try {
    try {
      await driver.newSession({ binary, timeout: sessionTimeout });
    } catch (e) {
      e.message += `\n--- driver output ---\n${driver.log}`;
      throw e;
    }
    try {
      return await fn(driver);
    } catch (e) {
      // What the program said last: its warnings and the pages' console.
      if (e instanceof Error && driver.log) e.message += `\n--- program output (last part) ---\n${driver.log.slice(-16 * 1024)}`;
      // A session the driver no longer knows: the program ended, or its automation went away.
      if (e instanceof Error && /invalid session id/.test(e.message)) e.message += `\n--- at the failure ---\n${await driver.diagnosis().catch((why) => why.message)}`;
      throw e;
    }
  } finally {
    await driver.close();
    if (ownTmp) removeTempDir(ownTmp);
  }
}
