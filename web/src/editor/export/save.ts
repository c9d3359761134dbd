// Writing exported images: the folder from the save location, the templated name, the native
// file write, and the desktop's save dialog.
import { dialogSave, resolveDirectory } from '../../lib/shell-ops';
import { isRawPixels, savePixels, type RawPixels } from './encode';
import { buildExportFilename, numberedFilename } from './filename';
import { PreparedImageGone, isPreparedImage, savePrepared, type PreparedImage } from './prepared';
import { get_desktop_dir, get_pictures_dir, save_file, save_recorded_gif } from '../../lib/commands';

/**
 * A recorded GIF that native code keeps as its encoder made it (by the request id of the
 * recording): it is written there, never sent back from the page.
 */
export interface RecordedGif {
  recordedGifId: string;
}

export function isRecordedGif(v: unknown): v is RecordedGif {
  return !!v && typeof v === 'object' && typeof (v as RecordedGif).recordedGifId === 'string';
}

/**
 * A composed image: encoded file bytes, raw pixels that native code encodes, a prepared image,
 * or a recorded GIF kept natively.
 */
export type ExportImage = Uint8Array | RawPixels | PreparedImage | RecordedGif;

export type SaveLocation = 'pictures' | 'desktop' | 'custom';

export interface SaveRequest {
  format: string;
  saveLocation: SaveLocation | string;
  customSavePath: string | null;
  filenameTemplate: string;
  counter: number;
  width: number;
  height: number;
  /** Encoded file bytes, raw pixels that native code encodes in `format` at `quality`, or a prepared image. */
  bytes: ExportImage;
  quality?: number;
  /** The save folder when its lookup was started earlier (a quick save looks it up while it renders). */
  directory?: Promise<string>;
  onSuccess?: () => void;
}

export interface SaveResult {
  directory: string;
  filename: string;
  path: string;
  savedPath: string;
}

/** The message of a custom save folder that is neither absolute nor below the home folder. */
export function relativeFolderMessage(folder: string): string {
  return `The save folder "${folder}" is not a full path. Choose a folder that starts with / or ~/ in Settings.`;
}

/**
 * A custom save folder as a path the native side can take: "~" and "~/…" are below the home
 * folder; any other relative folder is refused, since it would land wherever the program was
 * started from.
 */
export async function expandSaveFolder(folder: string, homeDir: () => Promise<string>): Promise<string> {
  if (folder === '~' || folder.startsWith('~/')) {
    const home = await homeDir();
    const rest = folder.slice(1).replace(/^\/+/, '');
    return rest ? joinPath(home, rest) : home;
  }
  if (!folder.startsWith('/')) throw new Error(relativeFolderMessage(folder));
  return folder;
}

const homeDirectory = () => resolveDirectory('home');

export async function resolveSaveDirectory(location: string, customPath: string | null, homeDir = homeDirectory): Promise<string> {
  if (location === 'desktop') return get_desktop_dir();
  const custom = customPath?.trim();
  if (location === 'custom' && custom) return expandSaveFolder(custom, homeDir);
  return get_pictures_dir();
}

export function joinPath(directory: string, filename: string): string {
  return directory.endsWith('/') || directory.endsWith('\\') ? directory + filename : `${directory}/${filename}`;
}

// The bytes go to the bridge as the typed array itself: it hands them to the command as bytes,
// where a number array would be parsed as JSON first (seconds and gigabytes for a large file).
// Without `overwrite` an existing file is never replaced: the call fails with "File already exists".
export function saveBytes(path: string, bytes: Uint8Array, { overwrite = true }: { overwrite?: boolean } = {}): Promise<string> {
  return save_file(overwrite ? { path, data: bytes } : { path, data: bytes, overwrite: false });
}

/**
 * Writes an export image: bytes as they are, raw pixels encoded natively in the format, a prepared
 * image as its prepared file (rendered afresh when native code no longer holds it). Without
 * `overwrite` false an existing file is replaced.
 */
export async function writeImage(path: string, image: ExportImage, format: string, quality: number, overwrite?: boolean): Promise<string> {
  if (isRecordedGif(image)) {
    return save_recorded_gif({ recordingId: image.recordedGifId, path, overwrite: overwrite ?? true });
  }
  if (isPreparedImage(image)) {
    try {
      return await savePrepared(image, path, format, quality, overwrite);
    } catch (e) {
      if (!(e instanceof PreparedImageGone)) throw e;
      return savePixels(path, await image.fallback(), format, quality, overwrite);
    }
  }
  if (isRawPixels(image)) return savePixels(path, image, format, quality, overwrite);
  return saveBytes(path, image, { overwrite: overwrite ?? true });
}

const FILE_EXISTS = 'File already exists';
export const MAX_FREE_NAME_ATTEMPTS = 1000;

function isFileExists(e: unknown): boolean {
  const text = e instanceof Error ? e.message : typeof e === 'string' ? e : '';
  return text.includes(FILE_EXISTS);
}

/**
 * Writes under `filename` in `directory`, or under the first of "name_2", "name_3", … that does
 * not exist. `write` must refuse an existing file ("File already exists") rather than replace
 * it; the name is then claimed by the write itself, so saves that run at the same time never
 * take the same name. Answers the path written.
 */
export async function writeToFreeName(
  directory: string,
  filename: string,
  write: (path: string) => Promise<string>,
): Promise<{ filename: string; path: string; savedPath: string }> {
  for (let attempt = 1; attempt <= MAX_FREE_NAME_ATTEMPTS; attempt++) {
    const name = numberedFilename(filename, attempt);
    const path = joinPath(directory, name);
    try {
      return { filename: name, path, savedPath: await write(path) };
    } catch (e) {
      if (!isFileExists(e)) throw e;
    }
  }
  throw new Error(`No free file name for ${filename} in ${directory}`);
}

export async function saveImageToLocation(req: SaveRequest): Promise<SaveResult> {
  const directory = await (req.directory ?? resolveSaveDirectory(req.saveLocation, req.customSavePath));
  const filename = buildExportFilename(req.format, req.filenameTemplate, {
    counter: req.counter,
    width: req.width,
    height: req.height,
  });
  // A quick save never replaces a file: an earlier screenshot of the same name stays.
  const written = await writeToFreeName(directory, filename, (path) =>
    writeImage(path, req.bytes, req.format, req.quality ?? 0.9, false),
  );
  req.onSuccess?.();
  return { directory, ...written };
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
  const chosen = await dialogSave({ defaultPath, filters: [saveDialogFilter(format)] });
  return typeof chosen === 'string' && chosen ? chosen : null;
}
