// Settings: uploading captures to share them.
import { useTranslation } from 'react-i18next';
import { useUploadStore } from '../upload/upload-store';
import { Section, Toggle } from './controls';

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
