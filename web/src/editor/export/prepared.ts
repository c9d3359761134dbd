// The editor's image composed ahead of a save or a copy. Once the stage has been still for a
// moment, its export is rendered and its pixels handed to native code, which encodes them in the
// background (PNG for copies and PNG saves, and the save format when that is JPEG or WebP). A
// save or copy pressed afterwards only writes or hands over the prepared file, instead of
// rendering and encoding the image while the user waits.
//
// A prepared image is used only while it is certainly the image an export would render now:
// every draw of the stage's layers on screen, every change of the editor's stores and any other
// export parameter (format, quality, pixel ratio, area) makes it stale, and so does a draw that
// is still pending. A stale image is never used; the export then renders afresh, as it would
// without any of this.
import type Konva from 'konva';
import { sendBytesAhead } from '../../lib/bridge';
import { drawingOffScreen } from './stage-export';
import type { RawPixels } from './encode';
import {
  copy_prepared_image_to_clipboard,
  prepare_image_pixels,
  save_prepared_image,
} from '../../lib/commands';

/** Quiet time after the last change before the image is prepared. */
export const PREPARE_IDLE_MS = 250;
/** Larger exports are not prepared: their pixels and files would hold too much memory. */
export const MAX_PREPARED_PIXELS = 16_000_000;

/** What an export renders: the parameters besides the stage's content. */
export interface PreparedKey {
  format: string;
  quality: number;
  pixelRatio: number;
  width: number;
  height: number;
}

/** A prepared image as an export's image: its id, and the fresh render to fall back on. */
export interface PreparedImage {
  preparedId: string;
  /** Settles once native code holds the image encoded (a failure means it is not prepared). */
  ready: Promise<void>;
  /** The same image rendered afresh, for when the prepared one turns out to be gone. */
  fallback: () => Promise<RawPixels>;
}

export function isPreparedImage(v: unknown): v is PreparedImage {
  return !!v && typeof v === 'object' && typeof (v as PreparedImage).preparedId === 'string';
}

/** The same pixels, and (unless only the PNG is wanted, which every prepared image has) the same file. */
const sameKey = (a: PreparedKey, b: PreparedKey, pngOnly: boolean) =>
  a.pixelRatio === b.pixelRatio &&
  a.width === b.width &&
  a.height === b.height &&
  (pngOnly || (a.format === b.format && (a.format === 'png' || a.quality === b.quality)));

const waitingForDraw = (layer: Konva.Layer) => (layer as unknown as { _waitingForDraw?: boolean })._waitingForDraw === true;

interface Record {
  id: string;
  key: PreparedKey;
  changes: number;
  layers: readonly Konva.Layer[];
  ready: Promise<void>;
  encoded: boolean;
  failed: boolean;
}

export interface PreparationHost {
  stage(): Konva.Stage | null;
  /** The parameters of a save now, or null when there is nothing to prepare. */
  key(): PreparedKey | null;
  /** Whether an export runs (nothing is prepared meanwhile). */
  busy(): boolean;
  /** The stage's export pixels for the key (throws when the stage cannot be exported now). */
  render(key: PreparedKey): Promise<RawPixels>;
}

let lastId = 0;
const session = Math.random().toString(36).slice(2, 8);

export class ExportPreparation {
  private changes = 0;
  private record: Record | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private watched = new WeakSet<Konva.Layer>();

  constructor(private readonly host: PreparationHost) {}

  /** Counts a change of what the stage shows (or may show) and prepares once things are quiet. */
  changed(): void {
    this.changes += 1;
    this.schedule();
  }

  /**
   * Prepares anew once things are quiet, when an export parameter may have changed: those are in
   * the key that a prepared image must match, so the image there is not made stale by this.
   */
  parametersChanged(): void {
    this.schedule();
  }

  /** Listens to the draws of the stage's layers; answers the remover. */
  watch(stage: Konva.Stage): () => void {
    const listen = () => {
      for (const layer of stage.getLayers()) {
        if (this.watched.has(layer)) continue;
        this.watched.add(layer);
        layer.on('draw.prepared', () => {
          if (!drawingOffScreen()) this.changed();
        });
      }
    };
    listen();
    this.listenToNewLayers = listen;
    // Nothing is prepared while a pointer button is held: a drag or a stroke is under way, and
    // the image is about to change.
    const down = () => {
      this.pointerHeld = true;
    };
    const up = () => {
      if (!this.pointerHeld) return;
      this.pointerHeld = false;
      this.schedule();
    };
    const win = typeof window !== 'undefined' ? window : null;
    win?.addEventListener('pointerdown', down, true);
    for (const name of ['pointerup', 'pointercancel', 'blur'] as const) win?.addEventListener(name, up, true);
    this.schedule();
    return () => {
      for (const layer of stage.getLayers()) layer.off('draw.prepared');
      win?.removeEventListener('pointerdown', down, true);
      for (const name of ['pointerup', 'pointercancel', 'blur'] as const) win?.removeEventListener(name, up, true);
      this.pointerHeld = false;
      this.watched = new WeakSet();
      this.listenToNewLayers = () => {};
      this.clear();
    };
  }

  private pointerHeld = false;

  private listenToNewLayers: () => void = () => {};

  /** Forgets the prepared image and any pending preparation. */
  clear(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.record = null;
    this.changes += 1;
  }

  private schedule(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.prepare();
    }, PREPARE_IDLE_MS);
  }

  private fresh(record: Record, key: PreparedKey, pngOnly = false): boolean {
    const stage = this.host.stage();
    if (!stage || record.failed || record.changes !== this.changes || !sameKey(record.key, key, pngOnly)) return false;
    const layers = stage.getLayers();
    return layers.length === record.layers.length && layers.every((l, i) => l === record.layers[i] && !waitingForDraw(l));
  }

  /** Renders and hands over the image when it is not prepared yet. */
  async prepare(): Promise<void> {
    const stage = this.host.stage();
    const key = this.host.key();
    if (!stage || !key || key.width * key.height > MAX_PREPARED_PIXELS) return;
    if (this.host.busy() || this.pointerHeld) {
      this.schedule();
      return;
    }
    if (this.record && this.fresh(this.record, key)) return;
    this.listenToNewLayers();
    const changes = this.changes;
    let pixels: RawPixels;
    try {
      pixels = await this.host.render(key);
    } catch {
      // Not exportable now (a blur not computed yet, say): an export will tell why.
      return;
    }
    if (changes !== this.changes) return;
    lastId += 1;
    const id = `${session}-${lastId}`;
    const record: Record = { id, key, changes, layers: [...stage.getLayers()], ready: Promise.resolve(), encoded: false, failed: false };
    // Native code answers once the image is encoded; a save or copy pressed before waits for it.
    record.ready = prepare_image_pixels({
      id,
      pixels: sendBytesAhead(pixels.data),
      width: pixels.width,
      height: pixels.height,
      format: key.format,
      ...(key.format === 'png' ? {} : { quality: key.quality }),
    }).then(
      () => {
        record.encoded = true;
      },
      (e) => {
        record.failed = true;
        throw e;
      },
    );
    record.ready.catch(() => {});
    this.record = record;
  }

  /**
   * The prepared image for an export with these parameters (with `pngOnly`, for its PNG only), or
   * null when none is certainly the image the stage would render now. `fallback` renders it afresh.
   */
  take(key: PreparedKey | null, fallback: () => Promise<RawPixels>, pngOnly = false): PreparedImage | null {
    const record = this.record;
    if (!record || !key || !this.fresh(record, key, pngOnly)) return null;
    return { preparedId: record.id, ready: record.ready, fallback };
  }

  /**
   * The prepared image's state, for tests and benchmarks: its id, whether it is the image a save
   * would render now, and whether native code holds it encoded.
   */
  state(): { id: string; fresh: boolean; encoded: boolean } | null {
    const record = this.record;
    const key = this.host.key();
    if (!record || !key) return null;
    return { id: record.id, fresh: this.fresh(record, key), encoded: record.encoded };
  }
}

/** Native code holds no such prepared image: the export renders afresh. */
export class PreparedImageGone extends Error {
  constructor(id: string) {
    super(`No prepared image ${id}`);
    this.name = 'PreparedImageGone';
  }
}

// The answers of the native prepared-image commands when they hold no image under the id, or
// not in the format asked for.
const GONE = /^(No prepared image |The prepared image )/;

async function withPrepared<T>(image: PreparedImage, call: () => Promise<T>): Promise<T> {
  try {
    await image.ready;
  } catch {
    throw new PreparedImageGone(image.preparedId);
  }
  try {
    return await call();
  } catch (e) {
    if (typeof e === 'string' && GONE.test(e)) throw new PreparedImageGone(image.preparedId);
    throw e;
  }
}

/**
 * Writes the prepared file as save_image_pixels would write the image; fails with
 * PreparedImageGone when native code holds no such prepared image.
 */
export function savePrepared(image: PreparedImage, path: string, format: string, quality: number, overwrite?: boolean): Promise<string> {
  return withPrepared(image, () =>
    save_prepared_image({
      id: image.preparedId,
      path,
      format,
      ...(format === 'png' ? {} : { quality }),
      ...(overwrite === undefined ? {} : { overwrite }),
    }),
  );
}

/** Puts the prepared PNG on the clipboard as copy_image_pixels_to_clipboard would. */
export function copyPrepared(image: PreparedImage): Promise<unknown> {
  return withPrepared(image, () => copy_prepared_image_to_clipboard({ id: image.preparedId }));
}
