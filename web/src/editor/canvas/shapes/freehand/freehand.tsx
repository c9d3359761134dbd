// The pen and the highlighter: a smoothed stroke through the points of the drag; the
// highlighter's is translucent and multiplies with the image under it.
import { Line } from 'react-konva';
import type { FreehandAnnotation, HighlighterAnnotation } from '../../../model/annotation';
import { createAnnotation } from '../../../model/geometry';
import { hoverPointer, minHit, type ShapeNodeProps } from '../node-context';
import type { ShapeKind } from '../shape-kind';
import { scalePoints } from '../line/line';

function StrokeNode({ rec, ctx, c, onTransformEnd }: ShapeNodeProps<FreehandAnnotation | HighlighterAnnotation>) {
  return (
    <Line
      {...c}
      {...hoverPointer(ctx)}
      x={rec.x}
      y={rec.y}
      points={rec.points}
      stroke={rec.stroke}
      strokeWidth={rec.strokeWidth}
      tension={0.5}
      lineCap="round"
      lineJoin="round"
      opacity={rec.type === 'highlighter' ? rec.opacity : 1}
      globalCompositeOperation={rec.type === 'highlighter' ? 'multiply' : 'source-over'}
      hitStrokeWidth={minHit(rec.strokeWidth, rec.type === 'highlighter' ? 4 : 5)}
      onTransformEnd={onTransformEnd}
    />
  );
}

export const freehandShape: ShapeKind<FreehandAnnotation> = {
  Node: StrokeNode,
  resize: scalePoints,
  Preview: ({ preview: p, strokeColor, strokeWidth }) => (
    <Line listening={false} points={p.points ?? []} stroke={strokeColor} strokeWidth={strokeWidth} tension={0.5} lineCap="round" lineJoin="round" />
  ),
  fromStroke: createAnnotation.freehand,
};

export const highlighterShape: ShapeKind<HighlighterAnnotation> = {
  Node: StrokeNode,
  resize: scalePoints,
  Preview: ({ preview: p, highlighterColor, highlighterWidth, highlighterOpacity }) => (
    <Line
      listening={false}
      points={p.points ?? []}
      stroke={highlighterColor}
      strokeWidth={highlighterWidth}
      opacity={highlighterOpacity}
      globalCompositeOperation="multiply"
      tension={0.5}
      lineCap="round"
      lineJoin="round"
    />
  ),
  fromStroke: createAnnotation.highlighter,
};
