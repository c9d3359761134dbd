// Decodes the batch's image files off the page's main thread: takes {id, file}, answers
// {id, bitmap} (the bitmap handed over, not copied) or {id, error}.
self.onmessage = async (e: MessageEvent<{ id: number; file: Blob }>) => {
  const { id, file } = e.data;
  try {
    const bitmap = await createImageBitmap(file);
    (self as unknown as Worker).postMessage({ id, bitmap }, [bitmap]);
  } catch (err) {
    (self as unknown as Worker).postMessage({ id, error: err instanceof Error ? err.message : String(err) });
  }
};
