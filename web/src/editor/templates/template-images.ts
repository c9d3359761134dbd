// The own background images of templates, kept in IndexedDB by template id so that their bytes
// survive a restart without taking the local-storage room the settings share.
const DB = 'pixmaron-template-images';
const STORE = 'images';

let opening: Promise<IDBDatabase> | null = null;

function open(): Promise<IDBDatabase> {
  if (!opening) {
    opening = new Promise<IDBDatabase>((resolve, reject) => {
      try {
        const req = indexedDB.open(DB, 1);
        req.onupgradeneeded = () => {
          if (!req.result.objectStoreNames.contains(STORE)) req.result.createObjectStore(STORE, { keyPath: 'id' });
        };
        req.onsuccess = () => resolve(req.result);
        req.onerror = () => reject(new Error('Failed to open IndexedDB'));
      } catch {
        reject(new Error('Failed to open IndexedDB'));
      }
    });
    opening.catch(() => {
      opening = null;
    });
  }
  return opening;
}

function run<T>(mode: IDBTransactionMode, body: (s: IDBObjectStore) => IDBRequest<T>): Promise<T> {
  return open().then(
    (db) =>
      new Promise<T>((resolve, reject) => {
        try {
          const req = body(db.transaction(STORE, mode).objectStore(STORE));
          req.onsuccess = () => resolve(req.result);
          req.onerror = () => reject(req.error ?? new Error('IndexedDB request failed'));
        } catch (e) {
          reject(e);
        }
      }),
  );
}

export function putTemplateImage(id: string, bytes: Uint8Array): Promise<void> {
  return run('readwrite', (s) => s.put({ id, bytes })).then(() => undefined);
}

export async function getTemplateImage(id: string): Promise<Uint8Array | null> {
  const r = (await run('readonly', (s) => s.get(id))) as { bytes?: Uint8Array } | undefined;
  return r?.bytes instanceof Uint8Array ? r.bytes : null;
}

export function deleteTemplateImage(id: string): Promise<void> {
  return run('readwrite', (s) => s.delete(id)).then(() => undefined);
}
