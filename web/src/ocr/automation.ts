// Under WebDriver automation only (never in a normal start), the page's recognisers are reachable
// from test scripts, so the end-to-end tests can scan images in the real webview and watch the
// engine's life cycle.
import { ocrService, OcrService } from './ocr-service';
import { scanQrCode } from './qr-scanner';

declare global {
  interface Window {
    pixmaronRecognisers?: { ocr: OcrService; OcrService: typeof OcrService; scanQrCode: typeof scanQrCode };
  }
}

export function exposeForAutomation(): void {
  if (typeof navigator === 'undefined' || !navigator.webdriver) return;
  window.pixmaronRecognisers = { ocr: ocrService, OcrService, scanQrCode };
}
