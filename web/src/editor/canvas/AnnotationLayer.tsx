// Draws the annotation records on the stage and lets the user select, move, resize, rotate and
// re-edit them. Reads and writes only the annotation document and the viewport. Each record is
// drawn by its shape kind (shape-kinds.ts, one folder of shapes/ per kind); this layer adds the
// dimming of the spotlights, the focus blur, and the one transformer of the selected record.
import { memo, useEffect, useMemo, useRef } from 'react';
import type Konva from 'konva';
import { Group, Layer, Transformer } from 'react-konva';
import { AnnotationLimits, type Annotation, type Rect as RectT, type Tool } from '../model/annotation';
import { useAnnotationDocument, useAnnotationDocumentStore, type AnnotationDocument, type DocumentSource } from '../stores/annotation-document';
import { installDragLift } from './drag-lift';
import { shapeKind } from './shape-kinds';
import { common, transformEnd, type NodeContext } from './shapes/node-context';
import { FocusBlurLayer } from './shapes/focus-blur/focus-blur';
import { SpotlightDimming } from './shapes/spotlight/spotlight';
import type { AnnotationViewport } from './viewport';

export const LAYER_NEEDS_VIEWPORT = 'AnnotationLayer requires an explicit viewport';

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
  const kind = shapeKind(rec.type);
  if (!kind) return null;
  const ctx: NodeContext = { tool, selected, editing, stageScale, doc, commitHandleDrags };
  return <kind.Node rec={rec} ctx={ctx} c={common(rec, ctx)} onTransformEnd={transformEnd(rec, ctx, kind.resize)} source={source} />;
});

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
      if (!shapeKind(a.type)) console.warn('[AnnotationLayer]', 'Unknown annotation type encountered', a.type);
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
  const selectedKind = selected ? shapeKind(selected.type) : undefined;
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
          keepRatio={!!selectedKind?.keepRatio}
          rotateEnabled={!selectedKind?.noRotation}
          ignoreStroke
          boundBoxFunc={(oldBox, newBox) => (Math.abs(newBox.width) < minBox || Math.abs(newBox.height) < minBox ? oldBox : newBox)}
        />
      </Group>
    </Layer>
  );
}
