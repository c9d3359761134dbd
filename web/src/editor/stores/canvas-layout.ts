// What sizes the composed canvas around the image: the beautify insets and the export's output
// aspect preset. Their owners register the providers at start-up; until then the image has no
// insets and the output keeps the content's own aspect.
export interface CanvasInsets {
  top: number;
  right: number;
  bottom: number;
  left: number;
}

export interface CanvasLayoutProviders {
  /** Insets of the background layout for an image of this size. */
  resolveInsets(originalWidth: number, originalHeight: number): CanvasInsets;
  /** Id of the chosen output aspect preset ("auto" for none). */
  outputAspectRatio(): string;
}

const NO_INSETS: CanvasInsets = Object.freeze({ top: 0, right: 0, bottom: 0, left: 0 });

let providers: CanvasLayoutProviders = {
  resolveInsets: () => NO_INSETS,
  outputAspectRatio: () => 'auto',
};

export function registerCanvasLayoutProviders(next: Partial<CanvasLayoutProviders>): void {
  providers = { ...providers, ...next };
}

export function canvasLayoutProviders(): CanvasLayoutProviders {
  return providers;
}
