import { beforeEach, describe, expect, it, vi } from 'vitest';
import { anchorPosition, effectiveTextSize, paintWatermark, textBox, watermarkContent } from './watermark-paint';
import { fittedSize, loadWatermarkImage } from './load-image';
import { WATERMARK_KEY, migrateWatermark, useWatermarkStore, watermarkDefaults, watermarkSettingsOf } from './watermark-store';
import { finishWatermarkTransform } from './WatermarkLayer';

const store = () => useWatermarkStore.getState();

beforeEach(() => {
  localStorage.clear();
  useWatermarkStore.setState(watermarkDefaults());
});

describe('watermark store', () => {
  it('clamps every numeric setter to its range', () => {
    const cases: [keyof ReturnType<typeof store>, number, string, number][] = [
      ['setFontSize', 500, 'fontSize', 150],
      ['setFontSize', 2, 'fontSize', 8],
      ['setOpacity', 1.5, 'opacity', 1],
      ['setOpacity', -1, 'opacity', 0],
      ['setMargin', 300, 'margin', 100],
      ['setImageScale', 0, 'imageScale', 0.1],
      ['setImageScale', 9, 'imageScale', 2],
      ['setRotation', -400, 'rotation', -180],
      ['setTileSpacingX', 5, 'tileSpacingX', 20],
      ['setTileSpacingY', 999, 'tileSpacingY', 300],
      ['setFontSize', Number.NaN, 'fontSize', 8],
    ];
    for (const [setter, value, field, want] of cases) {
      (store()[setter] as (v: number) => void)(value);
      expect(store()[field as 'fontSize'], `${setter}(${value})`).toBe(want);
    }
  });

  it('a dragged position is whole and non-negative, and anchors and tile mode clear it', () => {
    store().setManualPosition({ x: 10.6, y: -4 });
    expect(store().manualPosition).toEqual({ x: 11, y: 0 });
    store().setMode('tile');
    expect(store().manualPosition).toBeNull();
    store().setMode('single');
    store().setManualPosition({ x: 5, y: 5 });
    store().setMode('single');
    expect(store().manualPosition).toEqual({ x: 5, y: 5 });
    store().setPosition('top-left');
    expect(store().manualPosition).toBeNull();
  });

  it('persists the settings without the image, and drops a dragged position from documents before version 3', () => {
    store().setImageDataUrl('data:image/png;base64,AAAA');
    store().setText('© me');
    const doc = JSON.parse(localStorage.getItem(WATERMARK_KEY)!);
    expect(doc.version).toBe(3);
    expect(doc.state.text).toBe('© me');
    expect('imageDataUrl' in doc.state).toBe(false);
    expect(migrateWatermark({ manualPosition: { x: 4, y: 4 }, text: 'a' }, 2)).toMatchObject({ manualPosition: null, text: 'a', margin: 20 });
    expect(migrateWatermark({ manualPosition: { x: 4, y: 4 } }, 3).manualPosition).toEqual({ x: 4, y: 4 });
  });

  it.each([
    ['enabled', [1, 'yes', null]],
    ['text', [5, null, { a: 1 }]],
    ['autoSize', [0, 'no', []]],
    ['fontSize', ['24', null, NaN, true]],
    ['fontFamily', [5, null, []]],
    ['color', [0xffffff, null, {}]],
    ['opacity', ['0.5', null, {}]],
    ['position', ['middle', 3, null]],
    ['margin', ['20', null, []]],
    ['type', ['video', 1, null]],
    ['imageScale', ['1', null, {}]],
    ['rotation', ['-30', null, []]],
    ['mode', ['grid', 1, null]],
    ['tileSpacingX', ['x', null, {}]],
    ['tileSpacingY', ['y', null, {}]],
    ['manualPosition', [5, 'x', [1, 2], { x: '4', y: 4 }, { x: Infinity, y: 0 }]],
  ] as const)('a stored %s of the wrong kind loads as its default', (field, values) => {
    for (const v of values) {
      expect(migrateWatermark({ [field]: v, text: field === 'text' ? v : 'kept' }, 3)[field]).toEqual(watermarkDefaults()[field]);
      if (field !== 'text') expect(migrateWatermark({ [field]: v, text: 'kept' }, 3).text).toBe('kept');
    }
  });

  it.each([
    ['fontSize', 1e308, 150],
    ['fontSize', -1e308, 8],
    ['opacity', 7, 1],
    ['rotation', -1e308, -180],
    ['imageScale', 0, 0.1],
    ['tileSpacingX', 1e9, 300],
  ] as const)('a stored %s of %d is brought into its range', (field, v, want) => {
    expect(migrateWatermark({ [field]: v }, 3)[field]).toBe(want);
  });

  it('a handle resize to twice the size turns auto size off and doubles the text, up to 150', () => {
    store().setManualPosition(null);
    const fakeNode = (start: number) => {
      const n = { x: () => 12.4, y: () => 30, rotation: () => 15, s: start, scaleX(v?: number) { if (v !== undefined) n.s = v; return n.s; }, scaleY(v?: number) { return v ?? 1.5; } };
      return n;
    };
    const node = fakeNode(2);
    finishWatermarkTransform(node, 28);
    expect(store()).toMatchObject({ autoSize: false, fontSize: 56, rotation: 15, manualPosition: { x: 12, y: 30 } });
    expect(node.s).toBe(1);
    finishWatermarkTransform(fakeNode(4), 56);
    expect(store().fontSize).toBe(150);
  });
});

describe('watermark geometry', () => {
  it('sizes auto text by the shorter side within 28–150', () => {
    expect(effectiveTextSize({ autoSize: true, fontSize: 24 }, 1000, 800)).toBe(28);
    expect(effectiveTextSize({ autoSize: true, fontSize: 24 }, 8000, 6000)).toBe(150);
    expect(effectiveTextSize({ autoSize: true, fontSize: 24 }, 3000, 2000)).toBe(50);
    expect(effectiveTextSize({ autoSize: false, fontSize: 24 }, 8000, 6000)).toBe(24);
  });

  it('places a box at each anchor, never off the canvas', () => {
    const box = { width: 200, height: 40 };
    const cases: [string, number, number, { x: number; y: number }][] = [
      ['bottom-right', 1000, 800, { x: 780, y: 740 }],
      ['bottom-right', 100, 30, { x: 0, y: 0 }],
      ['top-left', 1000, 800, { x: 20, y: 20 }],
      ['top-right', 1000, 800, { x: 780, y: 20 }],
      ['bottom-left', 1000, 800, { x: 20, y: 740 }],
      ['center', 1000, 800, { x: 400, y: 380 }],
      ['nowhere', 1000, 800, { x: 780, y: 740 }],
    ];
    for (const [pos, W, H, want] of cases) expect(anchorPosition(pos, box, 20, W, H), pos).toEqual(want);
  });

  it('measures text without a context as 0.6 of the size per character', () => {
    expect(textBox('abcd', 10, 'Arial', null)).toEqual({ width: 24, height: 10 });
  });

  it('draws nothing when off, blank, without an image or without area', () => {
    const on = { ...watermarkDefaults(), enabled: true, text: 'x' };
    expect(watermarkContent({ ...on, text: '   ' }, 100, 100, null, null)).toBeNull();
    expect(watermarkContent({ ...on, enabled: false }, 100, 100, null, null)).toBeNull();
    expect(watermarkContent({ ...on, type: 'image' }, 100, 100, null, null)).toBeNull();
    expect(watermarkContent(on, 0, 100, null, null)).toBeNull();
    expect(watermarkContent({ ...on, text: ' hi ' }, 100, 100, null, null)).toMatchObject({ kind: 'text', text: 'hi' });
    // A blank text leaves the context untouched.
    const calls: string[] = [];
    const ctx = new Proxy({}, { get: (_t, k) => (typeof k === 'string' ? (calls.push(k), () => undefined) : undefined) }) as CanvasRenderingContext2D;
    paintWatermark(ctx, { ...on, text: ' ', mode: 'tile' }, 100, 100, null);
    expect(calls).toEqual([]);
  });

  it('leaves out a tile that cannot be painted, with the context restored and one warning', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const on = { ...watermarkDefaults(), enabled: true, mode: 'tile' as const };
    // A pattern call that throws, as the webview's does for a tile canvas without pixels.
    const throwing = () => {
      const calls: string[] = [];
      const ctx = new Proxy({}, {
        get: (_t, k) => (typeof k === 'string' ? (calls.push(k), k === 'createPattern' ? () => { throw new DOMException('invalid', 'InvalidStateError'); } : () => undefined) : undefined),
        set: () => true,
      }) as CanvasRenderingContext2D;
      return { ctx, calls };
    };
    for (const text of ['Confidential', 'Confidential '.repeat(20770)]) {
      for (let redraw = 0; redraw < 3; redraw++) {
        const { ctx, calls } = throwing();
        expect(() => paintWatermark(ctx, { ...on, text }, 800, 500, null)).not.toThrow();
        expect(calls.filter((c) => c === 'save').length).toBe(calls.filter((c) => c === 'restore').length);
        expect(calls).not.toContain('fillRect');
      }
    }
    // Once per watermark, not once per redraw.
    expect(warn).toHaveBeenCalledTimes(2);
    expect(String(warn.mock.calls[1][0])).toContain('cannot be painted');
    warn.mockRestore();
  });

  it('copies the settings without the actions', () => {
    expect(Object.keys(watermarkSettingsOf()).sort()).toEqual(Object.keys(watermarkDefaults()).sort());
  });
});

describe('watermark image', () => {
  it('refuses other types first, then files over 2 MiB', async () => {
    await expect(loadWatermarkImage(new File([new Uint8Array(3 * 1024 * 1024)], 'a.gif', { type: 'image/gif' }))).rejects.toThrow('Only PNG, SVG, JPEG, and WebP are supported.');
    await expect(loadWatermarkImage(new File([new Uint8Array(3 * 1024 * 1024)], 'a.png', { type: 'image/png' }))).rejects.toThrow('Watermark image must be 2MB or smaller.');
  });

  it('scales large images to fit 512 and keeps small ones', () => {
    expect(fittedSize(2000, 1000)).toEqual({ width: 512, height: 256 });
    expect(fittedSize(300, 200)).toEqual({ width: 300, height: 200 });
    expect(fittedSize(100, 5000)).toEqual({ width: 10, height: 512 });
  });
});
