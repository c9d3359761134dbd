// Annotation records, tool ids, the flat tool settings with their defaults and the small tables
// that the editor and the Quick Markup page share.

export const ToolIds = [
  'select',
  'rectangle',
  'ellipse',
  'line',
  'arrow',
  'text',
  'callout',
  'number',
  'freehand',
  'highlighter',
  'spotlight',
  'blur',
  'focusBlur',
] as const;
export type Tool = (typeof ToolIds)[number];
export type AnnotationType = Exclude<Tool, 'select'>;

export const QuickMarkupTools = ['select', 'arrow', 'rectangle', 'freehand', 'text', 'blur'] as const;
export type QuickMarkupTool = (typeof QuickMarkupTools)[number];

export function isTool(value: unknown): value is Tool {
  return typeof value === 'string' && (ToolIds as readonly string[]).includes(value);
}

export type LineStyle = 'solid' | 'dashed' | 'dotted';
export type PointerStyle = 'triangle' | 'rounded' | 'diamond';
export type FontWeight = 'normal' | 'bold';
export type FontStyle = 'normal' | 'italic';
export type TextAlign = 'left' | 'center' | 'right';
export type TextDecoration = 'none' | 'underline' | 'line-through';
export type TextEffect = 'none' | 'stroke' | 'shadow' | 'glow' | 'background';
export type BlurEffectType = 'blur' | 'pixelate';

export const LineStyles: readonly LineStyle[] = ['solid', 'dashed', 'dotted'];
export const PointerStyles: readonly PointerStyle[] = ['triangle', 'rounded', 'diamond'];
export const FontWeights: readonly FontWeight[] = ['normal', 'bold'];
export const FontStyles: readonly FontStyle[] = ['normal', 'italic'];
export const TextAligns: readonly TextAlign[] = ['left', 'center', 'right'];
export const TextDecorations: readonly TextDecoration[] = ['none', 'underline', 'line-through'];
export const TextEffects: readonly TextEffect[] = ['none', 'stroke', 'shadow', 'glow', 'background'];
export const BlurEffectTypes: readonly BlurEffectType[] = ['blur', 'pixelate'];

export interface Point {
  x: number;
  y: number;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

interface AnnotationBase {
  id: string;
  x: number;
  y: number;
  /** Degrees clockwise about the record's origin. */
  rotation: number;
  draggable: boolean;
  /** Absent means visible. */
  visible?: boolean;
}

export interface ShapeStyle {
  fill: string;
  fillOpacity: number;
  stroke: string;
  strokeWidth: number;
  lineStyle: LineStyle;
}

export interface RectangleAnnotation extends AnnotationBase, ShapeStyle {
  type: 'rectangle';
  width: number;
  height: number;
}

export interface EllipseAnnotation extends AnnotationBase, ShapeStyle {
  type: 'ellipse';
  radiusX: number;
  radiusY: number;
}

export interface LineAnnotation extends AnnotationBase {
  type: 'line';
  /** [x1, y1, x2, y2] relative to x, y. */
  points: number[];
  stroke: string;
  strokeWidth: number;
  lineStyle: LineStyle;
  pointerLength: number;
  pointerWidth: number;
}

export interface ArrowAnnotation extends Omit<LineAnnotation, 'type'> {
  type: 'arrow';
  pointerAtStart: boolean;
  pointerStyle: PointerStyle;
  curved: boolean;
  controlPoint?: Point;
}

export interface FreehandAnnotation extends AnnotationBase {
  type: 'freehand';
  points: number[];
  stroke: string;
  strokeWidth: number;
}

export interface HighlighterAnnotation extends AnnotationBase {
  type: 'highlighter';
  points: number[];
  stroke: string;
  strokeWidth: number;
  opacity: number;
}

export interface TextFields {
  text: string;
  fontSize: number;
  fontFamily: string;
  fontWeight: FontWeight;
  fontStyle: FontStyle;
  textAlign: TextAlign;
  /** "underline line-through" may be stored by older documents; it reads as "underline". */
  textDecoration: TextDecoration | 'underline line-through';
  /** Text colour. */
  fill: string;
  textEffect?: TextEffect;
  textBgColor?: string;
  textBgOpacity?: number;
  /** Outline colour and width; present only with the "stroke" effect. */
  stroke?: string;
  strokeWidth?: number;
}

export interface TextAnnotation extends AnnotationBase, TextFields {
  type: 'text';
  /** Wrap width, set only by a horizontal resize. */
  width?: number;
}

export interface CalloutAnnotation extends AnnotationBase, TextFields {
  type: 'callout';
  bubbleX: number;
  bubbleY: number;
  bubbleWidth: number;
  bubbleHeight: number;
  anchorX: number;
  anchorY: number;
  bubbleFill: string;
  bubbleFillOpacity: number;
  bubbleStroke: string;
  bubbleStrokeWidth: number;
  bubbleCornerRadius: number;
  bubblePadding: number;
  bubbleShadowColor: string;
  bubbleShadowBlur: number;
  bubbleShadowOffsetX: number;
  bubbleShadowOffsetY: number;
  bubbleShadowOpacity: number;
  leaderStroke: string;
  leaderStrokeWidth: number;
  showArrowhead: boolean;
}

export interface NumberAnnotation extends AnnotationBase {
  type: 'number';
  radius: number;
  number: number;
  fill: string;
  textColor: string;
  fontSize: number;
}

export interface SpotlightAnnotation extends AnnotationBase {
  type: 'spotlight';
  width: number;
  height: number;
  shape: 'rectangle' | 'ellipse';
}

export interface BlurAnnotation extends AnnotationBase {
  type: 'blur';
  width: number;
  height: number;
  effectType: BlurEffectType;
  intensity: number;
}

export interface FocusBlurAnnotation extends AnnotationBase {
  type: 'focusBlur';
  width: number;
  height: number;
  intensity: number;
}

export type Annotation =
  | RectangleAnnotation
  | EllipseAnnotation
  | LineAnnotation
  | ArrowAnnotation
  | FreehandAnnotation
  | HighlighterAnnotation
  | TextAnnotation
  | CalloutAnnotation
  | NumberAnnotation
  | SpotlightAnnotation
  | BlurAnnotation
  | FocusBlurAnnotation;

/** A record as handed to `addAnnotation`: the store assigns the id. */
export type NewAnnotation = Annotation extends infer A ? (A extends Annotation ? Omit<A, 'id'> & { id?: string } : never) : never;

/** A patch of any record's fields (the type itself never changes). */
export type AnnotationPatch = Partial<Record<string, unknown>>;

export function isTextLike(a: Annotation | undefined | null): a is TextAnnotation | CalloutAnnotation {
  return !!a && (a.type === 'text' || a.type === 'callout');
}

/** The effect a text record is drawn with: a record without one counts as "stroke" when it has an outline. */
export function effectiveTextEffect(a: Pick<TextFields, 'textEffect' | 'stroke'>): TextEffect {
  return a.textEffect ?? (a.stroke ? 'stroke' : 'none');
}

/** The combined decoration of older records reads as "underline". */
export function readTextDecoration(d: unknown): TextDecoration {
  if (d === 'underline line-through') return 'underline';
  return (TextDecorations as readonly unknown[]).includes(d) ? (d as TextDecoration) : 'none';
}

export interface ToolSettings {
  strokeColor: string;
  fillColor: string;
  fillOpacity: number;
  strokeWidth: number;
  lineStyle: LineStyle;
  fontSize: number;
  fontFamily: string;
  fontWeight: FontWeight;
  fontStyle: FontStyle;
  textAlign: TextAlign;
  textDecoration: TextDecoration;
  textEffect: TextEffect;
  textStroke: string;
  textStrokeWidth: number;
  textBgColor: string;
  textBgOpacity: number;
  arrowPointerAtStart: boolean;
  arrowPointerStyle: PointerStyle;
  arrowCurved: boolean;
  blurEffectType: BlurEffectType;
  blurIntensity: number;
  focusBlurIntensity: number;
  highlighterColor: string;
  highlighterWidth: number;
  highlighterOpacity: number;
  bubblePadding: number;
  bubbleCornerRadius: number;
  bubbleStrokeWidth: number;
  bubbleShadowColor: string;
  bubbleShadowBlur: number;
  bubbleShadowOffsetX: number;
  bubbleShadowOffsetY: number;
  bubbleShadowOpacity: number;
}

/** The tool settings handed to the shared components: the flat settings plus the next badge number. */
export type DocumentToolSettings = ToolSettings & { numberCounter: number };

export const DEFAULT_TOOL_SETTINGS: Readonly<ToolSettings> = Object.freeze({
  strokeColor: '#ff0000',
  fillColor: 'transparent',
  fillOpacity: 1,
  strokeWidth: 3,
  lineStyle: 'solid',
  fontSize: 30,
  fontFamily: 'Inter',
  fontWeight: 'normal',
  fontStyle: 'normal',
  textAlign: 'left',
  textDecoration: 'none',
  textEffect: 'stroke',
  textStroke: '#ffffff',
  textStrokeWidth: 4,
  textBgColor: '#000000',
  textBgOpacity: 0.85,
  arrowPointerAtStart: false,
  arrowPointerStyle: 'triangle',
  arrowCurved: false,
  blurEffectType: 'blur',
  blurIntensity: 15,
  focusBlurIntensity: 20,
  highlighterColor: '#FFEB3B',
  highlighterWidth: 20,
  highlighterOpacity: 0.45,
  bubblePadding: 16,
  bubbleCornerRadius: 16,
  bubbleStrokeWidth: 1,
  bubbleShadowColor: '#000000',
  bubbleShadowBlur: 12,
  bubbleShadowOffsetX: 0,
  bubbleShadowOffsetY: 4,
  bubbleShadowOpacity: 0.15,
} satisfies ToolSettings);

export const ToolSettingsFields = Object.keys(DEFAULT_TOOL_SETTINGS) as (keyof ToolSettings)[];

export function pickToolSettings(source: ToolSettings): ToolSettings {
  const out = {} as Record<keyof ToolSettings, unknown>;
  for (const k of ToolSettingsFields) out[k] = source[k];
  return out as unknown as ToolSettings;
}

/** Defaults laid over the flat settings whenever a tool is chosen. */
export const ToolDefaults: Readonly<Partial<Record<AnnotationType, Partial<ToolSettings>>>> = Object.freeze({
  arrow: { strokeWidth: 3, strokeColor: '#ff0000', lineStyle: 'solid', arrowCurved: false },
  rectangle: { strokeWidth: 3, strokeColor: '#ff0000', lineStyle: 'solid', fillOpacity: 1 },
  ellipse: { strokeWidth: 3, strokeColor: '#ff0000', lineStyle: 'solid', fillOpacity: 1 },
  line: { strokeWidth: 3, strokeColor: '#ff0000', lineStyle: 'solid' },
  freehand: { strokeWidth: 4, strokeColor: '#ff0000' },
  text: {
    fontSize: 30,
    fontFamily: 'Inter',
    strokeColor: '#ff0000',
    textAlign: 'left',
    textEffect: 'stroke',
    textBgColor: '#000000',
    textBgOpacity: 0.85,
  },
  callout: {
    strokeColor: '#ff0000',
    fillColor: '#ffffff',
    strokeWidth: 3,
    bubblePadding: 16,
    bubbleCornerRadius: 16,
    bubbleStrokeWidth: 1,
    bubbleShadowColor: '#000000',
    bubbleShadowBlur: 12,
    bubbleShadowOffsetX: 0,
    bubbleShadowOffsetY: 4,
    bubbleShadowOpacity: 0.15,
    fontSize: 18,
    fontFamily: 'Inter',
    fontWeight: 'normal',
    fontStyle: 'normal',
    textAlign: 'left',
    textDecoration: 'none',
    textEffect: 'none',
    textBgColor: '#000000',
    textBgOpacity: 0.85,
  },
  number: { fontSize: 24, strokeColor: '#ff0000' },
  blur: { blurIntensity: 15, blurEffectType: 'blur' },
  focusBlur: { focusBlurIntensity: 20 },
  highlighter: { highlighterColor: '#FFEB3B', highlighterWidth: 20, highlighterOpacity: 0.45 },
  spotlight: {},
});

export const AnnotationLimits = Object.freeze({
  NUMBER: { RADIUS: 16, FONT_SIZE: 14 },
  ARROW: { POINTER_LENGTH: 10, POINTER_WIDTH: 10 },
  SPOTLIGHT: { DIMMED_COLOR: 'rgba(0,0,0,0.5)' },
  TRANSFORMER: { MIN_SIZE: 10, MIN_SHAPE_SIZE: 5, MIN_SPOTLIGHT_SIZE: 20, MIN_FONT_SIZE: 8 },
  SHAPE: { MIN_DRAW_SIZE: 5 },
  FALLBACK_CANVAS: { WIDTH: 1920, HEIGHT: 1080 },
});

export const BlurEffects: Readonly<Record<BlurEffectType, { defaultIntensity: number }>> = Object.freeze({
  blur: { defaultIntensity: 15 },
  pixelate: { defaultIntensity: 10 },
});

export interface TextEffectPreset {
  id: string;
  name: string;
  nameVi: string;
  effect: TextEffect;
  description: string;
  strokeColor?: string;
  strokeWidth?: number;
}

export const TextEffectPresets: readonly TextEffectPreset[] = Object.freeze([
  { id: 'none', name: 'Normal', nameVi: 'Thường', effect: 'none', description: 'Plain text without effects' },
  {
    id: 'outline',
    name: 'Outline',
    nameVi: 'Có viền',
    effect: 'stroke',
    strokeColor: '#ffffff',
    strokeWidth: 4,
    description: 'Text with white outline',
  },
  { id: 'shadow', name: 'Shadow', nameVi: 'Đổ bóng', effect: 'shadow', description: 'Text with subtle dark shadow' },
  { id: 'glow', name: 'Glow', nameVi: 'Phát sáng', effect: 'glow', description: 'Text with glow effect' },
  {
    id: 'background',
    name: 'Background',
    nameVi: 'Nền',
    effect: 'background',
    description: 'Text with rounded background pill',
  },
]);
