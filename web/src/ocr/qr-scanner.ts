// QR-code reading of an image address, decoded in the page's own QR worker.
import { drawOnCanvas } from './image-prep';

export type QrScanResult = { success: true; data: string } | { success: false; error?: string };

export const NO_QR_CODE = 'No QR code found';

/** Decodes one image in a worker: answers the text or fails with the decoder's message. */
export type QrDecoder = (image: ImageData) => Promise<string>;

let worker: Worker | null = null;
let nextId = 0;
const pending = new Map<number, { resolve: (s: string) => void; reject: (e: Error) => void }>();

function qrWorker(): Worker {
  if (worker) return worker;
  const w = new Worker(new URL('./qr-worker.ts', import.meta.url), { type: 'module' });
  w.onmessage = (e: MessageEvent<{ id: number; data?: string; error?: string }>) => {
    const entry = pending.get(e.data.id);
    if (!entry) return;
    pending.delete(e.data.id);
    if (typeof e.data.data === 'string') entry.resolve(e.data.data);
    else entry.reject(new Error(e.data.error ?? 'QR decoding failed'));
  };
  w.onerror = (e) => {
    // A worker that cannot start fails every waiting scan; the next scan starts a new one.
    const failure = new Error(e.message || 'QR decoder could not start');
    for (const entry of pending.values()) entry.reject(failure);
    pending.clear();
    w.terminate();
    if (worker === w) worker = null;
  };
  worker = w;
  return w;
}

export const workerDecoder: QrDecoder = (image) =>
  new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    qrWorker().postMessage({ id, image });
  });

async function imageDataOf(url: string): Promise<ImageData> {
  const { canvas, ctx } = await drawOnCanvas(url);
  return ctx.getImageData(0, 0, canvas.width, canvas.height);
}

export async function scanQrCode(
  url: string,
  decode: QrDecoder = workerDecoder,
  read: (url: string) => Promise<ImageData> = imageDataOf,
): Promise<QrScanResult> {
  try {
    const data = await decode(await read(url));
    return { success: true, data };
  } catch (e) {
    const message = e instanceof Error ? e.message : String(e);
    if (message === NO_QR_CODE) return { success: false };
    console.error('[QR Scanner] Scan failed:', e);
    return { success: false, error: message };
  }
}
