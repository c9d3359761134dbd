// The frame a region shape (spotlight, focus blur, blur) is picked and resized by: nearly
// transparent, outlined while selected.
import { Rect } from 'react-konva';
import type { BlurAnnotation, FocusBlurAnnotation, SpotlightAnnotation } from '../../model/annotation';
import { HIT_FILL, type NodeCommon, type NodeContext, type TransformEndHandler } from './node-context';

export interface FrameLook {
  stroke: string;
  strokeWidth: number;
  dash: number[];
}

export function RegionFrame({
  rec,
  ctx,
  c,
  onTransformEnd,
  look,
  handlers,
}: {
  rec: SpotlightAnnotation | FocusBlurAnnotation | BlurAnnotation;
  ctx: NodeContext;
  c: NodeCommon;
  onTransformEnd: TransformEndHandler;
  /** The outline while selected. */
  look: FrameLook;
  /** More pointer handlers, taking the place of the common ones of the same name. */
  handlers?: Record<string, unknown>;
}) {
  return (
    <Rect
      {...c}
      x={rec.x}
      y={rec.y}
      width={rec.width}
      height={rec.height}
      fill={HIT_FILL}
      name={ctx.selected ? 'selection-outline' : undefined}
      stroke={ctx.selected ? look.stroke : undefined}
      strokeWidth={ctx.selected ? look.strokeWidth : 0}
      dash={look.dash}
      onTransformEnd={onTransformEnd}
      {...handlers}
    />
  );
}
