// The type of a text or a callout's text: font style, outline, shadow or glow, and the measured
// size of a text (for its background pill).
import Konva from 'konva';
import { effectiveTextEffect, type CalloutAnnotation, type TextAnnotation } from '../../../model/annotation';

export function fontStyleOf(rec: { fontWeight?: string; fontStyle?: string }): string {
  const parts = [rec.fontWeight === 'bold' ? 'bold' : '', rec.fontStyle === 'italic' ? 'italic' : ''].filter(Boolean);
  return parts.length ? parts.join(' ') : 'normal';
}

export function textEffectProps(rec: TextAnnotation | CalloutAnnotation, outlineWidth: number) {
  const effect = effectiveTextEffect(rec);
  if (effect === 'stroke') return { stroke: rec.stroke, strokeWidth: outlineWidth, fillAfterStrokeEnabled: true };
  if (effect === 'shadow') return { shadowColor: '#000000', shadowBlur: 4, shadowOffsetX: 2, shadowOffsetY: 2, shadowOpacity: 0.5 };
  if (effect === 'glow') return { shadowColor: rec.fill || '#ffffff', shadowBlur: 10, shadowOffsetX: 0, shadowOffsetY: 0, shadowOpacity: 0.8 };
  return {};
}

/** The type of a text's or callout's text: face, size, style, alignment, decoration and leading. */
export function typeOf(rec: TextAnnotation | CalloutAnnotation, fontSize: number): Konva.TextConfig {
  return {
    text: rec.text,
    fontSize,
    fontFamily: rec.fontFamily,
    fontStyle: fontStyleOf(rec),
    align: rec.textAlign ?? 'left',
    textDecoration: rec.textDecoration === 'none' ? '' : rec.textDecoration,
    lineHeight: 1.2,
  };
}

/** The rounded pill a text with the background effect is drawn on. */
export function pillOf(rec: TextAnnotation | CalloutAnnotation) {
  return { cornerRadius: 6, fill: rec.textBgColor || rec.fill, opacity: typeof rec.textBgOpacity === 'number' ? rec.textBgOpacity : 0.2 };
}

const measureCache = new Map<string, { width: number; height: number }>();
export function measureText(attrs: Konva.TextConfig): { width: number; height: number } {
  const key = JSON.stringify(attrs);
  let size = measureCache.get(key);
  if (!size) {
    const node = new Konva.Text(attrs);
    size = { width: node.width(), height: node.height() };
    node.destroy();
    if (measureCache.size > 500) measureCache.clear();
    measureCache.set(key, size);
  }
  return size;
}
