import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_TOOL_SETTINGS, type Annotation, type ToolSettings } from '../model/annotation';
import { ANNOTATION_SETTINGS_KEY } from '../model/annotation-settings';
import { createAnnotation } from '../model/geometry';
import { useAnnotationStore, type AnnotationState } from './annotation-store';
import { useHistoryStore } from './history-store';
import { resetEditorStores } from './test-helpers';

const S = () => useAnnotationStore.getState();
const H = () => useHistoryStore.getState();
const rect = (x = 0, y = 0) => createAnnotation.rectangle(DEFAULT_TOOL_SETTINGS, x, y, 50, 40);
const badge = () => createAnnotation.number(DEFAULT_TOOL_SETTINGS, 10, 10, S().getNextNumber(), 1);
const rec = (id: string) => S().annotations.find((a) => a.id === id) as Annotation & Record<string, unknown>;

beforeEach(resetEditorStores);
afterEach(() => vi.useRealTimers());

describe('tool settings setters', () => {
  type Setter = keyof AnnotationState;
  it.each([
    ['setFillOpacity', -1, 'fillOpacity', 0],
    ['setFillOpacity', 2, 'fillOpacity', 1],
    ['setFocusBlurIntensity', 0, 'focusBlurIntensity', 1],
    ['setFocusBlurIntensity', 101, 'focusBlurIntensity', 100],
    ['setHighlighterWidth', 150, 'highlighterWidth', 100],
    ['setHighlighterWidth', 0, 'highlighterWidth', 1],
    ['setHighlighterOpacity', 1.5, 'highlighterOpacity', 1],
    ['setTextBgOpacity', -0.2, 'textBgOpacity', 0],
    ['setStrokeWidth', 40, 'strokeWidth', 40],
    ['setBlurIntensity', 33, 'blurIntensity', 33],
    ['setStrokeColor', '#00ff00', 'strokeColor', '#00ff00'],
    ['setLineStyle', 'dotted', 'lineStyle', 'dotted'],
    ['setFontSize', 44, 'fontSize', 44],
    ['setArrowPointerStyle', 'diamond', 'arrowPointerStyle', 'diamond'],
  ] as [Setter, unknown, keyof ToolSettings, unknown][])('%s(%j) stores %s = %j', (setter, value, field, want) => {
    (S()[setter] as (v: unknown) => void)(value);
    expect(S()[field]).toEqual(want);
  });

  it('the blur effect type resets the intensity to its own default', () => {
    S().setBlurIntensity(40);
    S().setBlurEffectType('pixelate');
    expect(S().blurIntensity).toBe(10);
    S().setBlurEffectType('blur');
    expect(S().blurIntensity).toBe(15);
  });

  it('writes a setting into the selected record under its own field, with one debounced step', () => {
    vi.useFakeTimers();
    const ids = {
      rect: S().addAnnotation(rect()),
      text: S().addAnnotation(createAnnotation.text(DEFAULT_TOOL_SETTINGS, 0, 0, 'hi', 1)),
      callout: S().addAnnotation(createAnnotation.callout(DEFAULT_TOOL_SETTINGS, 0, 0, 5, 5, 'c', 1)),
      badge: S().addAnnotation(badge()),
      arrow: S().addAnnotation(createAnnotation.arrow(DEFAULT_TOOL_SETTINGS, 0, 0, 100, 0)),
      blur: S().addAnnotation(createAnnotation.blur(DEFAULT_TOOL_SETTINGS, 0, 0, 10, 10)),
    };
    const cases: [keyof typeof ids, () => void, Record<string, unknown>][] = [
      ['rect', () => S().setStrokeColor('#0000ff'), { stroke: '#0000ff' }],
      ['text', () => S().setStrokeColor('#0000ff'), { fill: '#0000ff' }],
      ['badge', () => S().setStrokeColor('#0000ff'), { fill: '#0000ff' }],
      ['callout', () => S().setStrokeColor('#0000ff'), { fill: '#0000ff', bubbleStroke: '#0000ff', leaderStroke: '#0000ff' }],
      ['callout', () => S().setStrokeWidth(6), { bubbleStrokeWidth: 6, leaderStrokeWidth: 6 }],
      ['rect', () => S().setFillOpacity(-1), { fillOpacity: 0 }],
      ['arrow', () => S().setArrowCurved(true), { curved: true, controlPoint: { x: 50, y: 40 } }],
      ['arrow', () => S().setArrowCurved(false), { curved: false, controlPoint: undefined }],
      ['blur', () => S().setBlurEffectType('pixelate'), { effectType: 'pixelate', intensity: 10 }],
      ['text', () => S().applyTextEffectPreset({ effect: 'glow' }), { textEffect: 'glow', stroke: undefined, strokeWidth: undefined }],
      ['text', () => S().applyTextEffectPreset({ effect: 'stroke', strokeColor: '#111111', strokeWidth: 9 }), { textEffect: 'stroke', stroke: '#111111', strokeWidth: 9 }],
    ];
    for (const [which, act, want] of cases) {
      S().setSelectedId(ids[which]);
      const steps = H().past.length;
      act();
      act();
      expect(H().past.length, which).toBe(steps + 1);
      for (const [k, v] of Object.entries(want)) expect(rec(ids[which])[k], `${which}.${k}`).toEqual(v);
      vi.advanceTimersByTime(300);
    }
    // A setting for another type leaves the selected record alone.
    S().setSelectedId(ids.rect);
    const before = rec(ids.rect);
    S().setFontSize(50);
    expect(rec(ids.rect)).toBe(before);
  });

  it('remembers the settings of each tool', () => {
    S().setCurrentTool('arrow');
    S().setStrokeColor('#0000ff');
    S().setCurrentTool('rectangle');
    expect(S().strokeColor).toBe('#ff0000');
    S().setCurrentTool('arrow');
    expect(S().strokeColor).toBe('#0000ff');
    expect(S().toolSettings.arrow?.strokeColor).toBe('#0000ff');
    S().resetToolDefaults();
    expect(S().toolSettings).toEqual({});
    expect(S().strokeColor).toBe('#ff0000');
  });

  it('selecting a record shows its style in the toolbars', () => {
    const id = S().addAnnotation({ ...createAnnotation.arrow(DEFAULT_TOOL_SETTINGS, 0, 0, 5, 5), stroke: '#123456', lineStyle: 'dashed', curved: true });
    S().setSelectedId(id);
    expect(S()).toMatchObject({ strokeColor: '#123456', lineStyle: 'dashed', arrowCurved: true, selectedId: id });
    const t = S().addAnnotation({ ...createAnnotation.text(DEFAULT_TOOL_SETTINGS, 0, 0, 't', 1), fill: '#00ff00', textDecoration: 'underline line-through' });
    S().setSelectedId(t);
    expect(S()).toMatchObject({ strokeColor: '#00ff00', textDecoration: 'underline' });
    expect(S().toolSettings).toEqual({});
  });

  it('saves the selected record style as the default of its type', () => {
    const id = S().addAnnotation({ ...rect(), stroke: '#abcdef', strokeWidth: 9 });
    S().setSelectedId(id);
    S().saveCurrentStyleAsDefault();
    expect(S().toolSettings.rectangle).toMatchObject({ strokeColor: '#abcdef', strokeWidth: 9 });
    S().setSelectedId(null);
    S().saveCurrentStyleAsDefault(); // select tool, nothing selected: nothing happens
    expect(Object.keys(S().toolSettings)).toEqual(['rectangle']);
  });
});

describe('undo and redo', () => {
  it('51 changes keep 50 steps, the oldest is gone', () => {
    for (let i = 0; i < 51; i++) S().addAnnotation(rect(i));
    expect(H().past).toHaveLength(50);
    for (let i = 0; i < 60; i++) S().undo();
    expect(S().annotations).toHaveLength(1);
    expect(S().annotations[0].x).toBe(0);
  });

  it('walks back and forth across add, move, delete and reorder', () => {
    const a = S().addAnnotation(rect(0));
    const b = S().addAnnotation(rect(100));
    S().updateAnnotation(a, { x: 30, y: 40 });
    S().moveToFront(a);
    S().deleteAnnotation(b);
    const states: string[] = [];
    const now = () => JSON.stringify(S().annotations);
    states.push(now());
    for (let i = 0; i < 5; i++) {
      S().undo();
      states.push(now());
    }
    expect(S().annotations).toEqual([]);
    for (let i = 4; i >= 0; i--) {
      S().redo();
      expect(now()).toBe(states[i]);
    }
    // A new change after an undo empties the redo list.
    S().undo();
    S().addAnnotation(rect(7));
    expect(S().canRedo()).toBe(false);
  });

  it('records nothing for a move that changes nothing', () => {
    const a = S().addAnnotation(rect());
    const steps = H().past.length;
    S().moveToFront(a);
    S().moveUp(a);
    S().moveToBack('missing');
    S().updateAnnotation('missing', { x: 1 });
    expect(H().past.length).toBe(steps);
  });

  it('a slider burst records one step', () => {
    vi.useFakeTimers();
    const a = S().addAnnotation(rect());
    S().setSelectedId(a);
    const steps = H().past.length;
    for (let i = 0; i < 10; i++) {
      S().setStrokeWidth(i + 1);
      vi.advanceTimersByTime(100);
    }
    expect(H().past.length).toBe(steps + 1);
    vi.advanceTimersByTime(300);
    S().setStrokeWidth(20);
    expect(H().past.length).toBe(steps + 2);
    S().undo();
    expect(rec(a).strokeWidth).toBe(10);
  });
});

describe('badges, clipboard and text', () => {
  it('the badge counter follows deletions and undo', () => {
    const ids = [S().addAnnotation(badge()), S().addAnnotation(badge()), S().addAnnotation(badge())];
    expect(S().numberCounter).toBe(4);
    S().deleteAnnotation(ids[1]);
    expect(S().numberCounter).toBe(4);
    S().deleteAnnotation(ids[2]);
    expect(S().numberCounter).toBe(2);
    S().undo();
    expect(S().numberCounter).toBe(4);
    S().clearAnnotations();
    expect(S().numberCounter).toBe(1);
  });

  it('deleting badge 3 of 1, 2, 3 makes the next badge 3 again', () => {
    const ids = [S().addAnnotation(badge()), S().addAnnotation(badge()), S().addAnnotation(badge())];
    S().deleteAnnotation(ids[2]);
    expect(S().getNextNumber()).toBe(3);
  });

  it('paste adds offset copies and selects the last; an empty clipboard does nothing', () => {
    S().pasteAnnotations();
    expect(S().annotations).toEqual([]);
    const a = S().addAnnotation(rect(10, 10));
    S().setSelectedId(a);
    S().copySelected();
    S().pasteAnnotations();
    S().pasteAnnotations();
    const [, p1, p2] = S().annotations;
    expect([p1.x, p1.y, p2.x, p2.y]).toEqual([30, 30, 30, 30]);
    expect(S().selectedId).toBe(p2.id);
    S().duplicateSelected();
    expect(S().annotations.at(-1)!.x).toBe(50);
    S().cutSelected();
    expect(S().annotations).toHaveLength(3);
  });

  it('toggles visibility and drops a hidden selection', () => {
    const a = S().addAnnotation(rect());
    S().setSelectedId(a);
    S().toggleVisibility(a);
    expect(rec(a).visible).toBe(false);
    expect(S().selectedId).toBeNull();
    S().toggleVisibility(a);
    expect('visible' in rec(a)).toBe(false);
  });

  it('an edited text settles when the tool changes', () => {
    const t = S().addAnnotation(createAnnotation.text(DEFAULT_TOOL_SETTINGS, 0, 0, 'hello', 1));
    S().setEditingTextId(t);
    expect(S()).toMatchObject({ editingTextId: t, selectedId: t, editingTextDraft: 'hello' });
    S().setEditingTextDraft('  changed ');
    S().setCurrentTool('arrow');
    expect(rec(t).text).toBe('changed');
    S().setCurrentTool('select');
    S().setEditingTextId(t);
    S().setEditingTextDraft('   ');
    S().setCurrentTool('rectangle');
    expect(rec(t)).toBeUndefined();
    expect(S().editingTextId).toBeNull();
  });

  it('the eyedropper returns to the tool it interrupted', () => {
    S().setCurrentTool('arrow');
    S().activateEyedropper();
    expect(S().isEyedropperActive).toBe(true);
    S().deactivateEyedropper();
    expect(S()).toMatchObject({ isEyedropperActive: false, currentTool: 'arrow', eyedropperPreviousTool: null });
  });
});

describe('the stored document', () => {
  it('writes only the tool settings and reads them back', async () => {
    S().setCurrentTool('arrow');
    S().setStrokeColor('#0000ff');
    S().addAnnotation(rect());
    const doc = JSON.parse(localStorage.getItem(ANNOTATION_SETTINGS_KEY)!);
    expect(doc.version).toBe(9);
    expect(doc.state).toMatchObject({ currentTool: 'arrow', strokeColor: '#0000ff', toolSettings: { arrow: { strokeColor: '#0000ff' } } });
    expect(doc.state.annotations).toBeUndefined();
    expect(doc.state.numberCounter).toBeUndefined();
  });

  it.each([
    ['not JSON', '{oops'],
    ['not a document', '"text"'],
    ['no state', '{"version":9}'],
    ['state of the wrong kind', '{"state":[1,2],"version":9}'],
  ])('a stored document that is %s loads the defaults', async (_name, raw) => {
    localStorage.setItem(ANNOTATION_SETTINGS_KEY, raw);
    await useAnnotationStore.persist.rehydrate();
    expect(S().strokeColor).toBe('#ff0000');
    expect(S().currentTool).toBe('select');
  });

  it('an older document is migrated on load', async () => {
    localStorage.setItem(ANNOTATION_SETTINGS_KEY, JSON.stringify({ state: { strokeWidth: 2, currentTool: 'line', toolSettings: { a: 1 } }, version: 1 }));
    await useAnnotationStore.persist.rehydrate();
    expect(S()).toMatchObject({ strokeWidth: 3, currentTool: 'line', toolSettings: {} });
  });
});
