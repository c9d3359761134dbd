import { describe, expect, it } from 'vitest';
import { Gradients } from '../beautify/gradients';
import { EditPresets, presetMatches, presetSwatch, reshapeCropRect, resolvePresetGradient } from '../beautify/edit-presets';
import { quickSaveName, SocialPresets } from './ExportPanel';
import { relativeTime } from './picker-lists';

const g = (id: string, name = id) => ({ ...Gradients[0], id, name });

describe('edit panel presets', () => {
  it('has twenty looks, none with a background radius or auto-balance', () => {
    expect(EditPresets).toHaveLength(20);
    expect(EditPresets.every((p) => p.backgroundCornerRadius === 0 && !p.autoBalance)).toBe(true);
    expect(EditPresets.filter((p) => p.type === 'gradient').every((p) => p.gradient)).toBe(true);
  });

  it.each([
    ['exact id first', [g('ocean'), g('ocean-depths')], 'ocean-depths', [], 'ocean-depths'],
    ['then a name containing it', [g('a', 'Deep Ocean Depths x'), g('b')], 'ocean depths', [], 'a'],
    ['then each fallback', [g('x'), g('tropical-waters-2')], 'ocean-depths', ['nothing', 'tropical'], 'tropical-waters-2'],
    ['else the first gradient', [g('first'), g('second')], 'nope', ['none'], 'first'],
  ])('resolves a named gradient: %s', (_, list, name, fallbacks, id) =>
    expect(resolvePresetGradient(name, fallbacks, list).id).toBe(id));

  it('is highlighted only while every value matches', () => {
    const clean = EditPresets.find((p) => p.id === 'clean-white')!;
    const current = { ...clean, solidColor: ' #FFFFFF ', borderColor: '#000000 ', gradient: null };
    expect(presetMatches(clean, current)).toBe(true);
    expect(presetMatches(clean, { ...current, paddingPercent: 9 })).toBe(false);
    expect(presetMatches(clean, { ...current, type: 'gradient' })).toBe(false);
    const ocean = EditPresets.find((p) => p.id === 'ocean-gradient')!;
    const other = Gradients.find((x) => x.id !== ocean.gradient!.id)!;
    expect(presetMatches(ocean, { ...ocean, solidColor: '', gradient: ocean.gradient! })).toBe(true);
    expect(presetMatches(ocean, { ...ocean, solidColor: '', gradient: other })).toBe(false);
  });

  it.each([
    ['no-frame', 'repeating-linear-gradient(45deg, #e5e7eb 0 6px, #ffffff 6px 12px)'],
    ['dark-minimal', '#1a1a2e'],
    ['auto-match', 'linear-gradient(135deg, #111827, #6b7280)'],
  ])('swatch of %s', (id, css) => expect(presetSwatch(EditPresets.find((p) => p.id === id)!)).toBe(css));

  it.each([
    ['16:9 on the default frame of 1000 × 1000', null, 16 / 9, 1000, 1000, { x: 100, y: 275, width: 800, height: 450 }],
    ['free keeps the frame', { x: 5, y: 6, width: 70, height: 80 }, null, 1000, 1000, { x: 5, y: 6, width: 70, height: 80 }],
    ['a frame at the edge is moved inside', { x: 900, y: 0, width: 100, height: 100 }, 2, 1000, 1000, { x: 900, y: 25, width: 100, height: 50 }],
    ['a frame wider than the image is scaled down and centred', { x: 0, y: 0, width: 2000, height: 100 }, 30, 1000, 100, { x: 50, y: 35, width: 900, height: 30 }],
  ])('reshapes the crop frame: %s', (_, rect, ratio, w, h, expected) => {
    const r = reshapeCropRect(rect, ratio, w, h);
    for (const k of ['x', 'y', 'width', 'height'] as const) expect(r[k]).toBeCloseTo(expected[k], 6);
  });
});

describe('export panel', () => {
  it('names the quick save with the output size at the chosen resolution', () => {
    const now = new Date(Date.UTC(2026, 11, 16, 4, 5, 6));
    expect(quickSaveName('png', 'shot_{width}x{height}_{counter}', 7, 1200, 800, 2, now)).toBe('shot_2400x1600_0007.png');
    expect(quickSaveName('jpeg', '', 0, 0, 0, 1, now)).toBe('pixmaron_20261216_040506.jpeg');
    expect(quickSaveName('webp', '..//', 0, 10, 10, 1, now)).toBe('pixmaron_20261216_040506.webp');
  });

  it('applies only the ratio of a social preset', () => {
    expect(SocialPresets.map((p) => p.ratio)).toEqual(['16:9', '1:1', '4:5', '9:16', '1.91:1', '1.91:1', '16:9', '5:3']);
  });
});

describe('relative time of a recent background', () => {
  it.each([
    [59_999, { key: 'relativeTime.justNow' }],
    [60_000, { key: 'relativeTime.minutesAgo', count: 1 }],
    [59 * 60_000, { key: 'relativeTime.minutesAgo', count: 59 }],
    [3_600_000, { key: 'relativeTime.hoursAgo', count: 1 }],
    [86_400_000, { key: 'relativeTime.yesterday' }],
    [2 * 86_400_000 - 1, { key: 'relativeTime.yesterday' }],
    [3 * 86_400_000, { key: 'relativeTime.daysAgo', count: 3 }],
  ])('%d ms ago → %o', (d, out) => expect(relativeTime(1_000_000_000_000 - d, 1_000_000_000_000)).toEqual(out));
});
