import { beforeEach, describe, expect, it } from 'vitest';
import { DEFAULT_TOOL_SETTINGS } from '../model/annotation';
import { createAnnotation } from '../model/geometry';
import { OWNER_DISPOSED } from './annotation-document';
import { useAnnotationStore } from './annotation-store';
import { useCanvasStore } from './canvas-store';
import { useCropStore } from './crop-store';
import { AnnotationDocumentOwner } from './editor-document';
import { resetEditorStores } from './test-helpers';

beforeEach(resetEditorStores);

describe('the editor document', () => {
  it('mirrors the stores while connected and forwards its actions', () => {
    useCanvasStore.getState().setImageFromBytes(new Uint8Array([9]), 300, 200);
    const owner = new AnnotationDocumentOwner();
    owner.connect();
    const doc = () => owner.store.getState();
    expect(doc().cropRect).toEqual({ x: 0, y: 0, width: 300, height: 200 });
    expect(doc().source).toMatchObject({ width: 300, height: 200, bytes: new Uint8Array([9]) });

    const id = doc().addAnnotation(createAnnotation.rectangle(DEFAULT_TOOL_SETTINGS, 1, 2, 30, 40));
    expect(doc().annotations.map((a) => a.id)).toEqual([id]);
    expect(doc().canUndo).toBe(true);
    doc().setCurrentTool('arrow');
    expect(useAnnotationStore.getState().currentTool).toBe('arrow');
    doc().setCropRect({ x: 5, y: 5, width: 10, height: 10 });
    expect(useCropStore.getState().cropRect).toEqual({ x: 5, y: 5, width: 10, height: 10 });
    expect(doc().cropRect).toEqual({ x: 5, y: 5, width: 10, height: 10 });
    useCropStore.getState().clearCrop();
    expect(doc().cropRect).toEqual({ x: 0, y: 0, width: 300, height: 200 });
    expect(doc().getNextNumber()).toBe(1);
    expect(doc().toolSettings.numberCounter).toBe(2);

    const generation = doc().source.generation!;
    useCanvasStore.getState().setImageFromBytes(new Uint8Array([7]), 50, 60);
    expect(doc().source.generation).toBeGreaterThan(generation);
    expect(doc().cropRect).toEqual({ x: 0, y: 0, width: 50, height: 60 });

    owner.disconnect();
    useAnnotationStore.getState().addAnnotation(createAnnotation.rectangle(DEFAULT_TOOL_SETTINGS, 0, 0, 5, 5));
    expect(doc().annotations).toEqual([]);
    owner.connect();
    expect(doc().annotations).toHaveLength(1);
    owner.dispose();
    expect(() => doc().undo()).toThrow(OWNER_DISPOSED);
  });

  it.each([
    ['no edit open', null, 'none', 'hello'],
    ['a typed draft', 'changed', 'committed', 'changed'],
    ['no draft keeps the text', undefined, 'committed', 'hello'],
    ['a blank draft deletes the text', '  ', 'discarded', undefined],
  ])('commitTextDraft with %s', (_name, draft, want, text) => {
    const owner = new AnnotationDocumentOwner();
    owner.connect();
    const doc = () => owner.store.getState();
    const id = doc().addAnnotation(createAnnotation.text(DEFAULT_TOOL_SETTINGS, 0, 0, 'hello', 1));
    if (draft !== null) {
      doc().setEditingTextId(id);
      useAnnotationStore.setState({ editingTextDraft: draft ?? null });
    }
    expect(doc().commitTextDraft()).toBe(want);
    expect(doc().editingTextId).toBeNull();
    expect((doc().annotations.find((a) => a.id === id) as { text?: string } | undefined)?.text).toBe(text);
  });

  it('discardGesture clears live gesture state and says whether there was any', () => {
    const owner = new AnnotationDocumentOwner();
    owner.connect();
    const doc = () => owner.store.getState();
    expect(doc().discardGesture()).toBe(false);
    doc().setFocusBlurDrawingPreview({ x: 0, y: 0, width: 5, height: 5 });
    expect(doc().discardGesture()).toBe(true);
    expect(doc().focusBlurDrawingPreview).toBeNull();
  });
});
