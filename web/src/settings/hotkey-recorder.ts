// Recording a shortcut in the settings dialog: the key presses it takes, the global shortcuts it
// lets go while recording, and which global shortcuts native registration could not take.
import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { isDesktopShell } from '../lib/bridge';
import { formatHotkey, keyEventToHotkey } from '../ui/hotkeys';
import { showToast } from '../ui/toast-store';
import {
  GlobalHotkeyIds,
  HotkeyIds,
  findHotkeyConflict,
  isDesktopCombination,
  setPrintScreenBinding,
  updateShortcuts,
  useSettingsStore,
  type HotkeyId,
  type Hotkeys,
} from '../stores/settings-store';
import { assignUnavailable, HOTKEY_LABEL_KEYS } from './hotkey-failures';

export function useHotkeyRecorder() {
  const { t } = useTranslation(['modals', 'common', 'messages', 'toolbar']);
  const hotkeys = useSettingsStore((s) => s.hotkeys);
  const [recording, setRecording] = useState<HotkeyId | null>(null);
  const [unavailable, setUnavailable] = useState<Partial<Record<HotkeyId, string>>>({});

  const label = useCallback((id: HotkeyId) => t(HOTKEY_LABEL_KEYS[id]), [t]);

  // Which global shortcuts native registration could not take, on opening and on every change.
  const globalKey = GlobalHotkeyIds.map((id) => hotkeys[id]).join('\n');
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

  return { recording, setRecording, unavailable, recordKey };
}
