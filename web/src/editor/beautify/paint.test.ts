import { describe, expect, it } from 'vitest';
import { blurMostlyRectMask, gaussianBlurValues, shadowLayout } from './paint';

// Coverage (0–255) of a rounded rectangle at (x, y, w, h) with radius r, 4 × 4 samples a pixel.
function roundedMask(cw: number, ch: number, x: number, y: number, w: number, h: number, r: number): Float32Array {
  const m = new Float32Array(cw * ch);
  const inside = (px: number, py: number) => {
    if (px < x || py < y || px > x + w || py > y + h) return false;
    const dx = Math.max(x + r - px, 0, px - (x + w - r));
    const dy = Math.max(y + r - py, 0, py - (y + h - r));
    return dx * dx + dy * dy <= r * r;
  };
  for (let j = 0; j < ch; j++)
    for (let i = 0; i < cw; i++) {
      let n = 0;
      for (let sy = 0; sy < 4; sy++) for (let sx = 0; sx < 4; sx++) if (inside(i + (sx + 0.5) / 4, j + (sy + 0.5) / 4)) n++;
      m[j * cw + i] = Math.round((n / 16) * 255);
    }
  return m;
}

describe('blur of a mostly rectangular mask', () => {
  const cases: [string, number, number, Float32Array, number][] = [
    ['rounded, wide margin', 90, 60, roundedMask(90, 60, 20, 15, 50, 30, 8), 4],
    ['rounded at fractional edges, blur reaching the border', 70, 50, roundedMask(70, 50, 6.3, 5.6, 57.1, 38.2, 12.5), 6],
    ['square corners', 40, 40, roundedMask(40, 40, 10, 10, 20, 20, 0), 3],
    ['a pill whose ends are all corner', 80, 30, roundedMask(80, 30, 10, 5, 60, 20, 10), 2.5],
    ['a rectangle smaller than a pixel', 9, 9, roundedMask(9, 9, 4.2, 4.2, 0.5, 0.5, 0), 1.5],
    ['wider than the blur is tall', 120, 12, roundedMask(120, 12, 3, 3, 114, 6, 3), 5],
  ];
  it.each(cases)('equals the plain blur: %s', (_, w, h, mask, sigma) => {
    const want = mask.slice();
    gaussianBlurValues(want, w, h, sigma, 1);
    const got = blurMostlyRectMask(mask, w, h, sigma);
    let worst = 0;
    for (let i = 0; i < want.length; i++) worst = Math.max(worst, Math.abs(want[i] - got[i]));
    expect(worst).toBeLessThan(1e-3);
  });

  it('an odd mask (not a rectangle at all) still comes out right', () => {
    const w = 31;
    const h = 23;
    const mask = new Float32Array(w * h).map((_, i) => ((i * 7919) % 13 === 0 ? 255 : (i % w) * (Math.floor(i / w) % 5) * 3));
    const want = mask.slice();
    gaussianBlurValues(want, w, h, 2, 1);
    const got = blurMostlyRectMask(mask, w, h, 2);
    for (let i = 0; i < want.length; i++) expect(Math.abs(want[i] - got[i])).toBeLessThan(1e-3);
  });
});

describe('a large shadow made from a small one', () => {
  // w, h, corner radius, blur, pixel ratio
  const cases: [string, number, number, number, number, number][] = [
    ['rounded, larger than its corners both ways', 260, 140, 12, 12, 1],
    ['fractional size at a pixel ratio of 1.5', 201.3, 97.7, 9.5, 10, 1.5],
    ['square corners, a strong blur', 300, 180, 0, 30, 1],
    ['long and low: only the width is cut', 400, 20, 6, 8, 1],
    ['small: made whole', 30, 20, 4, 12, 1],
  ];
  it.each(cases)('equals the whole shadow blurred: %s', (_, w, h, radius, blur, scale) => {
    const { sigma, margin, rw, rh, cw, ch, r, xs, ys } = shadowLayout(w, h, radius, blur, scale);
    const whole = blurMostlyRectMask(roundedMask(cw, ch, margin, margin, rw, rh, r), cw, ch, sigma);
    const sw = xs.reduce((n, s) => n + s.size, 0);
    const sh = ys.reduce((n, s) => n + s.size, 0);
    if (w > 100) expect(sw).toBeLessThan(cw);
    const small = blurMostlyRectMask(roundedMask(sw, sh, margin, margin, rw - (cw - sw), rh - (ch - sh), r), sw, sh, sigma);
    // Each destination pixel takes the small shadow's pixel its span maps it to.
    const from = (spans: typeof xs, i: number) => {
      const s = spans.find((p) => i >= p.to && i < p.to + p.toSize)!;
      return s.from + (s.size === 1 ? 0 : i - s.to);
    };
    let worst = 0;
    for (let y = 0; y < ch; y++)
      for (let x = 0; x < cw; x++) worst = Math.max(worst, Math.abs(whole[y * cw + x] - small[from(ys, y) * sw + from(xs, x)]));
    expect(worst).toBeLessThan(1e-3);
  });
});
