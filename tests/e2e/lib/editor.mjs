// The editor canvas in the real binary: an image put into the editor, where an image pixel lies
// on the screen, the records that real pointer input created.
import { waitFor } from './webdriver.mjs';
import { dragThrough, straightPath } from './input.mjs';

/** Loads a generated w × h image into the editor; pixel (x, y) is rgb(x % 256, y % 256, (x + y) % 256). */
export async function loadPatternImage(driver, width, height, { scaleFrom = null } = {}) {
  await driver.switchToLabel('main');
  await driver.executeSync(
    `const [w, h, from] = arguments;
     const c = document.createElement('canvas');
     c.width = w; c.height = h;
     const ctx = c.getContext('2d');
     const done = (bytes) => window.__pixmaronEditor.canvas.getState().setImageFromBytes(bytes, w, h);
     if (from) {
       return new Promise((resolve, reject) => {
         const img = new Image();
         img.onload = () => { ctx.drawImage(img, 0, 0, w, h); c.toBlob((b) => b.arrayBuffer().then((a) => { done(new Uint8Array(a)); resolve(true); }), 'image/png'); };
         img.onerror = () => reject(new Error('fixture did not load'));
         img.src = from;
       });
     }
     const data = ctx.createImageData(w, h);
     for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) {
       const i = (y * w + x) * 4;
       data.data[i] = x % 256; data.data[i + 1] = y % 256; data.data[i + 2] = (x + y) % 256; data.data[i + 3] = 255;
     }
     ctx.putImageData(data, 0, 0);
     return new Promise((resolve) => c.toBlob((b) => b.arrayBuffer().then((a) => { done(new Uint8Array(a)); resolve(true); }), 'image/png'));`,
    [width, height, scaleFrom],
    { timeout: 60_000 },
  );
  await waitFor(
    () => driver.executeSync(`return document.querySelector('[data-testid=editor-canvas]')?.dataset.imageLoaded === 'true';`),
    { timeout: 30_000, message: 'the image did not load on the editor canvas' },
  );
  // The canvas fits the loaded image to the view on an animation frame after it shows it.
  await frames(driver, 3);
}

/** Waits until the current page has drawn `count` more frames (what it was asked to show is on the screen). */
export async function frames(driver, count = 2) {
  await driver.executeSync(
    `return new Promise((resolve) => { let n = arguments[0]; const next = () => (--n <= 0 ? resolve(true) : requestAnimationFrame(next)); requestAnimationFrame(next); });`,
    [count],
  );
}

/** Sets the canvas zoom and waits until the stage on the screen has it. */
export async function setScale(driver, scale) {
  await editor(driver, `ed.canvas.getState().setScale(arguments[0])`, [scale]);
  await waitFor(
    () => editor(driver, `const st = ed.canvas.getState(); return st.stageRef?.current?.scaleX() === st.scale && st.scale === arguments[0];`, [scale]),
    { timeout: 10_000, interval: 50, message: `the stage did not show the zoom ${scale}` },
  );
  await frames(driver);
}

/** Runs `body` in the page with `ed` bound to the editor's stores and answers its JSON result. */
export async function editor(driver, body, args = []) {
  const text = await driver.executeSync(
    `const ed = window.__pixmaronEditor;
     return (async () => { ${body} })().then((result) => JSON.stringify(result === undefined ? null : result));`,
    args,
    { timeout: 60_000 },
  );
  return JSON.parse(text);
}

/** Screen position of an image pixel on the main window's canvas. */
export async function screenMapper(desktop, driver) {
  const win = await waitFor(
    async () => (await desktop.windows()).find((w) => w.width === 1200 * (desktop.scale ?? 1)),
    { timeout: 10_000, message: 'the main window is not on the screen' },
  );
  const view = await editor(
    driver,
    `const r = document.querySelector('[data-testid=editor-canvas]').getBoundingClientRect();
     const s = ed.canvas.getState();
     const o = ed.imageOffset();
     return { left: r.left, top: r.top, scale: s.scale, x: s.position.x, y: s.position.y, ox: o.x, oy: o.y };`,
  );
  return {
    view,
    at: (ix, iy) => [
      Math.round(win.x + view.left + view.x + (view.ox + ix) * view.scale),
      Math.round(win.y + view.top + view.y + (view.oy + iy) * view.scale),
    ],
  };
}

export async function annotations(driver) {
  return editor(driver, `return ed.annotations.getState().annotations;`);
}

/** Picks a tool through the store and waits until the tool rail shows it picked. */
export async function setTool(driver, tool) {
  await editor(driver, `ed.annotations.getState().setCurrentTool(arguments[0]);`, [tool]);
  await toolShown(driver, tool);
}

/** Waits until the tool rail shows `tool` as the active one (the canvas renders with it). */
export async function toolShown(driver, tool, { timeout = 10_000 } = {}) {
  const shown = () =>
    driver.executeSync(
      `const b = document.querySelector('[data-testid="tool-' + arguments[0] + '"]');
       return b ? b.getAttribute('aria-pressed') === 'true' : window.__pixmaronEditor.annotations.getState().currentTool === arguments[0];`,
      [tool],
    );
  await waitFor(shown, { timeout, interval: 30, message: `the rail does not show the ${tool} tool picked` });
}

/**
 * Waits until the selection frame is attached to annotation `id` and its corner handle sits on the
 * shape's own corner. The frame follows a moved shape one render later; a handle drag started before
 * that presses the shape itself and moves it instead.
 */
export async function transformerOn(driver, id, { timeout = 5_000 } = {}) {
  await waitFor(
    async () =>
      editor(
        driver,
        `const K = window.Konva;
         if (!K) return false;
         for (const stage of K.stages) {
           for (const tr of stage.find('Transformer')) {
             const node = tr.nodes().find((n) => n.id() === arguments[0]);
             if (!node) continue;
             const a = tr.findOne('.bottom-right');
             if (!a) return false;
             const p = a.getAbsolutePosition();
             const box = node.getClientRect({ skipStroke: true, skipShadow: true });
             return Math.abs(p.x - (box.x + box.width)) <= 1.5 && Math.abs(p.y - (box.y + box.height)) <= 1.5;
           }
         }
         return false;`,
        [id],
      ),
    { timeout, interval: 50, message: `the selection frame never settled on ${id}` },
  ).catch(async (e) => {
    const where = await editor(
      driver,
      `const K = window.Konva;
       const out = [];
       for (const stage of K.stages) for (const tr of stage.find('Transformer')) {
         const n = tr.nodes()[0];
         const a = tr.findOne('.bottom-right');
         out.push({ node: n ? n.id() : null, anchor: a ? a.getAbsolutePosition() : null, box: n ? n.getClientRect({ skipStroke: true, skipShadow: true }) : null });
       }
       return { selected: ed.annotations.getState().selectedId, frames: out };`,
    ).catch(() => null);
    e.message += ` (${JSON.stringify(where)})`;
    throw e;
  });
}

/**
 * Presses at a, moves in steps to b and releases, optionally holding a key. With a driver (the
 * road's desktop carries one) each step waits until the page in the driver's current window has
 * seen it, so the page receives the whole path.
 */
export async function pointerDrag(desktop, a, b, { steps = 6, hold = null, driver = desktop.driver, via = [] } = {}) {
  // Through the optional waypoints, then in equal steps from the last of them to b.
  const corners = [a, ...via];
  const path = [];
  for (let i = 0; i + 1 < corners.length; i++) path.push(...straightPath(corners[i], corners[i + 1], steps).slice(i === 0 ? 0 : 1));
  path.push(...straightPath(corners.at(-1), b, steps).slice(path.length ? 1 : 0));
  if (driver) return dragThrough(desktop, driver, path, { hold });
  // Without a page to ask, the steps go out as fast as xdotool sends them.
  const [p0, ...rest] = path.map((p) => p.map(Math.round));
  if (hold) await desktop.xdotool('keydown', hold);
  await desktop.xdotool('mousemove', ...p0);
  await desktop.xdotool('mousedown', 1);
  for (const p of rest) await desktop.xdotool('mousemove', ...p);
  await desktop.xdotool('mouseup', 1);
  if (hold) await desktop.xdotool('keyup', hold);
}

/**
 * Waits until no export runs in the main page (the driver's window): the canvas's copy button is
 * disabled while one does. A copy or save key that comes while an export runs waits for its end
 * (one at most; another is refused), and a copy has put its image on the clipboard a little
 * before it has ended: a test that presses a key after this knows which export answers it.
 */
export async function exportIdle(driver) {
  await waitFor(() => driver.executeSync(`const b = document.querySelector('[data-testid=zoom-copy]'); return !b || !b.disabled`), {
    timeout: 30_000,
    interval: 50,
    message: 'an export is still running',
  });
}
