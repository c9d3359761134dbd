// Settings: the folder quick save writes to.
import { useTranslation } from 'react-i18next';
import { useSettingsStore, type SaveLocation } from '../stores/settings-store';
import { Section } from './controls';
import { FIELD_STYLE } from './field-style';

export function SaveLocationSection() {
  const { t } = useTranslation(['modals', 'common', 'messages', 'toolbar']);
  const s = useSettingsStore();
  return (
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
  );
}
