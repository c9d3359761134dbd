// The rectangle: drawn by dragging its box, resized by its transformer.
import { Rect } from 'react-konva';
import type { RectangleAnnotation } from '../../../model/annotation';
import { createAnnotation } from '../../../model/geometry';
import { max5 } from '../node-context';
import { outlineStyle } from '../outline';
import type { ShapeKind } from '../shape-kind';

export const rectangleShape: ShapeKind<RectangleAnnotation> = {
  Node: ({ rec, ctx, c, onTransformEnd }) => <Rect {...outlineStyle(rec, ctx, c, onTransformEnd)} width={rec.width} height={rec.height} />,
  resize: (rec, sx, sy) => ({ width: max5(rec.width * sx), height: max5(rec.height * sy) }),
  Preview: ({ box, fillColor, strokeColor, strokeWidth, dash }) => (
    <Rect listening={false} x={box.x} y={box.y} width={box.width} height={box.height} fill={fillColor} stroke={strokeColor} strokeWidth={strokeWidth} dash={dash} />
  ),
  fromDrag: (s, _start, _end, box) => createAnnotation.rectangle(s, box.x, box.y, box.width, box.height),
};
