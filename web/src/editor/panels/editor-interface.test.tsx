import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import i18n from '../../i18n';
import { cleanup, fire, render } from '../../test/render';
import { DEFAULT_TOOL_SETTINGS, type Annotation, type Tool } from '../model/annotation';
import { createAnnotation } from '../model/geometry';
import { useAnnotationStore } from '../stores/annotation-store';
import { useCanvasStore } from '../stores/canvas-store';
import { useCropStore } from '../stores/crop-store';
import { resetEditorStores } from '../stores/test-helpers';
import { useTextSelectStore } from '../stores/text-select-store';
import { useUiStore } from '../stores/ui-store';
import { handleEditorKeyDown, handleEditorKeyUp, releaseTemporarySelect, type ShortcutEnvironment } from './editor-shortcuts';
import { LayerPanel } from './LayerPanel';
import { layerLabel, layerRows } from './layer-rows';
import { clickRailItem } from './ToolRail';
import { railLabelPosition } from './tool-items';
import { fillPickerStart, toolbarSections } from './toolbar-sections';
import { clampTextPanelPosition, recordFontSize, storedTextPanelPosition } from './text-settings-position';

const S = DEFAULT_TOOL_SETTINGS;
const rect = (): Annotation => ({ ...createAnnotation.rectangle(S, 10, 10, 50, 40), id: 'r' }) as Annotation;
const text = (t: string): Annotation => ({ ...createAnnotation.text(S, 5, 5, t, 1), id: 't' }) as Annotation;

beforeEach(() => resetEditorStores());
afterEach(() => {
  cleanup();
  releaseTemporarySelect();
});

describe('annotation toolbar sections', () => {
  it.each<[string, Annotation | null, Tool, Partial<ReturnType<typeof toolbarSections>>]>([
    ['select, nothing selected', null, 'select', { color: true, size: true, fill: false, lineStyle: false, dialogs: [], setAsDefault: false, status: { key: 'selectAnnotationToEdit' } }],
    ['rectangle tool', null, 'rectangle', { fill: true, lineStyle: true, dialogs: [], setAsDefault: true, status: { key: 'toolActive', tool: 'rectangle' } }],
    ['selected rectangle', rect(), 'select', { fill: true, lineStyle: true, status: { key: 'annotationSelected', type: 'rectangle' } }],
    ['text tool', null, 'text', { size: false, dialogs: ['font'], status: null }],
    ['selected text', text('hi'), 'select', { size: false, dialogs: ['font'] }],
    ['highlighter tool', null, 'highlighter', { color: false, size: false, dialogs: ['highlighter'] }],
    ['spotlight tool', null, 'spotlight', { color: false, size: false, status: { key: 'toolActive', tool: 'spotlight' } }],
    ['arrow tool', null, 'arrow', { lineStyle: true, dialogs: ['arrow'] }],
    ['blur tool', null, 'blur', { dialogs: ['blur'], lineStyle: false }],
    ['focus blur tool', null, 'focusBlur', { dialogs: ['focusBlur'] }],
    ['number tool', null, 'number', { resetNumber: true }],
    // Font wins over the other dialog buttons: a callout tool with a selected arrow shows only Font.
    ['callout tool with a selected arrow', { ...createAnnotation.arrow(S, 0, 0, 9, 9), id: 'a' } as Annotation, 'callout', { dialogs: ['font'] }],
  ])('%s', (_, selected, tool, expected) => expect(toolbarSections(selected, tool)).toMatchObject(expected));

  it.each([
    ['#00ff00', '#ff0000', '#00ff00'],
    ['transparent', '#0066ff', '#0066ff'],
    ['transparent', 'rgb(1,2,3)', '#ff0000'],
  ])('the fill picker for fill %s and stroke %s starts at %s', (fill, stroke, out) =>
    expect(fillPickerStart(fill, stroke, '#ff0000')).toBe(out));
});

describe('layer rows', () => {
  it.each([
    [{ type: 'text', text: 'abcdefghijklmnopqrstuvwxyz123' }, 0, 'abcdefghijklmnopqrst...'],
    [{ type: 'text', text: 'abcdefghijklmnopqrst' }, 0, 'abcdefghijklmnopqrst'],
    [{ type: 'callout', text: '' }, 2, 'Callout 3'],
    [{ type: 'number', number: 4 }, 0, 'Number 4'],
    [{ type: 'focusBlur' }, 1, 'Focus Blur 2'],
    [{ type: 'sticker' }, 0, 'sticker 1'],
  ])('%o at %d is "%s"', (rec, index, label) => expect(layerLabel(rec as unknown as Annotation, index)).toBe(label));

  it('lists the topmost first and disables the moves at the ends', () => {
    const list = ['a', 'b', 'c'].map((id) => ({ ...rect(), id }));
    const rows = layerRows(list);
    expect(rows.map((r) => r.id)).toEqual(['c', 'b', 'a']);
    expect(rows.map((r) => [r.canMoveUp, r.canMoveDown])).toEqual([
      [false, true],
      [true, true],
      [true, false],
    ]);
  });
});

describe('LayerPanel', () => {
  it('reorders, hides and selects through the annotation store', () => {
    const a = useAnnotationStore.getState();
    for (const x of [10, 20, 30]) a.addAnnotation(createAnnotation.rectangle(S, x, x, 5, 5));
    useUiStore.setState({ isLayerPanelOpen: true });
    render(<LayerPanel />);
    const ids = () => useAnnotationStore.getState().annotations.map((r) => r.x);
    const rows = () => [...document.querySelectorAll<HTMLElement>('[data-layer-id]')];
    const button = (row: HTMLElement, label: string) => row.querySelector<HTMLButtonElement>(`button[aria-label="${label}"]`)!;
    const click = (el: Element) => fire(el, new MouseEvent('click', { bubbles: true }));

    expect(rows().map((r) => r.textContent)).toEqual(['Rectangle 3', 'Rectangle 2', 'Rectangle 1']);
    expect(button(rows()[0], 'Move Up').disabled).toBe(true);
    expect(button(rows()[2], 'Move Down').disabled).toBe(true);
    const front = [...document.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent === 'Bring to Front')!;
    expect(front.disabled).toBe(true);

    click(button(rows()[2], 'Move Up'));
    expect(ids()).toEqual([20, 10, 30]);
    expect(useAnnotationStore.getState().selectedId).toBeNull();

    click(rows()[2]);
    const bottomId = useAnnotationStore.getState().annotations[0].id;
    expect(useAnnotationStore.getState().selectedId).toBe(bottomId);
    expect(front.disabled).toBe(false);
    click(front);
    expect(ids()).toEqual([10, 30, 20]);

    click(button(rows()[1], 'Toggle Visibility'));
    expect(useAnnotationStore.getState().annotations[1].visible).toBe(false);
  });
});

describe('tool rail', () => {
  it('ends a crop or the eyedropper before switching tools, and crop starts only with an image', () => {
    clickRailItem('crop');
    expect(useCropStore.getState().isCropping).toBe(false);
    useCanvasStore.setState({ imageUrl: 'blob:x', originalWidth: 10, originalHeight: 10 });
    useAnnotationStore.getState().setCurrentTool('arrow');
    clickRailItem('crop');
    expect(useCropStore.getState().isCropping).toBe(true);
    expect(useAnnotationStore.getState().currentTool).toBe('select');
    clickRailItem('eyedropper');
    expect(useCropStore.getState().isCropping).toBe(false);
    expect(useAnnotationStore.getState().isEyedropperActive).toBe(true);
    useTextSelectStore.setState({ isTextSelectMode: true });
    clickRailItem('rectangle');
    expect(useAnnotationStore.getState().isEyedropperActive).toBe(false);
    expect(useAnnotationStore.getState().currentTool).toBe('rectangle');
    expect(useTextSelectStore.getState().isTextSelectMode).toBe(false);
  });

  it('puts its hover label beside the button, never below 40 px above the bottom', () => {
    expect(railLabelPosition({ right: 60, top: 100, height: 40 }, 28, 800)).toEqual({ left: 68, top: 106 });
    expect(railLabelPosition({ right: 60, top: 770, height: 40 }, 28, 800)).toEqual({ left: 68, top: 732 });
  });
});

describe('text settings position', () => {
  it.each([
    [null, 1200, 800, { x: 460, y: 190 }],
    [null, 200, 300, { x: 12, y: 12 }],
    ['{"x":100,"y":50}', 1200, 800, { x: 100, y: 50 }],
    ['{"x":"100","y":50}', 1200, 800, { x: 24, y: 24 }],
    ['oops', 1200, 800, { x: 24, y: 24 }],
  ])('stored %s in %d × %d → %o', (raw, w, h, out) => expect(storedTextPanelPosition(raw, w, h)).toEqual(out));

  it('clamps inside the window and scales the record size by the zoom', () => {
    expect(clampTextPanelPosition({ x: 2000, y: -5 }, 1200, 800)).toEqual({ x: 908, y: 12 });
    expect(recordFontSize(30, 2)).toBe(15);
    expect(recordFontSize(30, 0)).toBe(30);
  });
});

describe('editor keys', () => {
  const env = (over: Partial<ShortcutEnvironment> = {}): ShortcutEnvironment => ({
    settings: () => ({ save: 'CommandOrControl+S', copy: 'CommandOrControl+C', closeAfterCopy: true }),
    quickSave: vi.fn(),
    copyImage: vi.fn(),
    writeText: vi.fn(() => Promise.resolve()),
    toast: vi.fn(),
    ...over,
  });
  const key = (k: string, mods: Partial<KeyboardEventInit> = {}, target: EventTarget = document.body) => {
    const code = /^[a-z]$/i.test(k) ? `Key${k.toUpperCase()}` : k === ' ' ? 'Space' : k === ']' ? 'BracketRight' : k === '[' ? 'BracketLeft' : k;
    const e = new KeyboardEvent('keydown', { key: k, code, cancelable: true, ...mods });
    Object.defineProperty(e, 'target', { value: target });
    return e;
  };
  const withImage = () => useCanvasStore.setState({ imageUrl: 'blob:img', originalWidth: 100, originalHeight: 100 });
  const tool = () => useAnnotationStore.getState().currentTool;

  it.each([
    ['v', 'select'],
    ['r', 'rectangle'],
    ['E', 'ellipse'],
    ['l', 'line'],
    ['a', 'arrow'],
    ['t', 'text'],
    ['f', 'freehand'],
    ['h', 'highlighter'],
    ['s', 'spotlight'],
    ['c', 'number'],
    ['k', 'callout'],
    ['b', 'blur'],
    ['d', 'focusBlur'],
  ])('%s picks %s with an image loaded', (k, expected) => {
    withImage();
    useAnnotationStore.getState().setCurrentTool(expected === 'select' ? 'arrow' : 'select');
    const e = key(k);
    expect(handleEditorKeyDown(e, env())).toBe(true);
    expect(tool()).toBe(expected);
    expect(e.defaultPrevented).toBe(true);
  });

  it('ignores keys typed into a field and letters without an image', () => {
    const input = document.createElement('input');
    withImage();
    expect(handleEditorKeyDown(key('r', {}, input), env())).toBe(false);
    expect(tool()).toBe('select');
    useCanvasStore.setState({ imageUrl: null });
    expect(handleEditorKeyDown(key('r'), env())).toBe(false);
  });

  it('holds the select tool while Space is down and gives the tool back', () => {
    withImage();
    useAnnotationStore.getState().setCurrentTool('arrow');
    handleEditorKeyDown(key(' '), env());
    expect(tool()).toBe('select');
    handleEditorKeyDown(key(' ', { repeat: true }), env());
    handleEditorKeyUp({ key: ' ', code: 'Space' });
    expect(tool()).toBe('arrow');
    useAnnotationStore.getState().setCurrentTool('select');
    const e = key(' ');
    expect(handleEditorKeyDown(e, env())).toBe(false);
    expect(e.defaultPrevented).toBe(false);
  });

  it('copies, cuts, pastes and duplicates annotations; Ctrl+C with a selection also copies the image', () => {
    withImage();
    const a = useAnnotationStore.getState();
    const id = a.addAnnotation(createAnnotation.rectangle(S, 10, 10, 5, 5));
    a.setSelectedId(id);
    const e = env();
    handleEditorKeyDown(key('c', { ctrlKey: true }), e);
    expect(useAnnotationStore.getState().clipboardAnnotations).toHaveLength(1);
    expect(e.copyImage).toHaveBeenCalledWith(true);
    handleEditorKeyDown(key('v', { ctrlKey: true }), e);
    const list = () => useAnnotationStore.getState().annotations;
    expect(list().map((r) => r.x)).toEqual([10, 30]);
    handleEditorKeyDown(key('d', { ctrlKey: true }), e);
    expect(list().map((r) => r.x)).toEqual([10, 30, 50]);
    handleEditorKeyDown(key('x', { ctrlKey: true }), e);
    expect(list().map((r) => r.x)).toEqual([10, 30]);
    expect(e.toast).toHaveBeenCalledWith('success', 'Copied', 'Annotation cut');
    // With another copy shortcut, Ctrl+C copies only the annotation.
    useAnnotationStore.getState().setSelectedId(list()[0].id);
    const other = env({ settings: () => ({ save: 'CommandOrControl+S', copy: 'CommandOrControl+Shift+C', closeAfterCopy: false }) });
    handleEditorKeyDown(key('c', { ctrlKey: true }), other);
    expect(other.copyImage).not.toHaveBeenCalled();
    expect(other.toast).toHaveBeenCalledWith('success', 'Copied', 'Annotation copied');
  });

  it('the clipboard toasts speak the interface language', async () => {
    withImage();
    const a = useAnnotationStore.getState();
    a.setSelectedId(a.addAnnotation(createAnnotation.rectangle(S, 10, 10, 5, 5)));
    await i18n.changeLanguage('ja');
    try {
      const e = env({ copyImage: undefined });
      handleEditorKeyDown(key('c', { ctrlKey: true }), e);
      handleEditorKeyDown(key('x', { ctrlKey: true }), e);
      expect(vi.mocked(e.toast).mock.calls).toEqual([
        ['success', 'コピーしました', '注釈をコピーしました'],
        ['success', 'コピーしました', '注釈を切り取りました'],
      ]);
    } finally {
      await i18n.changeLanguage('en');
    }
  });

  it('Ctrl+C without a selection copies the image; Ctrl+S saves; Alt keeps the window', () => {
    const e = env();
    handleEditorKeyDown(key('c', { ctrlKey: true }), e);
    expect(e.copyImage).toHaveBeenCalledWith(true);
    handleEditorKeyDown(key('s', { ctrlKey: true, altKey: false }), e);
    expect(e.quickSave).toHaveBeenCalledWith(true);
  });

  it('orders with ] and Ctrl+] / Ctrl+[, and [ collapses the rail', () => {
    withImage();
    const a = useAnnotationStore.getState();
    const ids = [10, 20, 30].map((x) => a.addAnnotation(createAnnotation.rectangle(S, x, x, 5, 5)));
    const xs = () => useAnnotationStore.getState().annotations.map((r) => r.x);
    useAnnotationStore.getState().setSelectedId(ids[0]);
    handleEditorKeyDown(key(']'), env());
    expect(xs()).toEqual([20, 10, 30]);
    handleEditorKeyDown(key(']', { ctrlKey: true }), env());
    expect(xs()).toEqual([20, 30, 10]);
    handleEditorKeyDown(key('[', { ctrlKey: true }), env());
    expect(xs()).toEqual([10, 20, 30]);
    handleEditorKeyDown(key('['), env());
    expect(xs()).toEqual([10, 20, 30]);
    expect(useUiStore.getState().isToolbarCollapsed).toBe(true);
  });

  it('undoes and redoes, and deletes the selection', () => {
    withImage();
    const a = useAnnotationStore.getState();
    const id = a.addAnnotation(createAnnotation.rectangle(S, 1, 1, 5, 5));
    a.setSelectedId(id);
    handleEditorKeyDown(key('Delete'), env());
    expect(useAnnotationStore.getState().annotations).toHaveLength(0);
    handleEditorKeyDown(key('z', { ctrlKey: true }), env());
    expect(useAnnotationStore.getState().annotations).toHaveLength(1);
    handleEditorKeyDown(key('z', { ctrlKey: true, shiftKey: true }), env());
    expect(useAnnotationStore.getState().annotations).toHaveLength(0);
    handleEditorKeyDown(key('z', { ctrlKey: true }), env());
    handleEditorKeyDown(key('y', { ctrlKey: true }), env());
    expect(useAnnotationStore.getState().annotations).toHaveLength(0);
  });

  it('steps Escape: minimal mode, eyedropper, crop, text select, then deselect', () => {
    withImage();
    const a = useAnnotationStore.getState();
    a.setCurrentTool('arrow');
    useUiStore.setState({ isMinimalMode: true });
    a.activateEyedropper();
    useCropStore.setState({ isCropping: true });
    useTextSelectStore.setState({ isTextSelectMode: true });
    const esc = () => handleEditorKeyDown(key('Escape'), env());
    esc();
    expect(useUiStore.getState().isMinimalMode).toBe(false);
    expect(useAnnotationStore.getState().isEyedropperActive).toBe(true);
    esc();
    expect(useAnnotationStore.getState().isEyedropperActive).toBe(false);
    expect(useCropStore.getState().isCropping).toBe(true);
    esc();
    expect(useCropStore.getState().isCropping).toBe(false);
    esc();
    expect(useTextSelectStore.getState().isTextSelectMode).toBe(false);
    useAnnotationStore.getState().setCurrentTool('arrow');
    esc();
    expect(tool()).toBe('select');
  });

  it('toggles the panels with O, X and G, minimal mode with M, and opens the help with ?', () => {
    withImage();
    const ui = () => useUiStore.getState();
    handleEditorKeyDown(key('o'), env());
    handleEditorKeyDown(key('x'), env());
    handleEditorKeyDown(key('g'), env());
    expect([ui().isEditPanelOpen, ui().isExportPanelOpen, ui().isLayerPanelOpen]).toEqual([false, false, true]);
    expect(handleEditorKeyDown(key('G', { shiftKey: true }), env())).toBe(false);
    handleEditorKeyDown(key('?', { shiftKey: true }), env());
    expect(ui().isShortcutsModalOpen).toBe(true);
    handleEditorKeyDown(key('m'), env());
    expect(ui().isMinimalMode).toBe(true);
  });

  it('Enter crops only once a frame is set', async () => {
    withImage();
    const crop = vi.spyOn(useCanvasStore.getState(), 'cropImage').mockResolvedValue();
    useCropStore.setState({ isCropping: true, cropRect: null });
    expect(handleEditorKeyDown(key('Enter'), env())).toBe(false);
    useCropStore.setState({ cropRect: { x: 1, y: 2, width: 30, height: 40 } });
    expect(handleEditorKeyDown(key('Enter'), env())).toBe(true);
    expect(crop).toHaveBeenCalledWith({ x: 1, y: 2, width: 30, height: 40 });
    await Promise.resolve();
    await Promise.resolve();
    expect(useCropStore.getState().isCropping).toBe(false);
  });

  it('copies the selected words as text in text-select mode', async () => {
    useTextSelectStore.setState({
      isTextSelectMode: true,
      words: [
        { id: 'w1', text: 'hello', bbox: { x: 0, y: 0, width: 10, height: 10 } },
        { id: 'w2', text: 'world', bbox: { x: 20, y: 0, width: 10, height: 10 } },
      ],
      selectedWordIds: new Set(['w2', 'w1']),
    });
    const e = env();
    handleEditorKeyDown(key('c', { ctrlKey: true }), e);
    expect(e.writeText).toHaveBeenCalledWith('hello world');
    await Promise.resolve();
    expect(e.toast).toHaveBeenCalledWith('success', 'Copied', 'Text copied to clipboard');
  });
});
