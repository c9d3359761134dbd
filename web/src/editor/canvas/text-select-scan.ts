// Finds the words of the editor image and enters text-select mode with them.
import type { OcrScanResult } from '../../ocr/ocr-service';
import { useTextSelectStore } from '../stores/text-select-store';

export interface WordScanHost {
  scan(imageUrl: string): Promise<OcrScanResult>;
  errorToast(title: string, message: string): void;
  text(key: string, fallback: string): string;
}

/** Scans the image; words arrive in the store and the mode comes on, or the user is told why not. */
export async function scanWordsForTextSelect(imageUrl: string, host: WordScanHost): Promise<boolean> {
  const ts = useTextSelectStore.getState();
  const title = host.text('messages:textSelect', 'Text Select');
  ts.setScanning(true);
  try {
    const r = await host.scan(imageUrl);
    const words = r.words ?? [];
    if (r.success && words.length > 0) {
      ts.setWords(words.map((w) => ({ ...w })), r.engine);
      if (!useTextSelectStore.getState().isTextSelectMode) useTextSelectStore.getState().toggleTextSelectMode();
      return true;
    }
    // A scan that succeeds without a single word leaves nothing to select: said like a failed one.
    ts.setScanError(r.error || 'Failed to detect text');
    host.errorToast(title, r.error || host.text('messages:noTextDetectedInImage', 'No text detected in image'));
    return false;
  } catch (e) {
    ts.setScanError((e instanceof Error && e.message) || 'OCR Failed');
    host.errorToast(title, host.text('messages:failedToScanText', 'Failed to scan text'));
    return false;
  } finally {
    useTextSelectStore.getState().setScanning(false);
  }
}
