// Batch export: every queued image rendered with the current beautify settings and written into
// the chosen folder under a date-stamped name, in queue order (neighbours overlapping), with
// per-file status and a cancel that takes effect between files. A file that already exists in
// the folder is never replaced: the name gets the next free number instead.
import { convertFileSrc } from '../../lib/bridge';
import { dialogOpen } from '../../lib/shell-ops';
import { editorSnapshot } from '../export/current';
import { beautifyComposer, type BeautifySettingsSnapshot } from '../beautify/render';
import { canvasPixels, encodeCanvas, isRawPixels, savePixels, type RawPixels } from '../export/encode';
import { fileNameOfPath, sanitizeFilename, stripVerbatimPrefix } from '../export/filename';
import { useBatchStore } from './batch-store';
import { IncompleteImageError, checkWholeImage } from './whole-image';
import { get_pictures_dir, save_file } from '../../lib/commands';

export const BatchInputExtensions = ['png', 'jpg', 'jpeg', 'webp', 'bmp', 'gif', 'tiff', 'tif'] as const;
export const BATCH_TITLE = 'Batch Export';
export const NO_OUTPUT_DIR = 'Output directory is not selected.';
const EXISTS = 'File already exists';

const MIME_BY_EXTENSION: Record<string, string> = {
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  webp: 'image/webp',
  bmp: 'image/bmp',
  gif: 'image/gif',
  tif: 'image/tiff',
  tiff: 'image/tiff',
};

export function mimeOfName(name: string): string {
  const dot = name.lastIndexOf('.');
  return (dot >= 0 && MIME_BY_EXTENSION[name.slice(dot + 1).toLowerCase()]) || 'application/octet-stream';
}

/** Whether a dropped file counts as an image: its type, or its name's extension. */
export function isBatchImage(file: { type: string; name: string }): boolean {
  if (file.type.startsWith('image/')) return true;
  const lower = file.name.toLowerCase();
  return BatchInputExtensions.some((e) => lower.endsWith(`.${e}`));
}

/** Local date and time as YYYYMMDD_HHMMSS. */
export function batchStamp(d = new Date()): string {
  const p = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}${p(d.getMonth() + 1)}${p(d.getDate())}_${p(d.getHours())}${p(d.getMinutes())}${p(d.getSeconds())}`;
}

export function extensionOfFormat(format: string): string {
  return format === 'jpeg' || format === 'webp' ? format : 'png';
}

/**
 * The output path of one input: folder + separator + "<base>_beautified_<stamp>[_n].<ext>", with
 * the first number from 2 whose name is not in `used` (the name is then added to it).
 */
export function batchOutputPath(folder: string, inputName: string, stamp: string, ext: string, used: Set<string>): string {
  const sep = folder.includes('\\') ? '\\' : '/';
  let dir = folder;
  while (dir.length > 1 && (dir.endsWith('/') || dir.endsWith('\\'))) dir = dir.slice(0, -1);
  const dot = inputName.lastIndexOf('.');
  const bare = dot > 0 ? inputName.slice(0, dot) : inputName;
  const base = sanitizeFilename(bare) || 'image';
  let name = `${base}_beautified_${stamp}.${ext}`;
  for (let n = 2; used.has(name); n++) name = `${base}_beautified_${stamp}_${n}.${ext}`;
  used.add(name);
  return dir === sep ? dir + name : dir + sep + name;
}

type Decoded = { image: ImageBitmap | HTMLImageElement; release(): void };

/** Renders the images of one batch with one snapshot; released when the batch ends. */
export interface BatchRenderer {
  /** The composed image: encoded bytes, or raw pixels that `write` encodes. */
  render(image: ImageBitmap | HTMLImageElement): Promise<Blob | RawPixels>;
  release(): void;
}

export interface BatchDeps {
  snapshot(): Promise<BeautifySettingsSnapshot>;
  decode(file: File): Promise<Decoded>;
  renderer(s: BeautifySettingsSnapshot): BatchRenderer;
  /**
   * Writes without replacing (pixels encoded in the format at the quality); rejects with a text
   * containing "File already exists" on a clash.
   */
  write(path: string, image: Uint8Array | RawPixels, format: string, quality: number): Promise<string>;
  toast(kind: 'success' | 'info', title: string, message: string): void;
  now(): Date;
  yieldToLoop(): Promise<void>;
}

// Two decoding workers, so that the images decoded ahead are decoded side by side.
const DECODE_WORKERS = 2;
const workers: Worker[] = [];
let workersBroken = false;
let nextDecode = 0;
const decoding = new Map<number, { done: (bitmap: ImageBitmap | null) => void; fail: (e: Error) => void }>();

function decodeWorker(): Worker | null {
  if (workersBroken) return null;
  const slot = nextDecode % DECODE_WORKERS;
  if (workers[slot]) return workers[slot];
  try {
    const w = new Worker(new URL('./decode-worker.ts', import.meta.url), { type: 'module' });
    w.onmessage = (e: MessageEvent<{ id: number; bitmap?: ImageBitmap; incomplete?: string }>) => {
      const waiting = decoding.get(e.data.id);
      decoding.delete(e.data.id);
      if (e.data.incomplete) waiting?.fail(new IncompleteImageError(e.data.incomplete));
      else waiting?.done(e.data.bitmap ?? null);
    };
    w.onerror = () => {
      // A worker that cannot start leaves decoding to the page from now on.
      workersBroken = true;
      for (const x of workers.splice(0)) x.terminate();
      for (const waiting of decoding.values()) waiting.done(null);
      decoding.clear();
    };
    workers[slot] = w;
    return w;
  } catch {
    workersBroken = true;
    return null;
  }
}

/**
 * The file decoded by the worker; null when the worker cannot (the page then decodes it). A file
 * that is not whole is refused (IncompleteImageError).
 */
function decodeInWorker(file: File): Promise<ImageBitmap | null> {
  const w = typeof Worker === 'function' ? decodeWorker() : null;
  if (!w) return Promise.resolve(null);
  return new Promise((resolve, reject) => {
    const id = nextDecode++;
    decoding.set(id, { done: resolve, fail: reject });
    w.postMessage({ id, file });
  });
}

/**
 * The decoded image of a queued file. A file that ends before its image is whole is an error
 * naming it: the decoders would give its missing part as black pixels.
 */
export async function decodeFile(file: File): Promise<{ image: ImageBitmap | HTMLImageElement; release(): void }> {
  const decoded = await decodeInWorker(file);
  if (decoded) return { image: decoded, release: () => decoded.close() };
  await checkWholeImage(file);
  if (typeof createImageBitmap === 'function') {
    try {
      const bmp = await createImageBitmap(file);
      return { image: bmp, release: () => bmp.close() };
    } catch {
      /* the image element may still decode it */
    }
  }
  const url = URL.createObjectURL(file);
  const img = await new Promise<HTMLImageElement>((resolve, reject) => {
    const el = new Image();
    el.onload = () => resolve(el);
    el.onerror = () => reject(new Error(`Failed to decode ${file.name}`));
    el.src = url;
  }).finally(() => URL.revokeObjectURL(url));
  return { image: img, release: () => img.removeAttribute('src') };
}

function errorText(e: unknown): string {
  if (e instanceof Error && e.message) return e.message;
  if (typeof e === 'string' && e) return e;
  return 'Unknown export error';
}

/** Writes under the planned name, or under the next free number when that file exists already. */
async function writeFresh(
  deps: BatchDeps,
  folder: string,
  inputName: string,
  stamp: string,
  ext: string,
  used: Set<string>,
  image: Uint8Array | RawPixels,
  quality: number,
): Promise<string> {
  for (let attempt = 0; attempt < 1000; attempt++) {
    const path = batchOutputPath(folder, inputName, stamp, ext, used);
    try {
      return await deps.write(path, image, ext, quality);
    } catch (e) {
      if (!errorText(e).includes(EXISTS)) throw e;
    }
  }
  throw new Error('No free file name in the output folder');
}

const WRITES_AT_ONCE = 2;
const DECODES_AHEAD = 2;

const STEPS = ['decode', 'compose', 'pixels', 'wait', 'write', 'yield', 'item'] as const;

/** Records how long a step of one image took (performance measures "batch <step>"), for the batch benchmark. */
function stepDone(step: (typeof STEPS)[number], start: number): number {
  const end = performance.now();
  try {
    performance.measure(`batch ${step}`, { start, end });
  } catch {
    /* timings only */
  }
  return end;
}

/**
 * Runs the queue. Images go through in order, and the steps of neighbours overlap: while earlier
 * images are encoded and written natively (at most two at once), the next is composed and the
 * two after it are decoded by the workers. Writes start in queue order, so names, numbers and
 * counts come out as in a one-by-one run, and at most three composed images are held. A cancel
 * stops before the next image starts; the images already started are finished, and the run ends
 * (and says so) only after the last write has landed.
 */
export async function runBatchExport(deps: BatchDeps): Promise<void> {
  const store = useBatchStore;
  const start = store.getState();
  if (start.isExporting || start.items.length === 0 || !start.outputDir) return;
  const startDir = start.outputDir;
  let snapshot: BeautifySettingsSnapshot;
  try {
    snapshot = await deps.snapshot();
  } catch (e) {
    console.error('[useBatchExport:startBatchExport]', e);
    throw e;
  }
  store.getState().setExporting(true);
  for (const step of STEPS) performance.clearMeasures(`batch ${step}`);
  const used = new Set<string>();
  const stamp = batchStamp(deps.now());
  const ext = extensionOfFormat(snapshot.format);
  const renderer = deps.renderer(snapshot);
  let cancelled = false;
  // The writes under way (they settle, never reject) and the decodes started ahead, by index.
  const writing: Promise<void>[] = [];
  const ahead = new Map<number, Promise<Decoded>>();
  const items = () => store.getState().items;
  const fail = (id: string, e: unknown) => {
    console.error('[useBatchExport:startBatchExport]', e);
    store.getState().updateItemStatus(id, { status: 'error', progress: 100, error: errorText(e) });
    store.setState({ errorCount: store.getState().errorCount + 1 });
  };
  const decodeAt = (ids: string[], index: number): Promise<Decoded> | null => {
    const item = items().find((i) => i.id === ids[index]);
    if (!item) return null;
    const decoded = deps.decode(item.file);
    decoded.catch(() => {}); // reported when its turn comes
    return decoded;
  };
  try {
    const ids = items().map((i) => i.id);
    for (let index = 0; index < ids.length; index++) {
      if (store.getState().cancelRequested) {
        cancelled = true;
        for (const id of ids.slice(index)) {
          const it = items().find((i) => i.id === id);
          if (it && it.status !== 'complete' && it.status !== 'error') store.getState().updateItemStatus(id, { status: 'cancelled' });
        }
        break;
      }
      const item = items().find((i) => i.id === ids[index]);
      if (!item) continue;
      const itemStart = performance.now();
      store.setState({ currentIndex: index });
      const update = (c: Parameters<ReturnType<typeof store.getState>['updateItemStatus']>[1]) => store.getState().updateItemStatus(item.id, c);
      update({ status: 'processing', progress: 10 });
      let decoded: Decoded | null = null;
      try {
        let t = performance.now();
        const mine = ahead.get(index) ?? deps.decode(item.file);
        ahead.delete(index);
        decoded = await mine;
        t = stepDone('decode', t);
        for (let next = index + 1; next <= index + DECODES_AHEAD && next < ids.length; next++) {
          if (ahead.has(next)) continue;
          const d = decodeAt(ids, next);
          if (d) ahead.set(next, d);
        }
        update({ progress: 35 });
        const rendered = await renderer.render(decoded.image);
        decoded.release();
        decoded = null;
        t = performance.now();
        update({ progress: 75 });
        const image = isRawPixels(rendered) ? rendered : new Uint8Array(await rendered.arrayBuffer());
        while (writing.length >= WRITES_AT_ONCE) await writing.shift();
        t = stepDone('wait', t);
        const folder = store.getState().outputDir ?? startDir;
        if (!folder) throw new Error(NO_OUTPUT_DIR);
        const began = t;
        writing.push(writeFresh(deps, folder, item.fileName, stamp, ext, used, image, snapshot.quality).then(
          () => {
            stepDone('write', began);
            update({ status: 'complete', progress: 100 });
            store.setState({ completedCount: store.getState().completedCount + 1 });
          },
          (e) => fail(item.id, e),
        ));
      } catch (e) {
        fail(item.id, e);
      } finally {
        decoded?.release();
      }
      const y = performance.now();
      await deps.yieldToLoop();
      stepDone('yield', y);
      stepDone('item', itemStart);
    }
  } finally {
    await Promise.all(writing);
    for (const d of ahead.values()) void d.then((x) => x.release(), () => {});
    renderer.release();
    const { completedCount, errorCount, items } = store.getState();
    store.getState().setExporting(false);
    const total = items.length;
    if (cancelled) deps.toast('info', BATCH_TITLE, `Cancelled (${completedCount}/${total} complete)`);
    else if (errorCount > 0) deps.toast('info', BATCH_TITLE, `Finished with ${errorCount} error${errorCount > 1 ? 's' : ''} (${completedCount}/${total} complete)`);
    else deps.toast('success', BATCH_TITLE, `Exported ${completedCount} image${completedCount > 1 ? 's' : ''}`);
  }
}

export const defaultBatchDeps = (toast: BatchDeps['toast']): BatchDeps => ({
  // Every file gets its own automatic colour, not the one of the editor's screenshot.
  snapshot: () => editorSnapshot(undefined, undefined, { autoPerImage: true }),
  decode: decodeFile,
  // JPEG from the canvas's own encoder (fast, and a small file to hand over); PNG and WebP as
  // pixels that native code encodes.
  renderer: (s) => {
    const composer = beautifyComposer(s);
    return {
      async render(image) {
        let t = performance.now();
        const canvas = composer.compose(image);
        t = stepDone('compose', t);
        try {
          if (s.format === 'jpeg') return new Blob([(await encodeCanvas(canvas, 'jpeg', s.quality)) as BlobPart], { type: 'image/jpeg' });
          const pixels = canvasPixels(canvas);
          stepDone('pixels', t);
          return pixels;
        } finally {
          canvas.width = 1;
          canvas.height = 1;
        }
      },
      release: () => composer.release(),
    };
  },
  write: (path, image, format, quality) =>
    isRawPixels(image)
      ? savePixels(path, image, format, quality, false)
      : save_file({ path, data: image, overwrite: false }),
  toast,
  now: () => new Date(),
  yieldToLoop: () => new Promise((r) => setTimeout(r, 0)),
});

/** The folder dialog; the chosen folder becomes the output folder. Null when cancelled. */
export async function pickOutputDirectory(): Promise<string | null> {
  // The chooser starts in the folder chosen before, else in Pictures (not in its list of recent files,
  // where no folder can be picked).
  const start = useBatchStore.getState().outputDir ?? (await get_pictures_dir().catch(() => null));
  const chosen = await dialogOpen({
    directory: true,
    multiple: false,
    title: 'Select output directory',
    ...(start ? { defaultPath: start } : {}),
  });
  if (typeof chosen !== 'string' || !chosen) return null;
  const dir = stripVerbatimPrefix(chosen);
  useBatchStore.getState().setOutputDir(dir);
  return dir;
}

export interface PickResult {
  added: number;
  read: number;
  /** File names of the chosen paths that could not be read. */
  unreadable: string[];
}

/** Reads one chosen path through the asset protocol into a file. */
export async function readPathAsFile(path: string, fetchImpl: typeof fetch = fetch): Promise<File> {
  const res = await fetchImpl(convertFileSrc(path));
  if (!res.ok) throw new Error(`Failed to read file: ${path}`);
  const blob = await res.blob();
  const name = fileNameOfPath(path) || 'image';
  const type = res.headers.get('content-type')?.split(';')[0].trim() || blob.type || mimeOfName(name);
  return new File([blob], name, { type: type === 'application/octet-stream' ? mimeOfName(name) : type, lastModified: Date.now() });
}

/** The files dialog; what can be read is queued, what cannot is named in the answer. */
export async function pickInputFiles(fetchImpl: typeof fetch = fetch): Promise<PickResult> {
  const chosen = await dialogOpen({
    multiple: true,
    title: 'Select images',
    filters: [{ name: 'Images', extensions: [...BatchInputExtensions] }],
  });
  const paths = Array.isArray(chosen) ? chosen : typeof chosen === 'string' ? [chosen] : [];
  const files: File[] = [];
  const unreadable: string[] = [];
  for (const p of paths) {
    try {
      files.push(await readPathAsFile(p, fetchImpl));
    } catch (e) {
      console.error('[useBatchExport:pathToFileSafe]', e);
      unreadable.push(fileNameOfPath(p) || p);
    }
  }
  const added = files.length ? useBatchStore.getState().addFiles(files) : 0;
  return { added, read: files.length, unreadable };
}
