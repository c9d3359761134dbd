import { describe, expect, it } from 'vitest';
import { DEFAULT_TOOL_SETTINGS, type ToolSettings } from './annotation';
import {
  ANNOTATION_SETTINGS_VERSION,
  mergeAnnotationSettings,
  migrateAnnotationSettings,
  type PersistedAnnotationSettings,
} from './annotation-settings';
import {
  calloutSizesAtScale,
  computeNextNumber,
  createAnnotation,
  dashPattern,
  defaultControlPoint,
  makeOffsetCopy,
  newAnnotationId,
  numberBadgeSizeAtScale,
  textFontSizeAtScale,
} from './geometry';
import { expandToOutputAspect } from './presets';

const initial = (): PersistedAnnotationSettings => ({ ...DEFAULT_TOOL_SETTINGS, currentTool: 'select', toolSettings: {} });
const load = (state: unknown, version: number) => mergeAnnotationSettings(migrateAnnotationSettings(state, version), initial());

describe('creation geometry', () => {
  it.each([
    [0, 0, 100, 0, { x: 50, y: 40 }],
    [0, 0, 400, 0, { x: 200, y: 100 }],
    [10, 20, 10, 20, { x: 10, y: -40 }],
    // Travelling down the screen, the left-hand side is towards -x.
    [0, 0, 0, 100, { x: -40, y: 50 }],
  ])('defaultControlPoint(%d, %d, %d, %d)', (x1, y1, x2, y2, want) => {
    const p = defaultControlPoint(x1, y1, x2, y2);
    expect(p.x).toBeCloseTo(want.x);
    expect(p.y).toBeCloseTo(want.y);
  });

  it.each([
    ['dashed', 1, [6, 4]],
    ['dashed', 5, [15, 10]],
    ['dotted', 3, [3, 6]],
    ['dotted', 0, [1, 3]],
    ['solid', 4, undefined],
    ['wavy', 4, undefined],
  ])('dashPattern(%s, %d)', (style, w, want) => {
    expect(dashPattern(style, w)).toEqual(want);
  });

  it('sizes new marks so they look the same on screen at any zoom', () => {
    expect(textFontSizeAtScale(30, 0.5)).toBe(60);
    expect(textFontSizeAtScale(30, 2)).toBe(15);
    expect(numberBadgeSizeAtScale(3, 1)).toEqual({ radius: 16, fontSize: 14 });
    expect(numberBadgeSizeAtScale(100, 0.1).radius).toBe(200);
    expect(numberBadgeSizeAtScale(3, 10).radius).toBe(10);
    expect(calloutSizesAtScale(18, 1)).toEqual({ fontSize: 18, bubbleHeight: 70 });
    expect(calloutSizesAtScale(72, 0.5)).toEqual({ fontSize: 144, bubbleHeight: 240 });
    // A scale that is not a positive number counts as 1.
    expect(calloutSizesAtScale(18, 0).fontSize).toBe(18);
    expect(calloutSizesAtScale(18, Number.NaN).fontSize).toBe(18);
  });

  it('builds records from the tool settings', () => {
    const s: ToolSettings = { ...DEFAULT_TOOL_SETTINGS, arrowCurved: true, textEffect: 'shadow' };
    const arrow = createAnnotation.arrow(s, 0, 0, 100, 0);
    expect(arrow).toMatchObject({ x: 0, y: 0, points: [0, 0, 100, 0], pointerLength: 10, curved: true, rotation: 0, draggable: true });
    expect(arrow.controlPoint!.y).toBeCloseTo(40);
    expect(createAnnotation.arrow(DEFAULT_TOOL_SETTINGS, 0, 0, 1, 1).controlPoint).toBeUndefined();
    const text = createAnnotation.text(s, 5, 6, 'hi', 1);
    expect(text).toMatchObject({ fill: '#ff0000', textEffect: 'shadow', fontSize: 30 });
    expect('stroke' in text).toBe(false);
    expect(createAnnotation.text(DEFAULT_TOOL_SETTINGS, 0, 0, 'a', 1)).toMatchObject({ stroke: '#ffffff', strokeWidth: 4 });
    const callout = createAnnotation.callout({ ...DEFAULT_TOOL_SETTINGS, fontSize: 18 }, 10, 20, 0, 0, 'c', 1);
    expect(callout).toMatchObject({ x: 10, y: 20, bubbleWidth: 200, bubbleHeight: 70, bubbleFill: '#FFFFFF', leaderStroke: '#ff0000', showArrowhead: true });
    expect(createAnnotation.highlighter(s, [1, 2, 3, 4])).toMatchObject({ stroke: '#FFEB3B', strokeWidth: 20, opacity: 0.45 });
  });

  it('ids are 21 URL-safe characters and differ', () => {
    const ids = new Set(Array.from({ length: 200 }, newAnnotationId));
    expect(ids.size).toBe(200);
    for (const id of ids) expect(id).toMatch(/^[A-Za-z0-9_-]{21}$/);
  });

  it('numbers the next badge one above the highest', () => {
    const badge = (n: number) => ({ ...createAnnotation.number(DEFAULT_TOOL_SETTINGS, 0, 0, n, 1), id: `b${n}` });
    const unnumbered = { ...badge(0), number: undefined as unknown as number };
    expect(computeNextNumber([])).toBe(1);
    expect(computeNextNumber([badge(1), badge(2)])).toBe(3);
    expect(computeNextNumber([badge(1), badge(3)])).toBe(4);
    expect(computeNextNumber([unnumbered])).toBe(1);
  });

  it('offsets a copy, callout parts included, and renumbers a badge', () => {
    const callout = { ...createAnnotation.callout(DEFAULT_TOOL_SETTINGS, 10, 10, 0, 0, 'x', 1), id: 'c' };
    const copy = makeOffsetCopy(callout, 20, 20, () => 7) as typeof callout;
    expect(copy).toMatchObject({ x: 30, y: 30, bubbleX: 30, bubbleY: 30, anchorX: 20, anchorY: 20 });
    expect('id' in copy).toBe(false);
    const badge = { ...createAnnotation.number(DEFAULT_TOOL_SETTINGS, 5, 5, 2, 1), id: 'n' };
    expect(makeOffsetCopy(badge, 20, 20, () => 7)).toMatchObject({ number: 7, x: 25 });
  });
});

describe('stored tool settings', () => {
  it.each([
    // version, stored, field, expected
    [4, { strokeWidth: 2 }, 'strokeWidth', 3],
    [5, { strokeWidth: 2 }, 'strokeWidth', 2],
    [4, { highlighterWidth: 16, highlighterOpacity: 0.4 }, 'highlighterWidth', 20],
    [4, { highlighterOpacity: 0.4 }, 'highlighterOpacity', 0.45],
    [2, { focusBlurIntensity: 50 }, 'focusBlurIntensity', 20],
    [3, { focusBlurIntensity: 50 }, 'focusBlurIntensity', 50],
    [3, { textBgColor: '#123456' }, 'textBgColor', '#000000'],
    [4, { textBgColor: '#123456' }, 'textBgColor', '#123456'],
    [6, { lineStyle: 'dashed' }, 'lineStyle', 'solid'],
    [7, { lineStyle: 'dashed' }, 'lineStyle', 'dashed'],
    [7, { arrowCurved: true }, 'arrowCurved', false],
    [8, { arrowCurved: true }, 'arrowCurved', true],
    [8, { fillOpacity: 0.3, textAlign: 'center' }, 'fillOpacity', 1],
    [8, { textAlign: 'center' }, 'textAlign', 'left'],
    [9, { fillOpacity: 0.3 }, 'fillOpacity', 0.3],
    [1, { strokeColor: '#00ff00' }, 'strokeColor', '#00ff00'],
  ] as const)('version %d %j loads %s as %j', (version, stored, field, want) => {
    expect(load(stored, version)[field]).toEqual(want);
  });

  it('migrates the per-tool map', () => {
    const map = { freehand: { strokeWidth: 3 }, highlighter: { highlighterWidth: 16, highlighterOpacity: 0.4 }, callout: { fontSize: 16 } };
    expect(load({ toolSettings: map }, 1).toolSettings).toEqual({});
    expect(load({ toolSettings: map }, 4).toolSettings).toEqual({
      freehand: { strokeWidth: 4 },
      highlighter: { highlighterWidth: 20, highlighterOpacity: 0.45 },
      callout: { fontSize: 18 },
    });
    expect(load({ toolSettings: map }, 5).toolSettings).toEqual(map);
    expect(load({}, 3).toolSettings).toEqual({});
  });

  it('keeps the current tool and style of the last session', () => {
    const s = load({ currentTool: 'arrow', strokeColor: '#0000ff', toolSettings: { arrow: { strokeWidth: 8 } } }, ANNOTATION_SETTINGS_VERSION);
    expect(s).toMatchObject({ currentTool: 'arrow', strokeColor: '#0000ff', toolSettings: { arrow: { strokeWidth: 8 } } });
  });

  it('reads malformed fields as their defaults, one by one', () => {
    const s = load(
      {
        currentTool: 'laser',
        strokeColor: 42,
        strokeWidth: 'wide',
        fillOpacity: 7,
        lineStyle: 'wavy',
        arrowCurved: 'yes',
        textDecoration: 'underline line-through',
        fontSize: Number.NaN,
        highlighterColor: '#00ff00',
        toolSettings: { arrow: { strokeWidth: 'x', strokeColor: '#111111' }, bogus: { strokeWidth: 1 }, rectangle: 5 },
      },
      ANNOTATION_SETTINGS_VERSION,
    );
    expect(s).toMatchObject({
      currentTool: 'select',
      strokeColor: '#ff0000',
      strokeWidth: 3,
      fillOpacity: 1,
      lineStyle: 'solid',
      arrowCurved: false,
      textDecoration: 'underline',
      fontSize: 30,
      highlighterColor: '#00ff00',
    });
    expect(s.toolSettings).toEqual({ arrow: { strokeColor: '#111111' }, rectangle: {} });
    for (const bad of [null, 5, 'text', []]) expect(load(bad, 9)).toEqual(initial());
  });
});

describe('expandToOutputAspect', () => {
  it.each([
    [100, 100, 'auto', null],
    [100, 100, undefined, null],
    [100, 100, 'bogus', null],
    [100, 100, '1:1', null],
    [200, 100, '1:1', { width: 200, height: 200, offsetX: 0, offsetY: 50 }],
    [100, 200, '1:1', { width: 200, height: 200, offsetX: 50, offsetY: 0 }],
    [1000, 1000, '16:9', { width: 1778, height: 1000, offsetX: 389, offsetY: 0 }],
    [1000, 100, '9:16', { width: 1000, height: 1778, offsetX: 0, offsetY: 839 }],
  ])('(%d, %d, %s)', (w, h, id, want) => {
    expect(expandToOutputAspect(w, h, id)).toEqual(want);
  });
});
