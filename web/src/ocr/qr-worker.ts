// The QR decoder's worker: zxing-wasm's reader, its WebAssembly module served from the embedded
// assets (never from a CDN). Takes {id, image: ImageData}, answers {id, data} or {id, error}.
import { prepareZXingModule, readBarcodes } from 'zxing-wasm/reader';

export const QR_WASM_PATH = '/zxing/zxing_reader.wasm';

prepareZXingModule({
  overrides: {
    locateFile: (path: string, prefix: string) => (path.endsWith('.wasm') ? QR_WASM_PATH : prefix + path),
  },
});

self.onmessage = async (e: MessageEvent<{ id: number; image: ImageData }>) => {
  const { id, image } = e.data;
  try {
    const results = await readBarcodes(image, { formats: ['QRCode'], tryHarder: true, maxNumberOfSymbols: 1 });
    const hit = results.find((r) => r.isValid);
    if (hit) self.postMessage({ id, data: hit.text });
    else self.postMessage({ id, error: 'No QR code found' });
  } catch (err) {
    self.postMessage({ id, error: err instanceof Error ? err.message : String(err) });
  }
};
