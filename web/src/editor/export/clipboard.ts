// Images to the system clipboard through the native clipboard delivery.
import type { RawPixels } from './encode';
import {
  copy_image_pixels_to_clipboard,
  copy_image_to_clipboard,
} from '../../lib/commands';

export class ClipboardCopyError extends Error {
  constructor(
    readonly category: string,
    readonly operationId: string | undefined,
    readonly retryable: boolean,
  ) {
    super(category);
    this.name = 'ClipboardCopyError';
  }
}

export function toClipboardCopyError(e: unknown): ClipboardCopyError {
  if (e instanceof ClipboardCopyError) return e;
  if (e && typeof e === 'object' && typeof (e as { category?: unknown }).category === 'string') {
    const o = e as { category: string; operationId?: unknown; retryable?: unknown };
    return new ClipboardCopyError(
      o.category,
      typeof o.operationId === 'string' ? o.operationId : undefined,
      o.retryable === true,
    );
  }
  return new ClipboardCopyError('internal', undefined, false);
}

export async function copyPngToClipboard(base64: string): Promise<void> {
  try {
    await copy_image_to_clipboard({ base64Data: base64 });
  } catch (e) {
    throw toClipboardCopyError(e);
  }
}

/** The same delivery for raw pixels, which native code encodes as PNG. */
export async function copyPixelsToClipboard(pixels: RawPixels): Promise<void> {
  try {
    await copy_image_pixels_to_clipboard({ pixels: pixels.data, width: pixels.width, height: pixels.height });
  } catch (e) {
    throw toClipboardCopyError(e);
  }
}
