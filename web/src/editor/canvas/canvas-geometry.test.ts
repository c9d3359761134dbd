import { describe, expect, it } from 'vitest';
import { constrained } from './drawing-geometry';
import { calloutBubblePosition } from './shapes/callout/bubble-position';
import { clampCropBox } from './EditorCanvas';
import { leaderStart } from './shapes/callout/callout';
import { fillWithOpacity } from './shapes/outline';
import { effectIntensity, sourceSignature } from './shapes/effects';

describe('drawing geometry', () => {
  const len = 100;
  it.each([
    ['line', { x: len * Math.cos(Math.PI / 6), y: len * Math.sin(Math.PI / 6) }, true, { x: len * Math.SQRT1_2, y: len * Math.SQRT1_2 }],
    ['arrow', { x: 10, y: 90 }, true, { x: 0, y: Math.hypot(10, 90) }],
    ['line', { x: 40, y: 10 }, false, { x: 40, y: 10 }],
    ['rectangle', { x: 80, y: 40 }, true, { x: 80, y: 80 }],
    ['ellipse', { x: -30, y: 10 }, true, { x: -30, y: 30 }],
    ['blur', { x: 0, y: -20 }, true, { x: 20, y: -20 }],
    ['callout', { x: 80, y: 40 }, true, { x: 80, y: 40 }],
  ])('%s to %j with Shift %s ends at %j', (tool, end, shift, want) => {
    const p = constrained(tool, { x: 0, y: 0 }, end, shift);
    expect(p.x).toBeCloseTo(want.x);
    expect(p.y).toBeCloseTo(want.y);
  });

  it.each([
    [{ x: 100, y: 100 }, { x: 103, y: 104 }, 1, { x: 180, y: 20 }],
    [{ x: 100, y: 30 }, { x: 101, y: 30 }, 1, { x: 180, y: 0 }],
    [{ x: 100, y: 100 }, { x: 103, y: 100 }, 2, { x: 140, y: 60 }],
    [{ x: 100, y: 100 }, { x: 104, y: 100 }, 2, { x: 104, y: 100 }],
    [{ x: 100, y: 100 }, { x: 160, y: 140 }, 1, { x: 160, y: 140 }],
  ])('a callout pressed at %j and released at %j (zoom %d) puts its bubble at %j', (anchor, release, scale, want) => {
    expect(calloutBubblePosition(anchor, release, scale)).toEqual(want);
  });
});

describe('crop box', () => {
  it.each([
    ['inside', { x: 10, y: 10, width: 100, height: 80 }, null, { x: 10, y: 10, width: 100, height: 80 }],
    ['past the right edge', { x: 500, y: 10, width: 200, height: 80 }, null, { x: 500, y: 10, width: 100, height: 80 }],
    ['past the top-left', { x: -20, y: -10, width: 100, height: 100 }, null, { x: 0, y: 0, width: 80, height: 90 }],
    ['4:3 near the right edge', { x: 500, y: 100, width: 200, height: 150 }, 4 / 3, { x: 500, y: 100, width: 100, height: 75 }],
    ['4:3 too tall', { x: 0, y: 300, width: 200, height: 200 }, 4 / 3, { x: 0, y: 300, width: 133.33, height: 100 }],
    ['smaller than 50', { x: 0, y: 0, width: 40, height: 200 }, null, null],
  ])('%s', (_name, box, ratio, want) => {
    const got = clampCropBox(box, 600, 400, ratio);
    const round = (r: typeof got) => r && Object.fromEntries(Object.entries(r).map(([k, v]) => [k, Math.round(v * 100) / 100]));
    expect(round(got)).toEqual(want);
  });
});

describe('drawing details', () => {
  const bubble = { bubbleX: 0, bubbleY: 0, bubbleWidth: 200, bubbleHeight: 100 };
  it('the leader leaves the bubble at its border, or at the centre when the anchor is inside', () => {
    expect(leaderStart(bubble, 100, 300)).toEqual({ x: 100, y: 100 });
    expect(leaderStart(bubble, 400, 50)).toEqual({ x: 200, y: 50 });
    expect(leaderStart(bubble, 120, 60)).toEqual({ x: 100, y: 50 });
  });

  it.each([
    ['#ff0000', 0.5, 'rgba(255,0,0,0.5)'],
    ['#ff0000', 1, '#ff0000'],
    ['#ff0000', undefined, '#ff0000'],
    ['transparent', 0.5, 'transparent'],
  ])('fill %s at opacity %s is %s', (fill, opacity, want) => {
    expect(fillWithOpacity(fill, opacity)).toBe(want);
  });

  it('signs a source by generation, address and image element', () => {
    const a = document.createElement('img');
    const b = document.createElement('img');
    const first = sourceSignature({ generation: 2, objectUrl: 'blob:x', imageElement: a });
    expect(first).toMatch(/^2\|blob:x\|image:\d+$/);
    expect(sourceSignature({ generation: 2, objectUrl: 'blob:x', imageElement: a })).toBe(first);
    expect(sourceSignature({ generation: 2, objectUrl: 'blob:x', imageElement: b })).not.toBe(first);
    expect(sourceSignature({ objectUrl: '', imageElement: null })).toBe('||no-image');
    expect([effectIntensity(0), effectIntensity(-3), effectIntensity(Number.NaN), effectIntensity(12)]).toEqual([1, 1, 1, 12]);
  });
});
