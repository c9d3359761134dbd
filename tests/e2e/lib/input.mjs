// Real pointer input (XTEST events, through `desktop.xdotool`) that goes on only when the page
// has received each step. WebKit queues pointer events apart from keys and merges pointer moves
// that wait in its queue, so a gesture sent faster than the page takes it arrives shortened or
// late; every helper here waits until the page in the driver's current window has seen the
// move, the press or the release.
import { waitFor } from './webdriver.mjs';

/**
 * What the current page has received so far: the count of presses, releases, moves and wheel
 * turns, and the screen position of the last one (in screen pixels). Installs the listeners on
 * first use.
 */
export async function pointerSeen(driver) {
  return driver.executeSync(
    `let t = window.__e2ePointer;
     if (!t) {
       t = window.__e2ePointer = { down: 0, up: 0, move: 0, wheel: 0, x: null, y: null };
       const note = (kind) => (e) => {
         t[kind]++;
         t.x = Math.round(e.screenX * devicePixelRatio);
         t.y = Math.round(e.screenY * devicePixelRatio);
       };
       // Capture on the window: no handler of the page can keep them from being counted.
       addEventListener('mousedown', note('down'), true);
       addEventListener('mouseup', note('up'), true);
       addEventListener('mousemove', note('move'), true);
       addEventListener('wheel', note('wheel'), { capture: true, passive: true });
     }
     return { down: t.down, up: t.up, move: t.move, wheel: t.wheel, x: t.x, y: t.y, ratio: devicePixelRatio };`,
  );
}

const at = (seen, [x, y]) => seen.x !== null && Math.abs(seen.x - x) <= seen.ratio && Math.abs(seen.y - y) <= seen.ratio;

/** Moves the pointer to the screen point and waits until the page has seen it there. */
export async function movePointer(desktop, driver, point, { timeout = 10_000 } = {}) {
  const [x, y] = point.map(Math.round);
  const before = await pointerSeen(driver);
  // The page's last position may be the point already while the pointer is elsewhere (it left
  // the page): a move away and back makes the page see this move.
  if (at(before, [x, y])) await desktop.xdotool('mousemove', x + 1, y);
  await desktop.xdotool('mousemove', x, y);
  await waitFor(async () => at(await pointerSeen(driver), [x, y]), {
    timeout,
    interval: 20,
    message: `the page did not see the pointer at ${x},${y}`,
  });
}

/** Presses (`down`) or releases (`up`) the first button and waits until the page has seen it. */
export async function pointerButton(desktop, driver, kind, { timeout = 10_000, button = 1 } = {}) {
  const before = await pointerSeen(driver);
  await desktop.xdotool(kind === 'down' ? 'mousedown' : 'mouseup', button);
  await waitFor(async () => (await pointerSeen(driver))[kind] > before[kind], {
    timeout,
    interval: 20,
    message: `the page did not see the button ${kind === 'down' ? 'pressed' : 'released'}`,
  });
}

/** Clicks `repeat` times at the screen point; answers when the page has seen every release. */
export async function clickAt(desktop, driver, point, { repeat = 1, button = 1, timeout = 10_000 } = {}) {
  await movePointer(desktop, driver, point, { timeout });
  const before = await pointerSeen(driver);
  await desktop.xdotool('click', '--repeat', repeat, '--delay', 80, button);
  await waitFor(async () => (await pointerSeen(driver)).up >= before.up + repeat, {
    timeout,
    interval: 20,
    message: `the page did not see ${repeat} click(s) at ${point}`,
  });
}

/**
 * Presses at the first point, moves through the others and releases at the last, optionally
 * holding a key (`hold`, an xdotool key name). The page has seen every step when it answers.
 */
export async function dragThrough(desktop, driver, points, { hold = null, timeout = 10_000 } = {}) {
  const path = points.map((p) => p.map(Math.round));
  if (hold) await desktop.xdotool('keydown', hold);
  try {
    await movePointer(desktop, driver, path[0], { timeout });
    await pointerButton(desktop, driver, 'down', { timeout });
    let last = path[0];
    for (const p of path.slice(1)) {
      // A move to where the pointer is makes no event.
      if (p[0] === last[0] && p[1] === last[1]) continue;
      await desktop.xdotool('mousemove', p[0], p[1]);
      await waitFor(async () => at(await pointerSeen(driver), p), {
        timeout,
        interval: 20,
        message: `the page did not see the drag reach ${p}`,
      });
      last = p;
    }
    await pointerButton(desktop, driver, 'up', { timeout });
  } finally {
    if (hold) await desktop.xdotool('keyup', hold);
  }
}

/** The points of a straight drag from a to b in `steps` equal steps (a included). */
export function straightPath([x0, y0], [x1, y1], steps) {
  const out = [];
  for (let i = 0; i <= steps; i++) out.push([x0 + ((x1 - x0) * i) / steps, y0 + ((y1 - y0) * i) / steps]);
  return out;
}

/** Turns the wheel `count` notches (`up` or `down`) where the pointer is, one at a time as the page takes them. */
export async function wheel(desktop, driver, direction, count = 1, { timeout = 10_000 } = {}) {
  for (let i = 0; i < count; i++) {
    const before = await pointerSeen(driver);
    await desktop.xdotool('click', direction === 'up' ? 4 : 5);
    await waitFor(async () => (await pointerSeen(driver)).wheel > before.wheel, {
      timeout,
      interval: 20,
      message: `the page did not see the wheel turn ${direction}`,
    });
  }
}

/**
 * Waits until the element matching `selector` is shown and stays where it is: no animation with
 * an end runs on it or on an element around it, and a frame later its box is the same. Answers
 * the box in the page's coordinates.
 */
export async function steadyBox(driver, selector, { timeout = 10_000 } = {}) {
  return waitFor(
    () =>
      driver.executeSync(
        `const e = document.querySelector(arguments[0]);
         if (!e) return null;
         const b = e.getBoundingClientRect();
         if (!(b.width > 0 && b.height > 0)) return null;
         for (let n = e; n; n = n.parentElement) {
           const moving = (n.getAnimations ? n.getAnimations() : []).some(
             (a) => a.playState === 'running' && a.effect && a.effect.getComputedTiming().endTime !== Infinity);
           if (moving) return null;
         }
         return new Promise((resolve) => requestAnimationFrame(() => {
           const c = e.getBoundingClientRect();
           const same = c.left === b.left && c.top === b.top && c.width === b.width && c.height === b.height;
           resolve(same ? { x: b.left, y: b.top, width: b.width, height: b.height } : null);
         }));`,
        [selector],
      ),
    { timeout, interval: 30, message: `${selector} is not shown at rest` },
  );
}

/** The count of key presses the current page has received (installs the listener on first use). */
export async function keysSeen(driver) {
  return driver.executeSync(
    `if (!window.__e2eKeys) {
       const t = (window.__e2eKeys = { down: 0 });
       addEventListener('keydown', () => t.down++, true);
     }
     return window.__e2eKeys.down;`,
  );
}

/**
 * Presses keys (xdotool names, "ctrl+shift+y" is three presses) and waits until the page in the
 * driver's current window has received every press. Only for keys the page gets (not for keys
 * that a global shortcut takes first).
 */
export async function pressKeys(desktop, driver, keys, { timeout = 10_000 } = {}) {
  const list = [].concat(keys);
  const presses = list.reduce((n, k) => n + k.split('+').length, 0);
  const before = await keysSeen(driver);
  await desktop.xdotool('key', ...list);
  await waitFor(async () => (await keysSeen(driver)) >= before + presses, {
    timeout,
    interval: 20,
    message: `the page did not receive ${list.join(' ')}`,
  });
}
