// The settings dialog of the main page: every control writes through at once. Each section is a
// file of its own (AppearanceSection.tsx, HotkeysSection.tsx, ...); this is the frame around them.
import { useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { showToast } from '../ui/toast-store';
import { useSettingsStore } from '../stores/settings-store';
import { useAnnotationStore } from '../editor/stores/annotation-store';
import { Dialog } from '../ui/Dialog';
import { AppearanceSection } from './AppearanceSection';
import { BehaviorSection } from './BehaviorSection';
import { FilenameSection } from './FilenameSection';
import { GifSection } from './GifSection';
import { useHotkeyRecorder } from './hotkey-recorder';
import { HotkeysSection } from './HotkeysSection';
import { LanguageSection } from './LanguageSection';
import { PrintScreenSection } from './PrintScreenSection';
import { SaveLocationSection } from './SaveLocationSection';
import { SharingSection } from './SharingSection';
import { TranslationSection } from './TranslationSection';

export function SettingsDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  if (!open) return null;
  return <SettingsPanel onClose={onClose} />;
}

function SettingsPanel({ onClose }: { onClose: () => void }) {
  const { t } = useTranslation(['modals', 'common', 'messages', 'toolbar']);
  const s = useSettingsStore();
  const closeButton = useRef<HTMLButtonElement>(null);
  const { recording, setRecording, unavailable, recordKey } = useHotkeyRecorder();

  const close = () => {
    setRecording(null);
    onClose();
  };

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
        <AppearanceSection />
        <LanguageSection />
        <HotkeysSection recording={recording} setRecording={setRecording} unavailable={unavailable} />
        <GifSection />
        <TranslationSection />
        <PrintScreenSection />
        <BehaviorSection />
        <SaveLocationSection />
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
