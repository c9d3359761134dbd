// The settings dialog also edits fields of two other pages' documents: the export settings'
// file-name template ("pixmaron-export-settings", version 1) and the sharing options
// ("pixmaron-upload", version 2). Each change rewrites only its own field of the document as
// stored at that moment, so the owners' other fields stay as they are.
import { useSyncExternalStore } from 'react';

interface DocSpec<T> {
  key: string;
  version: number;
  defaults: T;
}

export const ExportDocument: DocSpec<{ filenameTemplate: string; exportCounter: number; format: string }> = {
  key: 'pixmaron-export-settings',
  version: 1,
  defaults: { filenameTemplate: '{name}_{timestamp}', exportCounter: 0, format: 'png' },
};

export const UploadDocument: DocSpec<{
  enabled: boolean;
  copyLinkAfterUpload: boolean;
  autoUpload: boolean;
  showInThumbnail: boolean;
}> = {
  key: 'pixmaron-upload',
  version: 2,
  defaults: { enabled: false, copyLinkAfterUpload: true, autoUpload: false, showInThumbnail: true },
};

function readDoc(key: string): { state: Record<string, unknown>; version?: number } | null {
  try {
    const doc = JSON.parse(localStorage.getItem(key) ?? 'null');
    return doc && typeof doc === 'object' && doc.state && typeof doc.state === 'object' ? doc : null;
  } catch {
    return null;
  }
}

export function readFields<T extends object>(spec: DocSpec<T>): T {
  const state = readDoc(spec.key)?.state ?? {};
  const out = { ...spec.defaults } as Record<string, unknown>;
  for (const [k, def] of Object.entries(spec.defaults)) {
    if (typeof state[k] === typeof def) out[k] = state[k];
  }
  return out as T;
}

const listeners = new Set<() => void>();
const cache = new Map<string, { raw: string | null; value: unknown }>();

export function writeField<T extends object, K extends keyof T & string>(spec: DocSpec<T>, field: K, value: T[K]) {
  const doc = readDoc(spec.key);
  const state = { ...(doc?.state ?? {}), [field]: value };
  try {
    localStorage.setItem(spec.key, JSON.stringify({ state, version: doc?.version ?? spec.version }));
  } catch (e) {
    console.error(`[SettingsDialog:${spec.key}]`, e);
  }
  for (const l of listeners) l();
}

function subscribe(fn: () => void) {
  listeners.add(fn);
  const onStorage = () => fn();
  window.addEventListener('storage', onStorage);
  return () => {
    listeners.delete(fn);
    window.removeEventListener('storage', onStorage);
  };
}

export function useDocument<T extends object>(spec: DocSpec<T>): T {
  return useSyncExternalStore(subscribe, () => {
    let raw: string | null = null;
    try {
      raw = localStorage.getItem(spec.key);
    } catch {
      raw = null;
    }
    const hit = cache.get(spec.key);
    if (hit && hit.raw === raw) return hit.value as T;
    const value = readFields(spec);
    cache.set(spec.key, { raw, value });
    return value;
  });
}

export interface FilenameToken {
  key: string;
  label: string;
  example: string;
}

export const FilenameTokens: readonly FilenameToken[] = [
  { key: 'name', label: 'App name', example: 'pixmaron' },
  { key: 'date', label: 'Date', example: '20260226' },
  { key: 'time', label: 'Time', example: '103045' },
  { key: 'datetime', label: 'Date + Time', example: '20260226_103045' },
  { key: 'timestamp', label: 'Timestamp', example: '20260226_103045' },
  { key: 'counter', label: 'Counter', example: '0001' },
  { key: 'width', label: 'Width', example: '1920' },
  { key: 'height', label: 'Height', example: '1080' },
  { key: 'random', label: 'Random', example: 'a3f7b2' },
];

const pad = (n: number, w = 2) => String(n).padStart(w, '0');

/** The file name (without extension) that `template` gives; characters no file name may hold become "_". */
export function renderFilename(
  template: string,
  { counter = 0, width = 0, height = 0, now = new Date() }: { counter?: number; width?: number; height?: number; now?: Date } = {},
): string {
  const date = `${now.getUTCFullYear()}${pad(now.getUTCMonth() + 1)}${pad(now.getUTCDate())}`;
  const time = `${pad(now.getUTCHours())}${pad(now.getUTCMinutes())}${pad(now.getUTCSeconds())}`;
  const values: Record<string, string> = {
    name: 'pixmaron',
    date,
    time,
    datetime: `${date}_${time}`,
    timestamp: `${date}_${time}`,
    counter: pad(counter, 4),
    width: String(width),
    height: String(height),
    random: Math.floor(Math.random() * 0xffffff)
      .toString(16)
      .padStart(6, '0'),
  };
  const rendered = template.replace(/\{(\w+)\}/g, (whole, k: string) => values[k] ?? whole);
  // eslint-disable-next-line no-control-regex
  return rendered.replace(/[<>:"/\\|?*\u0000-\u001f]/g, '_').trim();
}

export function previewFilename(template: string, counter: number, format: string, now?: Date): string {
  const def = ExportDocument.defaults.filenameTemplate;
  let name = template.trim() ? renderFilename(template, { counter, width: 1920, height: 1080, now }) : '';
  if (!name) name = renderFilename(def, { counter, width: 1920, height: 1080, now });
  return `${name}.${format === 'jpeg' ? 'jpg' : format}`;
}
