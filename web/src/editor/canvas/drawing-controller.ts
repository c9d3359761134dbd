// Turns pointer gestures on the stage into annotation records. The same controller serves the
// editor and the Quick Markup page; it works only through the annotation document.
import { useCallback, useEffect, useRef, useState } from 'react';
import type Konva from 'konva';
import type { KonvaEventObject } from 'konva/lib/Node';
import { AnnotationLimits, type DocumentToolSettings, type Point } from '../model/annotation';
import { createAnnotation } from '../model/geometry';
import { useAnnotationDocumentStore } from '../stores/annotation-document';
import { useUiStore } from '../stores/ui-store';
import { boxOf, constrained } from './drawing-geometry';
import { shapeKind } from './shape-kinds';
import { calloutBubblePosition } from './shapes/callout/bubble-position';
import type { DrawingPreview } from './shapes/shape-kind';
import { pointerInImage, type AnnotationViewport } from './viewport';

export interface TextInputPosition {
  x: number;
  y: number;
  screenX: number;
  screenY: number;
}

export type TextInputContext = { kind: 'text' } | { kind: 'callout'; anchorX: number; anchorY: number };

type PointerEvent = KonvaEventObject<MouseEvent | TouchEvent | PointerEvent>;

function isLeftButton(e: PointerEvent): boolean {
  const evt = e.evt as MouseEvent;
  return typeof evt.button !== 'number' || evt.button === 0;
}

export function useDrawingController(viewport: AnnotationViewport, getStage: () => Konva.Stage | null) {
  const store = useAnnotationDocumentStore();
  const [isDrawing, setIsDrawing] = useState(false);
  const [preview, setPreview] = useState<DrawingPreview | null>(null);
  const [textInputPos, setTextInputPos] = useState<TextInputPosition | null>(null);
  const [textInputContext, setTextInputContext] = useState<TextInputContext | null>(null);
  const drawing = useRef(false);
  const start = useRef<Point>({ x: 0, y: 0 });
  const points = useRef<number[]>([]);
  const textOpen = useRef(false);
  // The tool that opened the text box and its settings as they were while it was current: a
  // click on another tool finishes the box by focus loss, after the tool has already changed.
  const textTool = useRef<{ tool: string; settings: DocumentToolSettings } | null>(null);
  const vp = useRef(viewport);
  vp.current = viewport;

  const setDrawing = useCallback((b: boolean) => {
    drawing.current = b;
    setIsDrawing(b);
    useUiStore.getState().setDrawingActive(b);
  }, []);

  const dropGesture = useCallback(
    (closeText: boolean) => {
      setDrawing(false);
      setPreview(null);
      points.current = [];
      if (store.getState().focusBlurDrawingPreview) store.getState().setFocusBlurDrawingPreview(null);
      if (closeText) {
        textOpen.current = false;
        textTool.current = null;
        setTextInputPos(null);
        setTextInputContext(null);
      }
    },
    [setDrawing, store],
  );

  // While the text box is open, its settings follow the changes made under its own tool.
  useEffect(
    () =>
      store.subscribe((doc) => {
        const t = textTool.current;
        if (textOpen.current && t && doc.currentTool === t.tool) t.settings = doc.toolSettings;
      }),
    [store],
  );

  // Crop, text-select or eyedropper starting drops what is in progress.
  useEffect(() => {
    if (viewport.interactionDisabled) dropGesture(true);
  }, [viewport.interactionDisabled, dropGesture]);

  const openText = (p: Point, context: TextInputContext) => {
    const stage = getStage();
    const abs = stage
      ? stage.getAbsoluteTransform().point({ x: p.x + vp.current.imageOffset.x, y: p.y + vp.current.imageOffset.y })
      : p;
    textOpen.current = true;
    const doc = store.getState();
    textTool.current = { tool: doc.currentTool, settings: doc.toolSettings };
    setTextInputPos({ x: p.x, y: p.y, screenX: abs.x, screenY: abs.y });
    setTextInputContext(context);
  };

  const handleMouseDown = (e: PointerEvent) => {
    const doc = store.getState();
    if (!isLeftButton(e) || doc.currentTool === 'select' || vp.current.interactionDisabled) return;
    const p = pointerInImage(getStage(), vp.current);
    if (!p) return;
    const tool = doc.currentTool;
    if (tool === 'text') {
      if (!textOpen.current) openText(p, { kind: 'text' });
      return;
    }
    if (tool === 'callout' && textOpen.current) return;
    if (tool === 'number') {
      doc.addAnnotation(createAnnotation.number(doc.toolSettings, p.x, p.y, doc.getNextNumber(), vp.current.stageScale));
      return;
    }
    start.current = p;
    if (tool === 'freehand' || tool === 'highlighter') points.current = [p.x, p.y];
    setDrawing(true);
    setPreview({ type: tool, startX: p.x, startY: p.y, currentX: p.x, currentY: p.y, points: points.current.slice() });
  };

  const handleMouseMove = (e: PointerEvent) => {
    if (!drawing.current || vp.current.interactionDisabled) return;
    const p = pointerInImage(getStage(), vp.current);
    if (!p) return;
    const doc = store.getState();
    const tool = doc.currentTool;
    if (tool === 'freehand' || tool === 'highlighter') {
      points.current.push(p.x, p.y);
      setPreview((prev) => (prev ? { ...prev, currentX: p.x, currentY: p.y, points: points.current.slice() } : prev));
      return;
    }
    const end = constrained(tool, start.current, p, !!(e.evt as MouseEvent).shiftKey);
    setPreview((prev) => (prev ? { ...prev, currentX: end.x, currentY: end.y } : prev));
    if (tool === 'focusBlur') doc.setFocusBlurDrawingPreview(boxOf(start.current, end));
  };

  const handleMouseUp = (e: PointerEvent) => {
    const doc = store.getState();
    const tool = doc.currentTool;
    const p = pointerInImage(getStage(), vp.current);
    if (vp.current.interactionDisabled || !drawing.current || tool === 'select' || !p) {
      dropGesture(vp.current.interactionDisabled);
      return;
    }
    const s = doc.toolSettings;
    const scale = vp.current.stageScale;
    const st = start.current;
    if (tool === 'callout') {
      dropGesture(false);
      const bubble = calloutBubblePosition(st, p, scale);
      openText(bubble, { kind: 'callout', anchorX: st.x, anchorY: st.y });
      return;
    }
    if (tool === 'freehand' || tool === 'highlighter') {
      points.current.push(p.x, p.y);
      const pts = points.current.slice();
      dropGesture(false);
      const made = pts.length >= 4 ? shapeKind(tool)?.fromStroke?.(s, pts) : undefined;
      if (made) doc.addAnnotation(made);
      return;
    }
    if (tool === 'focusBlur') doc.setFocusBlurDrawingPreview(null);
    const end = constrained(tool, st, p, !!(e.evt as MouseEvent).shiftKey);
    dropGesture(false);
    const dx = end.x - st.x;
    const dy = end.y - st.y;
    const min = AnnotationLimits.SHAPE.MIN_DRAW_SIZE;
    if (Math.abs(dx) < min && Math.abs(dy) < min) return;
    const made = shapeKind(tool)?.fromDrag?.(s, st, end, boxOf(st, end));
    if (made) doc.addAnnotation(made);
  };

  /** Ends a shape being drawn (button still held) without adding it; answers whether there was one. */
  const cancelDrawing = (): boolean => {
    if (!drawing.current) return false;
    dropGesture(false);
    return true;
  };

  const handleStageClick = (e: PointerEvent) => {
    const doc = store.getState();
    if (doc.currentTool === 'select' && e.target === e.target.getStage()) doc.setSelectedId(null);
  };

  /**
   * Closes the text box. The tool returns to "select" unless the user picked another tool
   * meanwhile (a click on the rail ends the box by taking its focus): that choice stands.
   */
  const closeText = (): DocumentToolSettings => {
    const doc = store.getState();
    const opened = textTool.current;
    textOpen.current = false;
    textTool.current = null;
    setTextInputPos(null);
    setTextInputContext(null);
    const stillOwn = !opened || doc.currentTool === opened.tool;
    return stillOwn ? doc.toolSettings : opened.settings;
  };
  const returnToSelect = (opened: string | undefined) => {
    const doc = store.getState();
    if (opened === undefined || doc.currentTool === opened) doc.setCurrentTool('select');
  };

  const submitText = (text: string) => {
    const pos = textInputPos;
    const context = textInputContext;
    const opened = textTool.current?.tool;
    const s = closeText();
    const doc = store.getState();
    const trimmed = text.trim();
    if (pos && context && trimmed) {
      const scale = vp.current.stageScale;
      if (context.kind === 'callout') {
        doc.addAnnotation(createAnnotation.callout(s, pos.x, pos.y, context.anchorX, context.anchorY, trimmed, scale));
      } else {
        doc.addAnnotation(createAnnotation.text(s, pos.x, pos.y, trimmed, scale));
      }
    }
    returnToSelect(opened);
  };

  const cancelTextInput = () => {
    const opened = textTool.current?.tool;
    closeText();
    returnToSelect(opened);
  };

  return {
    isDrawing,
    preview,
    textInputPos,
    textInputContext,
    handleMouseDown,
    handleMouseMove,
    handleMouseUp,
    handleStageClick,
    cancelDrawing,
    submitText,
    cancelTextInput,
  };
}

export type DrawingController = ReturnType<typeof useDrawingController>;
