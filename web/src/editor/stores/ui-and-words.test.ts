import { beforeEach, describe, expect, it } from 'vitest';
import { useTextSelectStore, type RecognisedWord } from './text-select-store';
import { UI_KEY, useUiStore } from './ui-store';
import { resetEditorStores } from './test-helpers';

beforeEach(resetEditorStores);

describe('the stored panel flags', () => {
  it('stores exactly the six panel flags', () => {
    useUiStore.getState().toggleLayerPanel();
    useUiStore.getState().openSettings();
    const doc = JSON.parse(localStorage.getItem(UI_KEY)!);
    expect(doc.version).toBe(0);
    expect(Object.keys(doc.state).sort()).toEqual(
      ['autoHidePanels', 'isEditPanelOpen', 'isExportPanelOpen', 'isLayerPanelOpen', 'isToolbarCollapsed', 'isUploadHistoryPanelOpen'],
    );
    expect(doc.state.isLayerPanelOpen).toBe(true);
  });

  it.each([
    ['not JSON', '{{', { isEditPanelOpen: true, autoHidePanels: true }],
    ['flags of the wrong kind', '{"state":{"isEditPanelOpen":"no","autoHidePanels":false},"version":0}', { isEditPanelOpen: true, autoHidePanels: false }],
    ['a stray field', '{"state":{"isSettingsOpen":true,"isExportPanelOpen":false},"version":3}', { isSettingsOpen: false, isExportPanelOpen: false }],
  ])('a stored document with %s loads field by field', async (_name, raw, want) => {
    localStorage.setItem(UI_KEY, raw);
    await useUiStore.persist.rehydrate();
    expect(useUiStore.getState()).toMatchObject(want);
  });

  it('closing a dialog forgets its results', () => {
    const ui = useUiStore.getState();
    ui.setOcrResult('text', 0.9, 'tesseract');
    ui.closeOcrModal();
    ui.setTranslationSourceText('hola');
    ui.setIsTranslating(true);
    ui.closeTranslationModal();
    expect(useUiStore.getState()).toMatchObject({ ocrResult: null, ocrEngine: null, translationSourceText: '', isTranslating: false });
  });
});

describe('word selection', () => {
  const w = (id: string, x: number, y: number, text = id): RecognisedWord => ({ id, text, bbox: { x, y, width: 20, height: 10 } });
  // Two lines; "b" sits 6 pixels lower than "a" but on the same line.
  const words = [w('c', 0, 40), w('b', 50, 6), w('a', 0, 0), w('d', 60, 42)];

  it.each([
    ['a', 'd', ['a', 'b', 'c', 'd']],
    ['d', 'b', ['b', 'c', 'd']],
    ['b', 'c', ['b', 'c']],
    ['a', 'zz', []],
  ])('selectRange(%s, %s) takes the words in reading order', (from, to, want) => {
    const s = useTextSelectStore.getState();
    s.setWords(words);
    s.selectRange(from, to);
    expect([...useTextSelectStore.getState().selectedWordIds].sort()).toEqual(want);
  });

  it('joins the selected text in reading order and leaving the mode clears the selection', () => {
    const s = useTextSelectStore.getState();
    s.setWords(words);
    s.toggleTextSelectMode();
    s.selectWordRange(['d', 'a', 'c', 'b']);
    expect(useTextSelectStore.getState().getSelectedText()).toBe('a b c d');
    s.toggleTextSelectMode();
    expect(useTextSelectStore.getState()).toMatchObject({ isTextSelectMode: false, anchorWordId: null, hoveredWordId: null });
    expect(useTextSelectStore.getState().selectedWordIds.size).toBe(0);
  });
});
