// A small picture of a template's look: its background, a white card with the template's shadow,
// radius and border, and a hint of its watermark; 200 × 150 JPEG.
import { roundedRectPath } from '../beautify/paint';
import type { Template } from './template-model';

export const THUMB_W = 200;
export const THUMB_H = 150;
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function paintTemplateThumbnail(ctx: CanvasRenderingContext2D, t: Pick<Template, 'background' | 'watermark'>): void {
  const b = t.background;
  const W = THUMB_W;
  const H = THUMB_H;
  if (b.type === 'transparent') {
    ctx.fillStyle = '#f3f4f6';
    ctx.fillRect(0, 0, W, H);
    ctx.fillStyle = '#e5e7eb';
    for (let x = 0; x < W; x += 12) for (let y = 0; y < H; y += 12) if ((x + y) % 24 === 0) ctx.fillRect(x, y, 12, 12);
  } else if (b.type === 'gradient' && b.gradient && b.gradient.colors.length) {
    const cs = b.gradient.colors;
    let g: CanvasGradient;
    if (b.gradient.direction === 'radial') {
      g = ctx.createRadialGradient(100, 75, 10, 100, 75, 120);
    } else {
      const a = ((b.gradient.angle ?? 135) * Math.PI) / 180;
      g = ctx.createLinearGradient(100 - Math.cos(a) * 100, 75 - Math.sin(a) * 75, 100 + Math.cos(a) * 100, 75 + Math.sin(a) * 75);
    }
    cs.forEach((c, i) => g.addColorStop(i / Math.max(1, cs.length - 1), c));
    ctx.fillStyle = g;
    ctx.fillRect(0, 0, W, H);
  } else if (b.type === 'wallpaper' && b.wallpaper && b.wallpaper.colors.length) {
    const cs = b.wallpaper.colors;
    if (cs.length === 1) ctx.fillStyle = cs[0];
    else {
      const g = ctx.createLinearGradient(0, 0, W, H);
      cs.forEach((c, i) => g.addColorStop(i / Math.max(1, cs.length - 1), c));
      ctx.fillStyle = g;
    }
    ctx.fillRect(0, 0, W, H);
  } else if (b.type === 'auto' && b.autoColor) {
    ctx.fillStyle = b.autoColor;
    ctx.fillRect(0, 0, W, H);
  } else if (b.type === 'image') {
    ctx.fillStyle = '#dbeafe';
    ctx.fillRect(0, 0, W, H);
  } else {
    ctx.fillStyle = b.solidColor || '#ffffff';
    ctx.fillRect(0, 0, W, H);
  }

  const r = clamp(b.cornerRadius / 2, 0, 18);
  const card = () => roundedRectPath(ctx, 25, 27.5, 150, 95, r);
  if (b.shadowBlur > 0) {
    ctx.save();
    ctx.fillStyle = 'rgba(255,255,255,0.95)';
    ctx.shadowColor = 'rgba(0, 0, 0, 0.35)';
    ctx.shadowBlur = clamp(Math.round(b.shadowBlur / 6), 2, 30);
    ctx.shadowOffsetY = 4;
    card();
    ctx.fill();
    ctx.restore();
  }
  ctx.fillStyle = '#ffffff';
  card();
  ctx.fill();
  if (b.borderWidth > 0 && !(b.type === 'transparent' && b.paddingPercent === 0)) {
    ctx.save();
    ctx.strokeStyle = b.borderColor || '#000000';
    ctx.globalAlpha = clamp(b.borderOpacity / 100, 0, 1);
    ctx.lineWidth = clamp(b.borderWidth / 2, 1, 6);
    card();
    ctx.stroke();
    ctx.restore();
  }
  const w = t.watermark;
  if (w.enabled) {
    ctx.save();
    ctx.globalAlpha = clamp(w.opacity, 0, 1);
    ctx.fillStyle = w.color || '#ffffff';
    ctx.font = `${clamp(w.autoSize ? 12 : w.fontSize / 3, 10, 18)}px ${w.fontFamily}`;
    ctx.textAlign = 'right';
    ctx.textBaseline = 'bottom';
    ctx.fillText(w.type === 'image' ? '◻' : w.text || 'Watermark', 188, 142);
    ctx.restore();
  }
}

export function makeTemplateThumbnail(t: Pick<Template, 'background' | 'watermark'>): string {
  try {
    const c = document.createElement('canvas');
    c.width = THUMB_W;
    c.height = THUMB_H;
    const ctx = c.getContext('2d');
    if (!ctx) return 'data:image/png;base64,';
    paintTemplateThumbnail(ctx, t);
    return c.toDataURL('image/jpeg', 0.8);
  } catch {
    return 'data:image/png;base64,';
  }
}
