// The watermark settings of the editor, persisted under "pixmaron-watermark-settings". The image
// itself is never stored: after a restart an image watermark shows nothing until one is chosen
// again.
import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { safeJsonStorage } from '../stores/safe-storage';

export const WATERMARK_KEY = 'pixmaron-watermark-settings';
export const WATERMARK_VERSION = 3;

export type WatermarkPosition = 'top-left' | 'top-right' | 'bottom-left' | 'bottom-right' | 'center';
export type WatermarkType = 'text' | 'image';
export type WatermarkMode = 'single' | 'tile';
export const WatermarkPositions: readonly WatermarkPosition[] = ['top-left', 'top-right', 'bottom-left', 'bottom-right', 'center'];

export interface Point {
  x: number;
  y: number;
}

export interface WatermarkSettings {
  enabled: boolean;
  text: string;
  autoSize: boolean;
  fontSize: number;
  fontFamily: string;
  color: string;
  opacity: number;
  position: WatermarkPosition;
  margin: number;
  type: WatermarkType;
  imageDataUrl: string | null;
  imageScale: number;
  rotation: number;
  mode: WatermarkMode;
  tileSpacingX: number;
  tileSpacingY: number;
  manualPosition: Point | null;
}

export interface WatermarkActions {
  setEnabled(on: boolean): void;
  setText(text: string): void;
  setAutoSize(on: boolean): void;
  setFontSize(v: number): void;
  setFontFamily(f: string): void;
  setColor(c: string): void;
  setOpacity(v: number): void;
  setPosition(p: WatermarkPosition): void;
  setMargin(v: number): void;
  setType(t: WatermarkType): void;
  setImageDataUrl(url: string | null): void;
  setImageScale(v: number): void;
  setRotation(v: number): void;
  setMode(m: WatermarkMode): void;
  setTileSpacingX(v: number): void;
  setTileSpacingY(v: number): void;
  setManualPosition(p: Point | null): void;
  clearManualPosition(): void;
  resizeTextWatermark(size: number): void;
  resizeImageWatermark(scale: number): void;
}

export type WatermarkState = WatermarkSettings & WatermarkActions;

export const WatermarkRanges = {
  fontSize: [8, 150],
  opacity: [0, 1],
  margin: [0, 100],
  imageScale: [0.1, 2],
  rotation: [-180, 180],
  tileSpacingX: [20, 300],
  tileSpacingY: [20, 300],
} as const;

export const watermarkDefaults = (): WatermarkSettings => ({
  enabled: false,
  text: '',
  autoSize: true,
  fontSize: 24,
  fontFamily: 'Arial, sans-serif',
  color: '#ffffff',
  opacity: 0.5,
  position: 'bottom-right',
  margin: 20,
  type: 'text',
  imageDataUrl: null,
  imageScale: 0.3,
  rotation: -30,
  mode: 'single',
  tileSpacingX: 100,
  tileSpacingY: 80,
  manualPosition: null,
});

export function clampRange(key: keyof typeof WatermarkRanges, v: number): number {
  const [lo, hi] = WatermarkRanges[key];
  return Number.isFinite(v) ? Math.min(hi, Math.max(lo, v)) : lo;
}

/** A point rounded to whole pixels and raised to no less than 0, or null. */
export function wholePoint(p: Point | null | undefined): Point | null {
  if (!p || !Number.isFinite(p.x) || !Number.isFinite(p.y)) return null;
  return { x: Math.max(0, Math.round(p.x)), y: Math.max(0, Math.round(p.y)) };
}

const PERSISTED: (keyof WatermarkSettings)[] = [
  'enabled',
  'text',
  'autoSize',
  'fontSize',
  'fontFamily',
  'color',
  'opacity',
  'position',
  'margin',
  'type',
  'imageScale',
  'rotation',
  'mode',
  'tileSpacingX',
  'tileSpacingY',
  'manualPosition',
];

/**
 * A stored document read field by field over the defaults: a value of the wrong kind loads as the
 * default, numbers are brought into their ranges. Below version 3 the dragged position is dropped.
 */
export function migrateWatermark(stored: unknown, version: number): Partial<WatermarkSettings> {
  const s = stored && typeof stored === 'object' && !Array.isArray(stored) ? (stored as Record<string, unknown>) : {};
  const d = watermarkDefaults();
  const bool = (k: 'enabled' | 'autoSize') => (typeof s[k] === 'boolean' ? (s[k] as boolean) : d[k]);
  const text = (k: 'text' | 'fontFamily' | 'color') => (typeof s[k] === 'string' ? (s[k] as string) : d[k]);
  const num = (k: keyof typeof WatermarkRanges) =>
    typeof s[k] === 'number' && Number.isFinite(s[k]) ? clampRange(k, s[k] as number) : d[k];
  const out: WatermarkSettings = {
    enabled: bool('enabled'),
    text: text('text'),
    autoSize: bool('autoSize'),
    fontSize: num('fontSize'),
    fontFamily: text('fontFamily'),
    color: text('color'),
    opacity: num('opacity'),
    position: WatermarkPositions.includes(s.position as WatermarkPosition) ? (s.position as WatermarkPosition) : d.position,
    margin: num('margin'),
    type: s.type === 'text' || s.type === 'image' ? s.type : d.type,
    imageDataUrl: null,
    imageScale: num('imageScale'),
    rotation: num('rotation'),
    mode: s.mode === 'single' || s.mode === 'tile' ? s.mode : d.mode,
    tileSpacingX: num('tileSpacingX'),
    tileSpacingY: num('tileSpacingY'),
    manualPosition: version < WATERMARK_VERSION ? null : wholePoint(s.manualPosition as Point | null),
  };
  return out;
}

export const useWatermarkStore = create<WatermarkState>()(
  persist(
    (set) => ({
      ...watermarkDefaults(),
      setEnabled: (enabled) => set({ enabled }),
      setText: (text) => set({ text }),
      setAutoSize: (autoSize) => set({ autoSize }),
      setFontSize: (v) => set({ fontSize: clampRange('fontSize', v) }),
      setFontFamily: (fontFamily) => set({ fontFamily }),
      setColor: (color) => set({ color }),
      setOpacity: (v) => set({ opacity: clampRange('opacity', v) }),
      setPosition: (position) => set({ position, manualPosition: null }),
      setMargin: (v) => set({ margin: clampRange('margin', v) }),
      setType: (type) => set({ type }),
      setImageDataUrl: (imageDataUrl) => set({ imageDataUrl }),
      setImageScale: (v) => set({ imageScale: clampRange('imageScale', v) }),
      setRotation: (v) => set({ rotation: clampRange('rotation', v) }),
      setMode: (mode) => set(mode === 'tile' ? { mode, manualPosition: null } : { mode }),
      setTileSpacingX: (v) => set({ tileSpacingX: clampRange('tileSpacingX', v) }),
      setTileSpacingY: (v) => set({ tileSpacingY: clampRange('tileSpacingY', v) }),
      setManualPosition: (p) => set({ manualPosition: wholePoint(p) }),
      clearManualPosition: () => set({ manualPosition: null }),
      resizeTextWatermark: (size) => set({ autoSize: false, fontSize: clampRange('fontSize', Math.round(size)) }),
      resizeImageWatermark: (scale) => set({ imageScale: clampRange('imageScale', scale) }),
    }),
    {
      name: WATERMARK_KEY,
      version: WATERMARK_VERSION,
      storage: safeJsonStorage<Partial<WatermarkSettings>>('watermark'),
      partialize: (s) => Object.fromEntries(PERSISTED.map((k) => [k, s[k]])) as Partial<WatermarkSettings>,
      migrate: (stored, version) => migrateWatermark(stored, version) as WatermarkState,
      merge: (stored, current) => ({ ...current, ...migrateWatermark(stored, WATERMARK_VERSION) }),
    },
  ),
);

/** The settings alone (no actions), as drawn and as templates carry them. */
export function watermarkSettingsOf(s: WatermarkSettings = useWatermarkStore.getState()): WatermarkSettings {
  const out = {} as Record<string, unknown>;
  for (const k of Object.keys(watermarkDefaults()) as (keyof WatermarkSettings)[]) out[k] = s[k];
  return out as unknown as WatermarkSettings;
}
