// Settings: the language of the pages and of the tray menu.
import { useTranslation } from 'react-i18next';
import { isDesktopShell } from '../lib/bridge';
import { UiLanguageNames, UiLanguages, type UiLanguage } from '../lib/languages';
import { useSettingsStore } from '../stores/settings-store';
import { Section, Select } from './controls';
import { update_tray_language } from '../lib/commands';

export function LanguageSection() {
  const { t } = useTranslation(['modals', 'common', 'messages', 'toolbar']);
  const s = useSettingsStore();

  const changeLanguage = (code: UiLanguage) => {
    s.setLanguage(code);
    if (isDesktopShell()) {
      update_tray_language({ language: code }).catch((e) => console.error('Failed to update tray language:', e));
    }
  };

  return (
    <Section title={t('common:language')} testId="settings-language">
      <Select
        testId="language-select"
        value={s.language}
        options={UiLanguages.map((code) => ({ value: code, label: UiLanguageNames[code] }))}
        onChange={changeLanguage}
      />
    </Section>
  );
}
