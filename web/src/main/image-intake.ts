// Images that reach the main window from outside: pasted from the clipboard or dropped as files.
// Each one replaces the editor's image the way a capture does (crop and recognised words
// cleared, the image fitted shortly after).
import { useEffect, useState } from 'react';
import { useCanvasStore } from '../editor/stores/canvas-store';
import { useCropStore } from '../editor/stores/crop-store';
import { useTextSelectStore } from '../editor/stores/text-select-store';
import { base64ToBytes, loadImageElement, readImageSize } from '../lib/util';
import { showToast } from '../ui/toast-store';
import { read_clipboard_image } from '../lib/commands';

export const PASTE_TITLE = 'Paste';
export const NO_IMAGE_ON_CLIPBOARD = 'The clipboard holds no image.';
export const PASTE_FAILED = 'The clipboard could not be read';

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

/**
 * The clipboard's image read natively, as a file, or null when the clipboard holds none. The
 * webview hands a page's paste event no image data, whichever program put the image there.
 */
export async function clipboardImageFile(): Promise<File | null> {
  const read = await read_clipboard_image();
  if (!read || typeof read.base64 !== 'string' || !read.base64) return null;
  const ext = read.mime.split('/')[1] || 'png';
  return new File([base64ToBytes(read.base64) as BlobPart], `clipboard.${ext}`, { type: read.mime });
}

/** A paste that lands in a text field pastes text there, not an image into the editor. */
function pastesIntoText(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.closest !== 'function') return false;
  return !!el.closest('input, textarea, select, [contenteditable=""], [contenteditable="true"]');
}

/** Loads the clipboard's image, or says plainly why there is none. */
export async function pasteFromClipboard(load: (file: File) => unknown): Promise<void> {
  let file: File | null;
  try {
    file = await clipboardImageFile();
  } catch (e) {
    console.error('[EditorLayout:paste]', e);
    showToast.error(PASTE_TITLE, `${PASTE_FAILED}: ${e instanceof Error ? e.message : String(e)}`);
    return;
  }
  if (!file) {
    showToast.info(PASTE_TITLE, NO_IMAGE_ON_CLIPBOARD);
    return;
  }
  if ((await load(file)) === false) showToast.error(PASTE_TITLE, 'The image on the clipboard could not be read');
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
      if (file) {
        e.preventDefault();
        void load(file);
        return;
      }
      if (pastesIntoText(e.target)) return;
      e.preventDefault();
      void pasteFromClipboard(load);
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
