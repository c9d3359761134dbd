// Whether a crop is in progress, its rectangle in image pixels and the locked aspect ratio.
import { create } from 'zustand';
import type { Rect } from '../model/annotation';

export interface CropState {
  isCropping: boolean;
  cropRect: Rect | null;
  aspectRatio: number | null;
  startCrop(ratio?: number | null): void;
  setCropRect(rect: Rect | null): void;
  applyCrop(): void;
  clearCrop(): void;
  cancelCrop(): void;
  setAspectRatio(ratio: number | null): void;
}

const ended = { isCropping: false, cropRect: null, aspectRatio: null } as const;

export const useCropStore = create<CropState>((set) => ({
  isCropping: false,
  cropRect: null,
  aspectRatio: null,
  startCrop: (ratio = null) => set({ isCropping: true, aspectRatio: ratio, cropRect: null }),
  setCropRect: (rect) => set({ cropRect: rect ? { ...rect } : null }),
  applyCrop: () => set(ended),
  clearCrop: () => set(ended),
  cancelCrop: () => set(ended),
  setAspectRatio: (ratio) => set({ aspectRatio: ratio }),
}));

/** The frame shown when a crop starts without a rectangle: 10 % in from the top-left, 80 % of the size. */
export function defaultCropRect(width: number, height: number): Rect {
  return { x: width * 0.1, y: height * 0.1, width: width * 0.8, height: height * 0.8 };
}
