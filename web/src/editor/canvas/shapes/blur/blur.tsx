// The blur or pixelate region: the source image filtered and clipped to the record's rectangle,
// with a frame to pick it by. Only the region and a margin are filtered.
import { useEffect, useRef, useState } from 'react';
import Konva from 'konva';
import { Group, Image as KImage, Rect } from 'react-konva';
import type { BlurAnnotation } from '../../../model/annotation';
import { createAnnotation } from '../../../model/geometry';
import { effectIntensity, sourceSignature } from '../effects';
import { HIT_FILL, max5, type ShapeNodeProps } from '../node-context';
import type { ShapeKind } from '../shape-kind';
import { useSourceImage } from '../source-image';

/** A blur or pixelate region: the source image filtered and clipped to the record's rectangle. */
function BlurNode({ rec, ctx, c, onTransformEnd, source }: ShapeNodeProps<BlurAnnotation>) {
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
        onTransformEnd={onTransformEnd}
      />
    </>
  );
}

export const blurShape: ShapeKind<BlurAnnotation> = {
  Node: BlurNode,
  resize: (rec, sx, sy) => ({ width: max5(rec.width * sx), height: max5(rec.height * sy) }),
  Preview: ({ box: { x, y, width, height } }) => (
    <Rect listening={false} x={x} y={y} width={width} height={height} fill="rgba(128,128,128,0.2)" stroke="#666666" strokeWidth={2} dash={[4, 4]} />
  ),
  fromDrag: (s, _start, _end, box) => createAnnotation.blur(s, box.x, box.y, box.width, box.height),
};
