// Local-storage access for the persisted editor documents. A document that cannot be parsed or is
// not a {state, version} object reads as absent, and a failed write (quota, no storage) is logged
// instead of breaking the action that caused it.
import type { PersistStorage, StorageValue } from 'zustand/middleware';

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export function safeJsonStorage<S>(context: string): PersistStorage<S> {
  return {
    getItem(name) {
      const raw = storage()?.getItem(name);
      if (raw == null) return null;
      try {
        const doc = JSON.parse(raw) as unknown;
        if (typeof doc !== 'object' || doc === null || Array.isArray(doc)) return null;
        const { state, version } = doc as { state?: unknown; version?: unknown };
        if (typeof state !== 'object' || state === null || Array.isArray(state)) return null;
        return { state: state as S, version: typeof version === 'number' && Number.isFinite(version) ? version : 0 };
      } catch {
        return null;
      }
    },
    setItem(name, value: StorageValue<S>) {
      try {
        storage()?.setItem(name, JSON.stringify(value));
      } catch (e) {
        console.error(`[${context}:persist]`, e);
      }
    },
    removeItem(name) {
      try {
        storage()?.removeItem(name);
      } catch {
        /* nothing stored to remove */
      }
    },
  };
}
