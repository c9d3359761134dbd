import { beforeEach, describe, expect, it, vi } from 'vitest';
import { WordGrid } from './word-grid';
import { placeMenu } from './CanvasContextMenu';
import { scanWordsForTextSelect, type WordScanHost } from './text-select-scan';
import { isPinKey } from './pin-key';
import { sampleRaster } from './eyedropper';
import { useTextSelectStore } from '../stores/text-select-store';
import { resetEditorStores } from '../stores/test-helpers';

const word = (id: string, x: number, y: number, width: number, height: number) => ({ id, text: id, bbox: { x, y, width, height } });

describe('word grid', () => {
  // "wide" spans three cells; "edge" ends exactly on the cell border at x = 100.
  const words = [word('a', 10, 10, 20, 10), word('wide', 40, 60, 110, 10), word('edge', 80, 200, 20, 10), word('far', 400, 400, 10, 10)];
  const grid = new WordGrid(words);

  it.each([
    [{ x: 15, y: 15 }, 'a'],
    [{ x: 30, y: 20 }, 'a'], // the box's own corner counts
    [{ x: 145, y: 65 }, 'wide'], // found from a cell other than the first one it touches
    [{ x: 100, y: 205 }, 'edge'], // the right edge lies in the next cell
    [{ x: 35, y: 15 }, null],
    [{ x: 405, y: 399 }, null],
  ])('the word at %j is %s', (p, want) => {
    expect(grid.at(p)?.id ?? null).toBe(want);
  });

  it.each([
    ['a box over two words, each once', { x: 0, y: 0, width: 160, height: 80 }, ['a', 'wide']],
    ['a box dragged up and left', { x: 160, y: 80, width: -160, height: -80 }, ['a', 'wide']],
    ['a box that only touches a corner', { x: 30, y: 20, width: 5, height: 5 }, ['a']],
    ['a box beside every word', { x: 200, y: 0, width: 100, height: 100 }, []],
  ])('%s', (_name, rect, want) => {
    expect(grid.inRect(rect).map((w) => w.id).sort()).toEqual(want);
  });
});

describe('canvas menu placement', () => {
  it.each([
    ['inside the window', 100, 100, { left: 100, top: 100 }],
    ['near the right edge: moved left by its width', 950, 100, { left: 750, top: 100 }],
    ['near the bottom: moved up by its height', 100, 700, { left: 100, top: 580 }],
    ['in the bottom-right corner', 950, 700, { left: 750, top: 580 }],
  ])('%s', (_name, x, y, want) => {
    expect(placeMenu(x, y, 200, 120, 1000, 750)).toEqual(want);
  });
});

describe('pin key', () => {
  const key = (over: Partial<Parameters<typeof isPinKey>[0]> = {}) => ({
    key: 'p',
    repeat: false,
    ctrlKey: false,
    metaKey: false,
    altKey: false,
    target: null,
    ...over,
  });
  it.each([
    ['p', key(), false, true],
    ['P', key({ key: 'P' }), false, true],
    ['a repeat', key({ repeat: true }), false, false],
    ['Ctrl+P', key({ ctrlKey: true }), false, false],
    ['Alt+P', key({ altKey: true }), false, false],
    ['typing into a field', key({ target: document.createElement('input') }), false, false],
    ['while an annotation text is edited', key(), true, false],
    ['another key', key({ key: 'o' }), false, false],
  ])('%s', (_name, e, editing, want) => {
    expect(isPinKey(e, editing)).toBe(want);
  });
});

describe('word scan for text-select mode', () => {
  beforeEach(() => resetEditorStores());
  const host = (scan: WordScanHost['scan']) => ({ scan, errorToast: vi.fn(), text: (_k: string, fallback: string) => fallback });

  it('stores the words and enters the mode', async () => {
    const h = host(async () => ({ success: true, text: 'hi there', words: [{ ...word('w0', 1, 2, 3, 4), confidence: 90 }], confidence: 90, engine: 'fallback' }));
    expect(await scanWordsForTextSelect('blob:x', h)).toBe(true);
    const s = useTextSelectStore.getState();
    expect(s).toMatchObject({ isTextSelectMode: true, isScanning: false, engine: 'fallback' });
    expect(s.words.map((w) => w.id)).toEqual(['w0']);
    expect(h.errorToast).not.toHaveBeenCalled();
  });

  it.each([
    ['a failed scan', async () => ({ success: false, text: '', confidence: 0, engine: 'fallback' as const, error: 'engine down' }), 'engine down', 'engine down'],
    ['a scan without words', async () => ({ success: true, text: '', confidence: 0, engine: 'fallback' as const }), 'No text detected in image', 'Failed to detect text'],
    ['a scan that throws', async () => { throw new Error('worker died'); }, 'Failed to scan text', 'worker died'],
  ])('%s tells the user and leaves the mode off', async (_name, scan, message, stored) => {
    const h = host(scan as WordScanHost['scan']);
    expect(await scanWordsForTextSelect('blob:x', h)).toBe(false);
    expect(h.errorToast).toHaveBeenCalledWith('Text Select', message);
    expect(useTextSelectStore.getState()).toMatchObject({ isTextSelectMode: false, isScanning: false, scanError: stored });
  });
});

describe('eyedropper sampling', () => {
  // 2 x 2: opaque red, half-transparent green, fully transparent, opaque blue-grey.
  const raster = { width: 2, height: 2, data: new Uint8ClampedArray([255, 0, 0, 255, 0, 128, 0, 128, 0, 0, 0, 0, 17, 34, 51, 255]) };
  it.each([
    [0, 0, '#ff0000'],
    [0.6, 0.2, '#008000'], // rounded to the nearest pixel; alpha ignored
    [0, 1, '#000000'], // a transparent area
    [1.4, 1.4, '#112233'],
    [-0.6, 0, null],
    [2, 0, null],
  ])('at (%s, %s): %s', (x, y, want) => {
    expect(sampleRaster(raster, x, y)).toBe(want);
  });
  it('gives nothing without a raster', () => expect(sampleRaster(null, 0, 0)).toBeNull());
});
