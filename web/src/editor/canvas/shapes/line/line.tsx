// The straight line: drawn from the press to the release (Shift keeps it to steps of 45°).
import { Line } from 'react-konva';
import type { Annotation, AnnotationPatch, LineAnnotation } from '../../../model/annotation';
import { createAnnotation, dashPattern } from '../../../model/geometry';
import { hoverPointer, minHit } from '../node-context';
import type { ShapeKind } from '../shape-kind';

/** A resize of a shape made of points: the scale is baked into the points, so screen, undo and export agree. */
export function scalePoints(rec: Extract<Annotation, { points: number[] }>, sx: number, sy: number): AnnotationPatch {
  return { points: rec.points.map((v, i) => (i % 2 === 0 ? v * sx : v * sy)) };
}

export const lineShape: ShapeKind<LineAnnotation> = {
  Node: ({ rec, ctx, c, onTransformEnd }) => (
    <Line
      {...c}
      {...hoverPointer(ctx)}
      x={rec.x}
      y={rec.y}
      points={rec.points}
      stroke={rec.stroke}
      strokeWidth={rec.strokeWidth}
      dash={dashPattern(rec.lineStyle, rec.strokeWidth)}
      lineCap="round"
      hitStrokeWidth={minHit(rec.strokeWidth, 5)}
      onTransformEnd={onTransformEnd}
    />
  ),
  resize: scalePoints,
  Preview: ({ preview: p, strokeColor, strokeWidth, dash }) => (
    <Line listening={false} points={[p.startX, p.startY, p.currentX, p.currentY]} stroke={strokeColor} strokeWidth={strokeWidth} dash={dash} />
  ),
  fromDrag: (s, start, end) => createAnnotation.line(s, start.x, start.y, end.x, end.y),
};
