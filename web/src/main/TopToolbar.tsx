import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { emitWithoutPayload, errorToText, getCurrentWindow, invoke } from '../lib/bridge';
import { checkWayland } from '../lib/capture-service';
import { PageEvents } from '../lib/events';
import { useCaptureRequest } from './CaptureRequest';
import { useAnnotationStore } from '../editor/stores/annotation-store';
import { useCanvasStore } from '../editor/stores/canvas-store';

export const FULLSCREEN_ERROR_MS = 5_000;

/** Full-screen capture from the toolbar, with its failure text shown for five seconds. */
export function useFullscreenCapture() {
  const requestCapture = useCaptureRequest();
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [waylandWarning, setWaylandWarning] = useState<string | null>(null);
  useEffect(() => {
    checkWayland()
      .then((text) => setWaylandWarning(text || null))
      .catch(() => {});
  }, []);
  useEffect(() => {
    if (!error) return;
    const t = setTimeout(() => setError(null), FULLSCREEN_ERROR_MS);
    return () => clearTimeout(t);
  }, [error]);
  const captureFullscreen = async () => {
    setLoading(true);
    try {
      await requestCapture('screen');
    } catch (e) {
      setError(errorToText(e));
    } finally {
      setLoading(false);
    }
  };
  return { loading, error, captureFullscreen, waylandWarning };
}

function useClipboardImageSupported(): boolean {
  const [supported, setSupported] = useState(false);
  useEffect(() => {
    invoke<{ supported?: boolean } | boolean>('clipboard_image_capability')
      .then((c) => setSupported(typeof c === 'boolean' ? c : !!c?.supported))
      .catch(() => setSupported(false));
  }, []);
  return supported;
}

export function TopToolbar() {
  const { t } = useTranslation('toolbar');
  const requestCapture = useCaptureRequest();
  const { loading, error, captureFullscreen, waylandWarning } = useFullscreenCapture();
  const markupSupported = useClipboardImageSupported();
  const image = useCanvasStore((s) => s.imageUrl);
  const clear = () => {
    useCanvasStore.getState().clearCanvas();
    useAnnotationStore.getState().clearAnnotations();
  };
  const bar = useRef<HTMLDivElement>(null);

  const run = (action: 'region' | 'window' | 'gif', context: string) => {
    requestCapture(action).catch((e) => console.error(`[${context}]`, e));
  };

  return (
    <div
      ref={bar}
      data-drag-region
      onMouseDown={(e) => {
        if (e.target === bar.current) getCurrentWindow().startDragging().catch(() => {});
      }}
      style={{ height: 56, display: 'flex', alignItems: 'center', gap: 8, padding: '0 8px' }}
    >
      <button type="button" disabled={loading} onClick={() => void captureFullscreen()}>
        {t('full')}
      </button>
      <button type="button" disabled={loading} onClick={() => run('region', 'TopToolbar:captureRegion')}>
        {t('region')}
      </button>
      {markupSupported && (
        <button
          type="button"
          onClick={() => emitWithoutPayload(PageEvents.hotkeyCaptureMarkup).catch(() => {})}
        >
          {t('markup')}
        </button>
      )}
      <button type="button" onClick={() => run('window', 'TopToolbar:captureWindow')}>
        {t('window')}
      </button>
      <button type="button" onClick={() => run('gif', 'TopToolbar:recordGif')}>
        {t('recordGif')}
      </button>
      {image && (
        <button type="button" onClick={clear}>
          {t('clear')}
        </button>
      )}
      {error && (
        <span role="alert" style={{ color: '#dc2626', fontSize: 13 }}>
          {error}
        </span>
      )}
      {waylandWarning && (
        <span role="status" style={{ fontSize: 12, opacity: 0.8 }}>
          {waylandWarning}
        </span>
      )}
    </div>
  );
}
