// Image data between data URLs, bytes and the native WebP encoder. The webview's canvas answers
// a PNG when asked for WebP, so WebP is made natively from a PNG.
import { sendBytesAhead } from '../../lib/bridge';
import { base64ToBytes, bytesToBase64 } from '../../lib/util';
import { convert_to_webp, save_image_pixels } from '../../lib/commands';

export type ExportErrorCode = 'INVALID_INPUT' | 'INVALID_FORMAT' | 'EMPTY_CONTENT' | 'DECODE_ERROR';

export class ExportError extends Error {
  constructor(
    message: string,
    readonly code: ExportErrorCode,
  ) {
    super(message);
    this.name = 'ExportError';
  }
}

export function dataUrlToBytes(dataUrl: unknown): Uint8Array {
  if (typeof dataUrl !== 'string' || !dataUrl) {
    throw new ExportError('Invalid data URL: empty or not a string', 'INVALID_INPUT');
  }
  const parts = dataUrl.split(',');
  if (parts.length !== 2) {
    throw new ExportError('Invalid data URL format: missing comma separator', 'INVALID_FORMAT');
  }
  if (!parts[1]) throw new ExportError('Invalid data URL: empty base64 content', 'EMPTY_CONTENT');
  try {
    return base64ToBytes(parts[1]);
  } catch (e) {
    const why = e instanceof Error && e.message ? e.message : 'Unknown error';
    throw new ExportError(`Failed to decode base64: ${why}`, 'DECODE_ERROR');
  }
}

export { bytesToBase64 };

let webpSupport: boolean | null = null;

/** Whether the canvas really encodes WebP (tested once on a 1 × 1 canvas). */
export function canEncodeWebp(): boolean {
  if (webpSupport !== null) return webpSupport;
  try {
    const c = document.createElement('canvas');
    c.width = 1;
    c.height = 1;
    webpSupport = c.toDataURL('image/webp').startsWith('data:image/webp');
  } catch {
    webpSupport = false;
  }
  return webpSupport;
}

export async function convertToWebp(png: Uint8Array, quality: number | null): Promise<Uint8Array> {
  const base64 = await convert_to_webp({ imageData: bytesToBase64(png), quality });
  return base64ToBytes(base64);
}

export function mimeOf(format: string): string {
  return format === 'jpeg' ? 'image/jpeg' : format === 'webp' ? 'image/webp' : 'image/png';
}

/** Encodes a canvas in the format; WebP goes through the native encoder when the canvas cannot. */
export async function encodeCanvas(canvas: HTMLCanvasElement, format: string, quality: number): Promise<Uint8Array> {
  const lossy = format === 'jpeg' || format === 'webp';
  const viaNative = format === 'webp' && !canEncodeWebp();
  const mime = viaNative ? 'image/png' : mimeOf(format);
  const blob = await new Promise<Blob | null>((resolve) => {
    try {
      canvas.toBlob(resolve, mime, lossy && !viaNative ? quality : undefined);
    } catch {
      resolve(null);
    }
  });
  if (!blob) throw new Error('Failed to generate image blob.');
  const bytes = new Uint8Array(await blob.arrayBuffer());
  return viaNative ? convertToWebp(bytes, quality) : bytes;
}

/**
 * Raw pixels of a composed image: straight-alpha RGBA rows from the top, as a canvas's
 * getImageData gives them. Native code encodes them (PNG, JPEG, WebP) far faster than the
 * webview's canvas does, and they cross the bridge as bytes rather than base64 text.
 */
export interface RawPixels {
  data: Uint8Array;
  width: number;
  height: number;
  /** `data` already on its way to native code (sendBytesAhead), for the next call that takes it. */
  ahead?: Uint8Array | object;
}

export function isRawPixels(v: unknown): v is RawPixels {
  return !!v && typeof v === 'object' && !(v instanceof Uint8Array) && (v as RawPixels).data instanceof Uint8Array;
}

/**
 * The pixels of a canvas; the canvas may be released afterwards. With `sendAhead` they start on
 * their way to native code at once (for a save that will take them).
 */
export function canvasPixels(canvas: HTMLCanvasElement | OffscreenCanvas, sendAhead = false): RawPixels {
  const ctx = canvas.getContext('2d') as CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null;
  if (!ctx) throw new Error('Failed to generate image blob.');
  const { width, height } = canvas;
  const img = ctx.getImageData(0, 0, width, height);
  const data = new Uint8Array(img.data.buffer, img.data.byteOffset, img.data.byteLength);
  return sendAhead ? { data, width, height, ahead: sendBytesAhead(data) } : { data, width, height };
}

/** The pixels as a call's argument: the bytes sent ahead the first time, else the bytes. */
function takeAhead(pixels: RawPixels): Uint8Array | object {
  const ahead = pixels.ahead;
  pixels.ahead = undefined;
  return ahead ?? pixels.data;
}

/** Encodes the pixels natively in the format and writes them as save_file does; the saved path. */
export function savePixels(
  path: string,
  pixels: RawPixels,
  format: string,
  quality: number,
  overwrite?: boolean,
): Promise<string> {
  return save_image_pixels({
    path,
    pixels: takeAhead(pixels),
    width: pixels.width,
    height: pixels.height,
    format: format === 'jpeg' || format === 'webp' ? format : 'png',
    quality,
    ...(overwrite === undefined ? {} : { overwrite }),
  });
}
