// Draws the annotation records on the stage and lets the user select, move, resize, rotate and
// re-edit them. Reads and writes only the annotation document and the viewport.
import { memo, useEffect, useMemo, useRef, useState } from 'react';
import Konva from 'konva';
import type { KonvaEventObject } from 'konva/lib/Node';
import { Arrow, Circle, Ellipse, Group, Image as KImage, Layer, Line, Rect, Shape, Text, Transformer } from 'react-konva';
import {
  AnnotationLimits,
  effectiveTextEffect,
  type Annotation,
  type AnnotationPatch,
  type ArrowAnnotation,
  type BlurAnnotation,
  type CalloutAnnotation,
  type NumberAnnotation,
  type Rect as RectT,
  type TextAnnotation,
  type Tool,
} from '../model/annotation';
import { dashPattern, defaultControlPoint } from '../model/geometry';
import { useAnnotationDocument, useAnnotationDocumentStore, type AnnotationDocument, type DocumentSource } from '../stores/annotation-document';
import { traceHead } from './arrow-heads';
import { installDragLift } from './drag-lift';
import { effectIntensity, sourceSignature } from './effects';
import type { AnnotationViewport } from './viewport';

export const LAYER_NEEDS_VIEWPORT = 'AnnotationLayer requires an explicit viewport';
const HIT_FILL = 'rgba(255,255,255,0.01)';

interface NodeContext {
  tool: Tool;
  selected: boolean;
  editing: boolean;
  stageScale: number;
  doc: () => AnnotationDocument;
  /** The end of an arrow-handle drag commits the history (documents with gesture baselines). */
  commitHandleDrags?: boolean;
}

function setCursor(e: KonvaEventObject<unknown>, cursor: string) {
  const c = e.target.getStage()?.container();
  if (c) c.style.cursor = cursor;
}

function common(rec: Annotation, ctx: NodeContext) {
  const select = (e: KonvaEventObject<MouseEvent | TouchEvent>) => {
    if (ctx.tool !== 'select') return;
    e.cancelBubble = true;
    ctx.doc().setSelectedId(rec.id);
  };
  return {
    id: rec.id,
    rotation: rec.rotation || 0,
    draggable: ctx.tool === 'select' && rec.draggable !== false,
    onClick: select,
    onTap: select,
    onDragEnd: (e: KonvaEventObject<DragEvent>) => {
      ctx.doc().updateAnnotation(rec.id, { x: e.target.x(), y: e.target.y() });
    },
  };
}

function hoverPointer(ctx: NodeContext) {
  if (ctx.tool !== 'select') return {};
  return {
    onMouseEnter: (e: KonvaEventObject<MouseEvent>) => setCursor(e, 'pointer'),
    onMouseLeave: (e: KonvaEventObject<MouseEvent>) => setCursor(e, 'default'),
  };
}

/** Reads a node's transform back into the record and puts the node's scale back to 1. */
function transformEnd(rec: Annotation, ctx: NodeContext) {
  return (e: KonvaEventObject<Event>) => {
    const node = e.target;
    const sx = node.scaleX();
    const sy = node.scaleY();
    node.scaleX(1);
    node.scaleY(1);
    const base: AnnotationPatch = { x: node.x(), y: node.y(), rotation: node.rotation() };
    const max5 = (v: number) => Math.max(5, v);
    let patch: AnnotationPatch = base;
    switch (rec.type) {
      case 'rectangle':
        patch = { ...base, width: max5(rec.width * sx), height: max5(rec.height * sy) };
        break;
      case 'ellipse':
        patch = { ...base, radiusX: max5((rec.radiusX ?? 50) * sx), radiusY: max5((rec.radiusY ?? 50) * sy) };
        break;
      case 'text': {
        patch = { ...base, fontSize: Math.max(8, (rec.fontSize ?? 16) * sy) };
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
        break;
      }
      case 'number': {
        const k = Math.max(sx, sy);
        patch = { ...base, radius: max5((rec.radius ?? 16) * k), fontSize: Math.max(8, (rec.fontSize ?? 14) * k) };
        break;
      }
      case 'spotlight':
      case 'focusBlur':
        patch = { ...base, width: Math.max(20, rec.width * sx), height: Math.max(20, rec.height * sy) };
        break;
      case 'blur':
        patch = { ...base, width: max5(rec.width * sx), height: max5(rec.height * sy) };
        break;
      case 'line':
      case 'arrow':
      case 'freehand':
      case 'highlighter': {
        // The scale is baked into the points (and the control point), so screen, undo and export agree.
        patch = { ...base, points: rec.points.map((v, i) => (i % 2 === 0 ? v * sx : v * sy)) };
        if (rec.type === 'arrow' && rec.controlPoint) patch.controlPoint = { x: rec.controlPoint.x * sx, y: rec.controlPoint.y * sy };
        break;
      }
      default:
        break;
    }
    ctx.doc().updateAnnotation(rec.id, patch);
  };
}

/** The fill colour with `fillOpacity` folded into its alpha ("transparent" stays as it is). */
export function fillWithOpacity(fill: string | undefined, opacity: number | undefined): string | undefined {
  if (!fill || fill === 'transparent') return fill;
  const a = typeof opacity === 'number' && Number.isFinite(opacity) ? Math.min(1, Math.max(0, opacity)) : 1;
  if (a === 1) return fill;
  const rgba = Konva.Util.colorToRGBA(fill);
  if (!rgba) return fill;
  return `rgba(${rgba.r},${rgba.g},${rgba.b},${rgba.a * a})`;
}

function minHit(w: number, k: number) {
  return Math.max(25, k * (w || 1));
}

function ShapeNode({ rec, ctx }: { rec: Annotation; ctx: NodeContext }) {
  const c = common(rec, ctx);
  const onTransformEnd = transformEnd(rec, ctx);
  switch (rec.type) {
    case 'rectangle':
    case 'ellipse': {
      // The fill is drawn at its own opacity while the outline stays opaque. A "transparent" fill
      // still counts for hit testing, so an outline-only shape is picked by clicking inside it.
      const style = {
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
      return rec.type === 'rectangle' ? (
        <Rect {...style} width={rec.width} height={rec.height} />
      ) : (
        <Ellipse {...style} radiusX={rec.radiusX} radiusY={rec.radiusY} />
      );
    }
    case 'line':
      return (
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
      );
    case 'arrow':
      return <ArrowNode rec={rec} ctx={ctx} c={c} onTransformEnd={onTransformEnd} />;
    case 'freehand':
    case 'highlighter':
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
    case 'text':
      return ctx.editing ? null : <TextNode rec={rec} ctx={ctx} c={c} onTransformEnd={onTransformEnd} />;
    case 'number':
      return <NumberNode rec={rec} c={c} onTransformEnd={onTransformEnd} />;
    case 'spotlight':
    case 'focusBlur':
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
          onTransformEnd={(e) => {
            onTransformEnd(e);
            if (rec.type === 'focusBlur') ctx.doc().setDragLivePosition(null);
          }}
          {...(rec.type === 'focusBlur' ? focusBlurLive(rec, ctx) : {})}
        />
      );
    case 'callout':
      return <CalloutNode rec={rec} ctx={ctx} />;
    default:
      return null;
  }
}

function focusBlurLive(rec: Annotation, ctx: NodeContext) {
  const publish = (e: KonvaEventObject<Event>) => {
    const n = e.target;
    ctx.doc().setDragLivePosition({
      id: rec.id,
      x: n.x(),
      y: n.y(),
      width: Math.max(20, n.width() * n.scaleX()),
      height: Math.max(20, n.height() * n.scaleY()),
    });
  };
  return {
    onDragMove: publish,
    onTransform: publish,
    onDragEnd: (e: KonvaEventObject<DragEvent>) => {
      ctx.doc().setDragLivePosition(null);
      ctx.doc().updateAnnotation(rec.id, { x: e.target.x(), y: e.target.y() });
    },
  };
}

function ArrowNode({
  rec,
  ctx,
  c,
  onTransformEnd,
}: {
  rec: ArrowAnnotation;
  ctx: NodeContext;
  c: ReturnType<typeof common>;
  onTransformEnd: (e: KonvaEventObject<Event>) => void;
}) {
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

function CurveControls({ rec, cp, ctx }: { rec: ArrowAnnotation; cp: { x: number; y: number }; ctx: NodeContext }) {
  const [x1 = 0, y1 = 0, x2 = 0, y2 = 0] = rec.points;
  const handle = (key: 'start' | 'control' | 'end', hx: number, hy: number) => (
    <Circle
      key={key}
      name="visual-only"
      x={rec.x + hx}
      y={rec.y + hy}
      radius={6 / ctx.stageScale}
      fill="#ffffff"
      stroke="#8b5cf6"
      strokeWidth={2 / ctx.stageScale}
      draggable
      onMouseEnter={(e) => setCursor(e, 'grab')}
      onMouseLeave={(e) => setCursor(e, 'default')}
      onClick={(e) => {
        e.cancelBubble = true;
        ctx.doc().setSelectedId(rec.id);
      }}
      onDragStart={(e) => {
        e.cancelBubble = true;
        ctx.doc().saveToHistoryDebounced();
      }}
      onDragMove={(e) => {
        e.cancelBubble = true;
        const nx = e.target.x() - rec.x;
        const ny = e.target.y() - rec.y;
        const doc = ctx.doc();
        const cur = doc.annotations.find((a) => a.id === rec.id) as ArrowAnnotation | undefined;
        if (!cur) return;
        const [a1 = 0, b1 = 0, a2 = 0, b2 = 0] = cur.points;
        if (key === 'start') doc.updateAnnotationSilent(rec.id, { points: [nx, ny, a2, b2] });
        else if (key === 'end') doc.updateAnnotationSilent(rec.id, { points: [a1, b1, nx, ny] });
        else doc.updateAnnotationSilent(rec.id, { controlPoint: { x: nx, y: ny } });
      }}
      onDragEnd={(e) => {
        e.cancelBubble = true;
        // Where gestures are held open until committed, the finished drag becomes one step of the
        // history here, no longer a gesture that Escape would take back.
        if (ctx.commitHandleDrags) ctx.doc().commitHistory();
      }}
    />
  );
  return (
    <Group>
      <Line
        name="visual-only"
        x={rec.x}
        y={rec.y}
        points={[x1, y1, cp.x, cp.y, x2, y2]}
        stroke="#8b5cf6"
        strokeWidth={1 / ctx.stageScale}
        dash={[4, 4]}
        opacity={0.55}
        listening={false}
      />
      {handle('start', x1, y1)}
      {handle('control', cp.x, cp.y)}
      {handle('end', x2, y2)}
    </Group>
  );
}

function fontStyleOf(rec: { fontWeight?: string; fontStyle?: string }): string {
  const parts = [rec.fontWeight === 'bold' ? 'bold' : '', rec.fontStyle === 'italic' ? 'italic' : ''].filter(Boolean);
  return parts.length ? parts.join(' ') : 'normal';
}

function textEffectProps(rec: TextAnnotation | CalloutAnnotation, outlineWidth: number) {
  const effect = effectiveTextEffect(rec);
  if (effect === 'stroke') return { stroke: rec.stroke, strokeWidth: outlineWidth, fillAfterStrokeEnabled: true };
  if (effect === 'shadow') return { shadowColor: '#000000', shadowBlur: 4, shadowOffsetX: 2, shadowOffsetY: 2, shadowOpacity: 0.5 };
  if (effect === 'glow') return { shadowColor: rec.fill || '#ffffff', shadowBlur: 10, shadowOffsetX: 0, shadowOffsetY: 0, shadowOpacity: 0.8 };
  return {};
}

const measureCache = new Map<string, { width: number; height: number }>();
function measureText(attrs: Konva.TextConfig): { width: number; height: number } {
  const key = JSON.stringify(attrs);
  let size = measureCache.get(key);
  if (!size) {
    const node = new Konva.Text(attrs);
    size = { width: node.width(), height: node.height() };
    node.destroy();
    if (measureCache.size > 500) measureCache.clear();
    measureCache.set(key, size);
  }
  return size;
}

function TextNode({
  rec,
  ctx,
  c,
  onTransformEnd,
}: {
  rec: TextAnnotation;
  ctx: NodeContext;
  c: ReturnType<typeof common>;
  onTransformEnd: (e: KonvaEventObject<Event>) => void;
}) {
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

function NumberNode({
  rec,
  c,
  onTransformEnd,
}: {
  rec: NumberAnnotation;
  c: ReturnType<typeof common>;
  onTransformEnd: (e: KonvaEventObject<Event>) => void;
}) {
  const r = rec.radius ?? 16;
  const fs = rec.fontSize ?? 14;
  return (
    <Group {...c} x={rec.x} y={rec.y} onTransformEnd={onTransformEnd}>
      <Circle radius={r} fill={rec.fill} />
      <Text text={String(rec.number ?? '')} fill={rec.textColor} fontSize={fs} x={-r} y={-fs / 2} width={r * 2} align="center" listening={false} />
    </Group>
  );
}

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

/** A blur or pixelate region: the source image filtered and clipped to the record's rectangle. */
function BlurNode({ rec, ctx, source }: { rec: BlurAnnotation; ctx: NodeContext; source: DocumentSource }) {
  const imageRef = useRef<Konva.Image>(null);
  const image = useSourceImage(source);
  const i = effectIntensity(rec.intensity);
  const signature = sourceSignature(source);
  const [ready, setReady] = useState<string | null>(null);
  const want = `${rec.id}|${signature}|${rec.effectType}|${i}|${rec.x}|${rec.y}|${rec.width}|${rec.height}`;
  useEffect(() => {
    const node = imageRef.current;
    setReady(null);
    if (!node || !image || !(image.naturalWidth > 0)) return;
    node.clearCache();
    const margin = rec.effectType === 'pixelate' ? 0 : i;
    node.filters([rec.effectType === 'pixelate' ? Konva.Filters.Pixelate : Konva.Filters.Blur]);
    if (rec.effectType === 'pixelate') node.pixelSize(Math.max(1, Math.round(i)));
    else node.blurRadius(i);
    // Only the region and a margin of the blur radius are rasterised: edge pixels still see their
    // real neighbours, and a large screenshot is not filtered whole for a small region.
    node.cache({
      x: Math.floor(rec.x - margin),
      y: Math.floor(rec.y - margin),
      width: Math.ceil(rec.width + 2 * margin),
      height: Math.ceil(rec.height + 2 * margin),
      pixelRatio: 1,
    });
    node.setAttr('annotationId', rec.id);
    node.setAttr('sourceSignature', signature);
    node.setAttr('effectType', rec.effectType);
    node.setAttr('effectIntensity', i);
    setReady(want);
    return () => {
      if (node.getAttr('annotationId') === rec.id && node.getAttr('sourceSignature') === signature) {
        for (const k of ['annotationId', 'sourceSignature', 'effectType', 'effectIntensity']) node.setAttr(k, undefined);
      }
    };
  }, [image, want, rec.id, rec.effectType, rec.x, rec.y, rec.width, rec.height, i, signature]);
  const shown = ready === want;
  const c = common(rec, ctx);
  return (
    <>
      <Group clipX={rec.x} clipY={rec.y} clipWidth={rec.width} clipHeight={rec.height} listening={false}>
        {image && (
          <KImage
            ref={imageRef}
            image={image}
            x={0}
            y={0}
            width={source.width}
            height={source.height}
            visible={shown}
            name={shown ? 'destructive-effect' : undefined}
          />
        )}
      </Group>
      <Rect
        {...c}
        x={rec.x}
        y={rec.y}
        width={rec.width}
        height={rec.height}
        fill={HIT_FILL}
        name={ctx.selected ? 'selection-outline' : undefined}
        stroke={ctx.selected ? '#666666' : undefined}
        strokeWidth={ctx.selected ? 1 : 0}
        dash={[4, 4]}
        onTransformEnd={transformEnd(rec, ctx)}
      />
    </>
  );
}

/** The document's decoded image, or one loaded from its URL when the host has none yet. */
function useSourceImage(source: DocumentSource): HTMLImageElement | null {
  const [loaded, setLoaded] = useState<HTMLImageElement | null>(null);
  const own = source.imageElement;
  useEffect(() => {
    if (own || !source.objectUrl) {
      setLoaded(null);
      return;
    }
    const img = new window.Image();
    img.crossOrigin = 'anonymous';
    let live = true;
    img.onload = () => live && setLoaded(img);
    img.onerror = () => live && setLoaded(null);
    img.src = source.objectUrl;
    return () => {
      live = false;
      img.onload = null;
      img.onerror = null;
    };
  }, [own, source.objectUrl]);
  const el = own ?? loaded;
  return el && el.complete && el.naturalWidth > 0 ? el : own && !own.complete ? null : el;
}

function SpotlightDimming({ spots, bounds, cornerRadius }: { spots: Annotation[]; bounds: RectT; cornerRadius: number }) {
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

function FocusBlurLayer({ source, regions, radius, cornerRadius }: { source: DocumentSource; regions: RectT[]; radius: number; cornerRadius: number }) {
  const ref = useRef<Konva.Image>(null);
  const image = useSourceImage(source);
  const present = regions.length > 0;
  useEffect(() => {
    const node = ref.current;
    if (!node || !image) return;
    node.clearCache();
    node.filters([Konva.Filters.Blur]);
    node.blurRadius(effectIntensity(radius));
    node.cache({ pixelRatio: 0.5 });
  }, [image, radius, present]);
  if (!image || !(source.width > 0 && source.height > 0) || !present) return null;
  const clip = (context: Konva.Context) => {
    const W = source.width;
    const H = source.height;
    const r = Math.min(cornerRadius, W / 2, H / 2);
    if (r > 0) {
      context.beginPath();
      context.moveTo(r, 0);
      context.arcTo(W, 0, W, H, r);
      context.arcTo(W, H, 0, H, r);
      context.arcTo(0, H, 0, 0, r);
      context.arcTo(0, 0, W, 0, r);
      context.closePath();
    } else {
      context.rect(0, 0, W, H);
    }
  };
  return (
    <Group listening={false} clipFunc={clip}>
      <KImage ref={ref} image={image} width={source.width} height={source.height} />
      <Shape
        globalCompositeOperation="destination-out"
        fill="#000"
        sceneFunc={(context, shape) => {
          context.beginPath();
          for (const r of regions) context.rect(r.x, r.y, r.width, r.height);
          context.fillShape(shape);
        }}
      />
    </Group>
  );
}

const RecordNode = memo(function RecordNode({
  rec,
  tool,
  selected,
  editing,
  stageScale,
  source,
  doc,
  commitHandleDrags,
}: {
  rec: Annotation;
  tool: Tool;
  selected: boolean;
  editing: boolean;
  stageScale: number;
  source: DocumentSource;
  doc: () => AnnotationDocument;
  commitHandleDrags?: boolean;
}) {
  const ctx: NodeContext = { tool, selected, editing, stageScale, doc, commitHandleDrags };
  if (rec.type === 'blur') return <BlurNode rec={rec} ctx={ctx} source={source} />;
  return <ShapeNode rec={rec} ctx={ctx} />;
});

const KNOWN_TYPES = new Set(['rectangle', 'ellipse', 'line', 'arrow', 'freehand', 'highlighter', 'text', 'callout', 'number', 'spotlight', 'blur', 'focusBlur']);

export function AnnotationLayer({
  viewport,
  clip,
  commitHandleDrags = false,
}: {
  viewport?: AnnotationViewport;
  clip?: RectT | null;
  commitHandleDrags?: boolean;
}) {
  if (!viewport) throw new Error(LAYER_NEEDS_VIEWPORT);
  const store = useAnnotationDocumentStore();
  const doc = store.getState;
  const annotations = useAnnotationDocument((d) => d.annotations);
  const selectedId = useAnnotationDocument((d) => d.selectedId);
  const editingTextId = useAnnotationDocument((d) => d.editingTextId);
  const tool = useAnnotationDocument((d) => d.currentTool);
  const source = useAnnotationDocument((d) => d.source);
  const dragLive = useAnnotationDocument((d) => d.dragLivePosition);
  const focusPreview = useAnnotationDocument((d) => d.focusBlurDrawingPreview);
  const focusRadius = useAnnotationDocument((d) => d.toolSettings.focusBlurIntensity);
  const transformer = useRef<Konva.Transformer>(null);
  const layer = useRef<Konva.Layer>(null);
  const group = useRef<Konva.Group>(null);
  const visible = useMemo(() => annotations.filter((a) => a.visible !== false), [annotations]);
  const spots = useMemo(() => visible.filter((a) => a.type === 'spotlight'), [visible]);
  const regions = useMemo(() => {
    const out: RectT[] = [];
    for (const a of visible) {
      if (a.type !== 'focusBlur') continue;
      const r = dragLive && dragLive.id === a.id ? dragLive : a;
      if (r.width > 0 && r.height > 0) out.push({ x: r.x, y: r.y, width: r.width, height: r.height });
    }
    if (focusPreview && focusPreview.width > 0 && focusPreview.height > 0) out.push(focusPreview);
    return out;
  }, [visible, dragLive, focusPreview]);
  const selected = selectedId ? annotations.find((a) => a.id === selectedId) : undefined;

  useEffect(() => {
    for (const a of annotations) {
      if (!KNOWN_TYPES.has(a.type)) console.warn('[AnnotationLayer]', 'Unknown annotation type encountered', a.type);
    }
  }, [annotations]);

  useEffect(() => {
    const tr = transformer.current;
    if (!tr) return;
    // Looked up by comparing ids: a selector cannot name ids that start with a digit, which the
    // generated ids often do.
    const id = selected && selected.id !== editingTextId && selected.visible !== false ? selected.id : null;
    const node = id ? layer.current?.findOne((n: Konva.Node) => n.id() === id) : null;
    tr.nodes(node ? [node] : []);
    tr.getLayer()?.batchDraw();
  }, [selected, editingTextId, annotations]);

  useEffect(() => {
    if (!layer.current || !group.current) return;
    return installDragLift(layer.current, group.current, () => transformer.current);
  }, []);

  useEffect(() => {
    const fonts = (document as Document & { fonts?: FontFaceSet }).fonts;
    if (!fonts) return;
    const redraw = () => layer.current?.batchDraw();
    fonts.addEventListener?.('loadingdone', redraw);
    return () => fonts.removeEventListener?.('loadingdone', redraw);
  }, []);

  const bounds = viewport.sourceBounds.width > 0 ? viewport.sourceBounds : { x: 0, y: 0, width: viewport.stageSize.width || AnnotationLimits.FALLBACK_CANVAS.WIDTH, height: viewport.stageSize.height || AnnotationLimits.FALLBACK_CANVAS.HEIGHT };
  const minBox = AnnotationLimits.TRANSFORMER.MIN_SIZE;
  return (
    <Layer ref={layer} listening={!viewport.interactionDisabled}>
      <Group
        ref={group}
        x={viewport.imageOffset.x}
        y={viewport.imageOffset.y}
        {...(clip ? { clipX: clip.x, clipY: clip.y, clipWidth: clip.width, clipHeight: clip.height } : {})}
      >
        {spots.length > 0 && <SpotlightDimming spots={spots} bounds={bounds} cornerRadius={viewport.cornerRadius} />}
        <FocusBlurLayer source={source} regions={regions} radius={focusRadius} cornerRadius={viewport.cornerRadius} />
        {visible.map((a) => (
          <RecordNode
            key={a.id}
            rec={a}
            tool={tool}
            selected={a.id === selectedId}
            editing={a.id === editingTextId}
            stageScale={viewport.stageScale}
            source={source}
            doc={doc}
            commitHandleDrags={commitHandleDrags}
          />
        ))}
        <Transformer
          ref={transformer}
          name="visual-only"
          anchorSize={10}
          anchorCornerRadius={3}
          enabledAnchors={['top-left', 'top-center', 'top-right', 'middle-right', 'bottom-right', 'bottom-center', 'bottom-left', 'middle-left']}
          keepRatio={selected?.type === 'number'}
          rotateEnabled={selected?.type !== 'callout'}
          ignoreStroke
          boundBoxFunc={(oldBox, newBox) => (Math.abs(newBox.width) < minBox || Math.abs(newBox.height) < minBox ? oldBox : newBox)}
        />
      </Group>
    </Layer>
  );
}
