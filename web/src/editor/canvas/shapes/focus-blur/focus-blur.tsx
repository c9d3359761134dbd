// The focus blur: the whole image blurred except its focus regions. Each record draws only a
// frame to pick it by, which publishes its live place while it is dragged or resized; the blur
// of all regions together is FocusBlurLayer.
import { useEffect, useRef } from 'react';
import Konva from 'konva';
import type { KonvaEventObject } from 'konva/lib/Node';
import { Group, Image as KImage, Rect, Shape } from 'react-konva';
import type { FocusBlurAnnotation, Rect as RectT } from '../../../model/annotation';
import { createAnnotation } from '../../../model/geometry';
import type { DocumentSource } from '../../../stores/annotation-document';
import { effectIntensity } from '../effects';
import type { NodeContext } from '../node-context';
import type { ShapeKind } from '../shape-kind';
import { useSourceImage } from '../source-image';
import { RegionFrame } from '../spotlight/spotlight';

function focusBlurLive(rec: FocusBlurAnnotation, ctx: NodeContext) {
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

export function FocusBlurLayer({ source, regions, radius, cornerRadius }: { source: DocumentSource; regions: RectT[]; radius: number; cornerRadius: number }) {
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

export const focusBlurShape: ShapeKind<FocusBlurAnnotation> = {
  Node: ({ rec, ctx, c, onTransformEnd }) => (
    <RegionFrame
      rec={rec}
      ctx={ctx}
      c={c}
      onTransformEnd={(e) => {
        onTransformEnd(e);
        ctx.doc().setDragLivePosition(null);
      }}
      handlers={focusBlurLive(rec, ctx)}
    />
  ),
  resize: (rec, sx, sy) => ({ width: Math.max(20, rec.width * sx), height: Math.max(20, rec.height * sy) }),
  Preview: ({ box: { x, y, width, height } }) => (
    <Rect listening={false} x={x} y={y} width={width} height={height} fill="rgba(255,255,255,0.15)" stroke="rgba(59,130,246,0.8)" strokeWidth={2} dash={[6, 4]} />
  ),
  fromDrag: (s, _start, _end, box) => createAnnotation.focusBlur(s, box.x, box.y, box.width, box.height),
};
