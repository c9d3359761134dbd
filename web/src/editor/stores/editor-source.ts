// The signature of the editor document's image source as the canvas shows it, so that export
// compares blur effects against the very signature they were drawn for. The canvas passes its
// reader in while it is mounted.
let current: (() => string | undefined) | null = null;

export function registerEditorSource(readSignature: () => string | undefined): () => void {
  current = readSignature;
  return () => {
    if (current === readSignature) current = null;
  };
}

/** Signature of the source shown on the editor canvas, or undefined while none is mounted. */
export function editorSourceSignature(): string | undefined {
  return current?.();
}
