import { describe, expect, it } from 'vitest';
import { InsetCache, computeCanvasLayout, insetsOfPixels, insetsToApply, runAutoBalance, type ContentInsets } from './layout';
import { bandAverage, composedGeometry } from './render';

const base = { paddingPercent: 5, borderWidth: 11, autoBalance: false, paddingInsets: null };

describe('canvas layout', () => {
  it.each([
    ['uniform padding: 5 % of the short side plus half the border', 1000, 600, base, [36, 36, 36, 36]],
    ['no padding and no border', 800, 400, { ...base, paddingPercent: 0, borderWidth: 0 }, [0, 0, 0, 0]],
    ['odd border rounds its half up', 100, 100, { ...base, paddingPercent: 10, borderWidth: 3 }, [12, 12, 12, 12]],
    [
      'auto-balance moves padding away from an existing top margin',
      1000,
      600,
      { ...base, autoBalance: true, paddingInsets: { top: 0.1, right: 0, bottom: 0, left: 0 } },
      [32, 37, 37, 37],
    ],
    ['auto-balance without insets is uniform', 1000, 600, { ...base, autoBalance: true }, [36, 36, 36, 36]],
    [
      'insets that sum to zero are uniform',
      1000,
      600,
      { ...base, autoBalance: true, paddingInsets: { top: 0, right: 0, bottom: 0, left: 0 } },
      [36, 36, 36, 36],
    ],
    [
      'insets are ignored while auto-balance is off',
      1000,
      600,
      { ...base, paddingInsets: { top: 0.5, right: 0, bottom: 0, left: 0 } },
      [36, 36, 36, 36],
    ],
    [
      'a side never falls below half the border width',
      1000,
      600,
      { ...base, autoBalance: true, paddingInsets: { top: 0.9, right: 0, bottom: 0, left: 0 } },
      [6, 49, 49, 49],
    ],
  ])('%s', (_name, w, h, s, [top, right, bottom, left]) => {
    expect(computeCanvasLayout(w, h, s)).toEqual({ top, right, bottom, left });
  });
});

describe('composed geometry with an output aspect ratio', () => {
  const none = { paddingPercent: 0, borderWidth: 0, autoBalance: false, paddingInsets: null };
  it.each([
    ['1:1 on a wide content grows the height', 1000, 500, '1:1', { width: 1000, height: 1000, offsetX: 0, offsetY: 250 }],
    ['9:16 on a wide content grows the height', 1000, 500, '9:16', { width: 1000, height: 1778, offsetX: 0, offsetY: 639 }],
    ['16:9 on a tall content grows the width', 500, 1000, '16:9', { width: 1778, height: 1000, offsetX: 639, offsetY: 0 }],
    ['auto keeps the content', 1000, 500, 'auto', { width: 1000, height: 500, offsetX: 0, offsetY: 0 }],
    ['an unknown id keeps the content', 1000, 500, '7:3', { width: 1000, height: 500, offsetX: 0, offsetY: 0 }],
    ['a content with the ratio already keeps its size', 1000, 500, '2:1', { width: 1000, height: 500, offsetX: 0, offsetY: 0 }],
  ])('%s', (_n, w, h, ratio, want) => {
    const g = composedGeometry(w, h, { ...none, outputAspectRatio: ratio });
    expect({ width: g.width, height: g.height, offsetX: g.offsetX, offsetY: g.offsetY }).toEqual(want);
  });

  it('pads before it enlarges: the padded content is what gets the ratio', () => {
    const g = composedGeometry(1000, 600, { ...base, outputAspectRatio: '1:1' });
    expect(g).toMatchObject({ width: 1072, height: 1072, offsetX: 0, offsetY: 200 });
    expect(g.layout).toEqual({ top: 36, right: 36, bottom: 36, left: 36 });
  });
});

/** A w × h white RGBA sample with a black block from (x0, y0) to (x1, y1), exclusive. */
function sample(w: number, h: number, x0: number, y0: number, x1: number, y1: number) {
  const d = new Uint8ClampedArray(w * h * 4).fill(255);
  for (let y = y0; y < y1; y++) for (let x = x0; x < x1; x++) d.fill(0, (y * w + x) * 4, (y * w + x) * 4 + 3);
  return d;
}

describe('content margins', () => {
  it('finds the empty margin on each side of the content', () => {
    const i = insetsOfPixels(sample(100, 50, 20, 10, 90, 45), 100, 50);
    expect(i.top).toBeCloseTo(10 / 50);
    expect(i.bottom).toBeCloseTo((50 - 1 - 44) / 50);
    expect(i.left).toBeCloseTo(20 / 100);
    expect(i.right).toBeCloseTo((100 - 1 - 89) / 100);
    expect(i.confidence).toBeCloseTo((0.2 - 0.1) * 5);
  });

  it('a uniform image has no margins and no confidence', () => {
    expect(insetsOfPixels(new Uint8ClampedArray(16 * 16 * 4).fill(128), 16, 16)).toEqual({ top: 0, right: 0, bottom: 0, left: 0, confidence: 0 });
    expect(insetsOfPixels(new Uint8ClampedArray(0), 0, 10).confidence).toBe(0);
  });

  it('a low confidence leaves uniform padding', () => {
    expect(insetsToApply({ top: 0.05, right: 0, bottom: 0, left: 0, confidence: 0.25 })).toBeNull();
    expect(insetsToApply({ top: 0.1, right: 0, bottom: 0, left: 0, confidence: 0.5 })).toEqual({ top: 0.1, right: 0, bottom: 0, left: 0 });
  });

  it('the cache keeps twenty images and drops the oldest inserted', () => {
    const c = new InsetCache();
    const v: ContentInsets = { top: 0, right: 0, bottom: 0, left: 0, confidence: 0 };
    for (let i = 0; i < 21; i++) c.set(`u${i}`, v);
    expect(c.size).toBe(20);
    expect(c.get('u0')).toBeUndefined();
    expect(c.get('u20')).toBe(v);
  });

  it('auto-balance drops a result that arrives after the screenshot changed', async () => {
    const img = {} as HTMLImageElement;
    const subject = { url: 'blob:a', image: img, width: 10, height: 10 };
    let now: typeof subject | null = subject;
    const applied: unknown[] = [];
    let release!: (v: ContentInsets) => void;
    const detect = () => new Promise<ContentInsets>((r) => (release = r));
    const cache = new InsetCache();
    const run = runAutoBalance(subject, () => ({ subject: now, autoBalance: true }), (v) => applied.push(v), detect, cache);
    now = { ...subject, url: 'blob:b' };
    release({ top: 0.2, right: 0, bottom: 0, left: 0, confidence: 1 });
    await run;
    expect(applied).toEqual([null]);
    expect(cache.size).toBe(0);

    // Unchanged: stored and applied, and a second run answers from the cache without detecting.
    now = subject;
    const run2 = runAutoBalance(subject, () => ({ subject: now, autoBalance: true }), (v) => applied.push(v), detect, cache);
    release({ top: 0.2, right: 0, bottom: 0, left: 0, confidence: 1 });
    await run2;
    await runAutoBalance(subject, () => ({ subject: now, autoBalance: true }), (v) => applied.push(v), () => Promise.reject(new Error('not called')), cache);
    expect(applied.slice(1)).toEqual([null, { top: 0.2, right: 0, bottom: 0, left: 0 }, { top: 0.2, right: 0, bottom: 0, left: 0 }]);
  });
});

describe('automatic colour', () => {
  it('averages the outer band only', () => {
    // 10 x 10: a one-pixel band of red around a black centre.
    const d = new Uint8ClampedArray(10 * 10 * 4);
    for (let y = 0; y < 10; y++)
      for (let x = 0; x < 10; x++) {
        const edge = x === 0 || y === 0 || x === 9 || y === 9;
        d.set(edge ? [255, 0, 0, 255] : [0, 0, 0, 255], (y * 10 + x) * 4);
      }
    expect(bandAverage(d, 10)).toBe('#ff0000');
    expect(bandAverage(new Uint8ClampedArray(0), 0)).toBe('#808080');
  });
});
