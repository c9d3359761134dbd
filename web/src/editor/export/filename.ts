// File names from the template: tokens in braces, then the characters no desktop file system
// takes are removed, and the extension of the format is added.
import { DEFAULT_FILENAME_TEMPLATE } from './export-settings';

export interface FilenameToken {
  token: string;
  label: string;
  example: string;
}

export const FilenameTokens: readonly FilenameToken[] = [
  { token: '{name}', label: 'App name', example: 'pixmaron' },
  { token: '{date}', label: 'Date', example: '20260226' },
  { token: '{time}', label: 'Time', example: '103045' },
  { token: '{datetime}', label: 'Date + Time', example: '20260226_103045' },
  { token: '{timestamp}', label: 'Timestamp', example: '20260226_103045' },
  { token: '{counter}', label: 'Counter', example: '0001' },
  { token: '{width}', label: 'Width', example: '1920' },
  { token: '{height}', label: 'Height', example: '1080' },
  { token: '{random}', label: 'Random', example: 'a3f7b2' },
];

export interface FilenameValues {
  counter?: number;
  width?: number;
  height?: number;
}

const pad = (n: number, w = 2) => String(n).padStart(w, '0');

export function expandFilenameTemplate(template: string, values: FilenameValues = {}, now = new Date()): string {
  const date = `${now.getUTCFullYear()}${pad(now.getUTCMonth() + 1)}${pad(now.getUTCDate())}`;
  const time = `${pad(now.getUTCHours())}${pad(now.getUTCMinutes())}${pad(now.getUTCSeconds())}`;
  const tokens: Record<string, () => string> = {
    name: () => 'pixmaron',
    date: () => date,
    time: () => time,
    datetime: () => `${date}_${time}`,
    timestamp: () => `${date}_${time}`,
    counter: () => pad(values.counter ?? 0, 4),
    width: () => String(values.width ?? 0),
    height: () => String(values.height ?? 0),
    random: () => Math.floor(Math.random() * 0x1000000).toString(16).padStart(6, '0'),
  };
  // Only the table's own entries are tokens: a word such as "constructor" or "__proto__" names a
  // member every object has and stays in the name as it was typed.
  return template.replace(/\{(\w+)\}/g, (whole, word: string) => (Object.hasOwn(tokens, word) ? tokens[word]() : whole));
}

const RESERVED = /^(CON|PRN|AUX|NUL|COM\d|LPT\d)$/i;

export function sanitizeFilename(text: string): string {
  let s = text.replace(/[/\\:*?"<>|]/g, '');
  s = s.replace(/\s+/g, '_');
  // A run of dots becomes one: the native side refuses names with "..".
  s = s.replace(/\.{2,}/g, '.');
  s = s.replace(/^\.+/, '');
  s = s.trim();
  if (RESERVED.test(s)) s = '_' + s;
  return s.slice(0, 200);
}

/** The sanitised name without its extension; dots at its end would run into the extension's. */
function baseName(template: string, values: FilenameValues, now: Date): string {
  return sanitizeFilename(expandFilenameTemplate(template, values, now)).replace(/[.\s]+$/, '');
}

/**
 * The file name of a template: the expanded, sanitised template, or the default template when
 * that gives nothing, then the extension. A stored template that is not text, or one that fails to
 * render, gives the default name: a name is always produced.
 */
export function buildExportFilename(format: string, template: unknown, values: FilenameValues = {}, now = new Date()): string {
  let name = '';
  try {
    if (typeof template === 'string') name = baseName(template, values, now);
  } catch (e) {
    console.error('[buildExportFilename]', e);
  }
  if (!name) name = baseName(DEFAULT_FILENAME_TEMPLATE, values, now);
  return `${name}.${format}`;
}

/**
 * The name a write takes when `filename` exists already: "shot.png", "shot_2.png", "shot_3.png", …
 * (attempt 1 is the name itself).
 */
export function numberedFilename(filename: string, attempt: number): string {
  if (attempt <= 1) return filename;
  const dot = filename.lastIndexOf('.');
  return dot > 0 ? `${filename.slice(0, dot)}_${attempt}${filename.slice(dot)}` : `${filename}_${attempt}`;
}

export function stripVerbatimPrefix(path: string): string {
  return path.startsWith('\\\\?\\') ? path.slice(4) : path;
}

export function fileNameOfPath(path: string): string {
  const parts = stripVerbatimPrefix(path).split(/[/\\]/);
  return parts[parts.length - 1] || 'image';
}
