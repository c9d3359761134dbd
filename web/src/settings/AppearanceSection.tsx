// Settings: the colour theme.
import { useTranslation } from 'react-i18next';
import { useSettingsStore, type Theme } from '../stores/settings-store';
import { Section } from './controls';

const SECTION_STYLE = { display: 'flex', gap: 6 } as const;

export function AppearanceSection() {
  const { t } = useTranslation(['modals', 'common', 'messages', 'toolbar']);
  const s = useSettingsStore();
  return (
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
  );
}
