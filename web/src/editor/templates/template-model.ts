// The template record, its file form, the built-ins made from the edit presets, and the checks
// and clean-up that every imported template file goes through. Imported files are untrusted: only
// six-digit hex colours, wallpaper addresses of the gradient form or the photo service over
// https, and data-URL images are kept; an image address of the user's own is dropped.
import { backgroundDefaults, isHexColor, type BackgroundSettings, type BackgroundType } from '../beautify/background-store';
import { DEFAULT_GRADIENT, type GradientRecord } from '../beautify/gradients';
import { PHOTO_HOST, type WallpaperRecord } from '../beautify/wallpapers';
import { EditPresets } from '../beautify/edit-presets';
import { WatermarkPositions, watermarkDefaults, type WatermarkSettings } from '../watermark/watermark-store';

export const TEMPLATE_SCHEMA_VERSION = 1;
export const MAX_USER_TEMPLATES = 200;
/** Largest template file that is read at all. */
export const MAX_TEMPLATE_FILE_BYTES = 10 * 1024 * 1024;
export const MAX_TEMPLATE_WATERMARK_BYTES = 512_000;

/** The background fields a template carries, named as the background store names them. */
export const TemplateBackgroundFields = [
  'type', 'gradient', 'solidColor', 'wallpaper', 'customImageUrl', 'customImageBytes',
  'selectedImageId', 'autoColor', 'blurAmount', 'shadowBlur', 'cornerRadius',
  'backgroundCornerRadius', 'paddingPercent', 'borderWidth', 'borderColor', 'borderOpacity',
  'autoBalance',
] as const;
type TemplateBackgroundField = (typeof TemplateBackgroundFields)[number];

/** A template's background: the store's fields, with the image bytes as plain numbers for JSON. */
export type TemplateBackground = Omit<Pick<BackgroundSettings, TemplateBackgroundField>, 'customImageBytes'> & {
  customImageBytes: number[] | null;
};

/** Exactly the template's background fields of a store state or a template background. */
export function pickTemplateBackground<T extends Record<TemplateBackgroundField, unknown>>(
  source: T,
): Pick<T, TemplateBackgroundField> {
  const out = {} as Pick<T, TemplateBackgroundField>;
  for (const k of TemplateBackgroundFields) out[k] = source[k];
  return out;
}

export type TemplateWatermark = WatermarkSettings;

export interface TemplateExport {
  outputAspectRatio: string;
  pixelRatio: number;
}

export interface Template {
  id: string;
  name: string;
  schemaVersion: 1;
  createdAt: number;
  updatedAt: number;
  isBuiltIn: boolean;
  thumbnail: string | null;
  background: TemplateBackground;
  watermark: TemplateWatermark;
  export: TemplateExport;
}

export interface TemplateFile {
  schemaVersion: 1;
  exportedAt: number;
  templates: Template[];
}

export function newTemplateId(now = Date.now()): string {
  try {
    if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  } catch {
    /* fall through */
  }
  let rand = '';
  while (rand.length < 8) rand += Math.random().toString(36).slice(2);
  return `tpl_${now}_${rand.slice(0, 8)}`;
}

export const templateBackgroundDefaults = (): TemplateBackground => {
  const d = backgroundDefaults();
  return {
    type: d.type,
    gradient: d.gradient,
    solidColor: d.solidColor,
    wallpaper: d.wallpaper,
    customImageUrl: null,
    customImageBytes: null,
    selectedImageId: null,
    autoColor: null,
    blurAmount: d.blurAmount,
    shadowBlur: d.shadowBlur,
    cornerRadius: d.cornerRadius,
    backgroundCornerRadius: d.backgroundCornerRadius,
    paddingPercent: d.paddingPercent,
    borderWidth: d.borderWidth,
    borderColor: d.borderColor,
    borderOpacity: d.borderOpacity,
    autoBalance: d.autoBalance,
  };
};

export const templateExportDefaults = (): TemplateExport => ({ outputAspectRatio: 'auto', pixelRatio: 1 });

export const BuiltInTemplates: readonly Template[] = EditPresets.map((p) => ({
  id: `builtin-${p.id}`,
  name: p.name,
  schemaVersion: 1,
  createdAt: 0,
  updatedAt: 0,
  isBuiltIn: true,
  thumbnail: null,
  background: {
    type: p.type,
    gradient: p.type === 'gradient' ? (p.gradient ?? null) : null,
    solidColor: p.solidColor ?? '#ffffff',
    wallpaper: null,
    customImageUrl: null,
    customImageBytes: null,
    selectedImageId: null,
    autoColor: null,
    blurAmount: p.blurAmount,
    shadowBlur: p.shadowBlur,
    cornerRadius: p.cornerRadius,
    backgroundCornerRadius: p.backgroundCornerRadius,
    paddingPercent: p.paddingPercent,
    borderWidth: p.borderWidth,
    borderColor: p.borderColor,
    borderOpacity: p.borderOpacity,
    autoBalance: false,
  },
  watermark: watermarkDefaults(),
  export: templateExportDefaults(),
}));

/** Estimated bytes of a data URL's payload. */
export function dataUrlBytes(url: string): number {
  const i = url.indexOf(',');
  return Math.floor(((i >= 0 ? url.length - i - 1 : url.length) * 3) / 4);
}

/** A watermark image kept in a template only up to 500 KB. */
export function limitWatermarkImage(url: string | null): string | null {
  if (url && dataUrlBytes(url) > MAX_TEMPLATE_WATERMARK_BYTES) {
    console.warn('[templates] Watermark imageDataUrl exceeds 500KB and was stripped from template.');
    return null;
  }
  return url;
}

// ---- validation ----

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const asObj = (v: unknown): Obj => (isObj(v) ? v : {});
const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const num = (v: unknown, lo: number, hi: number, d: number) => (isNum(v) ? Math.min(hi, Math.max(lo, v)) : d);
const text = (v: unknown, d: string) => (typeof v === 'string' ? v : d);
const bool = (v: unknown, d: boolean) => (typeof v === 'boolean' ? v : d);
const color = (v: unknown, d: string) => (isHexColor(v) ? v : d);
const oneOf = <T extends string>(v: unknown, list: readonly T[], d: T) => ((list as readonly unknown[]).includes(v) ? (v as T) : d);
const texts = (v: unknown): string[] | null => (Array.isArray(v) && v.length > 0 && v.every((x) => typeof x === 'string') ? (v as string[]) : null);
const colors = (v: unknown): string[] | null => (Array.isArray(v) && v.length > 0 && v.every(isHexColor) ? (v as string[]) : null);
const dataImage = (v: unknown): string | null => (typeof v === 'string' && v.startsWith('data:image/') ? v : null);

export const BackgroundTypes: readonly BackgroundType[] = ['solid', 'gradient', 'wallpaper', 'transparent', 'image', 'auto'];
const Moods = ['light', 'dark', 'vibrant'] as const;

/** Wallpaper addresses that may come from a file: a gradient text or a photo of the photo service. */
export function allowedWallpaperUrl(url: string): boolean {
  return url.startsWith('gradient:') || url.startsWith(`${PHOTO_HOST}/`);
}

function gradientOf(v: unknown, d: GradientRecord | null): GradientRecord | null {
  if (v === null) return null;
  if (!isObj(v)) return d;
  return {
    id: text(v.id, d?.id ?? 'imported-gradient'),
    name: text(v.name, 'Imported Gradient'),
    colors: colors(v.colors) ?? d?.colors ?? ['#ffffff', '#000000'],
    direction: oneOf(v.direction, ['linear', 'radial'] as const, d?.direction ?? 'linear'),
    angle: num(v.angle, 0, 360, d?.angle ?? 135),
    categoryId: text(v.categoryId, 'all'),
    tags: texts(v.tags) ?? d?.tags ?? [],
    mood: oneOf(v.mood, Moods, d?.mood ?? 'vibrant'),
  };
}

function wallpaperOf(v: unknown): WallpaperRecord | null {
  if (!isObj(v)) return null;
  const url = text(v.url, '');
  if (!allowedWallpaperUrl(url)) return null;
  const thumb = typeof v.thumbnailUrl === 'string' && allowedWallpaperUrl(v.thumbnailUrl) ? v.thumbnailUrl : '';
  return {
    id: text(v.id, 'imported-wallpaper'),
    name: text(v.name, 'Imported Wallpaper'),
    categoryId: text(v.categoryId, 'all'),
    url,
    thumbnailUrl: thumb,
    colors: colors(v.colors) ?? ['#ffffff'],
    tags: texts(v.tags) ?? [],
    mood: oneOf(v.mood, Moods, 'light'),
  };
}

function bytesOf(v: unknown): number[] | null {
  if (!Array.isArray(v)) return null;
  const out: number[] = [];
  for (const b of v) if (isNum(b)) out.push(Math.min(255, Math.max(0, Math.round(b))));
  return out;
}

const nullableText = (v: unknown, d: string | null) => (v === null ? null : typeof v === 'string' ? v : d);

export function normaliseBackground(v: unknown, { imported }: { imported: boolean }): TemplateBackground {
  const s = asObj(v);
  const d = templateBackgroundDefaults();
  const type = oneOf(s.type, BackgroundTypes, d.type);
  const wallpaper = s.wallpaper === null ? null : wallpaperOf(s.wallpaper);
  return {
    type,
    gradient: 'gradient' in s ? gradientOf(s.gradient, DEFAULT_GRADIENT) : d.gradient,
    solidColor: color(s.solidColor, d.solidColor),
    wallpaper,
    // An address of the user's own image means nothing on another machine (or is hostile).
    customImageUrl: imported ? null : nullableText(s.customImageUrl, null),
    customImageBytes: bytesOf(s.customImageBytes),
    selectedImageId: nullableText(s.selectedImageId, null),
    autoColor: s.autoColor === null ? null : isHexColor(s.autoColor) ? s.autoColor : null,
    blurAmount: num(s.blurAmount, 0, 500, d.blurAmount),
    shadowBlur: num(s.shadowBlur, 0, 500, d.shadowBlur),
    cornerRadius: num(s.cornerRadius, 0, 100, d.cornerRadius),
    backgroundCornerRadius: num(s.backgroundCornerRadius, 0, 100, d.backgroundCornerRadius),
    paddingPercent: num(s.paddingPercent, 0, 50, d.paddingPercent),
    borderWidth: num(s.borderWidth, 0, 50, d.borderWidth),
    borderColor: color(s.borderColor, d.borderColor),
    borderOpacity: num(s.borderOpacity, 0, 100, d.borderOpacity),
    autoBalance: bool(s.autoBalance, d.autoBalance),
  };
}

export function normaliseWatermark(v: unknown): TemplateWatermark {
  const s = asObj(v);
  const d = watermarkDefaults();
  const mode = oneOf(s.mode, ['single', 'tile'] as const, d.mode);
  const mp = s.manualPosition;
  return {
    enabled: bool(s.enabled, d.enabled),
    text: text(s.text, d.text),
    autoSize: bool(s.autoSize, d.autoSize),
    fontSize: num(s.fontSize, 8, 150, d.fontSize),
    fontFamily: text(s.fontFamily, d.fontFamily),
    color: color(s.color, d.color),
    opacity: num(s.opacity, 0, 1, d.opacity),
    position: oneOf(s.position, WatermarkPositions, d.position),
    margin: num(s.margin, 0, 100, d.margin),
    type: oneOf(s.type, ['text', 'image'] as const, d.type),
    imageDataUrl: limitWatermarkImage(dataImage(s.imageDataUrl)),
    imageScale: num(s.imageScale, 0.1, 2, d.imageScale),
    rotation: num(s.rotation, -180, 180, d.rotation),
    mode,
    tileSpacingX: num(s.tileSpacingX, 20, 300, d.tileSpacingX),
    tileSpacingY: num(s.tileSpacingY, 20, 300, d.tileSpacingY),
    manualPosition:
      mode === 'tile' || mp === null || !isObj(mp) || !isNum(mp.x) || !isNum(mp.y)
        ? null
        : { x: Math.max(0, Math.round(mp.x)), y: Math.max(0, Math.round(mp.y)) },
  };
}

export function normaliseExport(v: unknown): TemplateExport {
  const s = asObj(v);
  return { outputAspectRatio: text(s.outputAspectRatio, 'auto'), pixelRatio: num(s.pixelRatio, 1, 3, 1) };
}

/** Checks and cleans a parsed template file; throws the message of the first fault. */
export function validateTemplateFile(root: unknown, now = Date.now()): TemplateFile {
  if (!isObj(root)) throw new Error('Invalid template file: root must be an object');
  if (!Array.isArray(root.templates)) throw new Error('Invalid template file: templates must be an array');
  const version = isNum(root.schemaVersion) ? root.schemaVersion : 1;
  if (version > TEMPLATE_SCHEMA_VERSION) throw new Error(`Template file requires newer version (v${version}). Please update the app.`);
  if (root.templates.length > MAX_USER_TEMPLATES) {
    throw new Error(`Template file holds too many templates (${root.templates.length}; at most ${MAX_USER_TEMPLATES}).`);
  }
  const templates = root.templates.map((t, index): Template => {
    if (!isObj(t)) throw new Error(`Invalid template at index ${index}`);
    return {
      id: typeof t.id === 'string' && t.id ? t.id : newTemplateId(now),
      name: typeof t.name === 'string' ? t.name : `Imported Template ${index + 1}`,
      schemaVersion: 1,
      createdAt: isNum(t.createdAt) ? t.createdAt : now,
      updatedAt: now,
      isBuiltIn: false,
      thumbnail: dataImage(t.thumbnail),
      background: normaliseBackground(t.background, { imported: true }),
      watermark: normaliseWatermark(t.watermark),
      export: normaliseExport(t.export),
    };
  });
  return { schemaVersion: 1, exportedAt: isNum(root.exportedAt) ? root.exportedAt : now, templates };
}

/** Parses a template file's text, refusing files above the size limit before reading them. */
export function parseTemplateFileText(text: string): unknown {
  if (text.length > MAX_TEMPLATE_FILE_BYTES) {
    throw new Error(`Template file is too large (more than ${MAX_TEMPLATE_FILE_BYTES / 1024 / 1024} MB).`);
  }
  return JSON.parse(text) as unknown;
}
