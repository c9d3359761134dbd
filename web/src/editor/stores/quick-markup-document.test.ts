import { afterEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_TOOL_SETTINGS, type Annotation } from '../model/annotation';
import { createAnnotation } from '../model/geometry';
import { OWNER_DISPOSED } from './annotation-document';
import {
  createQuickMarkupDocument,
  normalizeQuickMarkupCrop,
  QM_BOUNDS_INVALID,
  QM_PNG_INVALID,
  QM_PNG_REQUIRED,
  QuickMarkupHistory,
  type QuickMarkupSessionView,
} from './quick-markup-document';

const view = (extra: Partial<QuickMarkupSessionView> = {}): QuickMarkupSessionView => ({
  sessionId: 's-1',
  png: new Uint8Array([137, 80, 78, 71]),
  sourceBounds: { width: 200, height: 100 },
  crop: null,
  ...extra,
});
const open = (extra?: Partial<QuickMarkupSessionView>) => {
  const owner = createQuickMarkupDocument(view(extra));
  return { owner, doc: () => owner.store.getState() };
};
const rect = (x = 10) => createAnnotation.rectangle(DEFAULT_TOOL_SETTINGS, x, 10, 30, 20);
const arrow = () => createAnnotation.arrow(DEFAULT_TOOL_SETTINGS, 0, 0, 50, 50);
const text = (t = 'hello') => createAnnotation.text(DEFAULT_TOOL_SETTINGS, 5, 5, t, 1);
const byId = (list: Annotation[], id: string) => list.find((a) => a.id === id) as (Annotation & Record<string, unknown>) | undefined;

afterEach(() => vi.useRealTimers());

describe('intake', () => {
  it.each([
    ['zero width', { sourceBounds: { width: 0, height: 10 } }, QM_BOUNDS_INVALID],
    ['NaN height', { sourceBounds: { width: 10, height: Number.NaN } }, QM_BOUNDS_INVALID],
    ['no PNG', { png: undefined }, QM_PNG_REQUIRED],
    ['a PNG of text', { png: 'iVBOR' }, QM_PNG_INVALID],
    ['a byte out of range', { png: [1, 300] }, QM_PNG_INVALID],
  ])('refuses a session view with %s', (_name, extra, message) => {
    expect(() => createQuickMarkupDocument(view(extra as Partial<QuickMarkupSessionView>))).toThrow(message);
  });

  it.each([
    ['a byte array', new Uint8Array([1, 2, 3])],
    ['a raw buffer', new Uint8Array([1, 2, 3]).buffer],
    ['a plain array', [1, 2, 3]],
  ])('keeps its own copy of %s', (_name, png) => {
    const { doc } = open({ png });
    expect(Array.from(doc().source.bytes)).toEqual([1, 2, 3]);
    expect(doc().source.bytes).not.toBe(png);
    expect(doc()).toMatchObject({ currentTool: 'select', annotations: [], canUndo: false });
    expect(doc().toolSettings).toMatchObject({ strokeColor: '#ff0000', numberCounter: 1, fontSize: 30 });
  });

  it.each([
    [null, { x: 0, y: 0, width: 200, height: 100 }],
    [{ x: 50, y: 10, width: -30, height: 20 }, { x: 20, y: 10, width: 30, height: 20 }],
    [{ x: 500, y: 500, width: 10, height: 10 }, { x: 199, y: 99, width: 1, height: 1 }],
    [{ x: Number.NaN, y: 0, width: Infinity, height: 50 }, { x: 0, y: 0, width: 200, height: 50 }],
    [{ x: -20, y: -20, width: 60, height: 40 }, { x: 0, y: 0, width: 40, height: 20 }],
  ])('normalises the crop %j', (crop, want) => {
    expect(normalizeQuickMarkupCrop(crop, 200, 100)).toEqual(want);
  });
});

describe('history', () => {
  it('a debounced burst records one snapshot, taken at its start', () => {
    vi.useFakeTimers();
    const h = new QuickMarkupHistory();
    const snap = (n: number) => ({ annotations: [], cropRect: { x: n, y: 0, width: 1, height: 1 }, selectedId: null, editingTextId: null, editingTextDraft: null });
    h.saveToHistoryDebounced(snap(1));
    vi.advanceTimersByTime(200);
    h.saveToHistoryDebounced(snap(2));
    vi.advanceTimersByTime(299);
    h.saveToHistoryDebounced(snap(3));
    expect(h.past.map((s) => s.cropRect.x)).toEqual([1]);
    vi.advanceTimersByTime(300);
    h.saveToHistoryDebounced(snap(4));
    expect(h.past.map((s) => s.cropRect.x)).toEqual([1, 4]);
    h.dispose();
    expect([h.canUndo(), h.canRedo(), h.undo(snap(5))]).toEqual([false, false, null]);
  });

  it('51 discrete changes keep 50 steps; a change after undo empties redo', () => {
    const { doc } = open();
    for (let i = 0; i < 51; i++) doc().addAnnotation(rect(i));
    let undos = 0;
    while (doc().canUndo) {
      doc().undo();
      undos += 1;
    }
    expect(undos).toBe(50);
    expect(doc().annotations).toHaveLength(1);
    doc().redo();
    expect(doc().canRedo).toBe(true);
    doc().addAnnotation(rect());
    expect(doc().canRedo).toBe(false);
  });

  it('a move records one step, a move back to where it started none', () => {
    const { doc } = open();
    const id = doc().addAnnotation(rect());
    doc().updateAnnotation(id, { x: 10, y: 10 }); // unchanged: nothing
    doc().updateAnnotation(id, { x: 40 });
    doc().undo();
    expect(byId(doc().annotations, id)!.x).toBe(10);
    doc().undo();
    expect(doc().annotations).toEqual([]);
    expect(doc().canUndo).toBe(false);
  });

  it('a live handle drag records one step when it ends, none when the arrow ends where it started', () => {
    const { doc } = open();
    const id = doc().addAnnotation(arrow());
    for (const x of [10, 20, 30]) doc().updateAnnotationSilent(id, { points: [x, 0, 50, 50] });
    doc().commitHistory();
    doc().undo();
    expect(byId(doc().annotations, id)!.points).toEqual([0, 0, 50, 50]);
    doc().undo();
    expect(doc().annotations).toEqual([]);

    const again = open();
    const a = again.doc().addAnnotation(arrow());
    again.doc().updateAnnotationSilent(a, { points: [9, 9, 50, 50] });
    again.doc().updateAnnotationSilent(a, { points: [0, 0, 50, 50] });
    again.doc().commitHistory();
    again.doc().undo();
    expect(again.doc().annotations).toEqual([]); // only the add was recorded
  });

  it('a live drag is recorded at the latest by the next change', () => {
    const { doc } = open();
    const id = doc().addAnnotation(arrow());
    doc().updateAnnotationSilent(id, { points: [5, 5, 50, 50] });
    doc().addAnnotation(rect());
    doc().undo();
    doc().undo();
    expect(byId(doc().annotations, id)!.points).toEqual([0, 0, 50, 50]);
  });

  it('refuses tools Quick Markup does not offer', () => {
    const { doc } = open();
    expect(() => doc().setCurrentTool('ellipse')).toThrow('Tool ellipse is not available in Quick Markup');
    expect(() => doc().addAnnotation(createAnnotation.ellipse(DEFAULT_TOOL_SETTINGS, 0, 0, 5, 5))).toThrow(
      'Tool ellipse is not available in Quick Markup',
    );
  });

  it('choosing a tool resets its fields', () => {
    const { doc, owner } = open();
    doc().setCurrentTool('rectangle');
    owner.store.setState({ toolSettings: { ...doc().toolSettings, strokeColor: '#0000ff' } });
    doc().setCurrentTool('arrow');
    expect(doc().toolSettings.strokeColor).toBe('#ff0000');
  });
});

describe('text drafts and the Escape ladder', () => {
  it('Escape: the drag, then the text, then the session', () => {
    const { doc, owner } = open();
    const a = doc().addAnnotation(arrow());
    const t = doc().addAnnotation(text());
    doc().setEditingTextId(t);
    doc().setEditingTextDraft('typed');
    doc().updateAnnotationSilent(a, { points: [40, 40, 50, 50] });
    expect(owner.handleEscape()).toBe('gesture-cancelled');
    expect(byId(doc().annotations, a)!.points).toEqual([0, 0, 50, 50]);
    expect(doc().editingTextId).toBe(t);
    expect(owner.handleEscape()).toBe('draft-committed');
    expect(byId(doc().annotations, t)!.text).toBe('typed');
    expect(owner.handleEscape()).toBe('session-cancelled');
    expect(owner.disposed).toBe(true);
    expect(doc()).toMatchObject({ annotations: [], cropRect: { x: 0, y: 0, width: 0, height: 0 }, canUndo: false });
    expect(owner.handleEscape()).toBe('session-cancelled');
    expect(() => doc().addAnnotation(rect())).toThrow(OWNER_DISPOSED);
    owner.cancel(); // a second dispose does nothing
  });

  it('Escape while editing a text that is blank deletes it and does not cancel', () => {
    const { doc, owner } = open();
    const t = doc().addAnnotation(text());
    doc().setEditingTextId(t);
    doc().setEditingTextDraft('   ');
    expect(owner.handleEscape()).toBe('draft-committed');
    expect(doc().annotations).toEqual([]);
    expect(owner.disposed).toBe(false);
  });

  it.each([
    ['nothing edited', null, 'none'],
    ['the same text', 'hello', 'committed'],
    ['a new text', 'bye', 'committed'],
    ['a blank draft', ' ', 'discarded'],
  ])('commitTextDraft with %s', (_name, draft, want) => {
    const { doc } = open();
    const t = doc().addAnnotation(text());
    if (draft !== null) {
      doc().setEditingTextId(t);
      doc().setEditingTextDraft(draft);
    }
    expect(doc().commitTextDraft()).toBe(want);
    expect(doc().editingTextId).toBeNull();
  });

  it('selecting another record settles the draft; undo restores it', () => {
    const { doc } = open();
    const t = doc().addAnnotation(text());
    const r = doc().addAnnotation(rect());
    doc().setEditingTextId(t);
    doc().setEditingTextDraft('edited');
    doc().setSelectedId(r);
    expect(byId(doc().annotations, t)!.text).toBe('edited');
    expect(doc().selectedId).toBe(r);
    doc().undo();
    expect(byId(doc().annotations, t)!.text).toBe('hello');
    doc().setSelectedId('nope');
    expect(doc().selectedId).toBeNull();
  });

  it('prepareForFinalize settles everything and hands out a detached copy', () => {
    const { doc, owner } = open({ crop: { x: 10, y: 10, width: 50, height: 50 } });
    const t = doc().addAnnotation(text());
    doc().setEditingTextId(t);
    doc().setEditingTextDraft('final');
    doc().setDragLivePosition({ id: t, x: 0, y: 0, width: 1, height: 1 });
    const copy = owner.prepareForFinalize();
    expect(copy).toMatchObject({ editingTextId: null, cropRect: { x: 10, y: 10, width: 50, height: 50 }, currentTool: 'select' });
    expect((copy.annotations[0] as { text: string }).text).toBe('final');
    expect(doc().dragLivePosition).toBeNull();
    (copy.annotations[0] as { text: string }).text = 'changed later';
    copy.source.bytes[0] = 0;
    expect((doc().annotations[0] as { text: string }).text).toBe('final');
    expect(doc().source.bytes[0]).toBe(137);
  });

  it('a crop change is one step; the same crop is none', () => {
    const { doc } = open();
    doc().setCropRect({ x: 0, y: 0, width: 200, height: 100 });
    expect(doc().canUndo).toBe(false);
    doc().setCropRect({ x: 10, y: 10, width: 20, height: 20 });
    doc().undo();
    expect(doc().cropRect).toEqual({ x: 0, y: 0, width: 200, height: 100 });
  });
});
