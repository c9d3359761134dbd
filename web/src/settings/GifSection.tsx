// Settings: GIF recording's frame rate and length, with the memory they will take.
import { useTranslation } from 'react-i18next';
import { useSettingsStore } from '../stores/settings-store';
import { Section, Slider } from './controls';

/** The GIF memory estimate: frames, megabytes and its colour band. */
export function gifEstimate(fps: number, seconds: number) {
  const frames = fps * seconds;
  const mb = Math.round(frames * 3.5);
  const level = mb > 1000 ? 'high' : mb >= 500 ? 'medium' : 'low';
  return { frames, mb, level } as const;
}

export function GifSection() {
  const { t } = useTranslation(['modals', 'common', 'messages', 'toolbar']);
  const s = useSettingsStore();
  const gif = gifEstimate(s.gifFps, s.gifMaxSeconds);
  const gifColour = gif.level === 'high' ? '#dc2626' : gif.level === 'medium' ? '#ca8a04' : '#16a34a';
  return (
    <Section title={t('modals:settings.gifRecording.title')}>
      <Slider label={t('modals:settings.gifRecording.fps')} description={t('modals:settings.gifRecording.fpsDescription', { value: s.gifFps })} value={s.gifFps} min={1} max={20} unit="fps" onChange={s.setGifFps} testId="gif-fps" />
      <Slider label={t('modals:settings.gifRecording.maxDuration')} description={t('modals:settings.gifRecording.maxDurationDescription', { seconds: s.gifMaxSeconds })} value={s.gifMaxSeconds} min={1} max={30} unit="s" onChange={s.setGifMaxSeconds} testId="gif-seconds" />
      <p data-testid="gif-estimate" data-level={gif.level} style={{ fontSize: 12, color: gifColour }}>
        {t('modals:settings.gifRecording.memoryEstimate', { mb: gif.mb, frames: gif.frames })}
      </p>
      {gif.level !== 'low' && (
        <p data-testid="gif-warning" style={{ fontSize: 12, color: gif.level === 'high' ? '#dc2626' : undefined }}>
          {t('modals:settings.gifRecording.memoryWarning')}
        </p>
      )}
    </Section>
  );
}
