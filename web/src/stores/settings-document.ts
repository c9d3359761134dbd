// The settings document "pixmaron-settings": defaults, validation, migration of older versions
// and the merge that repairs out-of-range values. Pure functions; the store builds on them.
import {
  defaultTranslationTarget,
  detectUiLanguage,
  isUiLanguage,
  type UiLanguage,
} from '../lib/languages';

export const SETTINGS_KEY = 'pixmaron-settings';
export const SETTINGS_VERSION = 16;

export const HotkeyIds = [
  'capture',
  'captureRegion',
  'captureWindow',
  'captureOcr',
  'captureQuick',
  'captureBeautify',
  'captureGif',
  'captureScroll',
  'captureTranslate',
  'captureMarkup',
  'save',
  'copy',
] as const;
export type HotkeyId = (typeof HotkeyIds)[number];

/** The ids registered as global shortcuts, in the order sent to native code. */
export const GlobalHotkeyIds: readonly HotkeyId[] = HotkeyIds.slice(0, 10);

export type Hotkeys = Record<HotkeyId, string>;

export const DEFAULT_HOTKEYS: Readonly<Hotkeys> = Object.freeze({
  capture: 'CommandOrControl+Option+1',
  captureRegion: 'CommandOrControl+Option+2',
  captureWindow: 'CommandOrControl+Option+3',
  captureOcr: 'CommandOrControl+Option+4',
  captureQuick: 'CommandOrControl+Option+5',
  captureBeautify: 'CommandOrControl+Option+6',
  captureGif: 'CommandOrControl+Shift+G',
  captureScroll: 'CommandOrControl+Shift+S',
  captureTranslate: 'CommandOrControl+Option+7',
  captureMarkup: 'CommandOrControl+Option+9',
  save: 'CommandOrControl+S',
  copy: 'CommandOrControl+C',
});

export interface AiProviderPreset {
  label: string;
  baseUrl: string;
  defaultModel: string;
  requiresKey: boolean;
}

export const AiProviderPresets: Readonly<Record<string, AiProviderPreset>> = {
  openai: {
    label: 'OpenAI',
    baseUrl: 'https://api.openai.com/v1',
    defaultModel: 'gpt-4o-mini',
    requiresKey: true,
  },
  groq: {
    label: 'Groq',
    baseUrl: 'https://api.groq.com/openai/v1',
    defaultModel: 'llama-3.3-70b-versatile',
    requiresKey: true,
  },
  together: {
    label: 'Together AI',
    baseUrl: 'https://api.together.xyz/v1',
    defaultModel: 'meta-llama/Llama-3.3-70B-Instruct-Turbo',
    requiresKey: true,
  },
  openrouter: {
    label: 'OpenRouter',
    baseUrl: 'https://openrouter.ai/api/v1',
    defaultModel: 'google/gemini-2.0-flash-001',
    requiresKey: true,
  },
  deepseek: {
    label: 'DeepSeek',
    baseUrl: 'https://api.deepseek.com/v1',
    defaultModel: 'deepseek-chat',
    requiresKey: true,
  },
  ollama: {
    label: 'Ollama (Local)',
    baseUrl: 'http://localhost:11434/v1',
    defaultModel: 'qwen2.5:7b',
    requiresKey: false,
  },
  lmstudio: {
    label: 'LM Studio (Local)',
    baseUrl: 'http://localhost:1234/v1',
    defaultModel: 'default',
    requiresKey: false,
  },
  custom: { label: 'Custom', baseUrl: '', defaultModel: '', requiresKey: false },
};

export interface AiProviderSettings {
  preset: string;
  baseUrl: string;
  apiKey: string;
  model: string;
  customSystemPrompt: string;
}

export function defaultAiProvider(): AiProviderSettings {
  return {
    preset: 'openai',
    baseUrl: AiProviderPresets.openai.baseUrl,
    apiKey: '',
    model: 'gpt-4o-mini',
    customSystemPrompt: '',
  };
}

export type PrintScreenAction = 'capture' | 'captureRegion' | 'captureWindow' | 'captureBeautify';
export type FullscreenCaptureMode = 'ask' | 'cursor' | 'primary' | 'all';
export type RegionSelectionMode = 'quick' | 'adjust';
export type SaveLocation = 'pictures' | 'desktop' | 'custom';
export type Theme = 'light' | 'dark' | 'system';
export type TranslationProvider = 'free' | 'ai' | null;
export type CaptureDelay = 0 | 3 | 5 | 10;

export interface SettingsData {
  hotkeys: Hotkeys;
  printScreenEnabled: boolean;
  printScreenAction: PrintScreenAction;
  startMinimized: boolean;
  closeToTray: boolean;
  showNotifications: boolean;
  closeAfterCopy: boolean;
  toastDuration: number;
  alwaysOnTop: boolean;
  autoCopyScreen: boolean;
  autoCopyRegion: boolean;
  autoCopyWindow: boolean;
  captureDelay: CaptureDelay;
  fullscreenCaptureMode: FullscreenCaptureMode;
  regionSelectionMode: RegionSelectionMode;
  saveLocation: SaveLocation;
  customSavePath: string | null;
  theme: Theme;
  language: UiLanguage;
  gifFps: number;
  gifMaxSeconds: number;
  translationTargetLanguage: string;
  translationProvider: TranslationProvider;
  aiProvider: AiProviderSettings;
}

export const SettingsFields = [
  'hotkeys',
  'printScreenEnabled',
  'printScreenAction',
  'startMinimized',
  'closeToTray',
  'showNotifications',
  'closeAfterCopy',
  'toastDuration',
  'alwaysOnTop',
  'autoCopyScreen',
  'autoCopyRegion',
  'autoCopyWindow',
  'captureDelay',
  'fullscreenCaptureMode',
  'regionSelectionMode',
  'saveLocation',
  'customSavePath',
  'theme',
  'language',
  'gifFps',
  'gifMaxSeconds',
  'translationTargetLanguage',
  'translationProvider',
  'aiProvider',
] as const satisfies readonly (keyof SettingsData)[];

/** What the defaults depend on: the language detected when the page loaded. */
export interface SettingsEnvironment {
  detectedLanguage: UiLanguage;
  defaultTarget: string;
}

export function currentEnvironment(): SettingsEnvironment {
  const detectedLanguage = detectUiLanguage();
  return { detectedLanguage, defaultTarget: defaultTranslationTarget(detectedLanguage) };
}

export function defaultSettings(env: SettingsEnvironment): SettingsData {
  return {
    hotkeys: { ...DEFAULT_HOTKEYS },
    printScreenEnabled: false,
    printScreenAction: 'capture',
    startMinimized: false,
    closeToTray: true,
    showNotifications: true,
    closeAfterCopy: true,
    toastDuration: 5,
    alwaysOnTop: false,
    autoCopyScreen: false,
    autoCopyRegion: false,
    autoCopyWindow: false,
    captureDelay: 0,
    fullscreenCaptureMode: 'ask',
    regionSelectionMode: 'quick',
    saveLocation: 'pictures',
    customSavePath: null,
    theme: 'dark',
    language: env.detectedLanguage,
    gifFps: 10,
    gifMaxSeconds: 10,
    translationTargetLanguage: env.defaultTarget,
    translationProvider: 'free',
    aiProvider: defaultAiProvider(),
  };
}

// ---- clamps ----
export function clamp(n: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, n));
}

export function clampToastDuration(n: number): number {
  return Number.isFinite(n) ? clamp(n, 2, 10) : 5;
}

export function clampGifFps(n: number): number {
  return Number.isFinite(n) ? clamp(n, 1, 20) : 10;
}

export function clampGifMaxSeconds(n: number): number {
  return Number.isFinite(n) ? clamp(n, 1, 30) : 10;
}

// ---- shortcuts ----
const MODIFIERS = [
  'commandorcontrol',
  'control',
  'ctrl',
  'command',
  'cmd',
  'alt',
  'option',
  'shift',
  'super',
  'meta',
];

const KEYS = new Set<string>([
  ...'ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789'.split(''),
  ...Array.from({ length: 12 }, (_, i) => `F${i + 1}`),
  'SPACE',
  'TAB',
  'ENTER',
  'ESCAPE',
  'BACKSPACE',
  'DELETE',
  'INSERT',
  'HOME',
  'END',
  'PAGEUP',
  'PAGEDOWN',
  'ARROWUP',
  'ARROWDOWN',
  'ARROWLEFT',
  'ARROWRIGHT',
  'PRINTSCREEN',
  ...'-=[]\\;\'`,./'.split(''),
]);

/** A shortcut text: modifiers joined by "+" and one key at the end. */
export function isValidHotkey(text: unknown): boolean {
  if (typeof text !== 'string' || text.length === 0) return false;
  const parts = text.split('+').map((p) => p.trim());
  if (parts.length < 2) return false;
  const key = parts[parts.length - 1].toUpperCase();
  if (!KEYS.has(key)) return false;
  return parts.slice(0, -1).every((m) => MODIFIERS.includes(m.toLowerCase()));
}

/** Whether shortcut texts are read as on macOS, where "CommandOrControl" is the Command key. */
export type HotkeySystem = 'macos' | 'other';

function runningSystem(): HotkeySystem {
  const ua = typeof navigator !== 'undefined' ? navigator.userAgent.toLowerCase() : '';
  return ua.includes('mac') ? 'macos' : 'other';
}

// The key each modifier name stands for. Elsewhere than on macOS "CommandOrControl" is the
// Control key, and the native registration grabs it as such.
const MODIFIER_KEY: Record<string, [macos: string, other: string]> = {
  commandorcontrol: ['super', 'control'],
  cmdorctrl: ['super', 'control'],
  control: ['control', 'control'],
  ctrl: ['control', 'control'],
  alt: ['alt', 'alt'],
  option: ['alt', 'alt'],
  shift: ['shift', 'shift'],
  super: ['super', 'super'],
  meta: ['super', 'super'],
  cmd: ['super', 'super'],
  command: ['super', 'super'],
};

/**
 * The key combination a shortcut text stands for, in one form: the held keys in a fixed order
 * and the key, lower-cased ("Control+Option+1" and "ctrl + alt + 1" both give "alt+control+1").
 * Two texts conflict when their forms are equal.
 */
export function normalizeHotkey(text: string, system: HotkeySystem = runningSystem()): string {
  const parts = text.split('+').map((p) => p.trim().toLowerCase());
  const key = parts[parts.length - 1];
  const held = new Set(parts.slice(0, -1).map((m) => MODIFIER_KEY[m]?.[system === 'macos' ? 0 : 1] ?? m));
  return [...[...held].sort(), key].join('+');
}

/** The id of another shortcut that already uses `text`, or null. */
export function findHotkeyConflict(hotkeys: Hotkeys, id: HotkeyId, text: string, system: HotkeySystem = runningSystem()): HotkeyId | null {
  const wanted = normalizeHotkey(text, system);
  for (const other of HotkeyIds) {
    if (other === id) continue;
    const t = hotkeys[other];
    if (t && normalizeHotkey(t, system) === wanted) return other;
  }
  return null;
}

// Combinations that every application of the desktop uses (clipboard, undo, select all, save):
// a global shortcut on one of them would take it away from all of them.
const DESKTOP_COMBINATIONS = ['control+a', 'control+c', 'control+v', 'control+x', 'control+z', 'control+y', 'control+s', 'control+shift+z'];

/** Whether `text` is one of the combinations every application needs (never a global shortcut). */
export function isDesktopCombination(text: string, system: HotkeySystem = runningSystem()): boolean {
  if (system === 'macos') return false;
  return DESKTOP_COMBINATIONS.includes(normalizeHotkey(text, system));
}

// ---- migration and merge ----
type Loose = Record<string, unknown>;

function isObject(value: unknown): value is Loose {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function overlayHotkeys(stored: unknown, keepFromStored: HotkeyId[]): Loose {
  const map: Loose = { ...DEFAULT_HOTKEYS, ...(isObject(stored) ? stored : {}) };
  for (const id of keepFromStored) {
    map[id] = isObject(stored) && id in stored ? stored[id] : DEFAULT_HOTKEYS[id];
  }
  return map;
}

/** Brings a stored state of an older version up to the current one, step by step. */
export function migrateSettings(state: unknown, version: number, env: SettingsEnvironment): unknown {
  if (!isObject(state)) return state;
  const s: Loose = { ...state };
  if (version < 2) s.alwaysOnTop = false;
  if (version < 3) {
    s.autoCopyScreen = false;
    s.autoCopyRegion = false;
    s.autoCopyWindow = false;
  }
  if (version < 4) s.language = env.detectedLanguage;
  if (version < 5) {
    s.printScreenEnabled = false;
    s.printScreenAction = 'capture';
  }
  if (version < 6 && !('captureDelay' in s)) s.captureDelay = 0;
  if (version < 7) s.hotkeys = overlayHotkeys(s.hotkeys, ['captureGif', 'captureScroll']);
  if (version < 8) {
    s.gifFps = 10;
    s.gifMaxSeconds = 10;
  }
  if (version < 9) s.hotkeys = overlayHotkeys(s.hotkeys, ['captureTranslate', 'captureScroll']);
  if (version < 10 && !('translationTargetLanguage' in s)) {
    s.translationTargetLanguage = env.defaultTarget;
  }
  if (version < 11) {
    s.translationProvider = null;
    s.aiProvider = defaultAiProvider();
    delete s.deeplApiKey;
  }
  if (version < 12 && (s.translationProvider === null || s.translationProvider === undefined)) {
    s.translationProvider = 'free';
  }
  if (
    version < 13 &&
    !(typeof s.translationTargetLanguage === 'string' && s.translationTargetLanguage.length > 0)
  ) {
    s.translationTargetLanguage = env.defaultTarget;
  }
  if (version < 14) s.toastDuration = 5;
  if (version < 15) {
    if (!('fullscreenCaptureMode' in s)) s.fullscreenCaptureMode = 'ask';
    if (!('regionSelectionMode' in s)) s.regionSelectionMode = 'quick';
  }
  if (version < 16) s.hotkeys = overlayHotkeys(s.hotkeys, ['captureMarkup']);
  return s;
}

const PrintScreenActions: readonly PrintScreenAction[] = ['capture', 'captureRegion', 'captureWindow', 'captureBeautify'];
const FullscreenCaptureModes: readonly FullscreenCaptureMode[] = ['ask', 'cursor', 'primary', 'all'];
const RegionSelectionModes: readonly RegionSelectionMode[] = ['quick', 'adjust'];
const SaveLocations: readonly SaveLocation[] = ['pictures', 'desktop', 'custom'];
const Themes: readonly Theme[] = ['light', 'dark', 'system'];
const BooleanFields = [
  'printScreenEnabled',
  'startMinimized',
  'closeToTray',
  'showNotifications',
  'closeAfterCopy',
  'alwaysOnTop',
  'autoCopyScreen',
  'autoCopyRegion',
  'autoCopyWindow',
] as const satisfies readonly (keyof SettingsData)[];

function oneOf<T>(value: unknown, allowed: readonly T[], fallback: T): T {
  return allowed.includes(value as T) ? (value as T) : fallback;
}

/** The shortcut texts: a stored text replaces its default; anything but a text keeps the default. */
function mergeHotkeys(stored: unknown): Hotkeys {
  const hotkeys: Hotkeys = { ...DEFAULT_HOTKEYS };
  if (!isObject(stored)) return hotkeys;
  for (const id of HotkeyIds) {
    const v = Object.prototype.hasOwnProperty.call(stored, id) ? stored[id] : undefined;
    if (typeof v === 'string') hotkeys[id] = v;
  }
  return hotkeys;
}

/** The AI provider record: each stored text field replaces its default. */
function mergeAiProvider(stored: unknown): AiProviderSettings {
  const out = defaultAiProvider();
  if (!isObject(stored)) return out;
  for (const k of Object.keys(out) as (keyof AiProviderSettings)[]) {
    const v = stored[k];
    if (typeof v === 'string') out[k] = v;
  }
  return out;
}

/**
 * Starts from the defaults and takes every stored field, field by field: a value of the wrong
 * kind, or a word the field does not know, loads as that field's default, and numbers are
 * brought into their ranges. Whatever is stored, the result is well formed.
 */
export function mergeSettings(stored: unknown, env: SettingsEnvironment): SettingsData {
  const out = defaultSettings(env);
  if (!isObject(stored)) return out;

  out.hotkeys = mergeHotkeys(stored.hotkeys);
  for (const field of BooleanFields) {
    if (typeof stored[field] === 'boolean') out[field] = stored[field] as boolean;
  }
  out.printScreenAction = oneOf(stored.printScreenAction, PrintScreenActions, out.printScreenAction);
  out.fullscreenCaptureMode = oneOf(stored.fullscreenCaptureMode, FullscreenCaptureModes, out.fullscreenCaptureMode);
  out.regionSelectionMode = oneOf(stored.regionSelectionMode, RegionSelectionModes, out.regionSelectionMode);
  out.saveLocation = oneOf(stored.saveLocation, SaveLocations, out.saveLocation);
  out.customSavePath = typeof stored.customSavePath === 'string' ? stored.customSavePath : null;
  out.theme = oneOf(stored.theme, Themes, out.theme);

  out.captureDelay = oneOf(stored.captureDelay, [0, 3, 5, 10] as const, 0);
  out.language = isUiLanguage(stored.language) ? stored.language : env.detectedLanguage;

  const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
  out.toastDuration = finite(stored.toastDuration) ? clamp(stored.toastDuration, 2, 10) : 5;
  out.gifFps = finite(stored.gifFps) ? clamp(stored.gifFps, 1, 20) : 10;
  out.gifMaxSeconds = finite(stored.gifMaxSeconds) ? clamp(stored.gifMaxSeconds, 1, 30) : 10;

  out.translationTargetLanguage =
    typeof stored.translationTargetLanguage === 'string' && stored.translationTargetLanguage
      ? stored.translationTargetLanguage
      : env.defaultTarget;
  out.translationProvider = oneOf(stored.translationProvider, ['free', 'ai', null] as const, 'free');
  out.aiProvider = mergeAiProvider(stored.aiProvider);
  return out;
}

export interface LoadedDocument {
  settings: SettingsData;
  /** False when the document was absent or could not be read. */
  found: boolean;
}

/** Reads a stored document text: absent or unreadable documents give the defaults. */
export function parseSettingsDocument(raw: string | null, env: SettingsEnvironment): LoadedDocument {
  if (raw === null) return { settings: defaultSettings(env), found: false };
  let doc: unknown;
  try {
    doc = JSON.parse(raw);
  } catch {
    return { settings: defaultSettings(env), found: false };
  }
  if (!isObject(doc)) return { settings: defaultSettings(env), found: false };
  const version = typeof doc.version === 'number' ? doc.version : 0;
  const state = version < SETTINGS_VERSION ? migrateSettings(doc.state, version, env) : doc.state;
  return { settings: mergeSettings(state, env), found: true };
}
