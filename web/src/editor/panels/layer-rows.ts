// Rows of the layers panel: the annotations from the topmost down, each with its label and dot.
import type { Annotation } from '../model/annotation';

export const LayerTypes: Readonly<Record<string, { label: string; color: string }>> = {
  arrow: { label: 'Arrow', color: '#f59e0b' },
  rect: { label: 'Rectangle', color: '#3b82f6' },
  rectangle: { label: 'Rectangle', color: '#3b82f6' },
  ellipse: { label: 'Ellipse', color: '#8b5cf6' },
  text: { label: 'Text', color: '#ef4444' },
  freehand: { label: 'Freehand', color: '#10b981' },
  line: { label: 'Line', color: '#f59e0b' },
  number: { label: 'Number', color: '#ec4899' },
  blur: { label: 'Blur', color: '#6b7280' },
  focusBlur: { label: 'Focus Blur', color: '#6b7280' },
  highlighter: { label: 'Highlighter', color: '#eab308' },
  callout: { label: 'Callout', color: '#ef4444' },
  image: { label: 'Image', color: '#06b6d4' },
  spotlight: { label: 'Spotlight', color: '#06b6d4' },
};
const OTHER_COLOR = '#9ca3af';

export interface LayerRow {
  id: string;
  label: string;
  color: string;
  visible: boolean;
  canMoveUp: boolean;
  canMoveDown: boolean;
}

/** Names an annotation type for the reader; given the type and its English label. */
export type LayerTypeName = (type: string, label: string) => string;
const englishName: LayerTypeName = (_type, label) => label;

/** The label of the annotation at `index` (0 = bottom) of the store's list. */
export function layerLabel(a: Annotation, index: number, typeName: LayerTypeName = englishName): string {
  const rec = a as unknown as { type: string; text?: unknown; number?: unknown };
  if ((rec.type === 'text' || rec.type === 'callout') && typeof rec.text === 'string' && rec.text.length > 0) {
    const chars = Array.from(rec.text);
    return chars.length > 20 ? `${chars.slice(0, 20).join('')}...` : rec.text;
  }
  if (rec.type === 'number' && typeof rec.number === 'number') return `${typeName('number', 'Number')} ${rec.number}`;
  return `${typeName(rec.type, LayerTypes[rec.type]?.label ?? rec.type)} ${index + 1}`;
}

export function layerRows(list: readonly Annotation[], typeName: LayerTypeName = englishName): LayerRow[] {
  return list
    .map((a, i) => ({
      id: a.id,
      label: layerLabel(a, i, typeName),
      color: LayerTypes[a.type]?.color ?? OTHER_COLOR,
      visible: a.visible !== false,
      canMoveUp: i < list.length - 1,
      canMoveDown: i > 0,
    }))
    .reverse();
}
