// The settings dialog of the main page: every control writes through at once.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { getCurrentWindow, invoke, isDesktopShell, shellOp, errorToText } from '../lib/bridge';
import { useGlobalShortcutsRefused } from '../lib/global-shortcuts';
import { formatHotkey, keyEventToHotkey } from '../ui/hotkeys';
import { TranslationLanguages, UiLanguageNames, UiLanguages, type UiLanguage } from '../lib/languages';
import { showToast } from '../ui/toast-store';
import {
  AiProviderPresets,
  GlobalHotkeyIds,
  HotkeyIds,
  findHotkeyConflict,
  isDesktopCombination,
  normalizeHotkey,
  setPrintScreenBinding,
  updateShortcuts,
  useSettingsStore,
  type CaptureDelay,
  type FullscreenCaptureMode,
  type HotkeyId,
  type Hotkeys,
  type PrintScreenAction,
  type RegionSelectionMode,
  type SaveLocation,
  type Theme,
} from '../stores/settings-store';
import { Section, Select, Slider, Toggle } from './controls';
import { useAnnotationStore } from '../editor/stores/annotation-store';
import { useUiStore } from '../editor/stores/ui-store';
import { DEFAULT_FILENAME_TEMPLATE, useExportSettings } from '../editor/export/export-settings';
import { buildExportFilename, FilenameTokens } from '../editor/export/filename';
import { useUploadStore } from '../upload/upload-store';
import { Dialog } from '../ui/Dialog';

export const HOTKEY_LABEL_KEYS: Record<HotkeyId, string> = {
  capture: 'modals:settings.hotkeys.labels.capture',
  captureRegion: 'modals:settings.hotkeys.labels.captureRegion',
  captureWindow: 'modals:settings.hotkeys.labels.captureWindow',
  captureOcr: 'modals:settings.hotkeys.labels.captureOcr',
  captureQuick: 'modals:settings.hotkeys.labels.captureQuick',
  captureBeautify: 'modals:settings.hotkeys.labels.captureBeautify',
  captureGif: 'toolbar:recordGif',
  captureScroll: 'modals:settings.hotkeys.labels.captureScroll',
  captureTranslate: 'modals:settings.hotkeys.labels.captureTranslate',
  captureMarkup: 'modals:settings.hotkeys.labels.captureMarkup',
  save: 'modals:settings.hotkeys.labels.save',
  copy: 'modals:settings.hotkeys.labels.copy',
};

// The names native registration puts at the start of a failure line, before the shortcut text
// in parentheses.
const NATIVE_LABELS: [string, HotkeyId][] = [
  ['Capture', 'capture'],
  ['Capture Region', 'captureRegion'],
  ['Capture Window', 'captureWindow'],
  ['Capture OCR', 'captureOcr'],
  ['Quick Capture', 'captureQuick'],
  ['Capture Beautify', 'captureBeautify'],
  ['GIF Recording', 'captureGif'],
  ['Scrolling Screenshot', 'captureScroll'],
  ['Capture Translate', 'captureTranslate'],
  ['Quick Markup', 'captureMarkup'],
];

/**
 * Assigns native registration failure lines to the ids they name. A line that starts with a
 * shortcut's name and its text in parentheses belongs to that shortcut, whatever the text holds;
 * other lines go to the first id whose words they contain.
 */
export function assignUnavailable(lines: readonly string[]): Partial<Record<HotkeyId, string>> {
  const tests: [HotkeyId, string[]][] = [
    ['captureBeautify', ['Capture Beautify']],
    ['captureRegion', ['Capture Region']],
    ['captureWindow', ['Capture Window']],
    ['captureOcr', ['Capture OCR', 'OCR']],
    ['captureQuick', ['Quick Capture']],
    ['captureGif', ['GIF Recording']],
    ['captureScroll', ['Scrolling Screenshot', 'Capture Scroll', 'Scroll Capture']],
    ['captureTranslate', ['Capture Translate']],
    ['captureMarkup', ['Markup']],
    ['capture', ['Capture']],
  ];
  const out: Partial<Record<HotkeyId, string>> = {};
  for (const line of lines) {
    if (typeof line !== 'string') continue;
    const named = NATIVE_LABELS.find(([label]) => line.startsWith(`${label} (`));
    const id = named ? named[1] : tests.find(([, words]) => words.some((w) => line.includes(w)))?.[0];
    if (id && !(id in out)) out[id] = line;
  }
  return out;
}

/** The GIF memory estimate: frames, megabytes and its colour band. */
export function gifEstimate(fps: number, seconds: number) {
  const frames = fps * seconds;
  const mb = Math.round(frames * 3.5);
  const level = mb > 1000 ? 'high' : mb >= 500 ? 'medium' : 'low';
  return { frames, mb, level } as const;
}

export type ConnectionStatus = 'idle' | 'loading' | 'success' | 'error';

interface ClipboardCapability {
  status: 'checking' | 'supported' | 'unsupported';
  reason?: string;
}

export function useClipboardCapability(): ClipboardCapability {
  const [cap, setCap] = useState<ClipboardCapability>({ status: 'checking' });
  useEffect(() => {
    if (!isDesktopShell()) {
      setCap({ status: 'unsupported', reason: 'capabilityQueryFailed' });
      return;
    }
    invoke<{ supported?: boolean; reason?: string } | boolean>('clipboard_image_capability')
      .then((c) => {
        const supported = typeof c === 'boolean' ? c : !!c?.supported;
        setCap({ status: supported ? 'supported' : 'unsupported', reason: typeof c === 'object' ? c?.reason : undefined });
      })
      .catch(() => setCap({ status: 'unsupported', reason: 'capabilityQueryFailed' }));
  }, []);
  return cap;
}

const SECTION_STYLE = { display: 'flex', gap: 6 } as const;
const FIELD_STYLE = {
  width: '100%',
  padding: '6px 8px',
  borderRadius: 8,
  border: '1px solid rgb(127 127 127 / 0.35)',
  background: 'transparent',
  color: 'inherit',
  boxSizing: 'border-box',
} as const;

export function SettingsDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  if (!open) return null;
  return <SettingsPanel onClose={onClose} />;
}

function SettingsPanel({ onClose }: { onClose: () => void }) {
  const { t } = useTranslation(['modals', 'common', 'messages', 'toolbar']);
  const s = useSettingsStore();
  const closeButton = useRef<HTMLButtonElement>(null);
  const [recording, setRecording] = useState<HotkeyId | null>(null);
  const [unavailable, setUnavailable] = useState<Partial<Record<HotkeyId, string>>>({});
  const [autostart, setAutostart] = useState<{ value: boolean; loading: boolean }>({ value: false, loading: true });
  const [applyingOnTop, setApplyingOnTop] = useState(false);
  const clipboard = useClipboardCapability();
  const shortcutsRefused = useGlobalShortcutsRefused();
  const autoHidePanels = useUiStore((d) => d.autoHidePanels);
  const setAutoHidePanels = useUiStore((d) => d.setAutoHidePanels);

  const label = useCallback((id: HotkeyId) => t(HOTKEY_LABEL_KEYS[id]), [t]);

  // Launch at login: asked once when the dialog opens.
  useEffect(() => {
    if (!isDesktopShell()) {
      setAutostart({ value: false, loading: false });
      return;
    }
    shellOp<boolean>('autostart.is_enabled')
      .then((v) => setAutostart({ value: !!v, loading: false }))
      .catch((e) => {
        console.error('Failed to check auto-start:', e);
        setAutostart((a) => ({ ...a, loading: false }));
      });
  }, []);

  // Which global shortcuts native registration could not take, on opening and on every change.
  const globalKey = GlobalHotkeyIds.map((id) => s.hotkeys[id]).join('\n');
  useEffect(() => {
    if (!isDesktopShell()) return;
    updateShortcuts(useSettingsStore.getState().hotkeys)
      .then((lines) => setUnavailable(assignUnavailable(Array.isArray(lines) ? lines : [])))
      .catch((e) => console.error('Failed to check shortcuts:', e));
  }, [globalKey]);

  // While a shortcut is being recorded, the program's own global shortcuts are let go: their
  // grabs would take the keys before the recorder sees them, and they must not start captures.
  // They are taken again however recording ends, the dialog's closing included.
  const recordingAny = recording !== null;
  useEffect(() => {
    if (!recordingAny || !isDesktopShell()) return;
    const none = Object.fromEntries(HotkeyIds.map((id) => [id, ''])) as Hotkeys;
    setPrintScreenBinding(false).catch((e) => console.error('Failed to pause shortcuts:', e));
    updateShortcuts(none).catch((e) => console.error('Failed to pause shortcuts:', e));
    return () => {
      const settings = useSettingsStore.getState();
      updateShortcuts(settings.hotkeys)
        .then((lines) => setUnavailable(assignUnavailable(Array.isArray(lines) ? lines : [])))
        .catch((e) => console.error('Failed to check shortcuts:', e));
      if (settings.printScreenEnabled) setPrintScreenBinding(true).catch((e) => console.error('Failed to sync PrintScreen state:', e));
    };
  }, [recordingAny]);

  // While recording, every key press in the window is taken by the recorder (the dialog frame
  // hands it every key first while the dialog is on top).
  const recordKey = (e: KeyboardEvent): boolean => {
    if (!recording) return false;
    if (e.key === 'Escape') {
      setRecording(null);
      return true;
    }
    const text = keyEventToHotkey(e);
    if (!text) return true;
    const hotkeys = useSettingsStore.getState().hotkeys;
    const conflict = findHotkeyConflict(hotkeys, recording, text);
    if (conflict) {
      showToast.info(t('modals:settings.toast.invalidShortcutTitle'), t('modals:settings.hotkeys.conflictsWith', { conflicts: label(conflict) }));
      setRecording(null);
      return true;
    }
    // A global grab of a combination that every application uses would take it from all of them.
    if (GlobalHotkeyIds.includes(recording) && isDesktopCombination(text)) {
      showToast.info(t('modals:settings.toast.invalidShortcutTitle'), t('modals:settings.hotkeys.unavailable'));
      setRecording(null);
      return true;
    }
    if (useSettingsStore.getState().setHotkey(recording, text)) {
      showToast.success(
        t('modals:settings.toast.shortcutUpdatedTitle'),
        t('modals:settings.toast.shortcutUpdatedBody', { shortcut: label(recording), value: formatHotkey(text) }),
      );
    } else {
      showToast.error(t('modals:settings.toast.invalidShortcutTitle'), t('modals:settings.toast.invalidShortcutBody'));
    }
    setRecording(null);
    return true;
  };

  const close = () => {
    setRecording(null);
    onClose();
  };

  const conflictsOf = (id: HotkeyId, hotkeys: Hotkeys): HotkeyId[] => {
    const text = hotkeys[id];
    if (!text) return [];
    return HotkeyIds.filter((other) => other !== id && hotkeys[other] && normalizeHotkey(hotkeys[other]) === normalizeHotkey(text));
  };

  const toggleAutostart = async (value: boolean) => {
    try {
      await shellOp(value ? 'autostart.enable' : 'autostart.disable');
      setAutostart({ value, loading: false });
    } catch (e) {
      console.error('Failed to update auto-start:', e);
      // The native text names the folder and the system's reason after a fixed English lead-in.
      const reason = (typeof e === 'string' ? e : e instanceof Error ? e.message : String(e)).replace(
        /^Failed to (en|dis)able autostart: /,
        '',
      );
      showToast.error(
        t(value ? 'modals:settings.toast.autostartOnFailed' : 'modals:settings.toast.autostartOffFailed'),
        reason,
      );
    }
  };

  const toggleOnTop = async (value: boolean) => {
    setApplyingOnTop(true);
    try {
      await getCurrentWindow().setAlwaysOnTop(value);
      s.setAlwaysOnTop(value);
    } catch (e) {
      console.error('Failed to set always on top:', e);
      showToast.error(t('modals:settings.toast.errorTitle'), t('modals:settings.toast.alwaysOnTopFailed'));
    } finally {
      setApplyingOnTop(false);
    }
  };

  const changeLanguage = (code: UiLanguage) => {
    s.setLanguage(code);
    if (isDesktopShell()) {
      invoke('update_tray_language', { language: code }).catch((e) => console.error('Failed to update tray language:', e));
    }
  };

  const gif = gifEstimate(s.gifFps, s.gifMaxSeconds);
  const gifColour = gif.level === 'high' ? '#dc2626' : gif.level === 'medium' ? '#ca8a04' : '#16a34a';

  return (
    <Dialog
      labelledBy="settings-title"
      width={500}
      testId="settings-dialog"
      initialFocus={closeButton}
      onBackdrop={close}
      onEscape={recording ? undefined : close}
      onKey={recordKey}
    >
      <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', padding: '14px 18px', borderBottom: '1px solid rgb(127 127 127 / 0.18)' }}>
        <h2 id="settings-title" style={{ margin: 0, fontSize: 17 }}>
          {t('modals:settings.title')}
        </h2>
        <button ref={closeButton} type="button" aria-label={t('modals:settings.closeAria')} onClick={close} style={{ fontSize: 18, background: 'none', border: 'none', color: 'inherit', cursor: 'pointer' }}>
          ×
        </button>
      </div>
      <div style={{ overflowY: 'auto', padding: '0 18px' }}>
        <Section title={t('modals:settings.appearance.title')} testId="settings-appearance">
          <div style={SECTION_STYLE}>
            {(['light', 'dark', 'system'] as Theme[]).map((theme) => (
              <button
                key={theme}
                type="button"
                data-testid={`theme-${theme}`}
                aria-pressed={s.theme === theme}
                onClick={() => s.setTheme(theme)}
                style={{
                  flex: 1,
                  padding: '8px 0',
                  borderRadius: 8,
                  border: '1px solid rgb(127 127 127 / 0.35)',
                  background: s.theme === theme ? 'var(--color-accent-500)' : 'transparent',
                  color: s.theme === theme ? 'white' : 'inherit',
                }}
              >
                {t(`modals:settings.appearance.themeOptions.${theme}`)}
              </button>
            ))}
          </div>
        </Section>

        <Section title={t('common:language')} testId="settings-language">
          <Select
            testId="language-select"
            value={s.language}
            options={UiLanguages.map((code) => ({ value: code, label: UiLanguageNames[code] }))}
            onChange={changeLanguage}
          />
        </Section>

        <Section title={t('modals:settings.hotkeys.title')} testId="settings-hotkeys">
          {HotkeyIds.map((id) => {
            const text = s.hotkeys[id];
            const isGlobal = GlobalHotkeyIds.includes(id);
            const disabled = id === 'captureMarkup' && clipboard.status !== 'supported';
            const conflicts = conflictsOf(id, s.hotkeys);
            const isRecording = recording === id;
            const state = isRecording ? 'recording' : disabled ? 'disabled' : isGlobal && unavailable[id] ? 'unavailable' : conflicts.length ? 'conflict' : 'normal';
            const colour = state === 'unavailable' ? '#dc2626' : state === 'conflict' ? '#ca8a04' : undefined;
            return (
              <div
                key={id}
                data-hotkey-row={id}
                data-state={state}
                data-testid={id === 'captureMarkup' ? 'quick-markup-settings-row' : undefined}
                style={{ display: 'flex', alignItems: 'center', gap: 8, padding: '4px 0', color: colour, opacity: disabled ? 0.6 : 1 }}
              >
                <div style={{ flex: 1, fontSize: 14 }}>
                  {label(id)}
                  {isGlobal && <span style={{ opacity: 0.6 }}> ({t('modals:settings.hotkeys.global')})</span>}
                  {state === 'unavailable' && <div style={{ fontSize: 11 }}>{t('modals:settings.hotkeys.unavailable')}</div>}
                  {state === 'conflict' && (
                    <div style={{ fontSize: 11 }}>{t('modals:settings.hotkeys.conflictsWith', { conflicts: conflicts.map(label).join(', ') })}</div>
                  )}
                  {disabled && <div style={{ fontSize: 11 }}>{t('modals:settings.hotkeys.markupUnavailable')}</div>}
                </div>
                <button
                  type="button"
                  data-testid={`hotkey-${id}`}
                  disabled={disabled}
                  className={isRecording ? 'px-pulse' : undefined}
                  onClick={() => setRecording(isRecording ? null : id)}
                  title={text && !isRecording ? formatHotkey(text) : undefined}
                  style={{ minWidth: 150, maxWidth: 240, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap', padding: '5px 10px', borderRadius: 8, border: `1px solid ${isRecording ? 'var(--color-accent-500)' : 'rgb(127 127 127 / 0.35)'}`, background: 'transparent', color: 'inherit', fontFamily: 'monospace' }}
                >
                  {isRecording ? t('modals:settings.hotkeys.pressShortcut') : text ? formatHotkey(text) : t('modals:settings.hotkeys.notSet')}
                </button>
                {text && !disabled ? (
                  <button
                    type="button"
                    title={t('modals:settings.hotkeys.clearShortcut')}
                    aria-label={t('modals:settings.hotkeys.clearShortcut')}
                    data-testid={`hotkey-clear-${id}`}
                    onClick={() => {
                      setRecording(null);
                      s.setHotkey(id, '');
                      showToast.info(t('modals:settings.toast.shortcutClearedTitle'), t('modals:settings.toast.shortcutClearedBody', { shortcut: label(id) }));
                    }}
                    style={{ background: 'none', border: 'none', color: 'inherit', cursor: 'pointer' }}
                  >
                    ×
                  </button>
                ) : (
                  <span style={{ width: 18 }} />
                )}
              </div>
            );
          })}
          <p style={{ fontSize: 12, opacity: 0.7 }}>{t('modals:settings.hotkeys.hint')}</p>
          {shortcutsRefused && (
            <p data-testid="global-shortcuts-refused" role="note" style={{ fontSize: 12, color: '#b45309' }}>
              {t('modals:settings.hotkeys.noGlobalShortcuts')}
            </p>
          )}
        </Section>

        <Section title={t('modals:settings.gifRecording.title')}>
          <Slider label={t('modals:settings.gifRecording.fps')} description={t('modals:settings.gifRecording.fpsDescription', { value: s.gifFps })} value={s.gifFps} min={1} max={20} unit="fps" onChange={s.setGifFps} testId="gif-fps" />
          <Slider label={t('modals:settings.gifRecording.maxDuration')} description={t('modals:settings.gifRecording.maxDurationDescription', { seconds: s.gifMaxSeconds })} value={s.gifMaxSeconds} min={1} max={30} unit="s" onChange={s.setGifMaxSeconds} testId="gif-seconds" />
          <p data-testid="gif-estimate" data-level={gif.level} style={{ fontSize: 12, color: gifColour }}>
            {t('modals:settings.gifRecording.memoryEstimate', { mb: gif.mb, frames: gif.frames })}
          </p>
          {gif.level !== 'low' && (
            <p data-testid="gif-warning" style={{ fontSize: 12, color: gif.level === 'high' ? '#dc2626' : undefined }}>
              {t('modals:settings.gifRecording.memoryWarning')}
            </p>
          )}
        </Section>

        <TranslationSection />

        <Section title={t('modals:settings.printScreen.title')}>
          <Toggle label={t('modals:settings.printScreen.enable')} checked={s.printScreenEnabled} onChange={s.setPrintScreenEnabled} testId="printscreen-enabled" />
          {s.printScreenEnabled && (
            <Select
              label={t('modals:settings.printScreen.action')}
              value={s.printScreenAction}
              options={(['capture', 'captureRegion', 'captureWindow', 'captureBeautify'] as PrintScreenAction[]).map((a) => ({ value: a, label: t(`modals:settings.printScreen.${a}`) }))}
              onChange={s.setPrintScreenAction}
              testId="printscreen-action"
            />
          )}
        </Section>

        <Section title={t('modals:settings.behavior.title')} testId="settings-behavior">
          <Toggle label={t('modals:settings.behavior.launchAtStartup')} description={t('modals:settings.behavior.launchAtStartupDesc')} checked={autostart.value} disabled={autostart.loading} onChange={(v) => void toggleAutostart(v)} testId="launch-at-startup" />
          <Toggle label={t('modals:settings.behavior.startMinimized')} checked={s.startMinimized} onChange={s.setStartMinimized} testId="start-minimized" />
          <Select
            label={t('modals:settings.behavior.fullscreenCaptureMode')}
            value={s.fullscreenCaptureMode}
            options={([
              ['ask', 'fullscreenAsk'],
              ['cursor', 'fullscreenCursor'],
              ['primary', 'fullscreenPrimary'],
              ['all', 'fullscreenAll'],
            ] as [FullscreenCaptureMode, string][]).map(([value, key]) => ({ value, label: t(`modals:settings.behavior.${key}`) }))}
            onChange={s.setFullscreenCaptureMode}
            testId="fullscreen-mode"
          />
          <Select
            label={t('modals:settings.behavior.regionSelectionMode')}
            value={s.regionSelectionMode}
            options={([
              ['quick', 'regionQuick'],
              ['adjust', 'regionAdjust'],
            ] as [RegionSelectionMode, string][]).map(([value, key]) => ({ value, label: t(`modals:settings.behavior.${key}`) }))}
            onChange={s.setRegionSelectionMode}
            testId="region-mode"
          />
          <Toggle label={t('modals:settings.behavior.closeToTray')} checked={s.closeToTray} onChange={s.setCloseToTray} testId="close-to-tray" />
          <Toggle label={t('modals:settings.behavior.showNotifications')} checked={s.showNotifications} onChange={s.setShowNotifications} testId="show-notifications" />
          {s.showNotifications && (
            <div style={{ paddingLeft: 24 }}>
              <Slider label={t('modals:settings.behavior.toastDuration')} description={t('modals:settings.behavior.toastDurationDesc', { seconds: s.toastDuration })} value={s.toastDuration} min={2} max={10} unit="s" onChange={s.setToastDuration} testId="toast-duration" />
            </div>
          )}
          <Toggle label={t('modals:settings.behavior.closeAfterCopy')} description={t('modals:settings.behavior.closeAfterCopyDesc')} checked={s.closeAfterCopy} onChange={s.setCloseAfterCopy} testId="close-after-copy" />
          <Select
            label={t('messages:settings.captureDelay')}
            description={t('messages:settings.captureDelayDescription')}
            value={String(s.captureDelay)}
            options={(['0', '3', '5', '10'] as const).map((v) => ({
              value: v,
              label: t('messages:delaySeconds', { count: Number(v) }) + (v === '0' ? ` (${t('messages:delayNone')})` : ''),
            }))}
            onChange={(v) => s.setCaptureDelay(Number(v) as CaptureDelay)}
            testId="capture-delay"
          />
          <p style={{ fontSize: 12, opacity: 0.7, margin: '8px 0 0' }}>{t('modals:settings.behavior.autoCopyDescription')}</p>
          <Toggle label={t('modals:settings.behavior.autoCopyScreen')} checked={s.autoCopyScreen} onChange={s.setAutoCopyScreen} testId="auto-copy-screen" />
          <Toggle label={t('modals:settings.behavior.autoCopyRegion')} checked={s.autoCopyRegion} onChange={s.setAutoCopyRegion} testId="auto-copy-region" />
          <Toggle label={t('modals:settings.behavior.autoCopyWindow')} checked={s.autoCopyWindow} onChange={s.setAutoCopyWindow} testId="auto-copy-window" />
          <Toggle label={t('modals:settings.behavior.alwaysOnTop')} checked={s.alwaysOnTop} disabled={applyingOnTop} onChange={(v) => void toggleOnTop(v)} testId="always-on-top" />
          <Toggle label={t('modals:settings.behavior.autoHidePanels')} description={t('modals:settings.behavior.autoHidePanelsDesc')} checked={autoHidePanels} onChange={setAutoHidePanels} testId="auto-hide-panels" />
        </Section>

        <Section title={t('modals:settings.saveLocation.title')} testId="settings-save-location">
          <div role="radiogroup" style={{ display: 'flex', gap: 14, padding: '4px 0' }}>
            {(['pictures', 'desktop', 'custom'] as SaveLocation[]).map((loc) => (
              <label key={loc} style={{ display: 'flex', gap: 6, alignItems: 'center', fontSize: 14 }}>
                <input type="radio" name="save-location" data-testid={`save-location-${loc}`} checked={s.saveLocation === loc} onChange={() => s.setSaveLocation(loc)} />
                {t(`modals:settings.saveLocation.options.${loc}`)}
              </label>
            ))}
          </div>
          {s.saveLocation === 'custom' && (
            <input
              type="text"
              data-testid="custom-save-path"
              value={s.customSavePath ?? ''}
              placeholder={t('modals:settings.saveLocation.customPathPlaceholder')}
              onChange={(e) => s.setCustomSavePath(e.target.value)}
              style={{ ...FIELD_STYLE, direction: 'ltr' }}
            />
          )}
        </Section>

        <FilenameSection />
        <SharingSection />
      </div>
      <div style={{ display: 'flex', justifyContent: 'space-between', padding: '12px 18px', borderTop: '1px solid rgb(127 127 127 / 0.18)' }}>
        <button
          type="button"
          data-testid="settings-reset"
          onClick={() => {
            s.resetToDefaults();
            useAnnotationStore.getState().resetToolDefaults();
            showToast.success(t('modals:settings.toast.resetSuccessTitle'), t('modals:settings.resetSuccess'));
          }}
        >
          {t('modals:settings.resetToDefaults')}
        </button>
        <button type="button" data-testid="settings-done" onClick={close}>
          {t('modals:settings.done')}
        </button>
      </div>
    </Dialog>
  );
}

function TranslationSection() {
  const { t } = useTranslation(['modals']);
  const provider = useSettingsStore((s) => s.translationProvider);
  const target = useSettingsStore((s) => s.translationTargetLanguage);
  const setProvider = useSettingsStore((s) => s.setTranslationProvider);
  const setTarget = useSettingsStore((s) => s.setTranslationTargetLanguage);
  return (
    <Section title={t('modals:settings.translation.title')} testId="settings-translation">
      <Select
        label={t('modals:settings.translation.provider')}
        value={provider ?? 'none'}
        options={[
          { value: 'none', label: t('modals:settings.translation.providerNone') },
          { value: 'free', label: t('modals:settings.translation.providerFree') },
          { value: 'ai', label: t('modals:settings.translation.providerAi') },
        ]}
        onChange={(v) => setProvider(v === 'none' ? null : v)}
        testId="translation-provider"
      />
      {provider === 'ai' && <AiBlock />}
      <Select
        label={t('modals:settings.translation.targetLanguage')}
        value={target}
        options={TranslationLanguages.map((l) => ({ value: l.code, label: l.name }))}
        onChange={setTarget}
        testId="translation-target"
      />
      {provider === 'free' && <p style={{ fontSize: 12, opacity: 0.7 }}>{t('modals:settings.translation.freeInfo')}</p>}
      {provider === null && <p style={{ fontSize: 12, opacity: 0.7 }}>{t('modals:settings.translation.setupInfo')}</p>}
    </Section>
  );
}

export const CONNECTION_RESET_MS = 5_000;

function AiBlock() {
  const { t } = useTranslation(['modals']);
  const ai = useSettingsStore((s) => s.aiProvider);
  const setAi = useSettingsStore((s) => s.setAiProvider);
  const [showKey, setShowKey] = useState(false);
  const [advanced, setAdvanced] = useState(false);
  const [status, setStatus] = useState<ConnectionStatus>('idle');
  const [message, setMessage] = useState('');
  const [keyring, setKeyring] = useState<{ persistent: boolean } | null>(null);
  const reset = useRef<ReturnType<typeof setTimeout> | null>(null);
  const preset = AiProviderPresets[ai.preset] ?? AiProviderPresets.custom;

  useEffect(() => () => {
    if (reset.current) clearTimeout(reset.current);
  }, []);
  useEffect(() => {
    if (!isDesktopShell()) return;
    invoke<{ persistent: boolean }>('credential_store_status')
      .then((a) => setKeyring({ persistent: !!a?.persistent }))
      .catch(() => setKeyring({ persistent: false }));
  }, []);

  const canTest = !!ai.baseUrl.trim() && !!ai.model.trim() && (!!ai.apiKey || !preset.requiresKey) && status !== 'loading';

  const test = async () => {
    setStatus('loading');
    setMessage('');
    if (reset.current) clearTimeout(reset.current);
    try {
      const answer = await invoke<{ success?: boolean; message?: string; translatedText?: string | null }>('test_ai_connection', {
        config: { baseUrl: ai.baseUrl, apiKey: ai.apiKey, model: ai.model, systemPrompt: ai.customSystemPrompt ? ai.customSystemPrompt : null },
      });
      if (answer?.success) {
        setStatus('success');
        setMessage(answer.translatedText ? `✓ Connected! "Hello" → "${answer.translatedText}"` : '✓ Connected!');
      } else {
        setStatus('error');
        setMessage(`✗ ${answer?.message ?? ''}`);
      }
    } catch (e) {
      setStatus('error');
      setMessage(`✗ Connection failed: ${errorToText(e)}`);
    }
    reset.current = setTimeout(() => {
      setStatus('idle');
      setMessage('');
    }, CONNECTION_RESET_MS);
  };

  return (
    <div data-testid="ai-block" style={{ padding: '4px 0 8px 12px', borderLeft: '2px solid var(--color-accent-300)' }}>
      <Select
        label={t('modals:settings.translation.preset')}
        value={ai.preset}
        options={Object.entries(AiProviderPresets).map(([id, p]) => ({ value: id, label: p.label }))}
        onChange={(id) => {
          const p = AiProviderPresets[id];
          setAi({ preset: id, baseUrl: p.baseUrl, model: p.defaultModel });
        }}
        testId="ai-preset"
      />
      <label style={{ display: 'block', padding: '6px 0' }}>
        <span style={{ fontSize: 14 }}>{t('modals:settings.translation.baseUrl')}</span>
        <input
          type="text"
          data-testid="ai-base-url"
          value={ai.baseUrl}
          readOnly={ai.preset !== 'custom'}
          placeholder={AiProviderPresets.openai.baseUrl}
          onChange={(e) => setAi({ baseUrl: e.target.value.trim() })}
          style={{ ...FIELD_STYLE, opacity: ai.preset !== 'custom' ? 0.6 : 1 }}
        />
      </label>
      <label style={{ display: 'block', padding: '6px 0' }}>
        <span style={{ fontSize: 14 }}>
          {t('modals:settings.translation.apiKey')}
          {!preset.requiresKey && <span style={{ fontSize: 12, opacity: 0.7 }}> {t('modals:settings.translation.apiKeyNotRequired')}</span>}
        </span>
        <span style={{ display: 'flex', gap: 6 }}>
          <input
            type={showKey ? 'text' : 'password'}
            data-testid="ai-api-key"
            value={ai.apiKey}
            autoComplete="off"
            placeholder="sk-..."
            onChange={(e) => setAi({ apiKey: e.target.value.trim() })}
            style={FIELD_STYLE}
          />
          <button type="button" onClick={() => setShowKey((v) => !v)}>
            {showKey ? 'Hide' : 'Show'}
          </button>
        </span>
        {keyring && !keyring.persistent && (
          <span data-testid="keyring-unavailable" style={{ fontSize: 12, color: '#ca8a04' }}>
            No keyring is available: the key is kept only until Pixmaron quits.
          </span>
        )}
      </label>
      <label style={{ display: 'block', padding: '6px 0' }}>
        <span style={{ fontSize: 14 }}>{t('modals:settings.translation.model')}</span>
        <input type="text" data-testid="ai-model" value={ai.model} placeholder={preset.defaultModel || 'gpt-4o-mini'} onChange={(e) => setAi({ model: e.target.value.trim() })} style={FIELD_STYLE} />
      </label>
      <div style={{ display: 'flex', alignItems: 'center', gap: 8, padding: '6px 0' }}>
        <button type="button" data-testid="ai-test" disabled={!canTest} onClick={() => void test()}>
          {status === 'loading' ? (
            <>
              <span className="spinner" aria-hidden="true" /> {t('modals:settings.translation.testing')}
            </>
          ) : (
            t('modals:settings.translation.testConnection')
          )}
        </button>
        {message && (
          <span data-testid="ai-test-message" data-status={status} style={{ fontSize: 12, color: status === 'success' ? '#16a34a' : '#dc2626' }}>
            {message}
          </span>
        )}
      </div>
      <button type="button" onClick={() => setAdvanced((v) => !v)} aria-expanded={advanced} style={{ background: 'none', border: 'none', color: 'inherit', cursor: 'pointer', padding: 0 }}>
        <span style={{ display: 'inline-block', transform: advanced ? 'rotate(90deg)' : 'none', transition: 'transform 0.15s' }}>▶</span> {t('modals:settings.translation.advanced')}
      </button>
      {advanced && (
        <label style={{ display: 'block', padding: '6px 0' }}>
          <span style={{ fontSize: 14 }}>{t('modals:settings.translation.customPrompt')}</span>
          <textarea rows={3} value={ai.customSystemPrompt} placeholder={t('modals:settings.translation.customPromptPlaceholder')} onChange={(e) => setAi({ customSystemPrompt: e.target.value })} style={{ ...FIELD_STYLE, fontFamily: 'monospace' }} />
          <span style={{ fontSize: 12, opacity: 0.7 }}>{t('modals:settings.translation.customPromptHint')}</span>
        </label>
      )}
    </div>
  );
}

/** The name quick save would give a 1920 × 1080 capture now: the export's own renderer, so the two never differ. */
export function previewFilename(template: string, counter: number, format: string, now?: Date): string {
  return buildExportFilename(format, template, { counter, width: 1920, height: 1080 }, now);
}

function FilenameSection() {
  const { t } = useTranslation(['modals']);
  const doc = useExportSettings();
  const setTemplate = doc.setFilenameTemplate;
  const field = useRef<HTMLInputElement>(null);
  const insert = (token: string) => {
    const el = field.current;
    const value = doc.filenameTemplate;
    if (!el) {
      setTemplate(value + token);
      return;
    }
    const start = el.selectionStart ?? value.length;
    const end = el.selectionEnd ?? start;
    setTemplate(value.slice(0, start) + token + value.slice(end));
    requestAnimationFrame(() => {
      el.focus();
      el.setSelectionRange(start + token.length, start + token.length);
    });
  };
  return (
    <Section title={t('modals:settings.filenameTemplate.title')} testId="settings-filename">
      <input
        ref={field}
        type="text"
        data-testid="filename-template"
        value={doc.filenameTemplate}
        placeholder={DEFAULT_FILENAME_TEMPLATE}
        onChange={(e) => setTemplate(e.target.value)}
        // A template ("{name}_{timestamp}") and a folder path read left to right in every language.
        style={{ ...FIELD_STYLE, fontFamily: 'monospace', direction: 'ltr' }}
      />
      <div style={{ display: 'flex', flexWrap: 'wrap', gap: 4, padding: '6px 0' }}>
        {FilenameTokens.map((tok) => (
          <button key={tok.token} type="button" title={`${t(`modals:settings.filenameTemplate.tokens.${tok.token.slice(1, -1)}`, { defaultValue: tok.label })}: ${tok.example}`} onClick={() => insert(tok.token)} style={{ fontFamily: 'monospace', fontSize: 11 }}>
            {tok.token}
          </button>
        ))}
      </div>
      <p data-testid="filename-preview" style={{ fontSize: 12, opacity: 0.8, margin: 0 }}>
        {t('modals:settings.filenameTemplate.preview')}: {previewFilename(doc.filenameTemplate, doc.exportCounter, doc.format)}
      </p>
    </Section>
  );
}

export function SharingSection() {
  const { t } = useTranslation(['modals']);
  const upload = useUploadStore();
  return (
    <Section title={t('modals:settings.sharing.title')} testId="settings-sharing">
      <Toggle label={t('modals:settings.sharing.enable')} description={t('modals:settings.sharing.enableDescription')} checked={upload.enabled} onChange={upload.setEnabled} testId="sharing-enabled" />
      {upload.enabled && (
        <>
          <p style={{ fontSize: 12, color: '#ca8a04' }}>{t('modals:settings.sharing.privacyNote')}</p>
          <Toggle label={t('modals:settings.sharing.autoCopyLink')} checked={upload.copyLinkAfterUpload} onChange={upload.setCopyLinkAfterUpload} testId="sharing-copy-link" />
          <Toggle label={t('modals:settings.sharing.autoUpload')} description={t('modals:settings.sharing.autoUploadDescription')} checked={upload.autoUpload} onChange={upload.setAutoUpload} testId="sharing-auto-upload" />
          <Toggle label={t('modals:settings.sharing.showInThumbnail')} description={t('modals:settings.sharing.showInThumbnailDescription')} checked={upload.showInThumbnail} onChange={upload.setShowInThumbnail} testId="sharing-show-in-thumbnail" />
        </>
      )}
    </Section>
  );
}
