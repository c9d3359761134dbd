// Settings: the file name template of quick save, its tokens and a preview.
import { useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { DEFAULT_FILENAME_TEMPLATE, useExportSettings } from '../editor/export/export-settings';
import { buildExportFilename, FilenameTokens } from '../editor/export/filename';
import { Section } from './controls';
import { FIELD_STYLE } from './field-style';

/** The name quick save would give a 1920 × 1080 capture now: the export's own renderer, so the two never differ. */
export function previewFilename(template: string, counter: number, format: string, now?: Date): string {
  return buildExportFilename(format, template, { counter, width: 1920, height: 1080 }, now);
}

export function FilenameSection() {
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
