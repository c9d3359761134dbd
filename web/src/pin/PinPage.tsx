// The page of a pin window: the pinned image filling the window, and a control bar that shows
// while the pointer is over the window (drag handle, opacity slider, close). A window that has
// no image to show closes itself after a short notice.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { getCurrentWindow } from '../lib/shell-ops';
import type { PinData } from '../lib/native-records';
import { close_pin_window, get_pin_data } from '../lib/commands';

export const SELF_CLOSE_MS = 1_200;
// Catalogue keys of the notices this page shows itself; the message of a failed load from the
// native side is shown as it came.
export const MISSING_LABEL = 'common:pin.missingLabel';
export const DATA_NOT_FOUND = 'common:pin.dataNotFound';
export const LOAD_FAILED = 'common:pin.loadFailed';

function selfClose(): void {
  void getCurrentWindow().close().catch(() => {});
}

export function pinLabelFrom(search: string): string | null {
  const label = new URLSearchParams(search).get('label');
  return label ? label : null;
}

const panelButton: React.CSSProperties = {
  padding: '6px 12px',
  borderRadius: 6,
  border: 'none',
  color: 'white',
  cursor: 'pointer',
  font: 'inherit',
};

export function PinPage({ search = window.location.search }: { search?: string }) {
  const { t } = useTranslation();
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [image, setImage] = useState<string | null>(null);
  const [label, setLabel] = useState<string | null>(null);
  const [opacity, setOpacity] = useState(100);
  const [over, setOver] = useState(false);
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);

  const closeLater = () => {
    timers.current.push(setTimeout(selfClose, SELF_CLOSE_MS));
  };

  const load = useCallback(async (l: string) => {
    setLoading(true);
    setError(null);
    try {
      const data = await get_pin_data({ label: l });
      if (!data || typeof data.image_base64 !== 'string' || !data.image_base64) {
        setError(t(DATA_NOT_FOUND));
        closeLater();
        return;
      }
      setImage(data.image_base64);
    } catch (e) {
      setError(e instanceof Error ? e.message : t(LOAD_FAILED));
    } finally {
      setLoading(false);
    }
  }, [t]);

  useEffect(() => {
    const l = pinLabelFrom(search);
    if (!l) {
      setError(t(MISSING_LABEL));
      setLoading(false);
      closeLater();
    } else {
      setLabel(l);
      void load(l);
    }
    const pending = timers.current;
    return () => pending.forEach(clearTimeout);
  }, [search, load]);

  // The bar follows the pointer over the whole window, not just over the image.
  useEffect(() => {
    const enter = () => setOver(true);
    const leave = () => setOver(false);
    document.documentElement.addEventListener('mouseenter', enter);
    document.documentElement.addEventListener('mouseleave', leave);
    return () => {
      document.documentElement.removeEventListener('mouseenter', enter);
      document.documentElement.removeEventListener('mouseleave', leave);
    };
  }, []);

  if (loading) {
    return <div data-pin="loading" style={{ width: '100vw', height: '100vh', background: 'rgba(0,0,0,0.2)' }} />;
  }
  if (error || !image || !label) {
    return (
      <div
        data-pin="error"
        style={{
          position: 'fixed',
          inset: 0,
          background: 'rgba(0,0,0,0.8)',
          color: 'white',
          fontSize: 14,
          lineHeight: '20px',
          display: 'flex',
          flexDirection: 'column',
          alignItems: 'center',
          justifyContent: 'center',
          gap: 12,
          padding: '0 16px',
          textAlign: 'center',
        }}
      >
        <div>{error ?? t('common:pin.unableToDisplay')}</div>
        <div style={{ display: 'flex', gap: 8 }}>
          {label && (
            <button type="button" className="pin-panel-btn" style={panelButton} onClick={() => void load(label)}>
              {t('common:pin.retry')}
            </button>
          )}
          <button type="button" className="pin-panel-btn" style={panelButton} onClick={selfClose}>
            {t('common:close')}
          </button>
        </div>
      </div>
    );
  }
  const rounded = Math.round(opacity);
  return (
    <div
      data-pin="shown"
      style={{ position: 'fixed', inset: 0, overflow: 'hidden' }}
      onMouseEnter={() => setOver(true)}
      onMouseMove={() => setOver(true)}
      onMouseLeave={() => setOver(false)}
    >
      <img
        src={'data:image/png;base64,' + image}
        alt={t('common:pin.image')}
        draggable={false}
        style={{ width: '100%', height: '100%', display: 'block', userSelect: 'none', opacity: opacity / 100 }}
      />
      <div className={`pin-bar${over ? ' pin-bar-shown' : ''}`} data-testid="pin-bar">
        <button
          type="button"
          className="pin-handle"
          aria-label={t('common:pin.dragWindow')}
          title={t('common:pin.dragToMove')}
          onMouseDown={(e) => {
            if (e.button !== 0) return;
            e.preventDefault();
            void getCurrentWindow().startDragging({ x: e.screenX, y: e.screenY }).catch(() => {});
          }}
        >
          <svg width="14" height="14" viewBox="0 0 14 14" fill="currentColor" aria-hidden="true">
            {[3, 7, 11].map((y) => [4.5, 9.5].map((x) => <circle key={`${x}-${y}`} cx={x} cy={y} r="1.3" />))}
          </svg>
        </button>
        <input
          type="range"
          className="pin-opacity"
          min={20}
          max={100}
          value={rounded}
          aria-label={t('common:pin.opacityLabel')}
          title={t('common:pin.opacity', { value: rounded })}
          onChange={(e) => setOpacity(Number(e.target.value))}
        />
        <button
          type="button"
          className="pin-close"
          aria-label={t('common:pin.closeWindow')}
          title={t('common:close')}
          onClick={() => void close_pin_window({ label }).catch(() => {})}
        >
          <svg width="12" height="12" viewBox="0 0 12 12" stroke="currentColor" strokeWidth="2.5" strokeLinecap="round" aria-hidden="true">
            <path d="M2 2l8 8M10 2l-8 8" />
          </svg>
        </button>
      </div>
    </div>
  );
}
