// The arrow: a straight or curved shaft with a head at its end (and at its start if asked).
// A straight arrow with a plain head is Konva's own; the other heads are drawn here. A selected
// curved arrow shows handles for its ends and its control point (CurveControls.tsx).
import { Arrow, Group, Line, Shape } from 'react-konva';
import { AnnotationLimits, type ArrowAnnotation } from '../../../model/annotation';
import { createAnnotation, dashPattern, defaultControlPoint } from '../../../model/geometry';
import { hoverPointer, minHit, type ShapeNodeProps } from '../node-context';
import type { ShapeKind } from '../shape-kind';
import { scalePoints } from '../line/line';
import { traceHead } from './arrow-heads';
import { CurveControls } from './CurveControls';

function ArrowNode({ rec, ctx, c, onTransformEnd }: ShapeNodeProps<ArrowAnnotation>) {
  const [x1 = 0, y1 = 0, x2 = 0, y2 = 0] = rec.points;
  const L = rec.pointerLength ?? AnnotationLimits.ARROW.POINTER_LENGTH;
  const W = rec.pointerWidth ?? AnnotationLimits.ARROW.POINTER_WIDTH;
  const style = rec.pointerStyle ?? 'triangle';
  const dash = dashPattern(rec.lineStyle, rec.strokeWidth);
  const hit = minHit(rec.strokeWidth, 5);
  const head = (tx: number, ty: number, angle: number, key: string) => (
    <Shape
      key={key}
      x={tx}
      y={ty}
      rotation={(angle * 180) / Math.PI}
      fill={rec.stroke}
      sceneFunc={(context, shape) => {
        traceHead(context, style, L, W);
        context.fillShape(shape);
      }}
    />
  );
  if (!rec.curved && style === 'triangle' && !rec.pointerAtStart) {
    return (
      <Arrow
        {...c}
        {...hoverPointer(ctx)}
        x={rec.x}
        y={rec.y}
        points={rec.points}
        stroke={rec.stroke}
        fill={rec.stroke}
        strokeWidth={rec.strokeWidth}
        pointerLength={L}
        pointerWidth={W}
        dash={dash}
        hitStrokeWidth={hit}
        onTransformEnd={onTransformEnd}
      />
    );
  }
  if (!rec.curved) {
    return (
      <Group {...c} {...hoverPointer(ctx)} x={rec.x} y={rec.y} onTransformEnd={onTransformEnd}>
        <Line points={rec.points} stroke={rec.stroke} strokeWidth={rec.strokeWidth} lineCap="round" lineJoin="round" dash={dash} hitStrokeWidth={hit} />
        {head(x2, y2, Math.atan2(y2 - y1, x2 - x1), 'end')}
        {rec.pointerAtStart && head(x1, y1, Math.atan2(y1 - y2, x1 - x2), 'start')}
      </Group>
    );
  }
  const cp = rec.controlPoint ?? defaultControlPoint(x1, y1, x2, y2);
  return (
    <>
      <Group {...c} {...hoverPointer(ctx)} x={rec.x} y={rec.y} onTransformEnd={onTransformEnd}>
        <Shape
          stroke={rec.stroke}
          strokeWidth={rec.strokeWidth}
          lineCap="round"
          lineJoin="round"
          dash={dash}
          hitStrokeWidth={hit}
          sceneFunc={(context, shape) => {
            context.beginPath();
            context.moveTo(x1, y1);
            context.quadraticCurveTo(cp.x, cp.y, x2, y2);
            context.strokeShape(shape);
          }}
        />
        {head(x2, y2, Math.atan2(y2 - cp.y, x2 - cp.x), 'end')}
        {rec.pointerAtStart && head(x1, y1, Math.atan2(y1 - cp.y, x1 - cp.x), 'start')}
      </Group>
      {ctx.selected && ctx.tool === 'select' && <CurveControls rec={rec} cp={cp} ctx={ctx} />}
    </>
  );
}

export const arrowShape: ShapeKind<ArrowAnnotation> = {
  Node: ArrowNode,
  resize: (rec, sx, sy) => {
    const patch = scalePoints(rec, sx, sy);
    if (rec.controlPoint) patch.controlPoint = { x: rec.controlPoint.x * sx, y: rec.controlPoint.y * sy };
    return patch;
  },
  Preview: ({ preview: p, arrowCurved, strokeColor, strokeWidth, dash }) => {
    const pts = arrowCurved
      ? (() => {
          const c = defaultControlPoint(p.startX, p.startY, p.currentX, p.currentY);
          return [p.startX, p.startY, c.x, c.y, p.currentX, p.currentY];
        })()
      : [p.startX, p.startY, p.currentX, p.currentY];
    return <Arrow listening={false} points={pts} tension={arrowCurved ? 0.5 : 0} stroke={strokeColor} fill={strokeColor} strokeWidth={strokeWidth} pointerLength={10} pointerWidth={10} dash={dash} />;
  },
  fromDrag: (s, start, end) => createAnnotation.arrow(s, start.x, start.y, end.x, end.y),
};
