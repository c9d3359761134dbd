// The stored tool settings document "pixmaron-annotation-settings": its migrations from older
// versions and the field-by-field reading that turns anything malformed into its default.
import {
  BlurEffectTypes,
  DEFAULT_TOOL_SETTINGS,
  FontStyles,
  FontWeights,
  isTool,
  LineStyles,
  PointerStyles,
  TextAligns,
  TextDecorations,
  TextEffects,
  ToolIds,
  ToolSettingsFields,
  type Tool,
  type ToolSettings,
} from './annotation';

export const ANNOTATION_SETTINGS_KEY = 'pixmaron-annotation-settings';
export const ANNOTATION_SETTINGS_VERSION = 9;

export type PerToolSettings = Partial<Record<Tool, Partial<ToolSettings>>>;

export interface PersistedAnnotationSettings extends ToolSettings {
  currentTool: Tool;
  toolSettings: PerToolSettings;
}

type Rec = Record<string, unknown>;
const isObject = (v: unknown): v is Rec => typeof v === 'object' && v !== null && !Array.isArray(v);

/** Value sets of the settings that take one of a few words. */
const Enums: Partial<Record<keyof ToolSettings, readonly string[]>> = {
  lineStyle: LineStyles,
  fontWeight: FontWeights,
  fontStyle: FontStyles,
  textAlign: TextAligns,
  textDecoration: TextDecorations,
  textEffect: TextEffects,
  arrowPointerStyle: PointerStyles,
  blurEffectType: BlurEffectTypes,
};

/** Ranges of the settings whose setters clamp. */
export const SettingRanges: Partial<Record<keyof ToolSettings, [number, number]>> = {
  fillOpacity: [0, 1],
  focusBlurIntensity: [1, 100],
  highlighterWidth: [1, 100],
  highlighterOpacity: [0, 1],
  textBgOpacity: [0, 1],
  bubbleShadowOpacity: [0, 1],
};

/** The value of one setting read from stored data, or undefined when it cannot be used. */
export function readSetting<K extends keyof ToolSettings>(key: K, value: unknown): ToolSettings[K] | undefined {
  const def = DEFAULT_TOOL_SETTINGS[key];
  if (key === 'textDecoration' && value === 'underline line-through') return 'underline' as ToolSettings[K];
  const allowed = Enums[key];
  if (allowed) return allowed.includes(value as string) ? (value as ToolSettings[K]) : undefined;
  if (typeof def === 'number') {
    if (typeof value !== 'number' || !Number.isFinite(value)) return undefined;
    const range = SettingRanges[key];
    return (range ? Math.min(range[1], Math.max(range[0], value)) : value) as ToolSettings[K];
  }
  if (typeof def === 'boolean') return typeof value === 'boolean' ? (value as ToolSettings[K]) : undefined;
  return typeof value === 'string' ? (value as ToolSettings[K]) : undefined;
}

function readPartial(value: unknown): Partial<ToolSettings> {
  const out: Partial<Record<keyof ToolSettings, unknown>> = {};
  if (!isObject(value)) return {};
  for (const k of ToolSettingsFields) {
    if (!(k in value)) continue;
    const v = readSetting(k, value[k]);
    if (v !== undefined) out[k] = v;
  }
  return out as Partial<ToolSettings>;
}

function readPerTool(value: unknown): PerToolSettings {
  const out: PerToolSettings = {};
  if (!isObject(value)) return out;
  for (const tool of ToolIds) if (tool in value) out[tool] = readPartial(value[tool]);
  return out;
}

/** Brings a stored state of version `version` up to the current version's fields. */
export function migrateAnnotationSettings(stored: unknown, version: number): Rec {
  const s: Rec = isObject(stored) ? { ...stored } : {};
  if (version >= ANNOTATION_SETTINGS_VERSION) return s;
  const keep = (k: string, minVersion: number, def: unknown) => {
    s[k] = version < minVersion ? def : s[k] === undefined ? def : s[k];
  };
  s.toolSettings = version < 2 ? {} : isObject(s.toolSettings) ? structuredClone(s.toolSettings) : {};
  keep('focusBlurIntensity', 3, 20);
  keep('textBgColor', 4, '#000000');
  keep('textBgOpacity', 4, 0.85);
  keep('lineStyle', 7, 'solid');
  keep('arrowCurved', 8, false);
  keep('fillOpacity', 9, 1);
  keep('textAlign', 9, 'left');
  if (version < 5) {
    if (s.strokeWidth === 2) s.strokeWidth = 3;
    if (s.highlighterWidth === 16) s.highlighterWidth = 20;
    if (s.highlighterOpacity === 0.4) s.highlighterOpacity = 0.45;
    const map = s.toolSettings as Rec;
    const entry = (tool: string): Rec | null => (isObject(map[tool]) ? (map[tool] as Rec) : null);
    const free = entry('freehand');
    if (free && free.strokeWidth === 3) free.strokeWidth = 4;
    const hl = entry('highlighter');
    if (hl && hl.highlighterWidth === 16) hl.highlighterWidth = 20;
    if (hl && hl.highlighterOpacity === 0.4) hl.highlighterOpacity = 0.45;
    const callout = entry('callout');
    if (callout && callout.fontSize === 16) callout.fontSize = 18;
  }
  return s;
}

/**
 * Lays a stored (already migrated) state over the initial one, field by field; a field of the
 * wrong kind keeps its initial value, and the per-tool map is the initial map overlaid with the
 * stored one.
 */
export function mergeAnnotationSettings<T extends PersistedAnnotationSettings>(stored: unknown, initial: T): T {
  if (!isObject(stored)) return initial;
  const out = { ...initial } as T & Rec;
  for (const k of ToolSettingsFields) {
    if (!(k in stored)) continue;
    const v = readSetting(k, stored[k]);
    if (v !== undefined) (out as Rec)[k] = v;
  }
  if (isTool(stored.currentTool)) out.currentTool = stored.currentTool;
  out.toolSettings = { ...initial.toolSettings, ...readPerTool(stored.toolSettings) };
  return out;
}

/** The persisted part of the annotation store. */
export function persistedAnnotationSettings(state: PersistedAnnotationSettings): PersistedAnnotationSettings {
  const out = { currentTool: state.currentTool, toolSettings: state.toolSettings } as Rec;
  for (const k of ToolSettingsFields) out[k] = state[k];
  return out as unknown as PersistedAnnotationSettings;
}
