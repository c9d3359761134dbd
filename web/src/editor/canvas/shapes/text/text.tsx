// The text: placed by a click with the text tool, edited in a text field over the canvas (a
// double click opens it again); a background effect draws it on a rounded pill.
import type Konva from 'konva';
import { Group, Rect, Text } from 'react-konva';
import { effectiveTextEffect, type TextAnnotation } from '../../../model/annotation';
import { max5, type ShapeNodeProps } from '../node-context';
import type { ShapeKind } from '../shape-kind';
import { fontStyleOf, measureText, textEffectProps } from './text-style';

function TextNode({ rec, ctx, c, onTransformEnd }: ShapeNodeProps<TextAnnotation>) {
  const fontSize = rec.fontSize ?? 16;
  const attrs: Konva.TextConfig = {
    text: rec.text,
    fontSize,
    fontFamily: rec.fontFamily,
    fontStyle: fontStyleOf(rec),
    align: rec.textAlign ?? 'left',
    textDecoration: rec.textDecoration === 'none' ? '' : rec.textDecoration,
    lineHeight: 1.2,
    padding: 4,
    ...(rec.width ? { width: rec.width } : {}),
  };
  const edit = () => ctx.doc().setEditingTextId(rec.id);
  const effect = effectiveTextEffect(rec);
  if (effect === 'background') {
    const size = measureText(attrs);
    return (
      <Group {...c} x={rec.x} y={rec.y} onDblClick={edit} onDblTap={edit} onTransformEnd={onTransformEnd}>
        <Rect
          x={-6}
          y={-4}
          width={size.width + 12}
          height={size.height + 8}
          cornerRadius={6}
          fill={rec.textBgColor || rec.fill}
          opacity={typeof rec.textBgOpacity === 'number' ? rec.textBgOpacity : 0.2}
        />
        <Text {...attrs} fill={rec.fill} />
      </Group>
    );
  }
  return (
    <Text
      {...c}
      {...attrs}
      x={rec.x}
      y={rec.y}
      fill={rec.fill}
      {...textEffectProps(rec, Math.max(2, Math.round(fontSize / 10)))}
      onDblClick={edit}
      onDblTap={edit}
      onTransformEnd={onTransformEnd}
    />
  );
}

export const textShape: ShapeKind<TextAnnotation> = {
  // While it is being edited the text field stands in for it.
  Node: (props) => (props.ctx.editing ? null : <TextNode {...props} />),
  resize: (rec, sx, sy, node) => {
    const patch: { fontSize: number; width?: number } = { fontSize: Math.max(8, (rec.fontSize ?? 16) * sy) };
    // A text with a background is a group (its width reads 0) whose box is the text plus the
    // pill's margins: the text takes what the drag added to that box.
    if (Math.abs(sx - 1) > 0.000001) {
      const text = node.getClassName() === 'Text' ? node : (node as Konva.Container).findOne?.('Text');
      if (text && text !== node) {
        const box = node.getClientRect({ skipTransform: true }).width;
        patch.width = max5(text.width() + box * (sx - 1));
      } else {
        patch.width = max5(node.width() * sx);
      }
    }
    return patch;
  },
};
