// Text-select mode: the recognised words over the image, picked by click, Shift/Ctrl click and
// by dragging a box beside them.
import { useMemo, useRef, useState } from 'react';
import type { KonvaEventObject } from 'konva/lib/Node';
import { Group, Layer, Rect } from 'react-konva';
import type { Point } from '../model/annotation';
import { useTextSelectStore } from '../stores/text-select-store';
import { normalise, WordGrid } from './word-grid';

export const TextSelectColours = {
  hovered: 'rgba(59, 130, 246, 0.15)',
  selected: 'rgba(59, 130, 246, 0.3)',
  dragFill: 'rgba(59, 130, 246, 0.1)',
  dragStroke: 'rgba(59, 130, 246, 0.5)',
} as const;

export interface TextSelectLayerProps {
  imageOffset: Point;
  imageWidth: number;
  imageHeight: number;
}

export function TextSelectLayer({ imageOffset, imageWidth, imageHeight }: TextSelectLayerProps) {
  const words = useTextSelectStore((s) => s.words);
  const selected = useTextSelectStore((s) => s.selectedWordIds);
  const hovered = useTextSelectStore((s) => s.hoveredWordId);
  const dragging = useTextSelectStore((s) => s.isDragging);
  const dragStart = useTextSelectStore((s) => s.dragStart);
  const grid = useMemo(() => new WordGrid(words), [words]);
  const [dragEnd, setDragEnd] = useState<Point | null>(null);
  // The click that the browser sends after a drag box was released selects nothing.
  const ignoreClick = useRef(false);

  const imagePoint = (e: KonvaEventObject<MouseEvent>): Point | null => {
    const stage = e.target.getStage();
    const p = stage?.getPointerPosition();
    if (!stage || !p) return null;
    const s = stage.scaleX() || 1;
    return { x: (p.x - stage.x()) / s - imageOffset.x, y: (p.y - stage.y()) / s - imageOffset.y };
  };

  const endDrag = () => {
    const ts = useTextSelectStore.getState();
    if (ts.isDragging) {
      ts.setDragging(false);
      ts.setDragStart(null);
    }
    setDragEnd(null);
  };

  const onMove = (e: KonvaEventObject<MouseEvent>) => {
    const p = imagePoint(e);
    if (!p) return;
    const ts = useTextSelectStore.getState();
    if (ts.isDragging && ts.dragStart) {
      setDragEnd(p);
      const box = { x: ts.dragStart.x, y: ts.dragStart.y, width: p.x - ts.dragStart.x, height: p.y - ts.dragStart.y };
      ts.selectWordRange(grid.inRect(box).map((w) => w.id));
      return;
    }
    const id = grid.at(p)?.id ?? null;
    if (id !== ts.hoveredWordId) ts.setHoveredWord(id);
  };

  const onDown = (e: KonvaEventObject<MouseEvent>) => {
    if (e.evt.button !== 0) return;
    const p = imagePoint(e);
    if (!p || grid.at(p)) return;
    const ts = useTextSelectStore.getState();
    ts.setDragging(true);
    ts.setDragStart(p);
    setDragEnd(p);
    if (!e.evt.shiftKey && !e.evt.ctrlKey && !e.evt.metaKey) ts.clearSelection();
  };

  const onUp = () => {
    if (useTextSelectStore.getState().isDragging) {
      endDrag();
      ignoreClick.current = true;
    }
  };

  const onClick = (e: KonvaEventObject<MouseEvent>) => {
    if (ignoreClick.current) {
      ignoreClick.current = false;
      return;
    }
    if (e.evt.button !== 0) return;
    const p = imagePoint(e);
    if (!p) return;
    const ts = useTextSelectStore.getState();
    const word = grid.at(p);
    const { shiftKey, ctrlKey, metaKey } = e.evt;
    if (word) {
      if (shiftKey && ts.anchorWordId) ts.selectRange(ts.anchorWordId, word.id);
      else if (ctrlKey || metaKey) ts.addToSelection(word.id);
      else ts.selectWord(word.id);
    } else if (!shiftKey && !ctrlKey && !metaKey) {
      ts.clearSelection();
    }
  };

  const onLeave = () => {
    useTextSelectStore.getState().setHoveredWord(null);
    endDrag();
  };

  const box = dragging && dragStart && dragEnd ? normalise({ x: dragStart.x, y: dragStart.y, width: dragEnd.x - dragStart.x, height: dragEnd.y - dragStart.y }) : null;
  return (
    <Layer name="text-select-layer visual-only" onMouseMove={onMove} onMouseDown={onDown} onMouseUp={onUp} onClick={onClick} onMouseLeave={onLeave}>
      <Group x={imageOffset.x} y={imageOffset.y}>
        <Rect name="text-select-cover" x={0} y={0} width={imageWidth} height={imageHeight} fill="rgba(0,0,0,0.001)" />
        {words.map((w) =>
          selected.has(w.id) || w.id === hovered ? (
            <Rect
              key={w.id}
              listening={false}
              x={w.bbox.x}
              y={w.bbox.y}
              width={w.bbox.width}
              height={w.bbox.height}
              fill={selected.has(w.id) ? TextSelectColours.selected : TextSelectColours.hovered}
            />
          ) : null,
        )}
        {box && (
          <Rect
            listening={false}
            x={box.x}
            y={box.y}
            width={box.width}
            height={box.height}
            fill={TextSelectColours.dragFill}
            stroke={TextSelectColours.dragStroke}
            strokeWidth={1}
            strokeScaleEnabled={false}
          />
        )}
      </Group>
    </Layer>
  );
}
