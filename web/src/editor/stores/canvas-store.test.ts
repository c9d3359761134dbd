import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_TOOL_SETTINGS, type Rect } from '../model/annotation';
import { createAnnotation } from '../model/geometry';
import { useAnnotationStore } from './annotation-store';
import { registerCanvasLayoutProviders } from './canvas-layout';
import { AWAKE_TIMEOUT_MS, browserCropEncoder, editorAwake, setCropEncoder, useCanvasStore, type CropEncoder } from './canvas-store';
import { useHistoryStore } from './history-store';
import { resetEditorStores } from './test-helpers';

const C = () => useCanvasStore.getState();
const A = () => useAnnotationStore.getState();

/** Stands in for the browser: an "image" is its bytes, the cut bytes name the rectangle. */
const encoder: CropEncoder & { fail: Error | null } = {
  fail: null,
  async cut(_url: string, r: Rect) {
    if (this.fail) throw this.fail;
    return new TextEncoder().encode(`${r.x},${r.y},${r.width},${r.height}`);
  },
};

beforeEach(() => {
  resetEditorStores();
  encoder.fail = null;
  setCropEncoder(encoder);
  C().initHistoryCallbacks();
});
afterEach(() => {
  setCropEncoder(browserCropEncoder);
  registerCanvasLayoutProviders({ resolveInsets: () => ({ top: 0, right: 0, bottom: 0, left: 0 }), outputAspectRatio: () => 'auto' });
});

const original = new Uint8Array([1, 2, 3, 4, 5]);

/** Cuts 10 px off the left and 20 px off the top of the current image. */
const cropTenTwenty = () => C().cropImage({ x: 10, y: 20, width: C().originalWidth - 10, height: C().originalHeight - 20 });

describe('zoom and fit', () => {
  it('fitToView never enlarges and centres a small image', () => {
    C().setStageSize(800, 600);
    C().setImageFromBytes(original, 400, 200);
    C().fitToView();
    expect(C().scale).toBe(1);
    expect(C().position).toEqual({ x: 200, y: 200 });
  });

  it('fitToView shrinks a large image into the stage less a 20 pixel margin', () => {
    C().setStageSize(800, 600);
    C().setImageFromBytes(original, 3840, 2160);
    C().fitToView();
    expect(C().scale).toBeCloseTo(760 / 3840);
    expect(C().position.y).toBeCloseTo((600 - 2160 * (760 / 3840)) / 2);
  });

  it('fitToView sizes the composed canvas with the layout insets and the output aspect', () => {
    registerCanvasLayoutProviders({ resolveInsets: () => ({ top: 50, right: 50, bottom: 50, left: 50 }), outputAspectRatio: () => '1:1' });
    C().setStageSize(1040, 1040);
    C().setImageFromBytes(original, 1900, 900);
    C().fitToView(); // content 2000 x 1000 becomes 2000 x 2000
    expect(C().scale).toBeCloseTo(0.5);
    expect(C().position).toEqual({ x: 20, y: 20 });
  });

  it('does nothing without an image or stage size', () => {
    C().setStageSize(0, 600);
    C().setImageFromBytes(original, 100, 100);
    C().setScale(2);
    const before = { scale: C().scale, position: C().position };
    C().fitToView();
    expect({ scale: C().scale, position: C().position }).toEqual(before);
  });

  it.each([
    [20, 5],
    [0.01, 0.1],
    [2, 2],
  ])('setScale(%d) stores %d and keeps the point under the centre', (s, want) => {
    C().setStageSize(800, 600);
    C().setPosition(100, 50);
    const centreBefore = { x: (400 - 100) / 1, y: (300 - 50) / 1 };
    C().setScale(s);
    expect(C().scale).toBe(want);
    expect((400 - C().position.x) / want).toBeCloseTo(centreBefore.x);
    expect((300 - C().position.y) / want).toBeCloseTo(centreBefore.y);
  });
});

describe('images and crops', () => {
  it('loading an image clears annotations and history but keeps tool settings', () => {
    A().setStrokeColor('#00ff00');
    A().addAnnotation(createAnnotation.rectangle(DEFAULT_TOOL_SETTINGS, 0, 0, 10, 10));
    C().setImageFromBytes(original, 10, 10);
    expect(A().annotations).toEqual([]);
    expect(useHistoryStore.getState().past).toEqual([]);
    expect(A().strokeColor).toBe('#00ff00');
    expect(C().imageUrl).toMatch(/^blob:/);
  });

  it('a crop followed by undo restores image bytes and annotation positions exactly', async () => {
    C().setImageFromBytes(original, 200, 100);
    const r = A().addAnnotation(createAnnotation.rectangle(DEFAULT_TOOL_SETTINGS, 50, 40, 10, 10));
    const c = A().addAnnotation(createAnnotation.callout(DEFAULT_TOOL_SETTINGS, 60, 30, 55, 45, 'c', 1));
    const arrow = A().addAnnotation(createAnnotation.arrow(DEFAULT_TOOL_SETTINGS, 20, 20, 80, 80));
    const before = structuredClone(A().annotations);
    await C().cropImage({ x: 20.4, y: 10.6, width: 100, height: 50 });
    expect(new TextDecoder().decode(C().imageBytes!)).toBe('20,11,100,50');
    expect([C().originalWidth, C().originalHeight]).toEqual([100, 50]);
    const find = (id: string) => A().annotations.find((a) => a.id === id)!;
    expect(find(r)).toMatchObject({ x: 30, y: 29 });
    expect(find(c)).toMatchObject({ x: 40, y: 19, bubbleX: 40, bubbleY: 19, anchorX: 35, anchorY: 34 });
    expect(find(arrow)).toMatchObject({ x: -20, y: -11, points: [20, 20, 80, 80] });

    A().undo();
    expect(C().imageBytes).toEqual(original);
    expect([C().originalWidth, C().originalHeight]).toEqual([200, 100]);
    expect(A().annotations).toEqual(before);

    A().redo();
    expect(new TextDecoder().decode(C().imageBytes!)).toBe('20,11,100,50');
    expect(find(r)).toMatchObject({ x: 30, y: 29 });
    A().undo();
    expect(C().imageBytes).toEqual(original);
  });

  it('an annotation step neither copies nor reloads the image', async () => {
    C().setImageFromBytes(original, 200, 100);
    A().addAnnotation(createAnnotation.rectangle(DEFAULT_TOOL_SETTINGS, 0, 0, 10, 10));
    const url = C().imageUrl;
    A().undo();
    A().redo();
    expect(C().imageUrl).toBe(url);
    expect(useHistoryStore.getState().past.every((e) => !e.image)).toBe(true);
  });

  it('six crops in a row: the oldest crop loses its image', async () => {
    C().setImageFromBytes(original, 1000, 1000);
    for (let i = 0; i < 6; i++) await C().cropImage({ x: 1, y: 1, width: 900 - i * 100, height: 900 - i * 100 });
    const past = useHistoryStore.getState().past;
    expect(past.map((e) => !!e.image)).toEqual([false, true, true, true, true, true]);
    for (let i = 0; i < 5; i++) A().undo();
    expect([C().originalWidth, C().originalHeight]).toEqual([900, 900]);
    A().undo(); // the oldest crop: annotations come back, the image does not
    expect([C().originalWidth, C().originalHeight]).toEqual([900, 900]);
  });

  // Each crop cuts 10 px off the left and 20 px off the top. Undoing past a crop whose image was
  // dropped leaves the later image on the canvas: the rectangle must stay on the same content.
  it.each([
    ['six crops in a row', async () => {
      for (let i = 0; i < 6; i++) await cropTenTwenty();
    }],
    ['a crop undone and redone, then five more', async () => {
      await cropTenTwenty();
      A().undo();
      A().redo();
      for (let i = 0; i < 5; i++) await cropTenTwenty();
    }],
  ])('%s: undoing past the dropped image keeps the annotations on their content', async (_name, crops) => {
    C().setImageFromBytes(original, 1000, 1000);
    const id = A().addAnnotation(createAnnotation.rectangle(DEFAULT_TOOL_SETTINGS, 500, 500, 10, 10));
    await crops();
    const rect = () => A().annotations.find((a) => a.id === id)!;
    expect(rect()).toMatchObject({ x: 440, y: 380 });
    for (let i = 0; i < 5; i++) A().undo();
    expect([C().originalWidth, C().originalHeight]).toEqual([990, 980]);
    expect(rect()).toMatchObject({ x: 490, y: 480 });
    A().undo(); // the first crop, whose image is gone: the image stays, so must the rectangle
    expect([C().originalWidth, C().originalHeight]).toEqual([990, 980]);
    expect(rect()).toMatchObject({ x: 490, y: 480 });
    A().undo(); // adding the rectangle
    expect(A().annotations).toEqual([]);
    A().redo();
    expect(rect()).toMatchObject({ x: 490, y: 480 });
    A().redo();
    expect(rect()).toMatchObject({ x: 490, y: 480 });
    A().redo();
    expect([C().originalWidth, C().originalHeight]).toEqual([980, 960]);
    expect(rect()).toMatchObject({ x: 480, y: 460 });
  });

  it('a crop that cannot be made changes nothing and leaves no undo step', async () => {
    C().setImageFromBytes(original, 200, 100);
    const id = A().addAnnotation(createAnnotation.rectangle(DEFAULT_TOOL_SETTINGS, 50, 40, 10, 10));
    A().undo();
    const history = { past: useHistoryStore.getState().past, future: useHistoryStore.getState().future };
    encoder.fail = new Error('Failed to encode the cropped image');
    await expect(C().cropImage({ x: 10, y: 10, width: 50, height: 50 })).rejects.toThrow('Failed to encode the cropped image');
    expect(C().imageBytes).toEqual(original);
    expect(useHistoryStore.getState().past).toEqual(history.past);
    expect(useHistoryStore.getState().future).toEqual(history.future);
    A().redo();
    expect(A().annotations[0].id).toBe(id);
  });

  it('clearCanvas keeps annotations; a snapshot without bytes empties the image', () => {
    C().setImageFromBytes(original, 20, 10);
    A().addAnnotation(createAnnotation.rectangle(DEFAULT_TOOL_SETTINGS, 0, 0, 10, 10));
    C().clearCanvas();
    expect([C().imageUrl, C().imageBytes, C().originalWidth]).toEqual([null, null, 0]);
    expect(A().annotations).toHaveLength(1);
    C().restoreFromSnapshot({ imageBytes: original, originalWidth: 20, originalHeight: 10 });
    expect(C().imageBytes).toEqual(original);
    expect(C().imageBytes).not.toBe(original);
    C().restoreFromSnapshot({ imageBytes: null, originalWidth: 5, originalHeight: 5 });
    expect([C().imageUrl, C().originalWidth]).toEqual([null, 0]);
  });
});

describe('a dormant editor woken for an export', () => {
  const settled = (p: Promise<void>) => {
    const state = { done: false };
    void p.then(() => (state.done = true));
    return state;
  };
  const element = () => document.createElement('img');

  it('waits until the stage holds the decoded picture again; the image bytes and the zoom stay', async () => {
    C().setStageSize(800, 600);
    C().setImageFromBytes(original, 400, 200);
    C().setImageElement(element());
    C().setScale(2);
    const before = { url: C().imageUrl, bytes: C().imageBytes, scale: C().scale, position: C().position };
    // Going dormant, the canvas lets go of the decoded element.
    C().setDormant(true);
    C().setImageElement(null);

    const woken = settled(editorAwake());
    expect(C().dormant).toBe(false);
    await Promise.resolve();
    expect(woken.done).toBe(false);
    C().setImageElement(element());
    await vi.waitFor(() => expect(woken.done).toBe(true));
    expect({ url: C().imageUrl, bytes: C().imageBytes, scale: C().scale, position: C().position }).toEqual(before);
  });

  it.each([
    ['an awake editor with its picture', () => C().setImageElement(element())],
    ['an editor without an image', () => C().clearCanvas()],
  ])('%s answers at once', async (_name, arrange) => {
    C().setImageFromBytes(original, 400, 200);
    arrange();
    const woken = settled(editorAwake());
    await Promise.resolve();
    await Promise.resolve();
    expect(woken.done).toBe(true);
  });

  it('a picture that does not come back lets the export go on after the time limit', async () => {
    vi.useFakeTimers();
    try {
      C().setImageFromBytes(original, 400, 200);
      C().setDormant(true);
      const woken = settled(editorAwake());
      await vi.advanceTimersByTimeAsync(AWAKE_TIMEOUT_MS - 1);
      expect(woken.done).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(woken.done).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });
});
