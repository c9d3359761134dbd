// Rendering the editor's (or Quick Markup's) stage into image data: editing aids hidden, the
// stage at its origin and scale 1, the composed area only; position, scale and the aids come
// back afterwards whatever happens.
import Konva from 'konva';
import { bytesToBase64 } from '../../lib/util';
import { canvasPixels, mimeOf, type RawPixels } from './encode';

export const EDITING_AID_NAMES = ['callout-anchor', 'checkerboard-pattern', 'watermark-transformer', 'visual-only'];
/**
 * Nodes whose outline only marks them as selected (a blur's or a spotlight's frame): the node
 * itself belongs to the picture, its stroke does not, so exports draw it without the stroke.
 */
export const SELECTION_OUTLINE_NAME = 'selection-outline';
export const DESTRUCTIVE_NODE_NAME = 'destructive-effect';

export interface ExportSource {
  width: number;
  height: number;
  imageElement: HTMLImageElement | null;
  objectUrl: string | null;
}

export interface ExportAnnotation {
  id: string;
  type: string;
  visible?: boolean;
  effectType?: string;
  intensity?: number;
}

export interface ExportDocument {
  source: ExportSource;
  annotations: readonly ExportAnnotation[];
  /** Signature of the source image that effect nodes must have been computed from. */
  sourceSignature?: string;
}

export interface RenderOptions {
  format: string;
  quality: number;
  pixelRatio: number;
  cropRect?: { x: number; y: number; width: number; height: number } | null;
  canvasWidth?: number;
  canvasHeight?: number;
  document?: ExportDocument | null;
}

type Stage = Konva.Stage;
type Node = Konva.Node;

function nodesNamed(stage: Stage, part: string): Node[] {
  return stage.find((n: Node) => (n.name() || '').includes(part));
}

export interface HiddenAid {
  node: Node;
  visible: boolean;
  /** Set for a selection outline: whether its stroke was on. */
  strokeEnabled?: boolean;
}

/**
 * Hides the editing aids and the strokes of selection outlines; the returned records give each
 * node its earlier visibility and stroke back.
 */
export function hideEditingAids(stage: Stage): HiddenAid[] {
  const seen = new Set<Node>();
  const hidden: HiddenAid[] = [];
  for (const part of EDITING_AID_NAMES) {
    for (const node of nodesNamed(stage, part)) {
      if (seen.has(node)) continue;
      seen.add(node);
      hidden.push({ node, visible: node.visible() });
      node.visible(false);
    }
  }
  for (const node of nodesNamed(stage, SELECTION_OUTLINE_NAME)) {
    if (seen.has(node)) continue;
    const shape = node as Konva.Shape;
    if (typeof shape.strokeEnabled !== 'function') continue;
    hidden.push({ node, visible: node.visible(), strokeEnabled: shape.strokeEnabled() });
    shape.strokeEnabled(false);
  }
  return hidden;
}

export function restoreEditingAids(hidden: HiddenAid[]): void {
  for (const { node, visible, strokeEnabled } of hidden) {
    if (strokeEnabled !== undefined) (node as Konva.Shape).strokeEnabled(strokeEnabled);
    else node.visible(visible);
  }
}

export function normalisedIntensity(v: unknown): number {
  return typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 1;
}

/** Throws when the blur effects drawn on the stage do not belong to the current document. */
export function checkDestructiveEffects(stage: Stage, doc: ExportDocument): void {
  const blurs = doc.annotations.filter((a) => a.type === 'blur' && a.visible !== false);
  const nodes = nodesNamed(stage, DESTRUCTIVE_NODE_NAME);
  const img = doc.source.imageElement;
  if (blurs.length > 0 && (!img || !img.complete || !(Number.isFinite(img.naturalWidth) && img.naturalWidth > 0))) {
    throw new Error('Source image is not ready for destructive export');
  }
  if (blurs.length === 0 && nodes.length > 0) {
    throw new Error('Destructive annotation filter is not ready for export: stale node');
  }
  if (nodes.length !== blurs.length) {
    throw new Error('Destructive annotation filter is not ready for export: node count mismatch');
  }
  for (const a of blurs) {
    const matching = nodes.filter(
      (n) =>
        n.getAttr('annotationId') === a.id &&
        n.getAttr('sourceSignature') === doc.sourceSignature &&
        n.getAttr('effectType') === (a.effectType ?? 'blur') &&
        n.getAttr('effectIntensity') === normalisedIntensity(a.intensity) &&
        n.isCached() &&
        n.visible(),
    );
    if (matching.length !== 1) {
      throw new Error('Destructive annotation filter is not ready for export: signature mismatch');
    }
  }
}

/**
 * Runs `draw` with the stage at (0, 0), scale 1 and the aids hidden, restoring all three. With
 * `redraw` false the stage's layers on screen are left alone: a render into a canvas of its own
 * (toCanvas) draws every layer itself, so the screen never shows the moved stage, and neither
 * the moves nor their undoing ask for the layers to be drawn again (which would take the page's
 * thread for a frame while the export goes on).
 */
function withStageAtOrigin<T>(stage: Stage, draw: () => T, redraw = true): T {
  const autoDraw = Konva.autoDrawEnabled;
  if (!redraw) {
    Konva.autoDrawEnabled = false;
    offScreen += 1;
  }
  try {
    return atOrigin(stage, draw, redraw);
  } finally {
    Konva.autoDrawEnabled = autoDraw;
    if (!redraw) offScreen -= 1;
  }
}

let offScreen = 0;

/**
 * Whether the layers now drawing draw into a canvas of an export's own: the screen does not
 * change, so a watcher of the stage's draws can tell such draws from those on screen.
 */
export function drawingOffScreen(): boolean {
  return offScreen > 0;
}

function atOrigin<T>(stage: Stage, draw: () => T, redraw: boolean): T {
  const pos = stage.position();
  const scale = stage.scale();
  let hidden: HiddenAid[] = [];
  try {
    hidden = hideEditingAids(stage);
    stage.position({ x: 0, y: 0 });
    stage.scale({ x: 1, y: 1 });
    if (redraw) stage.draw();
    return draw();
  } finally {
    const failures: unknown[] = [];
    for (const step of [
      () => stage.position(pos),
      () => stage.scale(scale),
      () => restoreEditingAids(hidden),
      () => redraw && stage.batchDraw(),
    ]) {
      try {
        step();
      } catch (e) {
        failures.push(e);
      }
    }
    // eslint-disable-next-line no-unsafe-finally
    if (failures.length) throw failures[0];
  }
}

function exportArea(o: RenderOptions): { x?: number; y?: number; width?: number; height?: number } {
  return o.cropRect
    ? o.cropRect
    : o.canvasWidth && o.canvasHeight
      ? { x: 0, y: 0, width: o.canvasWidth, height: o.canvasHeight }
      : {};
}

export function renderStageToDataUrl(stage: Stage, o: RenderOptions): string {
  if (o.document) checkDestructiveEffects(stage, o.document);
  const area = exportArea(o);
  const lossy = o.format === 'jpeg' || o.format === 'webp';
  return withStageAtOrigin(stage, () =>
    stage.toDataURL({
      mimeType: mimeOf(o.format),
      ...(lossy ? { quality: o.quality } : {}),
      pixelRatio: o.pixelRatio,
      ...area,
    }),
  );
}

/**
 * The same rendering as renderStageToDataUrl, for saving and copying without a data URL: the raw
 * pixels, which native code encodes in any format on several threads (the canvas's encoders run
 * on the page's thread, its PNG encoder is slow at screen sizes, and it cannot encode WebP at
 * all). The stage on screen is not drawn again for it.
 */
export async function renderStageExport(stage: Stage, o: RenderOptions, { sendAhead = false } = {}): Promise<RawPixels> {
  if (o.document) checkDestructiveEffects(stage, o.document);
  const area = exportArea(o);
  const canvas = withStageAtOrigin(stage, () => stage.toCanvas({ pixelRatio: o.pixelRatio, ...area }), false);
  try {
    // Sent ahead, the pixels travel while the page goes on (the awaits before the save's call
    // let React render the export's busy state first).
    return canvasPixels(canvas, sendAhead);
  } finally {
    canvas.width = 0;
    canvas.height = 0;
  }
}

const PLAIN_PNG_DATA_URL = /^data:image\/png;base64,[A-Za-z0-9+/]*={0,2}$/;

function checkRect(name: string, r: { x: number; y: number; width: number; height: number }): void {
  if (![r.x, r.y, r.width, r.height].every(Number.isFinite)) throw new Error(`${name} must contain finite coordinates`);
  if (!(r.width > 0 && r.height > 0)) throw new Error(`${name} must have positive dimensions`);
}

/** The Quick Markup image: the crop (within the source) as a PNG data URL. */
export function renderQuickMarkupPng(
  stage: Stage,
  doc: ExportDocument,
  crop: { x: number; y: number; width: number; height: number } | null,
  pixelRatio = 1,
): string {
  const bounds = { x: 0, y: 0, width: doc.source.width, height: doc.source.height };
  checkRect('Source bounds', bounds);
  const c = crop ?? bounds;
  checkRect('Crop', c);
  const x0 = Math.max(bounds.x, c.x);
  const y0 = Math.max(bounds.y, c.y);
  const x1 = Math.min(bounds.x + bounds.width, c.x + c.width);
  const y1 = Math.min(bounds.y + bounds.height, c.y + c.height);
  if (!(x1 > x0 && y1 > y0)) throw new Error('Crop does not intersect source bounds');
  if (!(Number.isFinite(pixelRatio) && pixelRatio > 0)) throw new Error('Pixel ratio must be positive');
  checkDestructiveEffects(stage, doc);
  const url = withStageAtOrigin(stage, () =>
    stage.toDataURL({ mimeType: 'image/png', pixelRatio, x: x0, y: y0, width: x1 - x0, height: y1 - y0 }),
  );
  if (!PLAIN_PNG_DATA_URL.test(url)) throw new Error('Stage returned an invalid PNG data URL');
  return url;
}

/** Plain base64 of a data URL's payload. */
export function base64OfDataUrl(url: string): string {
  const i = url.indexOf(',');
  return i >= 0 ? url.slice(i + 1) : '';
}

export { bytesToBase64 };
