// The callout: a bubble of text with a leader to the point it is about. A press sets the anchor
// and the release places the bubble (bubble-position.ts); the text field then takes its text. The
// whole callout moves as one; a selected callout's anchor is dragged on its own.
import { useState } from 'react';
import type Konva from 'konva';
import type { KonvaEventObject } from 'konva/lib/Node';
import { Arrow, Circle, Group, Rect, Text } from 'react-konva';
import { effectiveTextEffect, type CalloutAnnotation } from '../../../model/annotation';
import { setCursor, type NodeContext, type ShapeNodeProps } from '../node-context';
import type { ShapeKind } from '../shape-kind';
import { fontStyleOf, textEffectProps } from '../text/text-style';

/** Where the leader leaves the bubble: its border on the line from the centre to the anchor. */
export function leaderStart(rec: Pick<CalloutAnnotation, 'bubbleX' | 'bubbleY' | 'bubbleWidth' | 'bubbleHeight'>, ax: number, ay: number) {
  const hw = rec.bubbleWidth / 2;
  const hh = rec.bubbleHeight / 2;
  const cx = rec.bubbleX + hw;
  const cy = rec.bubbleY + hh;
  const dx = ax - cx;
  const dy = ay - cy;
  const k = Math.max(Math.abs(dx) / (hw || 1), Math.abs(dy) / (hh || 1));
  if (k <= 1) return { x: cx, y: cy };
  return { x: cx + dx / k, y: cy + dy / k };
}

function CalloutNode({ rec, ctx }: { rec: CalloutAnnotation; ctx: NodeContext }) {
  const [liveAnchor, setLiveAnchor] = useState<{ x: number; y: number } | null>(null);
  const ax = liveAnchor?.x ?? rec.anchorX;
  const ay = liveAnchor?.y ?? rec.anchorY;
  const from = leaderStart(rec, ax, ay);
  const w = rec.leaderStrokeWidth ?? rec.strokeWidth ?? 2;
  const p = rec.bubblePadding ?? 16;
  const fontSize = rec.fontSize ?? 16;
  const canDrag = ctx.tool === 'select' && rec.draggable !== false;
  const select = (e: KonvaEventObject<MouseEvent | TouchEvent>) => {
    if (ctx.tool !== 'select') return;
    e.cancelBubble = true;
    ctx.doc().setSelectedId(rec.id);
  };
  const edit = () => ctx.doc().setEditingTextId(rec.id);
  const textAttrs: Konva.TextConfig = {
    id: `${rec.id}-text`,
    x: rec.bubbleX + p,
    y: rec.bubbleY + p,
    width: Math.max(0, rec.bubbleWidth - 2 * p),
    height: Math.max(0, rec.bubbleHeight - 2 * p),
    text: rec.text,
    fontSize,
    fontFamily: rec.fontFamily,
    fontStyle: fontStyleOf(rec),
    align: rec.textAlign ?? 'left',
    textDecoration: rec.textDecoration === 'none' ? '' : rec.textDecoration,
    lineHeight: 1.2,
    wrap: 'word',
    fill: rec.fill,
    listening: false,
  };
  const effect = effectiveTextEffect(rec);
  return (
    <Group
      name="annotation-group"
      annotationId={rec.id}
      draggable={canDrag}
      onDragEnd={(e) => {
        if (e.target !== e.currentTarget) return;
        const dx = e.target.x();
        const dy = e.target.y();
        e.target.position({ x: 0, y: 0 });
        if (dx === 0 && dy === 0) return;
        ctx.doc().updateAnnotation(rec.id, {
          x: rec.bubbleX + dx,
          y: rec.bubbleY + dy,
          bubbleX: rec.bubbleX + dx,
          bubbleY: rec.bubbleY + dy,
          anchorX: rec.anchorX + dx,
          anchorY: rec.anchorY + dy,
        });
      }}
    >
      <Arrow
        id={`${rec.id}-leader`}
        points={[from.x, from.y, ax, ay]}
        stroke={rec.leaderStroke}
        fill={rec.leaderStroke}
        strokeWidth={w}
        lineCap="round"
        lineJoin="round"
        pointerLength={rec.showArrowhead ? Math.max(12, 4 * w) : 0}
        pointerWidth={rec.showArrowhead ? Math.max(10, 3 * w) : 0}
        hitStrokeWidth={Math.max(20, 5 * w)}
        onClick={select}
        onTap={select}
        onMouseEnter={(e) => setCursor(e, 'pointer')}
        onMouseLeave={(e) => setCursor(e, 'move')}
      />
      <Rect
        id={rec.id}
        x={rec.bubbleX}
        y={rec.bubbleY}
        width={rec.bubbleWidth}
        height={rec.bubbleHeight}
        fill={rec.bubbleFill ?? '#FFFFFF'}
        opacity={rec.bubbleFillOpacity ?? 0.95}
        stroke={rec.bubbleStroke ?? '#E2E8F0'}
        strokeWidth={rec.bubbleStrokeWidth ?? 1}
        cornerRadius={rec.bubbleCornerRadius ?? 16}
        shadowColor={rec.bubbleShadowColor ?? '#000000'}
        shadowBlur={rec.bubbleShadowBlur ?? 12}
        shadowOffsetX={rec.bubbleShadowOffsetX ?? 0}
        shadowOffsetY={rec.bubbleShadowOffsetY ?? 4}
        shadowOpacity={rec.bubbleShadowOpacity ?? 0.15}
        onClick={select}
        onTap={select}
        onDblClick={edit}
        onDblTap={edit}
        onTransformEnd={(e) => {
          const n = e.target;
          const sx = n.scaleX();
          const sy = n.scaleY();
          n.scaleX(1);
          n.scaleY(1);
          ctx.doc().updateAnnotation(rec.id, {
            x: n.x(),
            y: n.y(),
            bubbleX: n.x(),
            bubbleY: n.y(),
            bubbleWidth: Math.max(5, rec.bubbleWidth * sx),
            bubbleHeight: Math.max(5, rec.bubbleHeight * sy),
          });
        }}
      />
      {!ctx.editing &&
        (effect === 'background' ? (
          <Group listening={false}>
            <Rect
              x={textAttrs.x}
              y={textAttrs.y}
              width={textAttrs.width}
              height={textAttrs.height}
              cornerRadius={6}
              fill={rec.textBgColor || rec.fill}
              opacity={typeof rec.textBgOpacity === 'number' ? rec.textBgOpacity : 0.2}
            />
            <Text {...textAttrs} />
          </Group>
        ) : (
          <Text {...textAttrs} {...textEffectProps(rec, typeof rec.strokeWidth === 'number' ? rec.strokeWidth : Math.max(2, Math.round(fontSize / 10)))} />
        ))}
      <Circle
        id={`${rec.id}-anchor`}
        name="callout-anchor"
        x={ax}
        y={ay}
        radius={12}
        scaleX={1 / ctx.stageScale}
        scaleY={1 / ctx.stageScale}
        fill="#F5A623"
        stroke="#D4850D"
        strokeWidth={1.5}
        opacity={ctx.selected ? 1 : 0.5}
        hitStrokeWidth={44}
        draggable={canDrag && ctx.selected}
        onClick={select}
        onTap={select}
        onMouseEnter={(e) => setCursor(e, 'grab')}
        onMouseDown={(e) => setCursor(e, 'grabbing')}
        onDragStart={(e) => {
          e.cancelBubble = true;
        }}
        onDragMove={(e) => {
          e.cancelBubble = true;
          setLiveAnchor({ x: e.target.x(), y: e.target.y() });
        }}
        onDragEnd={(e) => {
          e.cancelBubble = true;
          const x = e.target.x();
          const y = e.target.y();
          setLiveAnchor(null);
          if (x !== rec.anchorX || y !== rec.anchorY) ctx.doc().updateAnnotation(rec.id, { anchorX: x, anchorY: y });
        }}
      />
    </Group>
  );
}

export const calloutShape: ShapeKind<CalloutAnnotation> = {
  Node: ({ rec, ctx }: ShapeNodeProps<CalloutAnnotation>) => <CalloutNode rec={rec} ctx={ctx} />,
  noRotation: true,
  // The leader from the release back to the press, where the anchor will be.
  Preview: ({ preview: p, strokeColor, strokeWidth }) => (
    <Arrow listening={false} points={[p.currentX, p.currentY, p.startX, p.startY]} stroke={strokeColor} fill={strokeColor} strokeWidth={strokeWidth} pointerLength={10} pointerWidth={10} />
  ),
};
