// The numbered marker: a disc with the next number, placed by a click; it resizes keeping its
// shape round.
import { Circle, Group, Text } from 'react-konva';
import type { NumberAnnotation } from '../../../model/annotation';
import { max5, type ShapeNodeProps } from '../node-context';
import type { ShapeKind } from '../shape-kind';

function NumberNode({ rec, c, onTransformEnd }: ShapeNodeProps<NumberAnnotation>) {
  const r = rec.radius ?? 16;
  const fs = rec.fontSize ?? 14;
  return (
    <Group {...c} x={rec.x} y={rec.y} onTransformEnd={onTransformEnd}>
      <Circle radius={r} fill={rec.fill} />
      <Text text={String(rec.number ?? '')} fill={rec.textColor} fontSize={fs} x={-r} y={-fs / 2} width={r * 2} align="center" listening={false} />
    </Group>
  );
}

export const numberShape: ShapeKind<NumberAnnotation> = {
  Node: NumberNode,
  resize: (rec, sx, sy) => {
    const k = Math.max(sx, sy);
    return { radius: max5((rec.radius ?? 16) * k), fontSize: Math.max(8, (rec.fontSize ?? 14) * k) };
  },
  keepRatio: true,
};
