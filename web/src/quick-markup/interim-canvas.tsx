// Stand-ins for the shared annotation layer and drawing controller of the editor canvas, which
// are not part of the pages yet: they draw and render arrows, rectangles and pen strokes over
// the Quick Markup document. The view takes the shared components in their place once they
// exist; everything here reads and changes the document only through its interface.
import { Arrow, Group, Line, Rect as KRect } from 'react-konva';
import type { Annotation, Rect, Tool } from '../editor/model/annotation';
import type { DocumentToolSettings } from '../editor/model/annotation';
import { createAnnotation, dashPattern } from '../editor/model/geometry';
import type { AnnotationDocumentStore } from '../editor/stores/annotation-document';

export interface Gesture {
  tool: Tool;
  start: { x: number; y: number };
  current: { x: number; y: number };
  points: number[];
}

const DRAWN: readonly Tool[] = ['arrow', 'rectangle', 'freehand'];

export function startsGesture(tool: Tool): boolean {
  return DRAWN.includes(tool);
}

/** The record a finished gesture adds, or null for a gesture too small to mean anything. */
export function gestureRecord(g: Gesture, s: DocumentToolSettings): Omit<Annotation, 'id'> | null {
  const dx = g.current.x - g.start.x;
  const dy = g.current.y - g.start.y;
  if (g.tool === 'freehand') return g.points.length >= 4 ? createAnnotation.freehand(s, g.points) : null;
  if (Math.abs(dx) < 2 && Math.abs(dy) < 2) return null;
  if (g.tool === 'arrow') return createAnnotation.arrow(s, g.start.x, g.start.y, g.current.x, g.current.y);
  if (g.tool === 'rectangle') {
    return createAnnotation.rectangle(s, Math.min(g.start.x, g.current.x), Math.min(g.start.y, g.current.y), Math.abs(dx), Math.abs(dy));
  }
  return null;
}

export function finishGesture(store: AnnotationDocumentStore, g: Gesture): string | null {
  const doc = store.getState();
  const record = gestureRecord(g, doc.toolSettings);
  return record ? doc.addAnnotation(record) : null;
}

function Shape({ a }: { a: Annotation }) {
  if (a.visible === false) return null;
  switch (a.type) {
    case 'arrow':
      return (
        <Arrow
          x={a.x}
          y={a.y}
          points={a.points}
          stroke={a.stroke}
          fill={a.stroke}
          strokeWidth={a.strokeWidth}
          pointerLength={a.pointerLength}
          pointerWidth={a.pointerWidth}
          pointerAtBeginning={a.pointerAtStart}
          dash={dashPattern(a.lineStyle, a.strokeWidth)}
          lineCap="round"
          lineJoin="round"
          listening={false}
        />
      );
    case 'rectangle':
      return (
        <KRect
          x={a.x}
          y={a.y}
          width={a.width}
          height={a.height}
          stroke={a.stroke}
          strokeWidth={a.strokeWidth}
          fill={a.fill === 'transparent' ? undefined : a.fill}
          opacity={1}
          dash={dashPattern(a.lineStyle, a.strokeWidth)}
          listening={false}
        />
      );
    case 'freehand':
      return (
        <Line
          x={a.x}
          y={a.y}
          points={a.points}
          stroke={a.stroke}
          strokeWidth={a.strokeWidth}
          lineCap="round"
          lineJoin="round"
          tension={0.3}
          listening={false}
        />
      );
    default:
      return null;
  }
}

/** The annotations, clipped to the crop. */
export function AnnotationShapes({ annotations, clip }: { annotations: Annotation[]; clip: Rect }) {
  return (
    <Group clipX={clip.x} clipY={clip.y} clipWidth={clip.width} clipHeight={clip.height}>
      {annotations.map((a) => (
        <Shape key={a.id} a={a} />
      ))}
    </Group>
  );
}

/** The shape being drawn, in the current settings, clipped to the crop. */
export function GesturePreview({ gesture, settings, clip }: { gesture: Gesture | null; settings: DocumentToolSettings; clip: Rect }) {
  if (!gesture) return null;
  const record = gestureRecord(gesture, settings);
  if (!record) return null;
  return (
    <Group clipX={clip.x} clipY={clip.y} clipWidth={clip.width} clipHeight={clip.height}>
      <Shape a={{ ...record, id: 'preview' } as Annotation} />
    </Group>
  );
}
