// The movable crop frame of Quick Markup: its transformer, the settling of a drag or resize into
// a crop inside the source, and the cancelling of one still in progress.
import { useEffect, useRef } from 'react';
import type Konva from 'konva';
import type { Rect } from '../editor/model/annotation';
import type { AnnotationDocumentStore } from '../editor/stores/annotation-document';
import { settleCrop, type Size } from './layout';

export function useCropFrame(store: AnnotationDocumentStore, source: Size, cropRect: Rect, frameActive: boolean, stage: Konva.Stage | null) {
  const frame = useRef<Konva.Rect>(null);
  const transformer = useRef<Konva.Transformer>(null);

  // The crop frame's transformer follows the frame while it can be changed.
  useEffect(() => {
    const tr = transformer.current;
    if (!tr) return;
    tr.nodes(frameActive && frame.current ? [frame.current] : []);
    tr.getLayer()?.batchDraw();
  }, [frameActive, cropRect, stage]);

  // While set, the frame's drag or resize is being cancelled: it returns to the crop it had.
  const restoringFrame = useRef(false);
  const resetFrame = () => {
    const node = frame.current;
    if (!node) return;
    const r = store.getState().cropRect;
    node.scaleX(1);
    node.scaleY(1);
    node.position({ x: r.x, y: r.y });
    node.size({ width: r.width, height: r.height });
    transformer.current?.forceUpdate();
    node.getLayer()?.batchDraw();
  };

  /** Ends a drag or resize of the frame still in progress and puts it back; false when there was none. */
  const cancelDrag = (): boolean => {
    const node = frame.current;
    const tr = transformer.current;
    if (node?.isDragging() || tr?.isTransforming()) {
      restoringFrame.current = true;
      try {
        if (node?.isDragging()) node.stopDrag();
        if (tr?.isTransforming()) tr.stopTransform();
      } finally {
        restoringFrame.current = false;
      }
      resetFrame();
      return true;
    }
    return false;
  };

  const settleFrame = () => {
    const node = frame.current;
    if (!node) return;
    if (restoringFrame.current) {
      resetFrame();
      return;
    }
    const next = settleCrop(
      { x: node.x(), y: node.y(), width: node.width(), height: node.height(), scaleX: node.scaleX(), scaleY: node.scaleY() },
      source.width,
      source.height,
    );
    node.scaleX(1);
    node.scaleY(1);
    node.position({ x: next.x, y: next.y });
    node.size({ width: next.width, height: next.height });
    store.getState().setCropRect(next);
  };

  return { frame, transformer, cancelDrag, settleFrame };
}
