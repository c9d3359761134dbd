// The main page's recording status panel (bottom centre, while a GIF counts down, records or
// encodes) and the installation of the recording flows for the page's lifetime.
import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import { useSettingsStore } from '../stores/settings-store';
import { RecordingFlows, type RecordingFlowHost } from './recording-flows';
import { useRecordingStore } from '../stores/recording-store';

export function RecordingPanel({ flows }: { flows: RecordingFlows }) {
  const { t } = useTranslation('toolbar');
  const status = useRecordingStore((s) => s.status);
  const mode = useRecordingStore((s) => s.captureMode);
  const seconds = useRecordingStore((s) => s.elapsedSeconds);
  const frames = useRecordingStore((s) => s.frameCount);
  const delay = useSettingsStore((s) => s.captureDelay);
  useEffect(() => flows.install(), [flows]);

  if (mode !== 'gif' || (status !== 'countdown' && status !== 'recording' && status !== 'encoding')) return null;
  return (
    <div
      data-testid="recording-status"
      className="glass-heavy"
      style={{
        position: 'fixed',
        left: '50%',
        bottom: 24,
        transform: 'translateX(-50%)',
        display: 'flex',
        alignItems: 'center',
        gap: 10,
        padding: '8px 14px',
        borderRadius: 14,
        zIndex: 50,
      }}
    >
      {status === 'countdown' && <span>{t('recordingCountdown', { seconds: delay })}</span>}
      {status === 'recording' && (
        <>
          <span>{t('recordingInProgress')}</span>
          <span style={{ fontFamily: 'ui-monospace, monospace' }}>{`${seconds}s · ${frames}f`}</span>
          <button type="button" className="glass-btn" onClick={() => void flows.stopGif()}>
            {t('stopRecording')}
          </button>
          <button type="button" className="glass-btn" onClick={() => void flows.cancelGif()}>
            {t('cancelRecording')}
          </button>
        </>
      )}
      {status === 'encoding' && (
        <>
          <span className="spinner" aria-hidden="true" />
          <span>{t('encodingGif')}</span>
        </>
      )}
    </div>
  );
}

export function createRecordingFlows(host: RecordingFlowHost): RecordingFlows {
  return new RecordingFlows(host);
}
