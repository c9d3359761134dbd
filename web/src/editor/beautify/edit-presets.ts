// The edit panel's one-click looks, the crop-ratio reshaping and the preset highlight rule.
import type { Rect } from '../model/annotation';
import { Gradients, type GradientRecord } from './gradients';
import type { BackgroundPreset, BackgroundSettings } from './background-store';

export interface EditPreset extends BackgroundPreset {
  id: string;
  name: string;
}

/** The named gradient: exact id, else a name or id containing it, else each fallback in turn, else the first. */
export function resolvePresetGradient(name: string, fallbacks: readonly string[], list: readonly GradientRecord[] = Gradients): GradientRecord {
  const exact = list.find((g) => g.id === name);
  if (exact) return exact;
  const containing = (text: string) => {
    const t = text.toLowerCase();
    return list.find((g) => g.id.toLowerCase().includes(t) || g.name.toLowerCase().includes(t));
  };
  for (const t of [name, ...fallbacks]) {
    const g = containing(t);
    if (g) return g;
  }
  return list[0];
}

type Row = [id: string, name: string, type: BackgroundPreset['type'], background: string | null, fallbacks: string[], pad: number, shadow: number, radius: number, blur: number, border: number, color: string, opacity: number];

const ROWS: Row[] = [
  ['clean-white', 'Clean White', 'solid', '#ffffff', [], 8, 60, 16, 0, 0, '#000000', 100],
  ['dark-minimal', 'Dark Minimal', 'solid', '#1a1a2e', [], 8, 0, 12, 0, 0, '#000000', 100],
  ['ocean-gradient', 'Ocean Gradient', 'gradient', 'ocean-depths', ['ocean', 'tropical-waters', 'aegean-teal'], 10, 80, 16, 0, 0, '#000000', 100],
  ['sunset-glow', 'Sunset Glow', 'gradient', 'desert-sunset', ['golden-hour', 'autumn-glow', 'coral-reef'], 10, 80, 16, 0, 0, '#000000', 100],
  ['purple-haze', 'Purple Haze', 'gradient', 'shadow-purple', ['cosmic-swirl', 'void', 'deep-purple'], 8, 60, 12, 0, 0, '#000000', 100],
  ['soft-pastel', 'Soft Pastel', 'gradient', 'cotton-candy', ['lavender-dream', 'blush', 'baby-blue'], 12, 100, 20, 10, 0, '#000000', 100],
  ['neon-pop', 'Neon Pop', 'gradient', 'neon-sunset', ['laser-beam', 'cyber-pink', 'neon-purple'], 8, 80, 16, 0, 0, '#000000', 100],
  ['no-frame', 'No Frame', 'transparent', null, [], 0, 0, 0, 0, 0, '#000000', 100],
  ['frosted-glass', 'Frosted Glass', 'solid', '#f0f0f0', [], 10, 40, 20, 30, 1, '#e5e7eb', 100],
  ['bold-border', 'Bold Border', 'solid', '#ffffff', [], 6, 0, 12, 0, 3, '#000000', 100],
  ['auto-match', 'Auto Match', 'auto', null, [], 10, 60, 16, 0, 0, '#000000', 100],
  ['holographic', 'Holographic', 'gradient', 'holographic', ['aurora-flow', 'northern-lights'], 10, 80, 16, 5, 0, '#000000', 100],
  ['forest-breeze', 'Forest Breeze', 'gradient', 'forest-canopy', ['forest-mist', 'spring-meadow'], 10, 70, 16, 0, 0, '#000000', 100],
  ['deep-space', 'Deep Space', 'gradient', 'deep-space', ['midnight-void', 'night-sky'], 8, 40, 12, 0, 0, '#000000', 100],
  ['golden-hour', 'Golden Hour', 'gradient', 'golden-hour', ['peach-sunset', 'rose-gold'], 10, 80, 16, 0, 0, '#000000', 100],
  ['chrome', 'Chrome', 'gradient', 'liquid-metal', ['carbon-fiber', 'obsidian'], 8, 60, 12, 0, 1, '#ffffff', 20],
  ['electric', 'Electric', 'gradient', 'bioluminescence', ['electric-blue', 'acid-green'], 8, 80, 16, 0, 0, '#000000', 100],
  ['warm-stone', 'Warm Stone', 'solid', '#e8e0d8', [], 10, 50, 16, 0, 0, '#000000', 100],
  ['rose-velvet', 'Rose Velvet', 'gradient', 'rose-gold', ['coral-reef', 'peach-sunset'], 12, 90, 20, 8, 0, '#000000', 100],
  ['slate', 'Slate', 'solid', '#334155', [], 8, 0, 12, 0, 1, '#64748b', 50],
];

export const EditPresets: readonly EditPreset[] = ROWS.map(([id, name, type, background, fallbacks, pad, shadow, radius, blur, border, color, opacity]) => ({
  id,
  name,
  type,
  gradient: type === 'gradient' ? resolvePresetGradient(background!, fallbacks) : null,
  solidColor: type === 'solid' ? background : null,
  paddingPercent: pad,
  shadowBlur: shadow,
  cornerRadius: radius,
  backgroundCornerRadius: 0,
  blurAmount: blur,
  borderWidth: border,
  borderColor: color,
  borderOpacity: opacity,
  autoBalance: false,
}));

const norm = (c: string | null | undefined) => (c ?? '').trim().toLowerCase();

/** Whether the current settings are exactly this preset's look. */
export function presetMatches(p: EditPreset, s: Pick<BackgroundSettings, 'type' | 'gradient' | 'solidColor' | 'paddingPercent' | 'shadowBlur' | 'cornerRadius' | 'backgroundCornerRadius' | 'blurAmount' | 'borderWidth' | 'borderOpacity' | 'borderColor'>): boolean {
  if (s.type !== p.type) return false;
  if (p.type === 'gradient' && s.gradient?.id !== p.gradient?.id) return false;
  if (p.type === 'solid' && norm(s.solidColor) !== norm(p.solidColor)) return false;
  return (
    s.paddingPercent === p.paddingPercent &&
    s.shadowBlur === p.shadowBlur &&
    s.cornerRadius === p.cornerRadius &&
    s.backgroundCornerRadius === p.backgroundCornerRadius &&
    s.blurAmount === p.blurAmount &&
    s.borderWidth === p.borderWidth &&
    s.borderOpacity === p.borderOpacity &&
    norm(s.borderColor) === norm(p.borderColor)
  );
}

export function gradientCss(g: Pick<GradientRecord, 'colors' | 'direction' | 'angle'>): string {
  const colors = g.colors.join(', ');
  return g.direction === 'radial' ? `radial-gradient(circle, ${colors})` : `linear-gradient(${g.angle || 135}deg, ${colors})`;
}

export function presetSwatch(p: EditPreset): string {
  if (p.type === 'transparent') return 'repeating-linear-gradient(45deg, #e5e7eb 0 6px, #ffffff 6px 12px)';
  if (p.type === 'solid') return p.solidColor || '#ffffff';
  if (p.type === 'auto') return 'linear-gradient(135deg, #111827, #6b7280)';
  if (p.type === 'gradient' && p.gradient) return gradientCss(p.gradient);
  return '#ffffff';
}

/** The crop rectangle reshaped to a ratio around its centre, kept inside the w × h screenshot. */
export function reshapeCropRect(current: Rect | null, ratio: number | null, w: number, h: number): Rect {
  const r0 = current ?? { x: 0.1 * w, y: 0.1 * h, width: 0.8 * w, height: 0.8 * h };
  if (!ratio) return r0;
  const cx = r0.x + r0.width / 2;
  const cy = r0.y + r0.height / 2;
  let width = r0.width;
  let height = r0.height;
  if (ratio > width / height) height = width / ratio;
  else width = height * ratio;
  let x = cx - width / 2;
  let y = cy - height / 2;
  x = Math.min(Math.max(0, x), w - width);
  y = Math.min(Math.max(0, y), h - height);
  if (x < 0 || y < 0) {
    const k = Math.min(w / width, h / height) * 0.9;
    width *= k;
    height *= k;
    x = (w - width) / 2;
    y = (h - height) / 2;
  }
  return { x: Math.max(0, x), y: Math.max(0, y), width, height };
}
