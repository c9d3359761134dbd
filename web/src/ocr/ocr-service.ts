// Text recognition inside the main page. The engine (a Tesseract worker with its English LSTM
// model, all served from the embedded assets under /tess/) is created on the first scan, shared
// by every scan and released after a minute without a successful one.
import { detectPlatform } from '../lib/platform';
import { prepareImageForOcr } from './image-prep';
import type { OcrWord, OcrScanResult } from '../lib/native-records';
import { ocr_get_info, ocr_scan_image } from '../lib/commands';
export type { OcrWord, OcrScanResult } from '../lib/native-records';

/** What the service needs of one engine box, in the engine's own shape. */
interface EngineBox {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}
export interface EngineWord {
  text: string;
  confidence: number;
  bbox: EngineBox;
}
export interface EnginePage {
  text: string;
  confidence: number;
  blocks?: { paragraphs?: { lines?: { words?: EngineWord[] }[] }[] }[] | null;
}

export interface OcrEngine {
  recognize(image: string): Promise<EnginePage>;
  terminate(): Promise<unknown>;
}

export type EngineFactory = (log: (status: string, progress: number) => void) => Promise<OcrEngine>;

export const OCR_IDLE_MS = 60_000;
export const OCR_TIMEOUT_MS = 60_000;
export const OCR_TIMEOUT_MESSAGE = 'OCR timed out. Try with a smaller or clearer image.';

/** Where the engine's files live among the embedded assets. */
export const TesseractAssets = {
  workerPath: '/tess/worker.min.js',
  corePath: '/tess/',
  langPath: '/tess/lang/',
} as const;

/** The real engine: a Tesseract worker, English, LSTM only, nothing fetched from outside. */
export const tesseractEngine: EngineFactory = async (log) => {
  const { createWorker } = await import('tesseract.js');
  const worker = await createWorker('eng', 1, {
    ...TesseractAssets,
    gzip: true,
    // A blob worker is refused by the content security policy; load the script itself.
    workerBlobURL: false,
    cacheMethod: 'none',
    logger: (m: { status: string; progress: number }) => log(m.status, m.progress),
  });
  return {
    recognize: async (image) => (await worker.recognize(image, {}, { blocks: true, text: true })).data as EnginePage,
    terminate: () => worker.terminate(),
  };
};

export interface OcrServiceOptions {
  createEngine?: EngineFactory;
  idleMs?: number;
  timeoutMs?: number;
  prepare?: (url: string) => Promise<string>;
  platform?: () => string;
}

function messageOf(error: unknown): string | undefined {
  if (error instanceof Error) return error.message || undefined;
  if (typeof error === 'string') return error || undefined;
  return undefined;
}

/** Numbers the words in the engine's reading order (blocks, paragraphs, lines, words). */
export function collectWords(page: EnginePage): OcrWord[] {
  const words: OcrWord[] = [];
  for (const block of page.blocks ?? []) {
    for (const para of block.paragraphs ?? []) {
      for (const line of para.lines ?? []) {
        for (const w of line.words ?? []) {
          words.push({
            id: `word-${words.length}`,
            text: w.text,
            confidence: w.confidence,
            bbox: { x: w.bbox.x0, y: w.bbox.y0, width: w.bbox.x1 - w.bbox.x0, height: w.bbox.y1 - w.bbox.y0 },
          });
        }
      }
    }
  }
  return words;
}

/** Plain base64 of an image address for the native engine. */
export async function urlToBase64(url: string): Promise<string> {
  if (url.startsWith('data:')) {
    const comma = url.indexOf(',');
    if (comma < 0) throw new Error('Invalid data URL format');
    return url.slice(comma + 1);
  }
  if (url.startsWith('blob:')) {
    const blob = await (await fetch(url)).blob();
    const dataUrl = await new Promise<string>((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(String(reader.result));
      reader.onerror = () => reject(new Error('FileReader error'));
      reader.readAsDataURL(blob);
    });
    const comma = dataUrl.indexOf(',');
    if (comma < 0) throw new Error('Failed to extract base64 from blob');
    return dataUrl.slice(comma + 1);
  }
  return url;
}

export class OcrService {
  private engine: OcrEngine | null = null;
  private creating: Promise<OcrEngine> | null = null;
  private idleTimer: ReturnType<typeof setTimeout> | null = null;
  private nativeAvailable: boolean | null = null;
  /** How many engines have been created; read by the tests of the engine's life cycle. */
  enginesCreated = 0;
  private readonly createEngine: EngineFactory;
  private readonly idleMs: number;
  private readonly timeoutMs: number;
  private readonly prepare: (url: string) => Promise<string>;
  private readonly platform: () => string;

  constructor(options: OcrServiceOptions = {}) {
    this.createEngine = options.createEngine ?? tesseractEngine;
    this.idleMs = options.idleMs ?? OCR_IDLE_MS;
    this.timeoutMs = options.timeoutMs ?? OCR_TIMEOUT_MS;
    this.prepare = options.prepare ?? prepareImageForOcr;
    this.platform = options.platform ?? detectPlatform;
  }

  /** True while an engine is loaded or being created. */
  get engineLoaded(): boolean {
    return this.engine !== null || this.creating !== null;
  }

  getEngineInfo() {
    return { engine: this.nativeAvailable ? 'native' : 'fallback', platform: this.platform(), available: true } as const;
  }

  resetCache(): void {
    this.nativeAvailable = null;
  }

  async scan(url: string): Promise<OcrScanResult> {
    if (this.platform() === 'macos') {
      const native = await this.scanNative(url);
      if (native) return native;
    }
    return this.scanInPage(url);
  }

  private async scanNative(url: string): Promise<OcrScanResult | null> {
    if (this.nativeAvailable === null) {
      try {
        const info = await ocr_get_info();
        this.nativeAvailable = !!info?.available;
      } catch (e) {
        console.error('[OCR] Error checking native availability:', e);
        this.nativeAvailable = false;
      }
    }
    if (!this.nativeAvailable) return null;
    try {
      const imageBase64 = await urlToBase64(url);
      const result = await ocr_scan_image({ imageBase64 });
      return { ...result, engine: 'native' };
    } catch (e) {
      console.error('[OCR] Native Vision scan failed:', e);
      return null;
    }
  }

  private getEngine(): Promise<OcrEngine> {
    this.clearIdleTimer();
    if (this.engine) return Promise.resolve(this.engine);
    if (this.creating) return this.creating;
    this.enginesCreated += 1;
    const creating = this.createEngine((status, progress) => {
      if (status === 'recognizing text') console.debug(`OCR progress: ${Math.round(progress * 100)}%`);
    });
    this.creating = creating;
    creating.then(
      (engine) => {
        if (this.creating === creating) {
          this.engine = engine;
          this.creating = null;
        }
      },
      () => {
        if (this.creating === creating) this.creating = null;
      },
    );
    return creating;
  }

  private clearIdleTimer(): void {
    if (this.idleTimer !== null) clearTimeout(this.idleTimer);
    this.idleTimer = null;
  }

  private armIdleTimer(): void {
    this.clearIdleTimer();
    this.idleTimer = setTimeout(() => {
      this.idleTimer = null;
      const engine = this.engine;
      this.engine = null;
      if (!engine) return;
      void engine.terminate().catch(() => {});
      console.debug('OCR worker terminated due to idle timeout');
    }, this.idleMs);
  }

  private async scanInPage(url: string): Promise<OcrScanResult> {
    try {
      const engine = await this.getEngine();
      let image = url;
      try {
        image = await this.prepare(url);
      } catch (e) {
        console.warn('Image preprocessing failed, using original image:', e);
      }
      let timer: ReturnType<typeof setTimeout> | undefined;
      const timeout = new Promise<never>((_, reject) => {
        timer = setTimeout(() => reject(new Error(OCR_TIMEOUT_MESSAGE)), this.timeoutMs);
      });
      let page: EnginePage;
      try {
        page = await Promise.race([engine.recognize(image), timeout]);
      } finally {
        clearTimeout(timer);
      }
      this.armIdleTimer();
      const text = (page.text ?? '').trim();
      if (!text) return { success: true, text: '', confidence: 0, engine: 'fallback' };
      return { success: true, text, words: collectWords(page), confidence: page.confidence, engine: 'fallback' };
    } catch (e) {
      console.error('OCR scan failed:', e);
      return { success: false, text: '', confidence: 0, engine: 'fallback', error: messageOf(e) ?? 'OCR scan failed' };
    }
  }
}

/** The page's one OCR service. */
export const ocrService = new OcrService();
