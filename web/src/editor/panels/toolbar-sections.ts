// Which parts of the annotation toolbar show for the selected annotation and the current tool.
import type { Annotation, Tool } from '../model/annotation';

export type DialogId = 'font' | 'arrow' | 'blur' | 'focusBlur' | 'highlighter';

export interface ToolbarSections {
  color: boolean;
  size: boolean;
  fill: boolean;
  lineStyle: boolean;
  dialogs: DialogId[];
  resetNumber: boolean;
  setAsDefault: boolean;
  /** The status line shown when no dialog button applies. */
  status: { key: 'selectAnnotationToEdit' } | { key: 'annotationSelected'; type: string } | { key: 'toolActive'; tool: Tool } | null;
}

export function toolbarSections(selected: Annotation | null, tool: Tool): ToolbarSections {
  const type = selected?.type ?? null;
  const is = (...ids: string[]) => ids.includes(tool) || (type !== null && ids.includes(type));
  const shapeKind = (type ?? tool) as string;
  const dialogs: DialogId[] = [];
  if (is('text', 'callout')) {
    dialogs.push('font');
  } else {
    if (is('arrow')) dialogs.push('arrow');
    if (is('blur')) dialogs.push('blur');
    if (is('focusBlur')) dialogs.push('focusBlur');
    if (is('highlighter')) dialogs.push('highlighter');
  }
  let status: ToolbarSections['status'] = null;
  if (dialogs.length === 0) {
    if (selected) status = { key: 'annotationSelected', type: selected.type };
    else if (tool === 'select') status = { key: 'selectAnnotationToEdit' };
    else status = { key: 'toolActive', tool };
  }
  return {
    color: tool !== 'highlighter' && tool !== 'spotlight',
    size: !(tool === 'text' || type === 'text' || tool === 'highlighter' || tool === 'spotlight'),
    fill: is('rectangle', 'ellipse'),
    lineStyle: ['rectangle', 'ellipse', 'line', 'arrow'].includes(shapeKind),
    dialogs,
    resetNumber: tool === 'number',
    setAsDefault: selected !== null || tool !== 'select',
    status,
  };
}

/** Where the fill dialog's picker starts: the fill when hex, else the stroke when hex, else the first preset. */
export function fillPickerStart(fill: unknown, stroke: unknown, firstPreset: string): string {
  const hex = (v: unknown): v is string => typeof v === 'string' && /^#[0-9a-fA-F]{6}$/.test(v);
  return hex(fill) ? fill : hex(stroke) ? stroke : firstPreset;
}
