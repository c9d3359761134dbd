// Layers above the annotations (the watermark) are drawn by their own feature, which registers
// here; without it the canvas has none.
import type { ComponentType } from 'react';

export interface CanvasLayerProps {
  /** Size of the composed output and where the image's top-left corner lies in it. */
  outputWidth: number;
  outputHeight: number;
  imageX: number;
  imageY: number;
  imageWidth: number;
  imageHeight: number;
}

export interface CanvasDecorations {
  /** A whole Konva layer above the annotations. */
  Watermark: ComponentType<CanvasLayerProps> | null;
}

let decorations: CanvasDecorations = { Watermark: null };

export function registerCanvasDecorations(next: Partial<CanvasDecorations>): void {
  decorations = { ...decorations, ...next };
}

export function canvasDecorations(): CanvasDecorations {
  return decorations;
}
