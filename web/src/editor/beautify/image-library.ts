// The user's background images, kept in IndexedDB: at most 12 records, newest first. The page
// shows only thumbnails; the full image is read when one is chosen.
export const DB_NAME = 'lumivane-images';
export const DB_VERSION = 1;
export const STORE_NAME = 'background-images';
export const MAX_LIBRARY_IMAGES = 12;

export interface LibraryRecord {
  id: string;
  dataUrl: string;
  thumbnail: string;
  timestamp: number;
}

export type LibraryEntry = Omit<LibraryRecord, 'dataUrl'>;

export function newImageId(now = Date.now()): string {
  let rand = '';
  while (rand.length < 9) rand += Math.random().toString(36).slice(2);
  return `img_${now}_${rand.slice(0, 9)}`;
}

let opening: Promise<IDBDatabase> | null = null;

function openDb(): Promise<IDBDatabase> {
  if (!opening) {
    opening = new Promise<IDBDatabase>((resolve, reject) => {
      let req: IDBOpenDBRequest;
      try {
        req = indexedDB.open(DB_NAME, DB_VERSION);
      } catch {
        reject(new Error('Failed to open IndexedDB'));
        return;
      }
      req.onupgradeneeded = () => {
        const db = req.result;
        if (!db.objectStoreNames.contains(STORE_NAME)) {
          const store = db.createObjectStore(STORE_NAME, { keyPath: 'id' });
          store.createIndex('timestamp', 'timestamp', { unique: false });
        }
      };
      req.onsuccess = () => resolve(req.result);
      req.onerror = () => reject(new Error('Failed to open IndexedDB'));
    });
    // A failed open is tried again on the next call.
    opening.catch(() => {
      opening = null;
    });
  }
  return opening;
}

/** Forgets the shared connection (tests start each case on a fresh database). */
export function resetLibraryConnection(): void {
  opening = null;
}

function request<T>(mode: IDBTransactionMode, failure: string, run: (s: IDBObjectStore) => IDBRequest<T>): Promise<T> {
  return openDb().then(
    (db) =>
      new Promise<T>((resolve, reject) => {
        try {
          const req = run(db.transaction(STORE_NAME, mode).objectStore(STORE_NAME));
          req.onsuccess = () => resolve(req.result);
          req.onerror = () => reject(new Error(failure));
        } catch {
          reject(new Error(failure));
        }
      }),
  );
}

export function putImage(record: LibraryRecord): Promise<void> {
  return request('readwrite', 'Failed to add image', (s) => s.put(record)).then(() => undefined);
}

export async function getAllImages(): Promise<LibraryRecord[]> {
  const all = await request<LibraryRecord[]>('readonly', 'Failed to get images', (s) => s.getAll());
  return all.sort((a, b) => b.timestamp - a.timestamp);
}

export async function getImage(id: string): Promise<LibraryRecord | undefined> {
  const r = await request<LibraryRecord | undefined>('readonly', 'Failed to get image', (s) => s.get(id));
  return r ?? undefined;
}

export function deleteImage(id: string): Promise<void> {
  return request('readwrite', 'Failed to remove image', (s) => s.delete(id)).then(() => undefined);
}

export function clearImages(): Promise<void> {
  return request('readwrite', 'Failed to clear images', (s) => s.clear()).then(() => undefined);
}

/** Deletes every record after the twelfth newest. */
export async function trimImages(): Promise<void> {
  const all = await getAllImages();
  for (const r of all.slice(MAX_LIBRARY_IMAGES)) await deleteImage(r.id);
}

export function toEntry({ id, thumbnail, timestamp }: LibraryRecord): LibraryEntry {
  return { id, thumbnail, timestamp };
}

/** A JPEG thumbnail whose longer side is at most `limit`; the data URL itself when none can be made. */
export async function makeThumbnail(dataUrl: string, limit = 200): Promise<string> {
  try {
    const img = await new Promise<HTMLImageElement>((resolve, reject) => {
      const el = new Image();
      el.onload = () => resolve(el);
      el.onerror = () => reject(new Error('load'));
      el.src = dataUrl;
    });
    let w = img.naturalWidth;
    let h = img.naturalHeight;
    if (w > limit || h > limit) {
      const s = limit / Math.max(w, h);
      w = Math.max(1, Math.round(w * s));
      h = Math.max(1, Math.round(h * s));
    }
    const canvas = document.createElement('canvas');
    canvas.width = w;
    canvas.height = h;
    const ctx = canvas.getContext('2d');
    if (!ctx) return dataUrl;
    ctx.drawImage(img, 0, 0, w, h);
    return canvas.toDataURL('image/jpeg', 0.7);
  } catch {
    return dataUrl;
  }
}

export function blobToDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error('Failed to read image'));
    reader.readAsDataURL(blob);
  });
}

export async function dataUrlToBlob(dataUrl: string): Promise<Blob> {
  return (await fetch(dataUrl)).blob();
}
