import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { binarise, greyWithContrast, otsuThreshold } from './image-prep';
import { collectWords, OcrService, OCR_TIMEOUT_MESSAGE, type EnginePage, type OcrEngine } from './ocr-service';
import { scanQrCode } from './qr-scanner';

function pixels(values: number[]): Uint8ClampedArray {
  const data = new Uint8ClampedArray(values.length * 4);
  values.forEach((v, i) => data.set([v, v, v, 200], i * 4));
  return data;
}

describe('image preparation', () => {
  it('an all-white image keeps the threshold 128 and stays white', () => {
    const data = pixels(Array(16).fill(255));
    expect(binarise(data)).toBe(128);
    expect([...data].filter((_, i) => i % 4 !== 3).every((v) => v === 255)).toBe(true);
  });

  it('splits two grey levels at the first level of the greatest variance; alpha is kept', () => {
    const data = pixels([20, 20, 20, 200, 200, 200]);
    const threshold = binarise(data);
    expect(threshold).toBe(20);
    expect(Array.from({ length: 6 }, (_, i) => data[i * 4])).toEqual([0, 0, 0, 255, 255, 255]);
    expect(data[3]).toBe(200);
  });

  it('greys with the luma weights and stretches contrast about 128, clamped', () => {
    const data = new Uint8ClampedArray([255, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 255]);
    greyWithContrast(data);
    // Red: 0.299 * 255 = 76.2 → 76.2 * 1.5 - 64 = 50.4; black clamps to 0; white to 255.
    expect([data[0], data[4], data[8]]).toEqual([50, 0, 255]);
  });

  it('a histogram with no split answers 128', () => {
    const h = new Array(256).fill(0);
    h[77] = 10;
    expect(otsuThreshold(h, 10)).toBe(128);
  });
});

describe('recognised words', () => {
  it('are numbered in reading order with boxes as x, y, width, height', () => {
    const page: EnginePage = {
      text: 'Hello world\nAgain',
      confidence: 91,
      blocks: [
        { paragraphs: [{ lines: [{ words: [
          { text: 'Hello', confidence: 95, bbox: { x0: 1, y0: 2, x1: 41, y1: 22 } },
          { text: 'world', confidence: 90, bbox: { x0: 50, y0: 2, x1: 90, y1: 22 } },
        ] }] }] },
        { paragraphs: [{ lines: [{ words: [{ text: 'Again', confidence: 88, bbox: { x0: 1, y0: 30, x1: 40, y1: 50 } }] }] }] },
      ],
    };
    const words = collectWords(page);
    expect(words.map((w) => w.id)).toEqual(['word-0', 'word-1', 'word-2']);
    expect(words[1]).toEqual({ id: 'word-1', text: 'world', confidence: 90, bbox: { x: 50, y: 2, width: 40, height: 20 } });
  });
});

describe('OcrService', () => {
  let bridge: FakeBridge;
  let engines: { recognize: ReturnType<typeof vi.fn>; terminate: ReturnType<typeof vi.fn> }[];
  let nextPage: () => Promise<EnginePage>;

  function service(platform = 'linux') {
    return new OcrService({
      platform: () => platform,
      prepare: async (u) => u,
      createEngine: async () => {
        const engine = {
          recognize: vi.fn((_image: string) => nextPage()),
          terminate: vi.fn(async () => {}),
        };
        engines.push(engine);
        return engine as unknown as OcrEngine;
      },
    });
  }

  beforeEach(() => {
    bridge = installFakeBridge('main');
    engines = [];
    nextPage = async () => ({ text: '  Hello  \n', confidence: 80, blocks: [] });
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
    removeFakeBridge();
  });

  it('reuses the engine within a minute, releases it 60 s after the last success and creates a new one', async () => {
    const ocr = service();
    expect(await ocr.scan('data:image/png;base64,AA')).toMatchObject({ success: true, text: 'Hello', confidence: 80, engine: 'fallback' });
    await vi.advanceTimersByTimeAsync(30_000);
    await ocr.scan('data:image/png;base64,AA');
    expect(engines).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(59_999);
    expect(engines[0].terminate).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(engines[0].terminate).toHaveBeenCalledTimes(1);
    expect(ocr.engineLoaded).toBe(false);
    await vi.advanceTimersByTimeAsync(1_000);
    expect((await ocr.scan('data:image/png;base64,AA')).text).toBe('Hello');
    expect(engines).toHaveLength(2);
    // On Linux the native engine is never asked.
    expect(bridge.calls).toEqual([]);
  });

  it('creates one engine for scans that start together', async () => {
    const ocr = service();
    const results = await Promise.all([ocr.scan('a'), ocr.scan('b'), ocr.scan('c')]);
    expect(results.every((r) => r.success)).toBe(true);
    expect(engines).toHaveLength(1);
  });

  it('no text: success, empty text, confidence 0, no words', async () => {
    nextPage = async () => ({ text: ' \n ', confidence: 35, blocks: [] });
    expect(await service().scan('x')).toEqual({ success: true, text: '', confidence: 0, engine: 'fallback' });
  });

  it('a recognition that outlasts 60 s fails with the time-out text and keeps the engine', async () => {
    nextPage = () => new Promise(() => {});
    const ocr = service();
    const pending = ocr.scan('x');
    await vi.advanceTimersByTimeAsync(60_000);
    expect(await pending).toMatchObject({ success: false, error: OCR_TIMEOUT_MESSAGE });
    await vi.advanceTimersByTimeAsync(120_000);
    expect(engines[0].terminate).not.toHaveBeenCalled();
    expect(ocr.engineLoaded).toBe(true);
  });

  it.each([
    ['an error with a message', new Error('engine broke'), 'engine broke'],
    ['a failure without one', {}, 'OCR scan failed'],
  ])('answers success false for %s', async (_name, failure, message) => {
    nextPage = () => Promise.reject(failure);
    expect(await service().scan('x')).toMatchObject({ success: false, error: message });
  });

  it('a failed engine creation is retried by the next scan', async () => {
    let fail = true;
    const ocr = new OcrService({
      platform: () => 'linux',
      prepare: async (u) => u,
      createEngine: async () => {
        if (fail) throw new Error('worker did not start');
        return { recognize: async () => ({ text: 'ok', confidence: 1 }), terminate: async () => {} };
      },
    });
    expect(await ocr.scan('x')).toMatchObject({ success: false, error: 'worker did not start' });
    fail = false;
    expect(await ocr.scan('x')).toMatchObject({ success: true, text: 'ok' });
  });

  it('on macOS asks the native engine once and falls back to the page engine when it fails', async () => {
    bridge.on('ocr_get_info', () => ({ available: true })).on('ocr_scan_image', () => {
      throw 'vision failed';
    });
    const ocr = service('macos');
    expect((await ocr.scan('data:image/png;base64,QUJD')).engine).toBe('fallback');
    await ocr.scan('data:image/png;base64,QUJD');
    expect(bridge.calls.filter((c) => c.name === 'ocr_get_info')).toHaveLength(1);
    expect(bridge.calls.find((c) => c.name === 'ocr_scan_image')?.args).toEqual({ imageBase64: 'QUJD' });
  });
});

describe('scanQrCode', () => {
  const image = async () => ({}) as ImageData;
  it.each([
    ['decoded', async () => 'https://example.org', { success: true, data: 'https://example.org' }],
    ['no code', async () => Promise.reject(new Error('No QR code found')), { success: false }],
    ['another failure', async () => Promise.reject(new Error('wasm failed')), { success: false, error: 'wasm failed' }],
  ])('%s', async (_n, decode, expected) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(await scanQrCode('data:', decode, image)).toEqual(expected);
  });

  it('an image that does not load: "Failed to load image"', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const r = await scanQrCode('x', async () => 'never', () => Promise.reject(new Error('Failed to load image')));
    expect(r).toEqual({ success: false, error: 'Failed to load image' });
  });
});
