// The watermark part of a beautify snapshot (flat fields, taken once per render or batch) and the
// way back to the settings the painter draws.
import { useWatermarkStore, type WatermarkSettings } from './watermark-store';

export interface WatermarkSnapshotFields {
  watermarkEnabled: boolean;
  watermarkType: WatermarkSettings['type'];
  watermarkText: string;
  watermarkImageDataUrl: string | null;
  watermarkImageScale: number;
  watermarkAutoSize: boolean;
  watermarkFontSize: number;
  watermarkFontFamily: string;
  watermarkColor: string;
  watermarkOpacity: number;
  watermarkRotation: number;
  watermarkMode: WatermarkSettings['mode'];
  watermarkManualPosition: WatermarkSettings['manualPosition'];
  watermarkTileSpacingX: number;
  watermarkTileSpacingY: number;
  watermarkPosition: WatermarkSettings['position'];
  watermarkMargin: number;
}

export function watermarkSnapshotOf(w: WatermarkSettings = useWatermarkStore.getState()): WatermarkSnapshotFields {
  return {
    watermarkEnabled: w.enabled,
    watermarkType: w.type,
    watermarkText: w.text,
    watermarkImageDataUrl: w.imageDataUrl,
    watermarkImageScale: w.imageScale,
    watermarkAutoSize: w.autoSize,
    watermarkFontSize: w.fontSize,
    watermarkFontFamily: w.fontFamily,
    watermarkColor: w.color,
    watermarkOpacity: w.opacity,
    watermarkRotation: w.rotation,
    watermarkMode: w.mode,
    watermarkManualPosition: w.mode === 'tile' ? null : w.manualPosition,
    watermarkTileSpacingX: w.tileSpacingX,
    watermarkTileSpacingY: w.tileSpacingY,
    watermarkPosition: w.position,
    watermarkMargin: w.margin,
  };
}

export function watermarkOfSnapshot(s: Partial<WatermarkSnapshotFields>): WatermarkSettings | null {
  if (!s.watermarkEnabled) return null;
  return {
    enabled: true,
    type: s.watermarkType ?? 'text',
    text: s.watermarkText ?? '',
    imageDataUrl: s.watermarkImageDataUrl ?? null,
    imageScale: s.watermarkImageScale ?? 0.3,
    autoSize: s.watermarkAutoSize ?? true,
    fontSize: s.watermarkFontSize ?? 24,
    fontFamily: s.watermarkFontFamily ?? 'Arial, sans-serif',
    color: s.watermarkColor ?? '#ffffff',
    opacity: s.watermarkOpacity ?? 0.5,
    rotation: s.watermarkRotation ?? -30,
    mode: s.watermarkMode ?? 'single',
    manualPosition: s.watermarkMode === 'tile' ? null : (s.watermarkManualPosition ?? null),
    tileSpacingX: s.watermarkTileSpacingX ?? 100,
    tileSpacingY: s.watermarkTileSpacingY ?? 80,
    position: s.watermarkPosition ?? 'bottom-right',
    margin: s.watermarkMargin ?? 20,
  };
}

/** Whether a snapshot needs its watermark image loaded. */
export function needsWatermarkImage(s: Partial<WatermarkSnapshotFields>): s is Partial<WatermarkSnapshotFields> & { watermarkImageDataUrl: string } {
  return !!s.watermarkEnabled && s.watermarkType === 'image' && !!s.watermarkImageDataUrl;
}
