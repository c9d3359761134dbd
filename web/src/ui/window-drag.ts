// The top toolbar's drag region: a press on its empty area moves the window, but only once the
// pointer has really moved with the button held. A click without movement never starts a move
// (a move started for a button already released keeps the pointer and keyboard grabbed).

export const DRAG_THRESHOLD_PX = 4;

const INTERACTIVE = 'button, a, input, select, textarea, [role="button"], [role="combobox"], [data-no-drag]';

export interface DragStarter {
  (): void;
}

/**
 * Handles a mouse press on the drag region `region`; returns a function that detaches the
 * listeners it set (they also detach themselves on release or after starting the move).
 */
export function beginDragGesture(
  event: { button: number; clientX: number; clientY: number; target: EventTarget | null },
  region: Element,
  startDragging: DragStarter,
  doc: Document = document,
): () => void {
  const none = () => {};
  if (event.button !== 0) return none;
  const target = event.target as Element | null;
  if (!target || !region.contains(target) || target.closest(INTERACTIVE)) return none;
  const { clientX: x0, clientY: y0 } = event;
  const stop = () => {
    doc.removeEventListener('mousemove', move, true);
    doc.removeEventListener('mouseup', stop, true);
    doc.defaultView?.removeEventListener('blur', stop);
  };
  const move = (e: MouseEvent) => {
    if ((e.buttons & 1) === 0) return stop();
    if (Math.hypot(e.clientX - x0, e.clientY - y0) < DRAG_THRESHOLD_PX) return;
    stop();
    startDragging();
  };
  doc.addEventListener('mousemove', move, true);
  doc.addEventListener('mouseup', stop, true);
  doc.defaultView?.addEventListener('blur', stop);
  return stop;
}
