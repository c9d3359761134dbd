// Geometry and creation rules of annotation records.
import {
  AnnotationLimits,
  type Annotation,
  type ArrowAnnotation,
  type BlurAnnotation,
  type CalloutAnnotation,
  type EllipseAnnotation,
  type FocusBlurAnnotation,
  type FreehandAnnotation,
  type HighlighterAnnotation,
  type LineAnnotation,
  type LineStyle,
  type NumberAnnotation,
  type Point,
  type RectangleAnnotation,
  type SpotlightAnnotation,
  type TextAnnotation,
  type ToolSettings,
} from './annotation';

export function clamp(v: number, lo: number, hi: number): number {
  return Math.min(hi, Math.max(lo, v));
}

/** The control point of a new curved arrow: to the left of the direction of travel (y down). */
export function defaultControlPoint(x1: number, y1: number, x2: number, y2: number): Point {
  const dx = x2 - x1;
  const dy = y2 - y1;
  const len = Math.hypot(dx, dy);
  const mx = (x1 + x2) / 2;
  const my = (y1 + y2) / 2;
  if (len < 1) return { x: mx, y: my - 60 };
  const c = clamp(0.25 * len, 40, 120);
  return { x: mx + (c * -dy) / len, y: my + (c * dx) / len };
}

export function dashPattern(lineStyle: LineStyle | string | undefined, strokeWidth: number): number[] | undefined {
  const w = Math.max(1, Number.isFinite(strokeWidth) ? strokeWidth : 1);
  if (lineStyle === 'dashed') return [Math.max(6, 3 * w), Math.max(4, 2 * w)];
  if (lineStyle === 'dotted') return [Math.max(1, w), Math.max(3, 2 * w)];
  return undefined;
}

function usableScale(s: number): number {
  return typeof s === 'number' && Number.isFinite(s) && s > 0 ? s : 1;
}

/** Font size of a new text so that it looks the tool's size on screen at stage scale s. */
export function textFontSizeAtScale(settingsFontSize: number, s: number): number {
  return Math.round(settingsFontSize / usableScale(s));
}

export function calloutSizesAtScale(settingsFontSize: number, s: number): { fontSize: number; bubbleHeight: number } {
  const fontSize = Math.round(settingsFontSize / usableScale(s));
  return { fontSize, bubbleHeight: clamp(Math.round(fontSize * 2.8 + 20), 60, 240) };
}

export function numberBadgeSizeAtScale(strokeWidth: number, s: number): { radius: number; fontSize: number } {
  const radius = clamp(Math.max(strokeWidth, AnnotationLimits.NUMBER.RADIUS) / usableScale(s), 10, 200);
  return { radius, fontSize: (radius * AnnotationLimits.NUMBER.FONT_SIZE) / AnnotationLimits.NUMBER.RADIUS };
}

/** 1 with no badge, else one above the highest badge number (a missing number counts as 0). */
export function computeNextNumber(list: readonly Annotation[]): number {
  let max = -1;
  for (const a of list) {
    if (a.type !== 'number') continue;
    const n = typeof a.number === 'number' && Number.isFinite(a.number) ? a.number : 0;
    if (n > max) max = n;
  }
  return max < 0 ? 1 : max + 1;
}

export function deepCopy<T>(value: T): T {
  return structuredClone(value);
}

/**
 * A copy of a record moved by (dx, dy), without its id. Points of lines and strokes are relative
 * to x, y and move with them; a badge takes the next number from `nextNumber`.
 */
export function makeOffsetCopy(record: Annotation, dx: number, dy: number, nextNumber: () => number): Omit<Annotation, 'id'> {
  const copy = deepCopy(record) as Partial<Annotation> & Record<string, unknown>;
  delete copy.id;
  copy.x = (record.x || 0) + dx;
  copy.y = (record.y || 0) + dy;
  if (record.type === 'callout') {
    for (const [k, d] of [
      ['bubbleX', dx],
      ['bubbleY', dy],
      ['anchorX', dx],
      ['anchorY', dy],
    ] as const) {
      if (typeof copy[k] === 'number') copy[k] = (copy[k] as number) + d;
    }
  }
  if (record.type === 'number') copy.number = nextNumber();
  return copy as Omit<Annotation, 'id'>;
}

type New<T> = Omit<T, 'id'>;
const base = { rotation: 0, draggable: true } as const;

/** Records as a drawing gesture creates them from the tool settings. */
export const createAnnotation = {
  rectangle(s: ToolSettings, x: number, y: number, width: number, height: number): New<RectangleAnnotation> {
    return { type: 'rectangle', x, y, width, height, ...base, ...shapeStyle(s) };
  },
  ellipse(s: ToolSettings, cx: number, cy: number, radiusX: number, radiusY: number): New<EllipseAnnotation> {
    return { type: 'ellipse', x: cx, y: cy, radiusX, radiusY, ...base, ...shapeStyle(s) };
  },
  line(s: ToolSettings, x1: number, y1: number, x2: number, y2: number): New<LineAnnotation> {
    return {
      type: 'line',
      x: 0,
      y: 0,
      points: [x1, y1, x2, y2],
      ...base,
      stroke: s.strokeColor,
      strokeWidth: s.strokeWidth,
      lineStyle: s.lineStyle,
      pointerLength: AnnotationLimits.ARROW.POINTER_LENGTH,
      pointerWidth: AnnotationLimits.ARROW.POINTER_WIDTH,
    };
  },
  arrow(s: ToolSettings, x1: number, y1: number, x2: number, y2: number): New<ArrowAnnotation> {
    const rec: New<ArrowAnnotation> = {
      ...createAnnotation.line(s, x1, y1, x2, y2),
      type: 'arrow',
      pointerAtStart: s.arrowPointerAtStart,
      pointerStyle: s.arrowPointerStyle,
      curved: s.arrowCurved,
    };
    if (s.arrowCurved) rec.controlPoint = defaultControlPoint(x1, y1, x2, y2);
    return rec;
  },
  freehand(s: ToolSettings, points: number[]): New<FreehandAnnotation> {
    return { type: 'freehand', x: 0, y: 0, points: [...points], ...base, stroke: s.strokeColor, strokeWidth: s.strokeWidth };
  },
  highlighter(s: ToolSettings, points: number[]): New<HighlighterAnnotation> {
    return {
      type: 'highlighter',
      x: 0,
      y: 0,
      points: [...points],
      ...base,
      stroke: s.highlighterColor,
      strokeWidth: s.highlighterWidth,
      opacity: s.highlighterOpacity,
    };
  },
  text(s: ToolSettings, x: number, y: number, text: string, stageScale: number): New<TextAnnotation> {
    const rec: New<TextAnnotation> = {
      type: 'text',
      x,
      y,
      ...base,
      ...textFields(s, text),
      fontSize: textFontSizeAtScale(s.fontSize, stageScale),
    };
    if (s.textEffect === 'stroke') {
      rec.stroke = s.textStroke;
      rec.strokeWidth = s.textStrokeWidth;
    }
    return rec;
  },
  callout(
    s: ToolSettings,
    bubbleX: number,
    bubbleY: number,
    anchorX: number,
    anchorY: number,
    text: string,
    stageScale: number,
  ): New<CalloutAnnotation> {
    const { fontSize, bubbleHeight } = calloutSizesAtScale(s.fontSize, stageScale);
    const rec: New<CalloutAnnotation> = {
      type: 'callout',
      x: bubbleX,
      y: bubbleY,
      ...base,
      ...textFields(s, text),
      fontSize,
      bubbleX,
      bubbleY,
      bubbleWidth: 200,
      bubbleHeight,
      anchorX,
      anchorY,
      bubbleFill: '#FFFFFF',
      bubbleFillOpacity: 0.95,
      bubbleStroke: '#E2E8F0',
      bubbleStrokeWidth: s.bubbleStrokeWidth ?? 1,
      bubbleCornerRadius: s.bubbleCornerRadius ?? 16,
      bubblePadding: s.bubblePadding ?? 16,
      bubbleShadowColor: s.bubbleShadowColor ?? '#000000',
      bubbleShadowBlur: s.bubbleShadowBlur ?? 12,
      bubbleShadowOffsetX: s.bubbleShadowOffsetX ?? 0,
      bubbleShadowOffsetY: s.bubbleShadowOffsetY ?? 4,
      bubbleShadowOpacity: s.bubbleShadowOpacity ?? 0.15,
      leaderStroke: s.strokeColor,
      leaderStrokeWidth: s.strokeWidth,
      showArrowhead: true,
    };
    if (s.textEffect === 'stroke') {
      rec.stroke = s.textStroke;
      rec.strokeWidth = s.textStrokeWidth;
    }
    return rec;
  },
  number(s: ToolSettings, x: number, y: number, number: number, stageScale: number): New<NumberAnnotation> {
    const { radius, fontSize } = numberBadgeSizeAtScale(s.strokeWidth, stageScale);
    return { type: 'number', x, y, ...base, radius, number, fill: s.strokeColor, textColor: '#ffffff', fontSize };
  },
  spotlight(_s: ToolSettings, x: number, y: number, width: number, height: number): New<SpotlightAnnotation> {
    return { type: 'spotlight', x, y, width, height, ...base, shape: 'rectangle' };
  },
  blur(s: ToolSettings, x: number, y: number, width: number, height: number): New<BlurAnnotation> {
    return { type: 'blur', x, y, width, height, ...base, effectType: s.blurEffectType, intensity: s.blurIntensity };
  },
  focusBlur(s: ToolSettings, x: number, y: number, width: number, height: number): New<FocusBlurAnnotation> {
    return { type: 'focusBlur', x, y, width, height, ...base, intensity: s.focusBlurIntensity };
  },
};

function shapeStyle(s: ToolSettings) {
  return {
    fill: s.fillColor,
    fillOpacity: s.fillOpacity,
    stroke: s.strokeColor,
    strokeWidth: s.strokeWidth,
    lineStyle: s.lineStyle,
  };
}

function textFields(s: ToolSettings, text: string) {
  return {
    text,
    fontSize: s.fontSize,
    fontFamily: s.fontFamily,
    fontWeight: s.fontWeight,
    fontStyle: s.fontStyle,
    textAlign: s.textAlign,
    textDecoration: s.textDecoration,
    fill: s.strokeColor,
    textEffect: s.textEffect,
    textBgColor: s.textBgColor,
    textBgOpacity: s.textBgOpacity,
  };
}

const ID_ALPHABET = 'useandom-26T198340PX75pxJACKVERYMINDBUSHWOLF_GQZbfghjklqvwyzrict';

/** 21 random characters from the 64-character URL-safe alphabet. */
export function newAnnotationId(): string {
  const bytes = new Uint8Array(21);
  crypto.getRandomValues(bytes);
  let id = '';
  for (const b of bytes) id += ID_ALPHABET[b & 63];
  return id;
}

/** Moves every record by (dx, dy), callout bubbles and anchors included. */
export function shiftAnnotations(list: readonly Annotation[], dx: number, dy: number): Annotation[] {
  return list.map((a) => {
    const out = { ...a, x: (a.x || 0) + dx, y: (a.y || 0) + dy } as Annotation;
    if (out.type === 'callout') {
      out.bubbleX += dx;
      out.bubbleY += dy;
      out.anchorX += dx;
      out.anchorY += dy;
    }
    return out;
  });
}
