// The Quick Markup canvas: the captured image with the outside of the crop masked, the crop
// frame, the marks, the mark being drawn, the crop frame's handles and the text fields.
import type { RefObject } from 'react';
import type Konva from 'konva';
import { Group, Image as KImage, Layer, Rect as KRect, Stage, Transformer } from 'react-konva';
import type { KonvaEventObject } from 'konva/lib/Node';
import type { Rect, ToolSettings } from '../editor/model/annotation';
import { useAnnotationDocumentStore } from '../editor/stores/annotation-document';
import { AnnotationLayer } from '../editor/canvas/AnnotationLayer';
import { PreviewShape } from '../editor/canvas/PreviewShape';
import { TextEditOverlay, TextInputOverlay } from '../editor/canvas/TextOverlays';
import type { DrawingController } from '../editor/canvas/drawing-controller';
import { installFrameGuard } from '../editor/canvas/frame-guard';
import type { AnnotationViewport } from '../editor/canvas/viewport';
import type { MarkupLayout, Size } from './layout';

// A layer that cannot be drawn must not stop the others from drawing.
installFrameGuard();

const MASK = 'rgba(2, 6, 23, 0.58)';

export function MarkupCanvas({
  layout,
  source,
  cropRect,
  image,
  setStage,
  busy,
  disposed,
  drawing,
  viewportRecord,
  toolSettings,
  frameActive,
  frame,
  transformer,
  settleFrame,
}: {
  layout: MarkupLayout;
  source: Size;
  cropRect: Rect;
  image: HTMLImageElement | null;
  setStage: (stage: Konva.Stage | null) => void;
  busy: boolean;
  /** Whether the session's document has been disposed: input is then ignored. */
  disposed: () => boolean;
  drawing: DrawingController;
  viewportRecord: AnnotationViewport;
  toolSettings: ToolSettings;
  frameActive: boolean;
  frame: RefObject<Konva.Rect | null>;
  transformer: RefObject<Konva.Transformer | null>;
  settleFrame: () => void;
}) {
  const store = useAnnotationDocumentStore();
  const { scale } = layout;
  const guarded =
    <E extends MouseEvent | TouchEvent>(fn: (e: KonvaEventObject<E>) => void) =>
    (e: KonvaEventObject<E>) => {
      if (!busy && !disposed()) fn(e);
    };

  const W = source.width;
  const H = source.height;
  const c = cropRect;
  const mask: Rect[] = [
    { x: 0, y: 0, width: W, height: c.y },
    { x: 0, y: c.y + c.height, width: W, height: H - c.y - c.height },
    { x: 0, y: c.y, width: c.x, height: c.height },
    { x: c.x + c.width, y: c.y, width: W - c.x - c.width, height: c.height },
  ];

  return (
    <div className="qm-image" style={{ left: layout.source.x, top: layout.source.y, width: layout.source.width, height: layout.source.height }}>
      <Stage
        ref={setStage}
        width={layout.source.width}
        height={layout.source.height}
        scaleX={scale}
        scaleY={scale}
        listening={!busy}
        onMouseDown={guarded(drawing.handleMouseDown)}
        onMouseMove={guarded(drawing.handleMouseMove)}
        onMouseUp={guarded(drawing.handleMouseUp)}
        onClick={guarded(drawing.handleStageClick)}
        onTouchStart={guarded(drawing.handleMouseDown)}
        onTouchMove={guarded(drawing.handleMouseMove)}
        onTouchEnd={guarded(drawing.handleMouseUp)}
        onTap={guarded(drawing.handleStageClick)}
      >
        <Layer listening={false}>
          {image && <KImage image={image} x={0} y={0} width={W} height={H} listening={false} />}
          {mask.map((r, i) => (
            <KRect key={i} {...r} fill={MASK} listening={false} name="visual-only" />
          ))}
        </Layer>
        {/* The crop frame lies under the marks: a mark inside the crop is picked before the frame. */}
        <Layer>
          <KRect
            ref={frame}
            name="visual-only quick-markup-crop"
            x={c.x}
            y={c.y}
            width={c.width}
            height={c.height}
            fill="rgba(0,0,0,0.001)"
            stroke="#3b82f6"
            strokeWidth={2 / scale}
            listening={frameActive}
            draggable={frameActive}
            dragBoundFunc={function (this: Konva.Node, pos) {
              const layer = this.getLayer();
              const t = layer?.getAbsoluteTransform().copy().invert();
              const p = t ? t.point(pos) : pos;
              const x = Math.min(Math.max(0, p.x), W - c.width);
              const y = Math.min(Math.max(0, p.y), H - c.height);
              return layer ? layer.getAbsoluteTransform().point({ x, y }) : { x, y };
            }}
            onClick={() => store.getState().setSelectedId(null)}
            onDragEnd={settleFrame}
            onTransformEnd={settleFrame}
          />
        </Layer>
        <AnnotationLayer viewport={viewportRecord} clip={c} commitHandleDrags />
        {drawing.isDrawing && drawing.preview && (
          <Layer listening={false}>
            <Group clipX={c.x} clipY={c.y} clipWidth={c.width} clipHeight={c.height}>
              <PreviewShape
                tool={drawing.preview.type}
                preview={drawing.preview}
                strokeColor={toolSettings.strokeColor}
                fillColor={toolSettings.fillColor}
                strokeWidth={toolSettings.strokeWidth}
                lineStyle={toolSettings.lineStyle}
                arrowCurved={toolSettings.arrowCurved}
              />
            </Group>
          </Layer>
        )}
        {/* The handles of the crop frame are above everything. */}
        <Layer>
          <Transformer
            ref={transformer}
            name="visual-only quick-markup-crop-transformer"
            rotateEnabled={false}
            flipEnabled={false}
            keepRatio={false}
            enabledAnchors={['top-left', 'top-center', 'top-right', 'middle-right', 'middle-left', 'bottom-left', 'bottom-center', 'bottom-right']}
            borderStroke="#3b82f6"
            borderStrokeWidth={2 / scale}
            anchorFill="#ffffff"
            anchorStroke="#2563eb"
            anchorStrokeWidth={2 / scale}
            anchorSize={10 / scale}
            anchorCornerRadius={2 / scale}
            boundBoxFunc={(old, next) => (next.width < 12 * scale || next.height < 12 * scale ? old : next)}
          />
        </Layer>
      </Stage>
      {drawing.textInputPos && !busy && (
        <TextInputOverlay position={drawing.textInputPos} scale={scale} onSubmit={drawing.submitText} onCancel={drawing.cancelTextInput} commitOnModEnter />
      )}
      <TextEditOverlay viewport={viewportRecord} />
    </div>
  );
}
