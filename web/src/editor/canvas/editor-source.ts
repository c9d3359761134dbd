// The editor document's image source as the canvas shows it, so that export compares blur
// effects against the very signature they were drawn for.
import type { DocumentSource } from '../stores/annotation-document';
import { sourceSignature } from './effects';

let current: (() => DocumentSource | null) | null = null;

export function registerEditorSource(read: () => DocumentSource | null): () => void {
  current = read;
  return () => {
    if (current === read) current = null;
  };
}

/** Signature of the source shown on the editor canvas, or undefined while none is mounted. */
export function editorSourceSignature(): string | undefined {
  const source = current?.();
  return source ? sourceSignature(source) : undefined;
}
