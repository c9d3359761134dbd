// The look of an outlined shape (rectangle, ellipse): its fill at its own opacity, its outline
// opaque.
import Konva from 'konva';
import type { EllipseAnnotation, RectangleAnnotation } from '../../model/annotation';
import { dashPattern } from '../../model/geometry';
import { hoverPointer, type NodeContext, type NodeCommon, type TransformEndHandler } from './node-context';

/** The fill colour with `fillOpacity` folded into its alpha ("transparent" stays as it is). */
export function fillWithOpacity(fill: string | undefined, opacity: number | undefined): string | undefined {
  if (!fill || fill === 'transparent') return fill;
  const a = typeof opacity === 'number' && Number.isFinite(opacity) ? Math.min(1, Math.max(0, opacity)) : 1;
  if (a === 1) return fill;
  const rgba = Konva.Util.colorToRGBA(fill);
  if (!rgba) return fill;
  return `rgba(${rgba.r},${rgba.g},${rgba.b},${rgba.a * a})`;
}

/**
 * The props of an outlined shape's node. A "transparent" fill still counts for hit testing, so an
 * outline-only shape is picked by clicking inside it.
 */
export function outlineStyle(rec: RectangleAnnotation | EllipseAnnotation, ctx: NodeContext, c: NodeCommon, onTransformEnd: TransformEndHandler) {
  return {
    ...c,
    ...hoverPointer(ctx),
    x: rec.x,
    y: rec.y,
    fill: fillWithOpacity(rec.fill, rec.fillOpacity),
    stroke: rec.stroke,
    strokeWidth: rec.strokeWidth,
    dash: dashPattern(rec.lineStyle, rec.strokeWidth),
    onTransformEnd,
  };
}
