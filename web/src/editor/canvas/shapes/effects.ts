// Signatures of the image a destructive effect was rendered from, so that export can tell a
// ready blur from a stale one.
import type { DocumentSource } from '../../stores/annotation-document';

const elementSerials = new WeakMap<HTMLImageElement, number>();
let nextSerial = 1;

export function sourceSignature(source: Pick<DocumentSource, 'generation' | 'objectUrl' | 'imageElement'>): string {
  const generation = source.generation ?? '';
  const url = source.objectUrl ?? '';
  const el = source.imageElement;
  if (!el) return `${generation}|${url}|no-image`;
  let n = elementSerials.get(el);
  if (n === undefined) {
    n = nextSerial++;
    elementSerials.set(el, n);
  }
  return `${generation}|${url}|image:${n}`;
}

/** The intensity used for drawing: anything that is not a positive finite number counts as 1. */
export function effectIntensity(v: unknown): number {
  return typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 1;
}
