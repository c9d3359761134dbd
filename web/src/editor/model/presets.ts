// Crop ratios, output aspect presets and the zoom limits of the editor.

export interface CropRatioPreset {
  id: string;
  name: string;
  ratio: number | null;
  category: 'general';
}

export const CropRatioPresets: readonly CropRatioPreset[] = Object.freeze([
  { id: 'free', name: 'Free', ratio: null, category: 'general' },
  { id: '1:1', name: '1:1 Square', ratio: 1, category: 'general' },
  { id: '4:3', name: '4:3', ratio: 4 / 3, category: 'general' },
  { id: '3:2', name: '3:2', ratio: 3 / 2, category: 'general' },
  { id: '16:9', name: '16:9 Widescreen', ratio: 16 / 9, category: 'general' },
  { id: '21:9', name: '21:9 Ultrawide', ratio: 21 / 9, category: 'general' },
  { id: '9:16', name: '9:16 Portrait', ratio: 9 / 16, category: 'general' },
  { id: '3:4', name: '3:4 Portrait', ratio: 3 / 4, category: 'general' },
]);

export interface OutputAspectPreset {
  id: string;
  name: string;
  ratio: number | null;
  icon: string;
}

export const OutputAspectPresets: readonly OutputAspectPreset[] = Object.freeze([
  { id: 'auto', name: 'Auto', ratio: null, icon: '📐' },
  { id: '1:1', name: '1:1 Square', ratio: 1, icon: '⬜' },
  { id: '4:5', name: '4:5 Instagram', ratio: 4 / 5, icon: '📸' },
  { id: '9:16', name: '9:16 Stories', ratio: 9 / 16, icon: '📱' },
  { id: '16:9', name: '16:9 YouTube', ratio: 16 / 9, icon: '🎬' },
  { id: '2:1', name: '2:1 Twitter', ratio: 2, icon: '🐦' },
  { id: '1.91:1', name: '1.91:1 Facebook', ratio: 1.91, icon: '👤' },
  { id: '5:3', name: '5:3 Gallery', ratio: 5 / 3, icon: '🖼️' },
  { id: '3:4', name: '3:4 Pinterest', ratio: 3 / 4, icon: '📌' },
]);

export interface OutputAspectExpansion {
  width: number;
  height: number;
  offsetX: number;
  offsetY: number;
}

/**
 * Widens or heightens a w × h content box to the ratio of an output aspect preset, with the
 * content centred. No result for "auto", an unknown id, a preset without ratio or a box that
 * already has the ratio.
 */
export function expandToOutputAspect(w: number, h: number, presetId: string | null | undefined): OutputAspectExpansion | null {
  if (!presetId || presetId === 'auto') return null;
  const preset = OutputAspectPresets.find((p) => p.id === presetId);
  if (!preset || preset.ratio == null) return null;
  if (!(w > 0) || !(h > 0)) return null;
  const r = preset.ratio;
  const s = w / h;
  let width: number;
  let height: number;
  if (s > r) {
    width = w;
    height = w / r;
  } else if (s < r) {
    height = h;
    width = h * r;
  } else {
    return null;
  }
  return {
    width: Math.round(width),
    height: Math.round(height),
    offsetX: Math.round((width - w) / 2),
    offsetY: Math.round((height - h) / 2),
  };
}

export const ZoomLimits = Object.freeze({ FACTOR: 1.1, MIN_SCALE: 0.1, MAX_SCALE: 5 });
