// The image on the main window's editor surface. The full editor's canvas stores take this
// place once they exist; until then the captured image is shown fitted to the canvas area.
import { create } from 'zustand';

export interface EditorImage {
  url: string;
  bytes: Uint8Array;
  width: number;
  height: number;
}

interface EditorImageState {
  image: EditorImage | null;
  /** Raised by `fitToView`; the canvas area refits the image when it changes. */
  fitGeneration: number;
  setImageFromBytes(bytes: Uint8Array, width: number, height: number): void;
  fitToView(): void;
  clear(): void;
}

export const useEditorImage = create<EditorImageState>((set, get) => ({
  image: null,
  fitGeneration: 0,
  setImageFromBytes(bytes, width, height) {
    const old = get().image;
    const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type: 'image/png' }));
    set({ image: { url, bytes, width, height } });
    if (old) URL.revokeObjectURL(old.url);
  },
  fitToView() {
    set({ fitGeneration: get().fitGeneration + 1 });
  },
  clear() {
    const old = get().image;
    set({ image: null });
    if (old) URL.revokeObjectURL(old.url);
  },
}));
