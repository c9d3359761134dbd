// Dragging a shape on the editor canvas in the real binary, timed: a 3840 × 2160 screenshot
// (the bench screen scaled up) with 200 annotations, one rectangle dragged by real pointer input
// (xdotool) on a private desktop. Prints the frame interval while dragging and the time the
// stage spends drawing its layers per frame (median, 95th percentile, worst), and how often the
// annotation layer itself was redrawn.
//
//   cmake --build build --target pixmaron
//   PIXMARON_BINARY=build/pixmaron dbus-run-session -- node bench/editor_drag_bench.mjs [screen.png] [moves]
import { readFileSync } from 'node:fs';
import { setTimeout as delay } from 'node:timers/promises';
import { withRoad } from '../tests/e2e/lib/road.mjs';
import { editor, loadPatternImage, screenMapper } from '../tests/e2e/lib/editor.mjs';

// [screen.png] [moves]: a first argument of digits alone is the count of moves.
const countFirst = /^\d+$/.test(process.argv[2] ?? '');
const screen = (!countFirst && process.argv[2]) || new URL('./screen-1080p.png', import.meta.url).pathname;
const MOVES = Number((countFirst ? process.argv[2] : process.argv[3]) ?? 120);

function stats(values) {
  const s = [...values].sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return { n: s.length, median: q(0.5), p95: q(0.95), max: s.at(-1) };
}
const fmt = (x) => `${x.toFixed(2)} ms`;

await withRoad(
  async ({ desktop, driver }) => {
    const png = readFileSync(screen).toString('base64');
    await loadPatternImage(driver, 3840, 2160, { scaleFrom: `data:image/png;base64,${png}` });
    // 200 annotations of the common kinds spread over the image; one rectangle to drag.
    const target = await editor(
      driver,
      `const a = ed.annotations.getState();
       const base = { rotation: 0, draggable: true };
       for (let i = 0; i < 200; i++) {
         const x = (i * 397) % 3600, y = (i * 211) % 1950, k = i % 6;
         if (k === 0) a.addAnnotation({ ...base, type: 'rectangle', x, y, width: 180, height: 120, fill: 'transparent', fillOpacity: 1, stroke: '#ff0000', strokeWidth: 4, lineStyle: 'solid' });
         if (k === 1) a.addAnnotation({ ...base, type: 'arrow', x: 0, y: 0, points: [x, y, x + 160, y + 90], stroke: '#ff0000', strokeWidth: 4, lineStyle: 'solid', pointerLength: 10, pointerWidth: 10, pointerAtStart: false, pointerStyle: 'triangle', curved: i % 4 === 1 });
         if (k === 2) a.addAnnotation({ ...base, type: 'text', x, y, text: 'Label ' + i, fontSize: 32, fontFamily: 'Inter', fontWeight: 'normal', fontStyle: 'normal', textAlign: 'left', textDecoration: 'none', fill: '#ff0000', textEffect: 'stroke', stroke: '#ffffff', strokeWidth: 4 });
         if (k === 3) a.addAnnotation({ ...base, type: 'ellipse', x, y, radiusX: 80, radiusY: 50, fill: '#00ff00', fillOpacity: 0.3, stroke: '#0000ff', strokeWidth: 3, lineStyle: 'dashed' });
         if (k === 4) a.addAnnotation({ ...base, type: 'freehand', x: 0, y: 0, points: Array.from({ length: 40 }, (_, j) => j % 2 ? y + Math.sin(j) * 20 : x + j * 4), stroke: '#ff00ff', strokeWidth: 4 });
         if (k === 5) a.addAnnotation({ ...base, type: 'number', x, y, radius: 16, number: i, fill: '#ff0000', textColor: '#ffffff', fontSize: 14 });
       }
       const id = a.addAnnotation({ ...base, type: 'rectangle', x: 1800, y: 1000, width: 300, height: 200, fill: '#3b82f6', fillOpacity: 0.4, stroke: '#1d4ed8', strokeWidth: 6, lineStyle: 'solid' });
       a.setCurrentTool('select');
       const c = ed.canvas.getState();
       c.setScale(1);
       c.setPosition(c.stageWidth / 2 - 1950, c.stageHeight / 2 - 1100);
       return { id };`,
    );
    await delay(1000);
    const { at } = await screenMapper(desktop, driver);
    // Timing hooks in the page: animation-frame intervals, and every layer draw (scene and hit
    // canvas) timed through the layer class, so layers added while dragging are timed too. The
    // draw time per frame is the sum of the layer draws between two animation frames.
    await editor(
      driver,
      `const stage = ed.canvas.getState().stageRef.current;
       const layers = stage.getLayers();
       layers.forEach((l, i) => l.setAttr('benchLayer', i));
       const annotationLayer = layers.reduce((a, b) => (b.find('Shape').length > a.find('Shape').length ? b : a));
       window.__bench = { frames: [], frameDraws: [], draws: [], annotationDraws: 0, otherDraws: 0, pending: 0, on: true };
       const proto = Object.getPrototypeOf(annotationLayer);
       const draw = proto.draw;
       window.__bench.restore = () => { proto.draw = draw; };
       proto.draw = function (...args) {
         const t0 = performance.now();
         const r = draw.apply(this, args);
         const b = window.__bench;
         if (b.on) {
           const dt = performance.now() - t0;
           b.draws.push(dt);
           b.pending += dt;
           if (this === annotationLayer) b.annotationDraws++;
           else b.otherDraws++;
         }
         return r;
       };
       let last = performance.now();
       const tick = (t) => {
         const b = window.__bench;
         if (!b.on) return;
         b.frames.push(t - last);
         b.frameDraws.push(b.pending);
         b.pending = 0;
         last = t;
         requestAnimationFrame(tick);
       };
       requestAnimationFrame(tick);`,
    );
    const [x0, y0] = at(1950, 1100);
    await desktop.xdotool('mousemove', x0, y0);
    await desktop.xdotool('mousedown', 1);
    for (let i = 1; i <= MOVES; i++) {
      await desktop.xdotool('mousemove', x0 + Math.round(200 * Math.sin(i / 10)), y0 + Math.round(i * 1.5));
      await delay(8);
    }
    await desktop.xdotool('mouseup', 1);
    await delay(300);
    const result = await editor(
      driver,
      `const b = window.__bench;
       b.on = false;
       b.restore();
       const moved = ed.annotations.getState().annotations.find((a) => a.id === arguments[0]);
       return { frames: b.frames.slice(1), frameDraws: b.frameDraws.slice(1).filter((v) => v > 0), draws: b.draws, annotationDraws: b.annotationDraws, otherDraws: b.otherDraws, moved: moved.x !== 1800 || moved.y !== 1000 };`,
      [target.id],
    );
    const f = stats(result.frames);
    const fd = stats(result.frameDraws);
    const d = stats(result.draws);
    console.log(`editor drag over 3840 x 2160 with 200 annotations (${MOVES} pointer moves, shape moved: ${result.moved})`);
    console.log(`  frame interval while dragging: median ${fmt(f.median)}, p95 ${fmt(f.p95)}, max ${fmt(f.max)} over ${f.n} frames`);
    console.log(`  drawing per frame that drew: median ${fmt(fd.median)}, p95 ${fmt(fd.p95)}, max ${fmt(fd.max)} over ${fd.n} frames`);
    console.log(`  single layer draw: median ${fmt(d.median)}, p95 ${fmt(d.p95)}, max ${fmt(d.max)} over ${d.n} draws`);
    console.log(`  draws of the annotation layer: ${result.annotationDraws}, of other layers: ${result.otherDraws}`);
  },
  { count: 1, monitor: { width: 1440, height: 900 } },
);
