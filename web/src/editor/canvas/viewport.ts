// How the shared annotation components place the image on the stage.
import type Konva from 'konva';
import type { Point, Rect } from '../model/annotation';

export interface AnnotationViewport {
  stageScale: number;
  stagePosition: Point;
  stageSize: { width: number; height: number };
  /** The image in image pixels (x and y are 0). */
  sourceBounds: Rect;
  /** Where the image's top-left corner lies in stage coordinates. */
  imageOffset: Point;
  cornerRadius: number;
  /** Crop, text-select or eyedropper mode: the annotations ignore the pointer. */
  interactionDisabled: boolean;
}

/** The pointer in image pixels: the inverse of the stage transform, less the image offset. */
export function pointerInImage(stage: Konva.Stage | null, viewport: AnnotationViewport): Point | null {
  const pos = stage?.getPointerPosition();
  if (!stage || !pos) return null;
  const p = stage.getAbsoluteTransform().copy().invert().point(pos);
  return { x: p.x - viewport.imageOffset.x, y: p.y - viewport.imageOffset.y };
}
