// The window and monitor pickers of the main page: modal dialogs that finish a "window" capture
// and a "screen" capture in "ask" mode. What they do lives in picker-models.ts.
import { useEffect, useMemo, useRef, useSyncExternalStore, type ReactNode } from 'react';
import { Dialog } from '../ui/Dialog';
import { useTranslation } from 'react-i18next';
import { showToast } from '../ui/toast-store';
import { useSettingsStore } from '../stores/settings-store';
import { MonitorPickerModel, WindowPickerModel, monitorMap, type PickerHost } from './picker-models';
import { useUiStore } from '../editor/stores/ui-store';
import type { CaptureContinuation } from '../lib/events';
import i18n from '../i18n';

type ShowImage = (bytes: Uint8Array, width: number, height: number) => void;

function host(showImage: ShowImage, close: () => void): PickerHost {
  return {
    toast: (kind, title, message) => (kind === 'error' ? showToast.error(title, message) : showToast.info(title, message)),
    text: (key, fallback, values) => i18n.t(key, { defaultValue: fallback, ...values }),
    showImage,
    autoCopyWindow: () => useSettingsStore.getState().autoCopyWindow,
    close,
  };
}

function useModel<S>(model: { snapshot: S; subscribe(fn: () => void): () => void }): S {
  return useSyncExternalStore(model.subscribe, () => model.snapshot);
}

function Frame({
  title,
  testId,
  onCancel,
  header,
  footer,
  children,
}: {
  title: string;
  testId: string;
  onCancel: () => void;
  header?: ReactNode;
  footer: ReactNode;
  children: ReactNode;
}) {
  const closeRef = useRef<HTMLButtonElement>(null);
  const { t } = useTranslation();
  const closeLabel = t('modals:pickerCloseEscape');
  return (
    <Dialog
      label={title}
      backdropTestId={testId}
      backdrop="none"
      backdropClassName="picker-backdrop"
      panelClassName="picker-dialog"
      plainPanel
      initialFocus={closeRef}
      onEscape={onCancel}
      onBackdrop={onCancel}
    >
        <div className="picker-header">
          <h2>{title}</h2>
          <div style={{ display: 'flex', gap: 6 }}>
            {header}
            <button ref={closeRef} type="button" className="picker-icon-btn" aria-label={closeLabel} title={closeLabel} onClick={onCancel}>
              ×
            </button>
          </div>
        </div>
        <div className="picker-body">{children}</div>
        <div className="picker-footer">{footer}</div>
    </Dialog>
  );
}

export function WindowPicker({ showImage }: { showImage: ShowImage }) {
  const { t } = useTranslation('modals');
  const open = useUiStore((s) => s.isWindowPickerOpen);
  const continuation = useUiStore((s) => s.windowPickerContinuation as CaptureContinuation | null);
  const model = useMemo(() => new WindowPickerModel(host(showImage, () => useUiStore.getState().closeWindowPicker())), [showImage]);
  const state = useModel(model);
  const shown = open && continuation?.action === 'window';

  useEffect(() => {
    if (shown && continuation) model.open(continuation);
  }, [shown, continuation, model]);
  if (!shown) return null;

  const cancel = () => void model.cancel();
  const body = state.loading ? (
    <div className="picker-note">{t('windowPicker.loading')}</div>
  ) : state.systemPicker ? (
    <div className="picker-note">
      <p>{t('windowPicker.waylandSystemPickerMessage')}</p>
      <button type="button" className="picker-primary" disabled={state.capturing} onClick={() => void model.systemCapture()}>
        {state.capturing ? t('windowPicker.capturing') : t('windowPicker.openSystemPicker')}
      </button>
    </div>
  ) : state.windows.length === 0 ? (
    <div className="picker-note">{t('windowPicker.noWindowsFound')}</div>
  ) : (
    <ul className="picker-list" role="listbox" aria-label={t('windowPicker.title')}>
      {state.windows.map((w) => (
        <li
          key={w.id}
          role="option"
          aria-selected={state.selectedId === w.id}
          data-window-id={w.id}
          className={`picker-row${state.selectedId === w.id ? ' picker-row-selected' : ''}`}
          onClick={() => model.select(w.id)}
          onDoubleClick={() => void model.capture(w.id)}
        >
          <div className="picker-thumb">
            {w.thumbnailLoading ? '...' : w.thumbnailError ? '✕' : w.thumbnail ? <img src={w.thumbnail} alt="" /> : '?'}
          </div>
          <div style={{ minWidth: 0 }}>
            <div className="picker-row-title">{w.title}</div>
            <div className="picker-row-detail">
              {w.app_name} • {w.width}×{w.height}
            </div>
          </div>
        </li>
      ))}
    </ul>
  );
  return (
    <Frame
      title={t('windowPicker.title')}
      testId="window-picker"
      onCancel={cancel}
      header={
        <button type="button" className="picker-icon-btn" disabled={state.loading} aria-label={t('windowPicker.refreshAria')} onClick={() => void model.load()}>
          {'↻ ' + t('windowPicker.refresh')}
        </button>
      }
      footer={
        <>
          <span className="picker-hint">{state.systemPicker ? t('windowPicker.waylandHint') : t('windowPicker.doubleClickHint')}</span>
          <button type="button" onClick={cancel}>
            {t('windowPicker.cancel')}
          </button>
          <button
            type="button"
            className="picker-primary"
            data-testid="window-picker-capture"
            disabled={state.capturing || (!state.systemPicker && state.selectedId === null)}
            onClick={() => void (state.systemPicker ? model.systemCapture() : model.capture())}
          >
            {state.capturing ? t('windowPicker.capturing') : t('windowPicker.capture')}
          </button>
        </>
      }
    >
      {body}
    </Frame>
  );
}

export function MonitorPicker({ showImage }: { showImage: ShowImage }) {
  const { t } = useTranslation('modals');
  const open = useUiStore((s) => s.isMonitorPickerOpen);
  const mode = useUiStore((s) => s.monitorPickerMode);
  const continuation = useUiStore((s) => s.monitorPickerContinuation as CaptureContinuation | null);
  const model = useMemo(() => new MonitorPickerModel(host(showImage, () => useUiStore.getState().closeMonitorPicker())), [showImage]);
  const state = useModel(model);
  const shown = open && mode === 'fullscreen' && continuation?.action === 'screen';

  useEffect(() => {
    if (shown && continuation) model.open(continuation);
  }, [shown, continuation, model]);
  if (!shown) return null;

  const cancel = () => void model.cancel();
  const map = monitorMap(state.monitors);
  let body: ReactNode;
  if (state.loading) body = <div className="picker-note">{t('monitorPicker.loading')}</div>;
  else if (state.error !== null)
    body = (
      <div className="picker-note">
        <p style={{ fontWeight: 600 }}>{t('monitorPicker.loadFailedTitle')}</p>
        <p>{t('monitorPicker.loadFailedMessage')}</p>
        <button type="button" onClick={() => void model.load()}>
          {t('monitorPicker.retry')}
        </button>
      </div>
    );
  else if (state.monitors.length === 0) body = <div className="picker-note">{t('monitorPicker.noMonitorsFound')}</div>;
  else
    body = (
      <>
        <p className="picker-hint" style={{ marginBottom: 8 }}>{t('monitorPicker.selectHint')}</p>
        <div className="monitor-map" style={{ width: map.width, height: map.height }}>
          {map.boxes.map((b) => (
            <button
              key={b.id}
              type="button"
              className={`monitor-box${state.selected === b.id ? ' monitor-box-selected' : ''}`}
              style={{ left: b.x, top: b.y, width: b.width, height: b.height }}
              onClick={() => void model.pick(b.id)}
            >
              <span>{b.number}</span>
              {b.primary && <small>{t('monitorPicker.primary')}</small>}
            </button>
          ))}
        </div>
        <ul className="picker-list">
          {state.monitors.length > 1 && (
            <li className="picker-row" data-monitor="all" onClick={() => void model.pick('all')}>
              <div className="picker-badge">{t('monitorPicker.allMonitorsShort')}</div>
              <div>
                <div className="picker-row-title">{t('monitorPicker.allMonitors')}</div>
                <div className="picker-row-detail">{t('monitorPicker.allMonitorsDescription')}</div>
              </div>
            </li>
          )}
          {state.monitors.map((m, i) => (
            <li key={m.id} className="picker-row" data-monitor={m.id} onClick={() => void model.pick(m.id)}>
              <div className="picker-badge">{i + 1}</div>
              <div>
                <div className="picker-row-title">
                  {m.name || `Monitor ${i + 1}`}
                  {m.is_primary && ` (${t('monitorPicker.primary')})`}
                </div>
                <div className="picker-row-detail">
                  {m.width}×{m.height} • Position: ({m.x}, {m.y})
                </div>
              </div>
            </li>
          ))}
        </ul>
      </>
    );
  return (
    <Frame
      title={t('monitorPicker.fullscreenTitle')}
      testId="monitor-picker"
      onCancel={cancel}
      footer={
        <button type="button" onClick={cancel}>
          {t('monitorPicker.cancel')}
        </button>
      }
    >
      {body}
    </Frame>
  );
}
