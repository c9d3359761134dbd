// The spotlight: a region left bright while everything else in the image is dimmed. Its record
// draws only a frame to pick it by; the dimming of all spotlights together is SpotlightDimming.
import { Rect, Shape } from 'react-konva';
import { AnnotationLimits, type Annotation, type FocusBlurAnnotation, type Rect as RectT, type SpotlightAnnotation } from '../../../model/annotation';
import { createAnnotation } from '../../../model/geometry';
import { HIT_FILL, type NodeCommon, type NodeContext, type TransformEndHandler } from '../node-context';
import type { ShapeKind } from '../shape-kind';

/** The frame a spotlight or focus region is picked and resized by; outlined while selected. */
export function RegionFrame({
  rec,
  ctx,
  c,
  onTransformEnd,
  handlers,
}: {
  rec: SpotlightAnnotation | FocusBlurAnnotation;
  ctx: NodeContext;
  c: NodeCommon;
  onTransformEnd: TransformEndHandler;
  /** More pointer handlers, taking the place of the common ones of the same name. */
  handlers?: Record<string, unknown>;
}) {
  return (
    <Rect
      {...c}
      x={rec.x}
      y={rec.y}
      width={rec.width}
      height={rec.height}
      fill={HIT_FILL}
      name={ctx.selected ? 'selection-outline' : undefined}
      stroke={ctx.selected ? 'white' : undefined}
      strokeWidth={ctx.selected ? 2 : 0}
      dash={[5, 5]}
      onTransformEnd={onTransformEnd}
      {...handlers}
    />
  );
}

export function SpotlightDimming({ spots, bounds, cornerRadius }: { spots: Annotation[]; bounds: RectT; cornerRadius: number }) {
  return (
    <Shape
      listening={false}
      fill={AnnotationLimits.SPOTLIGHT.DIMMED_COLOR}
      sceneFunc={(context, shape) => {
        const { width: W, height: H } = bounds;
        const r = Math.min(cornerRadius, W / 2, H / 2);
        context.beginPath();
        if (r > 0) {
          context.moveTo(r, 0);
          context.arcTo(W, 0, W, H, r);
          context.arcTo(W, H, 0, H, r);
          context.arcTo(0, H, 0, 0, r);
          context.arcTo(0, 0, W, 0, r);
        } else {
          context.moveTo(0, 0);
          context.lineTo(W, 0);
          context.lineTo(W, H);
          context.lineTo(0, H);
        }
        context.closePath();
        for (const s of spots) {
          const { x, y, width: w, height: h } = s as { x: number; y: number; width: number; height: number };
          if ((s as { shape?: string }).shape === 'ellipse') {
            context.moveTo(x + w, y + h / 2);
            context.ellipse(x + w / 2, y + h / 2, w / 2, h / 2, 0, 0, Math.PI * 2, true);
          } else {
            context.moveTo(x, y);
            context.lineTo(x, y + h);
            context.lineTo(x + w, y + h);
            context.lineTo(x + w, y);
          }
          context.closePath();
        }
        context.fillShape(shape);
      }}
    />
  );
}

export const spotlightShape: ShapeKind<SpotlightAnnotation> = {
  Node: ({ rec, ctx, c, onTransformEnd }) => <RegionFrame rec={rec} ctx={ctx} c={c} onTransformEnd={onTransformEnd} />,
  resize: (rec, sx, sy) => ({ width: Math.max(20, rec.width * sx), height: Math.max(20, rec.height * sy) }),
  Preview: ({ box: { x, y, width, height } }) => (
    <Rect listening={false} x={x} y={y} width={width} height={height} fill="rgba(255,255,255,0.3)" stroke="rgba(255,255,255,0.8)" strokeWidth={2} dash={[5, 5]} />
  ),
  fromDrag: (s, _start, _end, box) => createAnnotation.spotlight(s, box.x, box.y, box.width, box.height),
};
