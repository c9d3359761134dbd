// The pill shown in the recording and scrolling toolbar windows: a pulsing dot, the elapsed time,
// Stop and Cancel. The whole window drags the toolbar, but only once the pointer has moved with
// the button held, so a plain click never starts a window move.
import { useEffect, useMemo, useReducer, useRef } from 'react';
import { flushSync } from 'react-dom';
import { useTranslation } from 'react-i18next';
import { emit, listen } from '../lib/bridge';
import { getCurrentWindow } from '../lib/shell-ops';
import { traceUiEvent } from '../lib/support-trace';
import { formatElapsed, ToolbarRun } from './toolbar-model';

export interface ToolbarVariant {
  tickEvent: string;
  stopEvent: string;
  cancelEvent: string;
  /** Sent by the main page when it stops the recording itself. */
  encodingEvent?: string;
  /** Sent back once the encoding view is on screen: the main page closes the toolbar after it. */
  encodingShownEvent?: string;
  traced: boolean;
  showFrames: boolean;
  busyKey: 'recordingToolbarEncoding' | 'recordingToolbarStitching';
  padding: number;
  gap: number;
  lookClass: string;
}

const DRAG_THRESHOLD_PX = 3;

export function RecordingToolbar({ variant }: { variant: ToolbarVariant }) {
  const { t } = useTranslation('toolbar');
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const run = useMemo(
    () =>
      new ToolbarRun(
        { emit: (event, payload) => emit(event, payload), trace: traceUiEvent },
        { stop: variant.stopEvent, cancel: variant.cancelEvent },
        variant.traced,
      ),
    [variant],
  );
  const press = useRef<{ x: number; y: number } | null>(null);

  useEffect(() => {
    const off = listen<{ elapsed_ms?: number; frame_count?: number }>(variant.tickEvent, (d) => {
      run.tick(d.payload);
      rerender();
    });
    const offBusy = variant.encodingEvent
      ? listen<{ elapsed_ms?: number }>(variant.encodingEvent, (d) => {
          run.encoding(d.payload?.elapsed_ms);
          // Drawn now, not on React's next turn: the answer lets the main page close this window.
          flushSync(() => rerender());
          if (variant.encodingShownEvent) void emit(variant.encodingShownEvent, {}).catch(() => {});
        })
      : null;
    return () => {
      void off.then((fn) => fn());
      void offBusy?.then((fn) => fn());
    };
  }, [run, variant.tickEvent, variant.encodingEvent, variant.encodingShownEvent]);

  const onPointerDown = (e: React.PointerEvent) => {
    if ((e.target as HTMLElement).closest('button')) return;
    press.current = { x: e.screenX, y: e.screenY };
  };
  const onPointerMove = (e: React.PointerEvent) => {
    const p = press.current;
    if (!p || (e.buttons & 1) === 0) {
      press.current = null;
      return;
    }
    if (Math.abs(e.screenX - p.x) + Math.abs(e.screenY - p.y) < DRAG_THRESHOLD_PX) return;
    press.current = null;
    getCurrentWindow().startDragging().catch(() => {});
  };

  const time = formatElapsed(run.shownMs());
  return (
    <div
      data-testid="recording-toolbar"
      className={variant.lookClass}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={() => (press.current = null)}
      style={{
        width: '100%',
        height: '100%',
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        cursor: 'grab',
        userSelect: 'none',
        background: 'transparent',
      }}
    >
      <div
        style={{
          height: 44,
          boxSizing: 'border-box',
          display: 'flex',
          alignItems: 'center',
          gap: variant.gap,
          padding: `0 ${variant.padding}px`,
          borderRadius: 24,
          background: 'linear-gradient(135deg, rgb(30 30 36 / 0.96), rgb(12 12 16 / 0.96))',
          border: '1px solid rgb(255 255 255 / 0.14)',
          color: '#fff',
        }}
      >
        {run.stopped ? (
          <>
            <span className="spinner" aria-hidden="true" />
            <span style={{ fontSize: 13 }}>{t(variant.busyKey)}</span>
            <span data-testid="toolbar-time" style={{ fontFamily: 'ui-monospace, monospace', fontSize: 13 }}>
              {time}
            </span>
          </>
        ) : (
          <>
            <span
              className="recording-dot"
              style={{ width: 10, height: 10, borderRadius: 5, background: '#ef4444', flex: 'none' }}
            />
            <span data-testid="toolbar-time" style={{ fontFamily: 'ui-monospace, monospace', fontSize: 13 }}>
              {time}
            </span>
            {variant.showFrames && (
              <span style={{ fontSize: 12, opacity: 0.75 }}>{t('scrollFrameCount', { count: run.frames })}</span>
            )}
            <span style={{ width: 1, height: 20, background: 'rgb(255 255 255 / 0.2)' }} />
            <button
              type="button"
              data-testid="toolbar-stop"
              className="toolbar-btn toolbar-btn-stop"
              title={t('recordingToolbarStopTitle')}
              onClick={() => void run.stop(rerender).catch((e) => console.error('[RecordingToolbar:stop]', e))}
              style={{ display: 'flex', alignItems: 'center', gap: 6, border: 'none', cursor: 'pointer' }}
            >
              <span style={{ width: 12, height: 12, borderRadius: 2, background: 'currentColor' }} />
              {t('recordingToolbarStop')}
            </button>
            <button
              type="button"
              data-testid="toolbar-cancel"
              className="toolbar-btn toolbar-btn-cancel"
              title={t('recordingToolbarCancelTitle')}
              onClick={() => void run.cancel()}
              style={{ display: 'flex', alignItems: 'center', gap: 6, border: 'none', cursor: 'pointer' }}
            >
              <span aria-hidden="true" style={{ fontSize: 12, lineHeight: '12px' }}>
                ✕
              </span>
              {t('recordingToolbarCancel')}
            </button>
          </>
        )}
      </div>
    </div>
  );
}
