import { useEffect, useState } from 'react';
import i18n from '../i18n';
import { openUrl, revealItemsInFolder } from '../lib/shell-ops';
import { toastLifetime, useToastStore, type Toast } from './toast-store';

const FADE_MS = 300;
const COLOURS: Record<Toast['type'], string> = {
  success: '#16a34a',
  error: '#dc2626',
  info: '#2563eb',
  loading: '#2563eb',
  progress: '#9333ea',
};
const ICONS: Record<Toast['type'], string> = {
  success: '✓',
  error: '✕',
  info: 'i',
  loading: '◌',
  progress: '↑',
};

export function openExternalUrl(url: string): Promise<unknown> {
  return openUrl(url);
}

export function revealInFolder(path: string | string[]): Promise<unknown> {
  return revealItemsInFolder(Array.isArray(path) ? path : [path]);
}

function ToastCard({ toast }: { toast: Toast }) {
  const remove = useToastStore((s) => s.removeToast);
  const [leaving, setLeaving] = useState(false);
  const lifetime = toastLifetime(toast);
  useEffect(() => {
    if (lifetime === null) return;
    const t = setTimeout(() => setLeaving(true), lifetime);
    return () => clearTimeout(t);
  }, [lifetime, toast.id]);
  useEffect(() => {
    if (!leaving) return;
    const t = setTimeout(() => remove(toast.id), FADE_MS);
    return () => clearTimeout(t);
  }, [leaving, remove, toast.id]);
  return (
    <div
      role={toast.type === 'error' ? 'alert' : 'status'}
      className="glass"
      style={{
        display: 'flex',
        gap: 10,
        padding: '10px 12px',
        borderRadius: 10,
        background: 'var(--toast-bg, rgba(30, 30, 36, 0.92))',
        color: 'white',
        opacity: leaving ? 0 : 1,
        transition: `opacity ${FADE_MS}ms`,
      }}
    >
      <span style={{ color: COLOURS[toast.type], fontWeight: 700 }}>{ICONS[toast.type]}</span>
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ fontWeight: 600 }}>{toast.title}</div>
        {toast.message &&
          (toast.type === 'error' ? (
            // An error's text carries its reason (a folder and the system's words): shown whole.
            <div style={{ whiteSpace: 'normal', overflowWrap: 'anywhere', fontSize: 13 }}>{toast.message}</div>
          ) : (
            <div style={{ whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis', fontSize: 13 }}>
              {toast.message}
            </div>
          ))}
        {toast.progress !== undefined && (
          <div style={{ height: 4, background: 'rgba(255,255,255,0.2)', borderRadius: 2, marginTop: 6 }}>
            <div
              style={{
                height: 4,
                borderRadius: 2,
                background: COLOURS.progress,
                width: `${Math.max(0, Math.min(100, toast.progress))}%`,
              }}
            />
          </div>
        )}
        {toast.filePath && (
          <button
            type="button"
            onClick={() => revealInFolder(toast.filePath!).catch((e) => console.error('Failed to show in folder:', e))}
          >
            {i18n.t('messages:showInFolder')}
          </button>
        )}
        {toast.linkUrl && (
          <button
            type="button"
            onClick={() => openExternalUrl(toast.linkUrl!).catch((e) => console.error('Failed to open link:', e))}
          >
            {toast.linkLabel || i18n.t('messages:open')}
          </button>
        )}
      </div>
      <button type="button" aria-label={i18n.t('common:close')} onClick={() => setLeaving(true)}>
        ×
      </button>
    </div>
  );
}

export function ToastList() {
  const toasts = useToastStore((s) => s.toasts);
  return (
    <div
      style={{
        position: 'fixed',
        right: 16,
        bottom: 16,
        maxWidth: '24rem',
        display: 'flex',
        flexDirection: 'column',
        gap: 8,
        zIndex: 1000,
      }}
    >
      {toasts.map((t) => (
        <ToastCard key={t.id} toast={t} />
      ))}
    </div>
  );
}
