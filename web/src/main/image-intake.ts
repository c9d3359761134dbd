// Images that reach the main window from outside: pasted from the clipboard or dropped as files.
// Each one replaces the editor's image the way a capture does (crop and recognised words
// cleared, the image fitted shortly after).
import { useEffect, useState } from 'react';
import { useCanvasStore } from '../editor/stores/canvas-store';
import { useCropStore } from '../editor/stores/crop-store';
import { useTextSelectStore } from '../editor/stores/text-select-store';
import { loadImageElement, readImageSize } from '../lib/util';

const IMAGE_NAME = /\.(png|jpe?g|gif|webp|bmp|svg|ico|tiff?)$/i;

/** A dropped file counts as an image by its type or, failing that, by its name. */
export function isImageFile(file: { type?: string; name?: string }): boolean {
  return (file.type ?? '').startsWith('image/') || IMAGE_NAME.test(file.name ?? '');
}

/** The type to decode a file as: its own, or one guessed from the name (an SVG needs its type). */
function decodeType(file: { type?: string; name?: string }): string {
  if (file.type) return file.type;
  const name = (file.name ?? '').toLowerCase();
  if (name.endsWith('.svg')) return 'image/svg+xml';
  return 'application/octet-stream';
}

/**
 * The file's pixels as PNG bytes with their size. A PNG is taken as it is; any other format is
 * drawn once onto a canvas and encoded as PNG, because the editor, copy, pin and OCR all work
 * on PNG data.
 */
export async function imageFileToPng(file: Blob & { name?: string }): Promise<{ bytes: Uint8Array; width: number; height: number }> {
  const raw = new Uint8Array(await file.arrayBuffer());
  const type = decodeType(file);
  if (type === 'image/png') {
    const { width, height } = await readImageSize(raw, type);
    return { bytes: raw, width, height };
  }
  const url = URL.createObjectURL(new Blob([raw as BlobPart], { type }));
  try {
    const img = await loadImageElement(url);
    const width = img.naturalWidth;
    const height = img.naturalHeight;
    if (!(width > 0 && height > 0)) throw new Error('Image has no size');
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const ctx = canvas.getContext('2d');
    if (!ctx) throw new Error('Canvas is not available');
    ctx.drawImage(img, 0, 0, width, height);
    const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'));
    if (!blob) throw new Error('Failed to encode image');
    return { bytes: new Uint8Array(await blob.arrayBuffer()), width, height };
  } finally {
    URL.revokeObjectURL(url);
  }
}

/** Loads a pasted or dropped image into the editor; a file that cannot be decoded changes nothing. */
export async function loadImageFile(file: Blob & { name?: string }): Promise<boolean> {
  try {
    const { bytes, width, height } = await imageFileToPng(file);
    useCropStore.getState().clearCrop();
    useTextSelectStore.getState().clearWords();
    useTextSelectStore.getState().disableTextSelectMode();
    useCanvasStore.getState().setImageFromBytes(bytes, width, height);
    setTimeout(() => useCanvasStore.getState().fitToView(), 50);
    return true;
  } catch (e) {
    console.error('[EditorLayout:handleImageFile]', e);
    return false;
  }
}

/** The first clipboard item of an image type, as a file. */
export function pastedImage(data: DataTransfer | null): File | null {
  if (!data) return null;
  for (const item of Array.from(data.items ?? [])) {
    if (item.kind === 'file' && item.type.startsWith('image/')) {
      const f = item.getAsFile();
      if (f) return f;
    }
  }
  return null;
}

function hasFiles(e: DragEvent): boolean {
  return Array.from(e.dataTransfer?.types ?? []).includes('Files');
}

/**
 * Paste anywhere in the window and drag-and-drop over the document. Answers whether files are
 * being dragged over the window (the drop overlay shows meanwhile). Enter and leave are counted,
 * so that moving over child elements does not hide the overlay.
 */
export function useImagePasteAndDrop(load: (file: File) => unknown = loadImageFile): boolean {
  const [dragging, setDragging] = useState(false);
  useEffect(() => {
    let depth = 0;
    const onPaste = (e: ClipboardEvent) => {
      const file = pastedImage(e.clipboardData);
      if (!file) return;
      e.preventDefault();
      void load(file);
    };
    const stop = (e: DragEvent) => {
      e.preventDefault();
      e.stopPropagation();
    };
    const onEnter = (e: DragEvent) => {
      stop(e);
      depth += 1;
      if (hasFiles(e)) setDragging(true);
    };
    const onLeave = (e: DragEvent) => {
      stop(e);
      depth = Math.max(0, depth - 1);
      if (depth === 0) setDragging(false);
    };
    const onDrop = (e: DragEvent) => {
      stop(e);
      depth = 0;
      setDragging(false);
      const file = e.dataTransfer?.files?.[0];
      if (file && isImageFile(file)) void load(file);
    };
    window.addEventListener('paste', onPaste);
    document.addEventListener('dragenter', onEnter);
    document.addEventListener('dragover', stop);
    document.addEventListener('dragleave', onLeave);
    document.addEventListener('drop', onDrop);
    return () => {
      window.removeEventListener('paste', onPaste);
      document.removeEventListener('dragenter', onEnter);
      document.removeEventListener('dragover', stop);
      document.removeEventListener('dragleave', onLeave);
      document.removeEventListener('drop', onDrop);
    };
  }, [load]);
  return dragging;
}
