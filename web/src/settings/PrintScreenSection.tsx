// Settings: what the Print Screen key does.
import { useTranslation } from 'react-i18next';
import { useSettingsStore, type PrintScreenAction } from '../stores/settings-store';
import { Section, Select, Toggle } from './controls';

export function PrintScreenSection() {
  const { t } = useTranslation(['modals', 'common', 'messages', 'toolbar']);
  const s = useSettingsStore();
  return (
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
  );
}
