// The editor's watermark layer over the whole composed canvas. A single watermark can be dragged,
// resized and rotated with the select tool; a tiled one covers the canvas and takes no input.
// Both paint through the same functions as the off-screen renderer.
import { useEffect, useRef } from 'react';
import type Konva from 'konva';
import { Layer, Shape, Transformer } from 'react-konva';
import { useImageElement } from '../../ui/image-element';
import type { CanvasLayerProps } from '../stores/background-seam';
import { useAnnotationStore } from '../stores/annotation-store';
import { paintSingleBox, paintWatermark, singlePosition, watermarkContent } from './watermark-paint';
import { useWatermarkStore, watermarkSettingsOf } from './watermark-store';

export const MIN_WATERMARK_BOX = 20;

/** Ends a handle gesture: the node's scale folds into the stored size, its place and turn are kept. */
export function finishWatermarkTransform(node: { x(): number; y(): number; rotation(): number; scaleX(v?: number): number; scaleY(v?: number): number }, baseSize: number): void {
  const factor = Math.max(node.scaleX(), node.scaleY());
  node.scaleX(1);
  node.scaleY(1);
  const st = useWatermarkStore.getState();
  st.setManualPosition({ x: node.x(), y: node.y() });
  st.setRotation(node.rotation());
  if (st.type === 'text') st.resizeTextWatermark(baseSize * factor);
  else st.resizeImageWatermark(st.imageScale * factor);
}

export function WatermarkLayer({ outputWidth: W, outputHeight: H }: CanvasLayerProps) {
  const wm = useWatermarkStore();
  const tool = useAnnotationStore((s) => s.currentTool);
  const [image] = useImageElement(wm.type === 'image' ? wm.imageDataUrl : null);
  const node = useRef<Konva.Shape>(null);
  const tr = useRef<Konva.Transformer>(null);
  const settings = watermarkSettingsOf(wm);
  const content = watermarkContent(settings, W, H, image);
  const editable = tool === 'select' && settings.mode === 'single' && !!content;

  useEffect(() => {
    if (!tr.current) return;
    tr.current.nodes(editable && node.current ? [node.current] : []);
    tr.current.getLayer()?.batchDraw();
  }, [editable, content?.box.width, content?.box.height]);

  if (!content) return <Layer name="watermarkLayer" listening={false} />;

  if (settings.mode === 'tile') {
    return (
      <Layer name="watermarkLayer" listening={false}>
        <Shape
          listening={false}
          sceneFunc={(ctx) => paintWatermark(ctx._context, settings, W, H, image)}
        />
      </Layer>
    );
  }

  const pos = singlePosition(settings, content.box, W, H);
  const baseSize = content.kind === 'text' ? content.size : 0;
  return (
    <Layer name="watermarkLayer" listening={editable}>
      <Shape
        ref={node}
        id="pixmaron-watermark"
        name="watermark-node"
        x={pos.x}
        y={pos.y}
        width={content.box.width}
        height={content.box.height}
        rotation={settings.rotation}
        opacity={Math.min(1, Math.max(0, settings.opacity))}
        draggable={editable}
        sceneFunc={(ctx) => paintSingleBox(ctx._context, settings, content)}
        hitFunc={(ctx, shape) => {
          ctx.beginPath();
          ctx.rect(0, 0, content.box.width, content.box.height);
          ctx.closePath();
          ctx.fillStrokeShape(shape);
        }}
        onDragEnd={(e) => useWatermarkStore.getState().setManualPosition({ x: e.target.x(), y: e.target.y() })}
        onTransformEnd={(e) => finishWatermarkTransform(e.target as Konva.Shape, baseSize)}
      />
      <Transformer
        ref={tr}
        name="watermark-transformer"
        visible={editable}
        rotateEnabled
        keepRatio
        enabledAnchors={['top-left', 'top-right', 'bottom-left', 'bottom-right']}
        boundBoxFunc={(oldBox, newBox) =>
          Math.abs(newBox.width) < MIN_WATERMARK_BOX || Math.abs(newBox.height) < MIN_WATERMARK_BOX ? oldBox : newBox
        }
      />
    </Layer>
  );
}
