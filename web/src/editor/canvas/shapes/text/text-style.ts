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
