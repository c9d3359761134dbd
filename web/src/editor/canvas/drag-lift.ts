// While an annotation is dragged, it (with its selection frame, if it has one) is drawn on a layer
// of its own, and the annotations stacked above it on a second layer that stays still. A pointer
// move then redraws one shape, not every annotation, effect and dimming of the annotation layer.
// The stacking order on screen stays as it was. When the drag ends, every moved node goes back
// to its parent at its old index before any drag-end handler runs, so the handlers (and React,
// which owns these nodes) find the tree exactly as it was built.
import Konva from 'konva';

type Listener = { name: string; handler: (e: unknown) => void };

/** Attributes of the annotation group that place and clip its children. */
const PLACEMENT = ['x', 'y', 'scaleX', 'scaleY', 'rotation', 'skewX', 'skewY', 'offsetX', 'offsetY', 'clipX', 'clipY', 'clipWidth', 'clipHeight', 'clipFunc'] as const;

function holderLike(group: Konva.Group, listening: boolean): { layer: Konva.Layer; holder: Konva.Group } {
  const attrs: Record<string, unknown> = {};
  for (const k of PLACEMENT) {
    const v = group.getAttr(k);
    if (v !== undefined) attrs[k] = v;
  }
  const layer = new Konva.Layer({ listening });
  const holder = new Konva.Group(attrs);
  layer.add(holder);
  return { layer, holder };
}

/**
 * Lifts the dragged direct children of `group` (the annotation records) out of `layer` for the
 * length of each drag. Returns the function that stops listening.
 */
export function installDragLift(layer: Konva.Layer, group: Konva.Group, transformer: () => Konva.Transformer | null): () => void {
  let active: { restore: () => void } | null = null;

  const onDragStart = (e: Konva.KonvaEventObject<DragEvent>) => {
    const stage = layer.getStage();
    if (active || !stage || e.target.getParent() !== group) return;
    const node = e.target as Konva.Group | Konva.Shape;
    const events: Konva.Node = node;
    const children = group.getChildren().slice();
    const at = children.indexOf(node);
    const tr = transformer();
    const frame = tr && tr.getParent() === group && tr.nodes().includes(node) ? tr : null;
    const above = children.slice(at + 1).filter((n) => n !== frame);
    const moved = [node, ...above, ...(frame ? [frame] : [])].map((n) => ({ n, index: children.indexOf(n) }));

    const drag = holderLike(group, true);
    const still = holderLike(group, layer.listening());
    stage.add(drag.layer);
    stage.add(still.layer);
    const base = layer.zIndex();
    drag.layer.zIndex(base + 1);
    still.layer.zIndex(base + 2);
    node.moveTo(drag.holder);
    if (frame) frame.moveTo(drag.holder);
    for (const n of above) n.moveTo(still.holder);
    layer.batchDraw();
    drag.layer.batchDraw();
    still.layer.batchDraw();

    const restore = () => {
      events.off('dragend.lift');
      active = null;
      for (const { n, index } of moved.sort((a, b) => a.index - b.index)) {
        const parent = n.getParent();
        // A node destroyed during the drag has no parent any more and stays gone.
        if (parent !== drag.holder && parent !== still.holder) continue;
        group.add(n);
        n.zIndex(Math.min(index, group.getChildren().length - 1));
      }
      drag.layer.destroy();
      still.layer.destroy();
      // Drawn at once (as Konva does at a drag's end) so the hit canvas is current for the next move.
      layer.draw();
    };
    active = { restore };
    events.on('dragend.lift', restore);
    // Konva calls a node's listeners in the order they were added; this one must run before the
    // record's own drag-end handler reads the node and writes the record.
    const list = (node as unknown as { eventListeners: Record<string, Listener[]> }).eventListeners.dragend;
    if (list && list.length > 1) list.unshift(list.pop() as Listener);
  };

  layer.on('dragstart.lift', onDragStart);
  return () => {
    layer.off('dragstart.lift');
    active?.restore();
  };
}
