// What a shape kind brings to the canvas: its node, how a resize changes its record, the live
// shape of the gesture that draws it and the record a finished drag makes. The layer, the
// preview and the drawing controller look a kind up by its record type (../shape-kinds.ts).
import type { ReactNode } from 'react';
import type { Annotation, DocumentToolSettings, Point, Rect } from '../../model/annotation';
import type { ResizePatch, ShapeNodeProps } from './node-context';

/** The gesture in progress, in image coordinates. */
export interface DrawingPreview {
  type: string;
  startX: number;
  startY: number;
  currentX: number;
  currentY: number;
  points?: number[];
}

/** The live shape of a drawing gesture and the tool settings it is drawn with. */
export interface PreviewShapeProps {
  tool: string;
  preview: DrawingPreview;
  strokeColor: string;
  fillColor: string;
  strokeWidth: number;
  lineStyle?: string;
  arrowCurved?: boolean;
  highlighterColor?: string;
  highlighterWidth?: number;
  highlighterOpacity?: number;
}

/** The preview's props with the defaults filled in, and the gesture's box. */
export interface PreviewDrawing extends Required<Omit<PreviewShapeProps, 'tool'>> {
  box: Rect;
  dash: number[] | undefined;
}

export interface ShapeKind<A extends Annotation> {
  Node: (props: ShapeNodeProps<A>) => ReactNode;
  /** What a resize changes besides position and rotation; none: only those. */
  resize?: ResizePatch<A>;
  /** The transformer keeps the width-to-height ratio. */
  keepRatio?: boolean;
  /** The transformer offers no rotation. */
  noRotation?: boolean;
  /** The shape drawn while the gesture of this kind's tool is in progress. */
  Preview?: (p: PreviewDrawing) => ReactNode;
  /** The record a finished drag of this kind's tool makes, from its start, end and box. */
  fromDrag?: (s: DocumentToolSettings, start: Point, end: Point, box: Rect) => Omit<A, 'id'>;
  /** The record a finished stroke of this kind's tool makes from the points it went through. */
  fromStroke?: (s: DocumentToolSettings, points: number[]) => Omit<A, 'id'>;
}

export type ShapeKinds = { [T in Annotation['type']]: ShapeKind<Extract<Annotation, { type: T }>> };
