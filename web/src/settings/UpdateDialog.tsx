// The update dialog: shown by itself while the checker offers an update.
import { useTranslation } from 'react-i18next';
import { Dialog } from '../ui/Dialog';
import { updateChecker, useUpdateState, type UpdateChecker } from './update-checker';

export function UpdateDialog({ checker = updateChecker }: { checker?: UpdateChecker }) {
  const { t } = useTranslation(['modals']);
  const state = useUpdateState((s) => s, checker);
  if (!state.updateAvailable || !state.update) return null;
  const { update, downloading, progress, error } = state;
  return (
    <Dialog
      labelledBy="update-title"
      width={400}
      testId="update-dialog"
      onBackdrop={downloading ? undefined : checker.dismissUpdate}
      onEscape={downloading ? undefined : checker.dismissUpdate}
    >
      <div style={{ padding: 20, display: 'flex', flexDirection: 'column', gap: 10 }}>
        <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center' }}>
          <h2 id="update-title" style={{ margin: 0, fontSize: 17 }}>
            {t('modals:update.title')}
          </h2>
          {!downloading && (
            <button type="button" aria-label={t('modals:update.dismissUpdateAria')} onClick={checker.dismissUpdate} style={{ background: 'none', border: 'none', color: 'inherit', fontSize: 18, cursor: 'pointer' }}>
              ×
            </button>
          )}
        </div>
        <div style={{ fontSize: 13, opacity: 0.8 }}>{t('modals:update.readyToInstall')}</div>
        <div data-testid="update-version" style={{ fontSize: 28, fontWeight: 700, color: 'var(--color-accent-500)' }}>
          v{update.version}
        </div>
        <div style={{ fontSize: 12, opacity: 0.7 }}>{t('modals:update.currentVersion', { version: update.currentVersion })}</div>
        {update.body && (
          <div data-testid="update-notes" style={{ maxHeight: 128, overflowY: 'auto', whiteSpace: 'pre-wrap', fontSize: 12, padding: 8, borderRadius: 8, background: 'rgb(127 127 127 / 0.1)' }}>
            {update.body}
          </div>
        )}
        {error && (
          <div role="alert" data-testid="update-error" style={{ fontSize: 12, color: '#dc2626', padding: 8, borderRadius: 8, background: 'rgb(220 38 38 / 0.08)' }}>
            {error}{' '}
            <button type="button" onClick={checker.clearError} style={{ background: 'none', border: 'none', color: 'inherit', textDecoration: 'underline', cursor: 'pointer' }}>
              {t('modals:update.dismiss')}
            </button>
          </div>
        )}
        {downloading ? (
          <div data-testid="update-progress">
            <div style={{ height: 6, borderRadius: 3, background: 'rgb(127 127 127 / 0.2)', overflow: 'hidden' }}>
              <div style={{ width: `${progress}%`, height: '100%', background: 'var(--color-accent-500)' }} />
            </div>
            <div style={{ fontSize: 12, marginTop: 4 }}>
              {progress < 100 ? t('modals:update.downloadingProgress', { progress }) : t('modals:update.installing')}
            </div>
          </div>
        ) : (
          <div style={{ display: 'flex', gap: 8, justifyContent: 'flex-end' }}>
            <button type="button" data-testid="update-later" onClick={checker.dismissUpdate}>
              {t('modals:update.later')}
            </button>
            <button type="button" data-testid="update-now" onClick={() => void checker.installUpdate()}>
              {t('modals:update.updateNow')}
            </button>
          </div>
        )}
      </div>
    </Dialog>
  );
}
