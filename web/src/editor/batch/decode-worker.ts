// Decodes the batch's image files off the page's main thread: takes {id, file}, answers
// {id, bitmap} (the bitmap handed over, not copied), {id, incomplete} (the message of a file
// that ends before its image is whole) or {id, error}.
import { IncompleteImageError, checkWholeImage } from './whole-image';

self.onmessage = async (e: MessageEvent<{ id: number; file: Blob & { name?: string } }>) => {
  const { id, file } = e.data;
  try {
    await checkWholeImage(file);
    const bitmap = await createImageBitmap(file);
    (self as unknown as Worker).postMessage({ id, bitmap }, [bitmap]);
  } catch (err) {
    if (err instanceof IncompleteImageError) {
      (self as unknown as Worker).postMessage({ id, incomplete: err.message });
      return;
    }
    (self as unknown as Worker).postMessage({ id, error: err instanceof Error ? err.message : String(err) });
  }
};
