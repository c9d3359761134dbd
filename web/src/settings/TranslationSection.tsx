// Settings: the translation provider and the language translated into.
import { useTranslation } from 'react-i18next';
import { TranslationLanguages } from '../lib/languages';
import { useSettingsStore } from '../stores/settings-store';
import { AiBlock } from './AiBlock';
import { Section, Select } from './controls';

export function TranslationSection() {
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
