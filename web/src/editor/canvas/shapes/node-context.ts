// What every shape kind's node shares: the context it is drawn in, selecting and moving it with
// the select tool, the pointer over it, and reading a resize back into its record.
import type Konva from 'konva';
import type { KonvaEventObject } from 'konva/lib/Node';
import type { Annotation, AnnotationPatch, Tool } from '../../model/annotation';
import type { AnnotationDocument, DocumentSource } from '../../stores/annotation-document';

/** A near-transparent fill that still counts for hit testing. */
export const HIT_FILL = 'rgba(255,255,255,0.01)';

export interface NodeContext {
  tool: Tool;
  selected: boolean;
  editing: boolean;
  stageScale: number;
  doc: () => AnnotationDocument;
  /** The end of an arrow-handle drag commits the history (documents with gesture baselines). */
  commitHandleDrags?: boolean;
}

export type TransformEndHandler = (e: KonvaEventObject<Event>) => void;

export function setCursor(e: KonvaEventObject<unknown>, cursor: string) {
  const c = e.target.getStage()?.container();
  if (c) c.style.cursor = cursor;
}

/** The props of a record's main node: its id, rotation, selecting by click and moving by drag. */
export function common(rec: Annotation, ctx: NodeContext) {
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

export type NodeCommon = ReturnType<typeof common>;

export function hoverPointer(ctx: NodeContext) {
  if (ctx.tool !== 'select') return {};
  return {
    onMouseEnter: (e: KonvaEventObject<MouseEvent>) => setCursor(e, 'pointer'),
    onMouseLeave: (e: KonvaEventObject<MouseEvent>) => setCursor(e, 'default'),
  };
}

/** The width a thin stroke is picked over: at least 25 units. */
export function minHit(w: number, k: number) {
  return Math.max(25, k * (w || 1));
}

/**
 * What a resize changes in a record besides its position and rotation, from the node's scale
 * (the node's own size fields are read before its scale is put back to 1).
 */
export type ResizePatch<A extends Annotation> = (rec: A, sx: number, sy: number, node: Konva.Node) => AnnotationPatch;

/** Reads a node's transform back into the record and puts the node's scale back to 1. */
export function transformEnd<A extends Annotation>(rec: A, ctx: NodeContext, resize?: ResizePatch<A>): TransformEndHandler {
  return (e) => {
    const node = e.target;
    const sx = node.scaleX();
    const sy = node.scaleY();
    node.scaleX(1);
    node.scaleY(1);
    const base: AnnotationPatch = { x: node.x(), y: node.y(), rotation: node.rotation() };
    const patch: AnnotationPatch = resize ? { ...base, ...resize(rec, sx, sy, node) } : base;
    ctx.doc().updateAnnotation(rec.id, patch);
  };
}

/** Sizes below 5 units are not kept. */
export const max5 = (v: number) => Math.max(5, v);

/** The props every shape kind's node is given. */
export interface ShapeNodeProps<A extends Annotation> {
  rec: A;
  ctx: NodeContext;
  c: NodeCommon;
  onTransformEnd: TransformEndHandler;
  source: DocumentSource;
}
