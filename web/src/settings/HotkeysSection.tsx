// Settings: the shortcuts, each with its state (recording, unavailable, in conflict, disabled).
import { useCallback } from 'react';
import { useTranslation } from 'react-i18next';
import { useGlobalShortcutsRefused } from '../lib/global-shortcuts';
import { formatHotkey } from '../ui/hotkeys';
import { showToast } from '../ui/toast-store';
import { GlobalHotkeyIds, HotkeyIds, normalizeHotkey, useSettingsStore, type HotkeyId, type Hotkeys } from '../stores/settings-store';
import { useClipboardCapability } from './clipboard-capability';
import { Section } from './controls';
import { HOTKEY_LABEL_KEYS } from './hotkey-failures';

export function HotkeysSection({
  recording,
  setRecording,
  unavailable,
}: {
  recording: HotkeyId | null;
  setRecording: (id: HotkeyId | null) => void;
  unavailable: Partial<Record<HotkeyId, string>>;
}) {
  const { t } = useTranslation(['modals', 'common', 'messages', 'toolbar']);
  const s = useSettingsStore();
  const clipboard = useClipboardCapability();
  const shortcutsRefused = useGlobalShortcutsRefused();
  const label = useCallback((id: HotkeyId) => t(HOTKEY_LABEL_KEYS[id]), [t]);

  const conflictsOf = (id: HotkeyId, hotkeys: Hotkeys): HotkeyId[] => {
    const text = hotkeys[id];
    if (!text) return [];
    return HotkeyIds.filter((other) => other !== id && hotkeys[other] && normalizeHotkey(hotkeys[other]) === normalizeHotkey(text));
  };

  return (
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
  );
}
