// Konva draws every layer that asked for a redraw from one queue per animation frame. A layer
// whose drawing throws would end that frame's loop, and every layer behind it in the queue then
// waits for a frame that never comes: the screen would keep showing an old picture while the
// document moved on. Here each queued draw runs on its own, a throwing one is skipped (its
// error told once), and the other layers keep drawing.
import Konva from 'konva';

type FrameWindow = Pick<Window, 'requestAnimationFrame'> & { closed?: boolean };

const told = new Set<string>();

/** Tells a drawing failure once per distinct message, so a failure on every frame is one line. */
export function reportDrawFailure(what: string, e: unknown): void {
  const text = `${what}: ${e instanceof Error ? `${e.name}: ${e.message}` : String(e)}`;
  if (told.has(text)) return;
  told.add(text);
  console.error(`[canvas] ${text}`);
}

let installed = false;

export function installFrameGuard(): void {
  if (installed) return;
  installed = true;
  const queues = new WeakMap<object, Function[]>();
  const fallback: object = typeof window !== 'undefined' ? window : {};
  Konva.Util.requestAnimFrame = (callback: Function, win?: Window | null) => {
    const target = (win && !win.closed && win) || fallback;
    let queue = queues.get(target);
    if (!queue) {
      const fresh: Function[] = [];
      queue = fresh;
      queues.set(target, fresh);
      const run = () => {
        queues.delete(target);
        for (const cb of fresh) {
          try {
            cb();
          } catch (e) {
            reportDrawFailure('a layer could not be drawn and was skipped', e);
          }
        }
      };
      const frameOf = (target as FrameWindow).requestAnimationFrame;
      if (typeof frameOf === 'function') frameOf.call(target, run);
      else if (typeof requestAnimationFrame !== 'undefined') requestAnimationFrame(run);
      else setTimeout(run, 16);
    }
    queue.push(callback);
  };
}
