// The ellipse: drawn by dragging the box around it, resized by its transformer.
import { Ellipse } from 'react-konva';
import type { EllipseAnnotation } from '../../../model/annotation';
import { createAnnotation } from '../../../model/geometry';
import { max5 } from '../node-context';
import { outlineStyle } from '../outline';
import type { ShapeKind } from '../shape-kind';

export const ellipseShape: ShapeKind<EllipseAnnotation> = {
  Node: ({ rec, ctx, c, onTransformEnd }) => <Ellipse {...outlineStyle(rec, ctx, c, onTransformEnd)} radiusX={rec.radiusX} radiusY={rec.radiusY} />,
  resize: (rec, sx, sy) => ({ radiusX: max5((rec.radiusX ?? 50) * sx), radiusY: max5((rec.radiusY ?? 50) * sy) }),
  Preview: ({ box: { x, y, width, height }, fillColor, strokeColor, strokeWidth, dash }) => (
    <Ellipse listening={false} x={x + width / 2} y={y + height / 2} radiusX={width / 2} radiusY={height / 2} fill={fillColor} stroke={strokeColor} strokeWidth={strokeWidth} dash={dash} />
  ),
  fromDrag: (s, _start, _end, box) => createAnnotation.ellipse(s, box.x + box.width / 2, box.y + box.height / 2, box.width / 2, box.height / 2),
};
