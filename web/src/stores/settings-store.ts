// The application settings store shared by the main, overlay, Quick Markup and translation
// popup pages. Every page reads the stored document when this module loads. A change writes only
// the fields it changed onto the document as stored at that moment, and changes written by other
// pages are taken up through the storage event, so a page holding an older copy never undoes a
// newer change. The AI provider's API key is kept in the credential store, not in the document.
import { create } from 'zustand';
import { isDesktopShell } from '../lib/bridge';
import {
  AI_API_KEY_CREDENTIAL,
  nativeCredentialStore,
  type CredentialStore,
} from '../lib/credential-store';
import {
  setPrintScreenBinding,
  updateShortcuts,
  updateTrayShortcuts,
} from '../lib/capture-service';
import i18n, { changeUiLanguage } from '../i18n';
import type { UiLanguage } from '../lib/languages';
import { setToastPreferences, showToast } from '../ui/toast-store';
import {
  clampGifFps,
  clampGifMaxSeconds,
  clampToastDuration,
  currentEnvironment,
  defaultSettings,
  findHotkeyConflict,
  GlobalHotkeyIds,
  isValidHotkey,
  parseSettingsDocument,
  SETTINGS_KEY,
  SETTINGS_VERSION,
  SettingsFields,
  type AiProviderSettings,
  type CaptureDelay,
  type FullscreenCaptureMode,
  type HotkeyId,
  type Hotkeys,
  type PrintScreenAction,
  type RegionSelectionMode,
  type SaveLocation,
  type SettingsData,
  type SettingsEnvironment,
  type Theme,
  type TranslationProvider,
} from './settings-document';
import { check_settings_storage, set_start_minimized } from '../lib/commands';

export * from './settings-document';
// The capture service wrappers are reached through this module too.
export * from '../lib/capture-service';

export interface SettingsActions {
  setHotkey(id: HotkeyId, text: string): boolean;
  setPrintScreenEnabled(value: boolean): void;
  setPrintScreenAction(value: PrintScreenAction): void;
  setStartMinimized(value: boolean): void;
  setCloseToTray(value: boolean): void;
  setShowNotifications(value: boolean): void;
  setCloseAfterCopy(value: boolean): void;
  setToastDuration(value: number): void;
  setAlwaysOnTop(value: boolean): void;
  setAutoCopyScreen(value: boolean): void;
  setAutoCopyRegion(value: boolean): void;
  setAutoCopyWindow(value: boolean): void;
  setCaptureDelay(value: CaptureDelay): void;
  setFullscreenCaptureMode(value: FullscreenCaptureMode): void;
  setRegionSelectionMode(value: RegionSelectionMode): void;
  setSaveLocation(value: SaveLocation): void;
  setCustomSavePath(value: string | null): void;
  setTheme(value: Theme): void;
  setLanguage(value: UiLanguage): void;
  setGifFps(value: number): void;
  setGifMaxSeconds(value: number): void;
  setTranslationTargetLanguage(value: string): void;
  setTranslationProvider(value: TranslationProvider): void;
  setAiProvider(partial: Partial<AiProviderSettings>): void;
  resetToDefaults(): void;
}

export type AppSettings = SettingsData & SettingsActions;

/** A change to the document: whole fields, or single entries of the two maps. */
export type SettingsPatch = Partial<Omit<SettingsData, 'hotkeys' | 'aiProvider'>> & {
  hotkeys?: Partial<Hotkeys>;
  aiProvider?: Partial<AiProviderSettings>;
};

export interface SettingsStoreOptions {
  storage?: Storage | null;
  env?: SettingsEnvironment;
  credentials?: CredentialStore;
  /** Switches the page's displayed language (the catalogue module). */
  switchLanguage?: (code: UiLanguage) => void;
  /** Whether native calls are made (false outside the desktop shell). */
  native?: () => boolean;
  /** Listen to other pages' writes. */
  window?: Window | null;
  /**
   * Whether a written document can reach the disk; rejects with the reason. The webview keeps
   * local storage in memory and writes it later, so a full disk never fails `setItem` itself.
   */
  checkStorage?: () => Promise<unknown>;
  /** Tells the user that the settings could not be stored, with the reason. */
  reportStorageFailure?: (reason: string) => void;
}

function failureReason(e: unknown): string {
  if (e instanceof Error) return e.message || e.name;
  return typeof e === 'string' ? e : String(e);
}

function toastStorageFailure(reason: string): void {
  showToast.error(
    i18n.t('messages:settingsNotSaved', { defaultValue: 'Settings could not be saved' }),
    i18n.t('messages:settingsNotSavedDetail', {
      defaultValue: 'Your changes last until the program closes. {{reason}}',
      reason,
    }),
  );
}

function logFailure(context: string) {
  return (e: unknown) => console.error(`[settingsStore:${context}]`, e);
}

function defaultStorage(): Storage | null {
  try {
    return typeof localStorage !== 'undefined' ? localStorage : null;
  } catch {
    return null;
  }
}

function isPlainObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function pickKeys(from: object, keys: string[]): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const k of keys) if (k in from) out[k] = (from as Record<string, unknown>)[k];
  return out;
}

/** The stored document when a newer version than this build wrote it. */
function newerDocument(raw: string | null): { state: Record<string, unknown>; version: number } | null {
  if (!raw) return null;
  try {
    const doc = JSON.parse(raw);
    if (!isPlainObject(doc) || typeof doc.version !== 'number' || doc.version <= SETTINGS_VERSION) return null;
    return { state: isPlainObject(doc.state) ? doc.state : {}, version: doc.version };
  } catch {
    return null;
  }
}

function pickData(state: SettingsData): SettingsData {
  const out: Record<string, unknown> = {};
  for (const f of SettingsFields) out[f] = state[f];
  return out as unknown as SettingsData;
}

export function createSettingsStore(options: SettingsStoreOptions = {}) {
  const storage = options.storage === undefined ? defaultStorage() : options.storage;
  const env = options.env ?? currentEnvironment();
  const credentials = options.credentials ?? nativeCredentialStore;
  const native = options.native ?? isDesktopShell;
  const switchLanguage = options.switchLanguage ?? (() => {});
  const win = options.window === undefined ? (typeof window !== 'undefined' ? window : null) : options.window;
  const checkStorage = options.checkStorage ?? null;
  const reportStorageFailure = options.reportStorageFailure ?? toastStorageFailure;

  // The user hears of settings that cannot be stored once, and again only after a change was
  // stored in between. Checks do not pile up: changes made while one runs share one more check.
  let storageFailureTold = false;
  let checking = false;
  let checkAgain = false;

  function storageFailed(reason: string) {
    if (storageFailureTold) return;
    storageFailureTold = true;
    try {
      reportStorageFailure(reason);
    } catch (e) {
      logFailure('reportStorage')(e);
    }
  }

  function checkWritten() {
    if (!checkStorage || !native()) return;
    if (checking) {
      checkAgain = true;
      return;
    }
    checking = true;
    checkAgain = false;
    let pending: Promise<unknown>;
    try {
      pending = Promise.resolve(checkStorage());
    } catch (e) {
      pending = Promise.reject(e);
    }
    pending
      .then(
        () => {
          storageFailureTold = false;
        },
        (e) => storageFailed(failureReason(e)),
      )
      .finally(() => {
        checking = false;
        if (checkAgain) checkWritten();
      });
  }

  // The key as the user set it (memory only) and whether the document still holds one that has
  // not reached the credential store yet.
  let apiKey = '';
  let apiKeyTouched = false;

  function readRaw(): string | null {
    try {
      return storage ? storage.getItem(SETTINGS_KEY) : null;
    } catch {
      return null;
    }
  }

  function storedApiKey(raw: string | null): string {
    try {
      const doc = raw ? JSON.parse(raw) : null;
      const key = doc?.state?.aiProvider?.apiKey;
      return typeof key === 'string' ? key : '';
    } catch {
      return '';
    }
  }

  function withMemoryKey(settings: SettingsData): SettingsData {
    return { ...settings, aiProvider: { ...settings.aiProvider, apiKey } };
  }

  function readStored(): SettingsData {
    return parseSettingsDocument(readRaw(), env).settings;
  }

  /** Writes `patch` onto the document as stored now; answers the resulting settings. */
  function writePatch(patch: SettingsPatch): SettingsData {
    const raw = readRaw();
    const base = parseSettingsDocument(raw, env).settings;
    const next: SettingsData = {
      ...base,
      ...(patch as Partial<SettingsData>),
      hotkeys: { ...base.hotkeys, ...(patch.hotkeys ?? {}) },
      aiProvider: { ...base.aiProvider, ...(patch.aiProvider ?? {}) },
    };
    const state: Record<string, unknown> = { ...pickData(next) };
    const { apiKey: _secret, ...aiWithoutKey } = next.aiProvider;
    // A key that an earlier version stored in the document stays there until it has been moved
    // into the credential store; a key set here never goes into the document.
    const legacyKey = storedApiKey(raw);
    state.aiProvider = legacyKey && !apiKeyTouched ? { ...aiWithoutKey, apiKey: legacyKey } : aiWithoutKey;
    const newer = newerDocument(raw);
    let written: { state: Record<string, unknown>; version: number } = { state, version: SETTINGS_VERSION };
    if (newer) {
      // A document that a newer version wrote keeps its version and everything in it that this
      // build does not know (fields, and values it would read as defaults): only the fields this
      // change sets are replaced, the entries of the two maps one by one.
      const kept: Record<string, unknown> = { ...newer.state };
      for (const field of Object.keys(patch) as (keyof SettingsData)[]) {
        if (!SettingsFields.includes(field)) continue;
        if (field === 'hotkeys' || field === 'aiProvider') {
          const before = newer.state[field];
          const map: Record<string, unknown> = isPlainObject(before) ? { ...before } : {};
          const names = Object.keys(patch[field] ?? {}).filter((k) => k !== 'apiKey');
          Object.assign(map, pickKeys(state[field] as object, names));
          kept[field] = map;
        } else {
          kept[field] = state[field];
        }
      }
      // The key lives in the credential store; one left in the document goes once it is moved.
      if (apiKeyTouched && isPlainObject(kept.aiProvider) && 'apiKey' in kept.aiProvider) {
        const { apiKey: _moved, ...rest } = kept.aiProvider;
        kept.aiProvider = rest;
      }
      written = { state: kept, version: newer.version };
    }
    if (storage) {
      try {
        storage.setItem(SETTINGS_KEY, JSON.stringify(written));
        checkWritten();
      } catch (e) {
        logFailure('persist')(e);
        storageFailed(failureReason(e));
      }
    }
    return next;
  }

  const initialRaw = readRaw();
  const initial = parseSettingsDocument(initialRaw, env).settings;
  const legacyKey = storedApiKey(initialRaw);
  apiKey = legacyKey;

  const store = create<AppSettings>()((set, get) => {
    const commit = (patch: SettingsPatch) => {
      set(withMemoryKey(writePatch(patch)));
    };
    const callNative = (context: string, fn: () => Promise<unknown>) => {
      if (!native()) return;
      try {
        fn().catch(logFailure(context));
      } catch (e) {
        logFailure(context)(e);
      }
    };
    const simple =
      <K extends keyof SettingsData>(field: K) =>
      (value: SettingsData[K]) =>
        commit({ [field]: value } as SettingsPatch);

    return {
      ...withMemoryKey(initial),

      setHotkey(id, text) {
        if (text !== '') {
          if (!isValidHotkey(text)) return false;
          const conflict = findHotkeyConflict(get().hotkeys, id, text);
          if (conflict) {
            console.warn(`Hotkey ${text} already used by ${conflict}`);
            return false;
          }
        }
        commit({ hotkeys: { [id]: text } });
        if (GlobalHotkeyIds.includes(id)) {
          const hotkeys = get().hotkeys;
          callNative('updateShortcuts', () => updateShortcuts(hotkeys));
          callNative('updateTrayShortcuts', () => updateTrayShortcuts(hotkeys));
        }
        return true;
      },
      setPrintScreenEnabled(value) {
        commit({ printScreenEnabled: value });
        callNative('setPrintScreenEnabled', () => setPrintScreenBinding(value));
      },
      setPrintScreenAction: simple('printScreenAction'),
      setStartMinimized(value) {
        commit({ startMinimized: value });
        callNative('setStartMinimized', () => set_start_minimized({ value }));
      },
      setCloseToTray: simple('closeToTray'),
      setShowNotifications: simple('showNotifications'),
      setCloseAfterCopy: simple('closeAfterCopy'),
      setToastDuration: (n) => commit({ toastDuration: clampToastDuration(n) }),
      setAlwaysOnTop: simple('alwaysOnTop'),
      setAutoCopyScreen: simple('autoCopyScreen'),
      setAutoCopyRegion: simple('autoCopyRegion'),
      setAutoCopyWindow: simple('autoCopyWindow'),
      setCaptureDelay: simple('captureDelay'),
      setFullscreenCaptureMode: simple('fullscreenCaptureMode'),
      setRegionSelectionMode: simple('regionSelectionMode'),
      setSaveLocation: simple('saveLocation'),
      setCustomSavePath: simple('customSavePath'),
      setTheme: simple('theme'),
      setLanguage(code) {
        try {
          switchLanguage(code);
        } catch (e) {
          logFailure('setLanguage')(e);
        }
        commit({ language: code });
      },
      setGifFps: (n) => commit({ gifFps: clampGifFps(n) }),
      setGifMaxSeconds: (n) => commit({ gifMaxSeconds: clampGifMaxSeconds(n) }),
      setTranslationTargetLanguage: simple('translationTargetLanguage'),
      setTranslationProvider: simple('translationProvider'),
      setAiProvider(partial) {
        const { apiKey: newKey, ...rest } = partial;
        if (newKey !== undefined) saveApiKey(newKey);
        commit({ aiProvider: rest });
      },
      resetToDefaults() {
        const defaults = defaultSettings(env);
        saveApiKey('');
        commit(defaults);
        callNative('setPrintScreenEnabled', () => setPrintScreenBinding(false));
        callNative('updateShortcuts', () => updateShortcuts(defaults.hotkeys));
        callNative('updateTrayShortcuts', () => updateTrayShortcuts(defaults.hotkeys));
        callNative('setStartMinimized', () => set_start_minimized({ value: false }));
      },
    };
  });

  function saveApiKey(key: string) {
    apiKey = key;
    apiKeyTouched = true;
    if (!native()) return;
    const op = key ? credentials.set(AI_API_KEY_CREDENTIAL, key) : credentials.delete(AI_API_KEY_CREDENTIAL);
    op.catch((e) => {
      console.warn('[settingsStore:apiKey] the credential store is unavailable; the key is kept for this session only', e);
    });
  }

  // Take up the key from the credential store, or move one that an earlier version left in the
  // document there (and drop it from the document once it is safe).
  if (native()) {
    if (legacyKey) {
      credentials.set(AI_API_KEY_CREDENTIAL, legacyKey).then(
        (answer) => {
          // Kept in memory only (no keyring): the document stays the key's only lasting copy.
          if (apiKeyTouched || !answer?.persistent) return;
          apiKeyTouched = true;
          store.setState(withMemoryKey(writePatch({})));
        },
        logFailure('moveApiKey'),
      );
    } else {
      credentials.get(AI_API_KEY_CREDENTIAL).then(
        (key) => {
          if (apiKeyTouched || !key) return;
          apiKey = key;
          store.setState(withMemoryKey(store.getState()));
        },
        () => {},
      );
    }
  }

  // Other pages' writes.
  const onStorage = (e: StorageEvent) => {
    if (e.key !== SETTINGS_KEY && e.key !== null) return;
    store.setState(withMemoryKey(readStored()));
  };
  win?.addEventListener('storage', onStorage);

  return Object.assign(store, {
    /** Re-reads the stored document (for readers that need another page's latest change). */
    reload() {
      store.setState(withMemoryKey(readStored()));
    },
    dispose() {
      win?.removeEventListener('storage', onStorage);
    },
  });
}

export const useSettingsStore = createSettingsStore({
  switchLanguage: changeUiLanguage,
  checkStorage: () => check_settings_storage(),
});
setToastPreferences(() => useSettingsStore.getState());
