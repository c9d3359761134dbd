// The editor's shape kinds by record type. Each kind's code (its node, resize, preview and the
// record its drag makes) is one folder of shapes/.
import type { Annotation } from '../model/annotation';
import type { ShapeKind, ShapeKinds } from './shapes/shape-kind';
import { rectangleShape } from './shapes/rectangle/rectangle';
import { ellipseShape } from './shapes/ellipse/ellipse';
import { lineShape } from './shapes/line/line';
import { arrowShape } from './shapes/arrow/arrow';
import { freehandShape, highlighterShape } from './shapes/freehand/freehand';
import { textShape } from './shapes/text/text';
import { calloutShape } from './shapes/callout/callout';
import { numberShape } from './shapes/number/number';
import { spotlightShape } from './shapes/spotlight/spotlight';
import { blurShape } from './shapes/blur/blur';
import { focusBlurShape } from './shapes/focus-blur/focus-blur';

const SHAPE_KINDS: ShapeKinds = {
  rectangle: rectangleShape,
  ellipse: ellipseShape,
  line: lineShape,
  arrow: arrowShape,
  freehand: freehandShape,
  highlighter: highlighterShape,
  text: textShape,
  callout: calloutShape,
  number: numberShape,
  spotlight: spotlightShape,
  blur: blurShape,
  focusBlur: focusBlurShape,
};

/** The kind of a record type or of a drawing tool's records; undefined for anything else. */
export function shapeKind(type: string): ShapeKind<Annotation> | undefined {
  return Object.hasOwn(SHAPE_KINDS, type) ? (SHAPE_KINDS[type as Annotation['type']] as ShapeKind<Annotation>) : undefined;
}
