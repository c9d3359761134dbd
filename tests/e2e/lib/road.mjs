// Steps of the capture road shared by the end-to-end test and its benchmark: the app on a private
// desktop, the main page's settings, the overlays, the image the main window shows.
import { withApp, waitFor } from './webdriver.mjs';
import { Desktop, decodeRgb, run } from './desktop.mjs';
import { frames } from './editor.mjs';
import { movePointer, pointerButton, pointerSeen } from './input.mjs';

export const MONITOR = { width: 1440, height: 900 };
// The region shortcut as the settings define it by default ("CommandOrControl+Option+2").
export const REGION_KEY = 'ctrl+alt+2';

/** Starts a two-monitor desktop (optionally with the tray host) and the app on it. */
export async function withRoad(fn, { tray = false, monitor = MONITOR, count = 2, env = {}, xorg = false } = {}) {
  const desktop = await Desktop.start({ monitors: Array(count).fill(monitor), xorg });
  Object.assign(desktop.env, env);
  // Window sizes on the screen are logical sizes times the toolkit's scale.
  desktop.scale = Number(env.GDK_SCALE ?? 1);
  desktop.monitor = monitor;
  try {
    const trayHost = tray ? await desktop.startTrayHost() : null;
    return await withApp(
      async (driver) => {
        // Pointer helpers ask the page in the driver's current window whether it saw each step.
        desktop.driver = driver;
        await driver.switchToLabel('main', { timeout: 30_000 });
        await waitFor(() => mainWindowShown(desktop), {
          timeout: 30_000,
          message: 'the main window was not revealed',
        });
        // The page registers the shortcuts when it mounts, before it asks to be revealed; both
        // calls run in order on the main thread, so a shown main window has its shortcuts.
        return fn({ desktop, driver, trayHost });
      },
      { env: desktop.env },
    );
  } finally {
    await desktop.stop();
  }
}

/**
 * Waits until a page that just loaded has installed its listeners: they are asked for in effects
 * that run within two frames of its first render, and the shell takes its requests in order, so
 * a command answered after that comes after them.
 */
export async function pageListening(driver) {
  await frames(driver, 2);
  const r = await driver.invoke('capture_status');
  if (!r.ok) throw new Error(`capture_status failed: ${JSON.stringify(r.error)}`);
}

/** The main window (1200 logical pixels wide, the only one of that width) is mapped. */
export async function mainWindowShown(desktop) {
  return (await desktop.windows()).some((w) => w.width === 1200 * (desktop.scale ?? 1));
}

/** The visible overlay windows: borderless, kept above, the size of a monitor. */
export async function overlayWindows(desktop) {
  const m = desktop.monitor ?? MONITOR;
  return (await desktop.windows()).filter((w) => w.width === m.width && w.height === m.height);
}

/**
 * Waits until the overlay of `label` accepts input (its surface shows the crosshair) and, with
 * `focused`, holds the keyboard focus.
 */
export async function overlayReady(driver, label, { focused = false, timeout = 30_000 } = {}) {
  await waitFor(
    async () => {
      await driver.switchToLabel(label, { timeout });
      return driver.executeSync(
        `const surface = document.querySelector('#root > div');
         return !!surface && getComputedStyle(surface).cursor === 'crosshair' &&
           (!arguments[0] || document.hasFocus());`,
        [focused],
      );
    },
    { timeout, interval: 150, message: `overlay ${label} did not become ready${focused ? ' with the focus' : ''}` },
  );
}

/** Changes settings the way another page does: the stored document, then the storage event. */
export async function setSettings(driver, patch) {
  await driver.switchToLabel('main');
  await driver.executeSync(
    `const key = 'pixmaron-settings';
     let doc = null;
     try { doc = JSON.parse(localStorage.getItem(key)); } catch {}
     if (!doc || typeof doc !== 'object' || !doc.state) doc = { state: {}, version: 16 };
     Object.assign(doc.state, arguments[0]);
     localStorage.setItem(key, JSON.stringify(doc));
     window.dispatchEvent(new StorageEvent('storage', { key }));`,
    [patch],
  );
}

/** Changes the export settings the way another page does: the stored document, then the event. */
export async function setExportSettings(driver, patch) {
  await driver.switchToLabel('main');
  await driver.executeSync(
    `const key = 'pixmaron-export-settings';
     let doc = null;
     try { doc = JSON.parse(localStorage.getItem(key)); } catch {}
     if (!doc || typeof doc !== 'object' || !doc.state) doc = { state: {}, version: 1 };
     Object.assign(doc.state, arguments[0]);
     localStorage.setItem(key, JSON.stringify(doc));
     window.dispatchEvent(new StorageEvent('storage', { key }));`,
    [patch],
  );
}

export async function captureStatus(driver) {
  await driver.switchToLabel('main');
  const r = await driver.invoke('capture_status');
  if (!r.ok) throw new Error(`capture_status failed: ${JSON.stringify(r.error)}`);
  return r.value;
}

/** Waits until no lease is held. */
export async function leaseReleased(driver, timeout = 20_000) {
  await waitFor(async () => (await captureStatus(driver)) === null, {
    timeout,
    interval: 200,
    message: 'the capture lease was not released',
  });
}

/**
 * The image on the main window's editor surface as PNG bytes, or null while none (or another
 * than `previous`) is shown.
 */
export async function shownImage(driver, { previous = null } = {}) {
  await driver.switchToLabel('main');
  // An editor whose window has been hidden a while lets go of its decoded picture (dormant) and
  // draws it again when the window shows: its image is still the one the window holds.
  const base64 = await driver.executeSync(
    `const canvas = document.querySelector('[data-testid=editor-canvas]:is([data-image-loaded=true], [data-dormant=true])');
     const src = canvas?.dataset.imageUrl;
     if (!src || src === arguments[0]) return null;
     return fetch(src).then((r) => r.arrayBuffer()).then((buf) => {
       const bytes = new Uint8Array(buf);
       let s = '';
       for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
       return JSON.stringify({ src, png: btoa(s) });
     });`,
    [previous],
  );
  if (!base64) return null;
  const { src, png } = JSON.parse(base64);
  return { src, png: Buffer.from(png, 'base64') };
}

export async function waitForShownImage(driver, { previous = null, timeout = 30_000 } = {}) {
  try {
    return await waitFor(() => shownImage(driver, { previous }), {
      timeout,
      interval: 200,
      message: 'no captured image was shown in the main window',
    });
  } catch (e) {
    // What the capture and the editor were at when it gave up, for the failure's report.
    const lease = await captureStatus(driver).catch((why) => `unknown (${why.message})`);
    const canvas = await driver
      .executeSync(`const c = document.querySelector('[data-testid=editor-canvas]'); return c ? { ...c.dataset } : null;`)
      .catch((why) => `unknown (${why.message})`);
    e.message += `; capture lease: ${JSON.stringify(lease)}; editor canvas: ${JSON.stringify(canvas)}`;
    throw e;
  }
}

/**
 * The SHA-256 (hex) of the RGB pixels the editor's stage draws its picture from, once the picture
 * of `width` x `height` is there: what the user sees of the capture, before the stage scales it.
 */
export async function shownPictureDigest(driver, width, height) {
  await driver.switchToLabel('main');
  return waitFor(
    () =>
      driver.executeSync(
        `const [w, h] = arguments;
         const K = window.Konva;
         const source = K && [...K.stages].flatMap((s) => s.find('Image')).map((n) => n.image())
           .find((i) => i && (i.naturalWidth ?? i.width) === w && (i.naturalHeight ?? i.height) === h);
         if (!source) return null;
         const c = document.createElement('canvas');
         c.width = w;
         c.height = h;
         const ctx = c.getContext('2d');
         ctx.drawImage(source, 0, 0);
         const rgba = ctx.getImageData(0, 0, w, h).data;
         const rgb = new Uint8Array(w * h * 3);
         for (let i = 0, o = 0; i < rgba.length; i += 4) {
           rgb[o++] = rgba[i];
           rgb[o++] = rgba[i + 1];
           rgb[o++] = rgba[i + 2];
         }
         const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', rgb));
         return Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');`,
        [width, height],
      ),
    { timeout: 30_000, interval: 200, message: 'the editor did not draw the captured picture' },
  );
}

/**
 * Compares an image with the fixture pattern: image pixel (ix, iy) must equal
 * fixture pixel (ix + dx, iy + dy) wherever that lies inside the fixture. Answers the number of
 * pixels compared and the first mismatch.
 */
export function compareWithFixture(image, fixture, dx, dy) {
  let compared = 0;
  for (let iy = 0; iy < image.height; iy++) {
    const fy = iy + dy;
    if (fy < 0 || fy >= fixture.height) continue;
    for (let ix = 0; ix < image.width; ix++) {
      const fx = ix + dx;
      if (fx < 0 || fx >= fixture.width) continue;
      const o = (iy * image.width + ix) * 3;
      const want = fixture.pixel(fx, fy);
      const got = [image.rgb[o], image.rgb[o + 1], image.rgb[o + 2]];
      if (got[0] !== want[0] || got[1] !== want[1] || got[2] !== want[2]) {
        return { compared, mismatch: { ix, iy, got, want } };
      }
      compared++;
    }
  }
  return { compared, mismatch: null };
}

export { decodeRgb };

/** The PNG on the desktop's CLIPBOARD (read with xclip), or null when there is none. */
export async function clipboardPng(desktop) {
  try {
    return await run('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-o'], { env: desktop.env, encoding: null, timeout: 5_000 });
  } catch {
    return null;
  }
}

/** Drags with the first button from (x0, y0) to (x1, y1) in screen coordinates. */
export async function drag(desktop, x0, y0, x1, y1) {
  const driver = desktop.driver;
  const label = driver ? await driver.executeSync('return window.pixmaron ? window.pixmaron.label : null').catch(() => null) : null;
  if (typeof label === 'string' && label.startsWith('region-overlay-')) {
    // On an overlay (the driver's current page) each step waits until the page has taken it: a
    // press sent while the frozen screen's cover still lay above the page would not reach it, and
    // a release that overtakes the last move would end the selection short.
    const slow = { timeout: 30_000 };
    await movePointer(desktop, driver, [x0, y0], slow);
    await pointerButton(desktop, driver, 'down', slow);
    for (const p of [[Math.round((x0 + x1) / 2), Math.round((y0 + y1) / 2)], [x1, y1]]) await movePointer(desktop, driver, p, slow);
    const before = (await pointerSeen(driver)).up;
    await desktop.xdotool('mouseup', 1);
    // The release may close the overlay at once; a page that is gone has taken it.
    await waitFor(() => pointerSeen(driver).then((seen) => seen.up > before, () => true), {
      ...slow,
      interval: 20,
      message: 'the overlay did not see the release',
    });
    return;
  }
  await desktop.xdotool('mousemove', x0, y0);
  await desktop.xdotool('mousedown', 1);
  await desktop.xdotool('mousemove', Math.round((x0 + x1) / 2), Math.round((y0 + y1) / 2));
  await desktop.xdotool('mousemove', x1, y1);
  await desktop.xdotool('mouseup', 1);
}
