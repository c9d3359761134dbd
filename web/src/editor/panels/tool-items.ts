// The tool rail's items, top to bottom, with their labels' keys and the shortcuts shown.
import type { Tool } from '../model/annotation';

export type RailItemId = Tool | 'eyedropper' | 'crop';

export interface RailItem {
  id: RailItemId;
  shortcut: string | null;
}

export const ToolRailItems: readonly (RailItem | 'divider')[] = [
  { id: 'select', shortcut: 'V' },
  { id: 'eyedropper', shortcut: 'I' },
  'divider',
  { id: 'rectangle', shortcut: 'R' },
  { id: 'ellipse', shortcut: 'E' },
  { id: 'line', shortcut: 'L' },
  { id: 'arrow', shortcut: 'A' },
  'divider',
  { id: 'text', shortcut: 'T' },
  { id: 'callout', shortcut: 'K' },
  { id: 'number', shortcut: 'C' },
  'divider',
  { id: 'freehand', shortcut: 'F' },
  { id: 'highlighter', shortcut: 'H' },
  'divider',
  { id: 'spotlight', shortcut: 'S' },
  { id: 'blur', shortcut: 'B' },
  { id: 'focusBlur', shortcut: 'D' },
  'divider',
  { id: 'crop', shortcut: null },
];

/** The single-letter tool shortcuts (without modifiers). */
export const ToolShortcutKeys: Readonly<Record<string, Tool>> = {
  v: 'select',
  r: 'rectangle',
  e: 'ellipse',
  l: 'line',
  a: 'arrow',
  t: 'text',
  f: 'freehand',
  h: 'highlighter',
  s: 'spotlight',
  c: 'number',
  k: 'callout',
  b: 'blur',
  d: 'focusBlur',
};

export const ColorPresets = ['#ff0000', '#ff6600', '#ffcc00', '#00cc00', '#0066ff', '#000000', '#ffffff'] as const;

/** Where a hover label stands: 8 px right of the button, centred, never below 40 px above the bottom. */
export function railLabelPosition(button: { right: number; top: number; height: number }, labelHeight: number, windowHeight: number) {
  const centred = button.top + button.height / 2 - labelHeight / 2;
  return { left: button.right + 8, top: Math.min(centred, windowHeight - 40 - labelHeight) };
}
