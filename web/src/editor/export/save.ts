// Writing exported images: the folder from the save location, the templated name, the native
// file write, and the desktop's save dialog.
import { invoke, shellOp } from '../../lib/bridge';
import { buildExportFilename } from './filename';

export type SaveLocation = 'pictures' | 'desktop' | 'custom';

export interface SaveRequest {
  format: string;
  saveLocation: SaveLocation | string;
  customSavePath: string | null;
  filenameTemplate: string;
  counter: number;
  width: number;
  height: number;
  bytes: Uint8Array;
  onSuccess?: () => void;
}

export interface SaveResult {
  directory: string;
  filename: string;
  path: string;
  savedPath: string;
}

export async function resolveSaveDirectory(location: string, customPath: string | null): Promise<string> {
  if (location === 'desktop') return invoke<string>('get_desktop_dir');
  const custom = customPath?.trim();
  if (location === 'custom' && custom) return custom;
  return invoke<string>('get_pictures_dir');
}

export function joinPath(directory: string, filename: string): string {
  return directory.endsWith('/') || directory.endsWith('\\') ? directory + filename : `${directory}/${filename}`;
}

// The bytes go to the bridge as the typed array itself: it hands them to the command as bytes,
// where a number array would be parsed as JSON first (seconds and gigabytes for a large file).
export function saveBytes(path: string, bytes: Uint8Array): Promise<string> {
  return invoke<string>('save_file', { path, data: bytes });
}

export async function saveImageToLocation(req: SaveRequest): Promise<SaveResult> {
  const directory = await resolveSaveDirectory(req.saveLocation, req.customSavePath);
  const filename = buildExportFilename(req.format, req.filenameTemplate, {
    counter: req.counter,
    width: req.width,
    height: req.height,
  });
  const path = joinPath(directory, filename);
  const savedPath = await saveBytes(path, req.bytes);
  req.onSuccess?.();
  return { directory, filename, path, savedPath };
}

export function saveDialogFilter(format: string): { name: string; extensions: string[] } {
  switch (format) {
    case 'png':
      return { name: 'PNG Image', extensions: ['png'] };
    case 'gif':
      return { name: 'GIF Image', extensions: ['gif'] };
    case 'webp':
      return { name: 'WebP Image', extensions: ['webp'] };
    default:
      return { name: 'JPEG Image', extensions: ['jpg', 'jpeg'] };
  }
}

/** The chosen path, or null when the dialog was cancelled. */
export async function showSaveImageDialog(defaultPath: string, format: string): Promise<string | null> {
  const chosen = await shellOp<string | null>('dialog.save', { defaultPath, filters: [saveDialogFilter(format)] });
  return typeof chosen === 'string' && chosen ? chosen : null;
}
