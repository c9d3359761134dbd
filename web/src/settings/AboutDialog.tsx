// The about dialog: the application's icon, name, version and description.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { isDesktopShell } from '../lib/bridge';
import { appVersion, openUrl } from '../lib/shell-ops';
import { Dialog } from '../ui/Dialog';

export const PUBLISHER_LINKS: readonly { key: string; url: string }[] = [
  { key: 'website', url: 'https://pixmaron.app' },
];

export function AboutDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  if (!open) return null;
  return <AboutPanel onClose={onClose} />;
}

function AboutPanel({ onClose }: { onClose: () => void }) {
  const { t } = useTranslation(['modals', 'common']);
  const [version, setVersion] = useState('...');
  const closeButton = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (!isDesktopShell()) return;
    appVersion()
      .then((v) => setVersion(typeof v === 'string' && v ? v : 'unknown'))
      .catch(() => setVersion('unknown'));
  }, []);
  return (
    <Dialog label="Pixmaron" width={360} testId="about-dialog" onBackdrop={onClose} onEscape={onClose} initialFocus={closeButton}>
      <div style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 8, padding: 24, textAlign: 'center' }}>
        <img src="/app-icon.png" alt="Pixmaron" width={80} height={80} style={{ borderRadius: 18 }} />
        <h2 style={{ margin: '4px 0 0', fontSize: 20 }}>Pixmaron</h2>
        <div data-testid="about-version" style={{ fontSize: 13, opacity: 0.8 }}>
          {t('modals:about.version', { version })}
        </div>
        <p style={{ fontSize: 13, margin: '4px 0' }}>{t('modals:about.description')}</p>
        <hr style={{ width: '100%', border: 0, borderTop: '1px solid rgb(127 127 127 / 0.25)' }} />
        <div style={{ display: 'flex', gap: 12 }}>
          {PUBLISHER_LINKS.map((l) => (
            <button
              key={l.key}
              type="button"
              onClick={() => openUrl(l.url).catch((e) => console.error('Failed to open link:', e))}
              style={{ background: 'none', border: 'none', color: 'var(--color-accent-500)', cursor: 'pointer', fontSize: 13 }}
            >
              {t(`modals:about.links.${l.key}`)}
            </button>
          ))}
        </div>
        <button ref={closeButton} type="button" data-testid="about-close" onClick={onClose} style={{ marginTop: 8 }}>
          {t('common:close')}
        </button>
      </div>
    </Dialog>
  );
}
