// Settings: launch at login, the window, captures and notifications.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { isDesktopShell } from '../lib/bridge';
import { disableAutostart, enableAutostart, getCurrentWindow, isAutostartEnabled } from '../lib/shell-ops';
import { showToast } from '../ui/toast-store';
import { useSettingsStore, type CaptureDelay, type FullscreenCaptureMode, type RegionSelectionMode } from '../stores/settings-store';
import { useUiStore } from '../editor/stores/ui-store';
import { Section, Select, Slider, Toggle } from './controls';

export function BehaviorSection() {
  const { t } = useTranslation(['modals', 'common', 'messages', 'toolbar']);
  const s = useSettingsStore();
  const [autostart, setAutostart] = useState<{ value: boolean; loading: boolean }>({ value: false, loading: true });
  const [applyingOnTop, setApplyingOnTop] = useState(false);
  const autoHidePanels = useUiStore((d) => d.autoHidePanels);
  const setAutoHidePanels = useUiStore((d) => d.setAutoHidePanels);

  // Launch at login: asked once when the dialog opens.
  useEffect(() => {
    if (!isDesktopShell()) {
      setAutostart({ value: false, loading: false });
      return;
    }
    isAutostartEnabled()
      .then((v) => setAutostart({ value: !!v, loading: false }))
      .catch((e) => {
        console.error('Failed to check auto-start:', e);
        setAutostart((a) => ({ ...a, loading: false }));
      });
  }, []);

  const toggleAutostart = async (value: boolean) => {
    try {
      await (value ? enableAutostart() : disableAutostart());
      setAutostart({ value, loading: false });
    } catch (e) {
      console.error('Failed to update auto-start:', e);
      // The native text names the folder and the system's reason after a fixed English lead-in.
      const reason = (typeof e === 'string' ? e : e instanceof Error ? e.message : String(e)).replace(
        /^Failed to (en|dis)able autostart: /,
        '',
      );
      showToast.error(
        t(value ? 'modals:settings.toast.autostartOnFailed' : 'modals:settings.toast.autostartOffFailed'),
        reason,
      );
    }
  };

  const toggleOnTop = async (value: boolean) => {
    setApplyingOnTop(true);
    try {
      await getCurrentWindow().setAlwaysOnTop(value);
      s.setAlwaysOnTop(value);
    } catch (e) {
      console.error('Failed to set always on top:', e);
      showToast.error(t('modals:settings.toast.errorTitle'), t('modals:settings.toast.alwaysOnTopFailed'));
    } finally {
      setApplyingOnTop(false);
    }
  };

  return (
    <Section title={t('modals:settings.behavior.title')} testId="settings-behavior">
      <Toggle label={t('modals:settings.behavior.launchAtStartup')} description={t('modals:settings.behavior.launchAtStartupDesc')} checked={autostart.value} disabled={autostart.loading} onChange={(v) => void toggleAutostart(v)} testId="launch-at-startup" />
      <Toggle label={t('modals:settings.behavior.startMinimized')} checked={s.startMinimized} onChange={s.setStartMinimized} testId="start-minimized" />
      <Select
        label={t('modals:settings.behavior.fullscreenCaptureMode')}
        value={s.fullscreenCaptureMode}
        options={([
          ['ask', 'fullscreenAsk'],
          ['cursor', 'fullscreenCursor'],
          ['primary', 'fullscreenPrimary'],
          ['all', 'fullscreenAll'],
        ] as [FullscreenCaptureMode, string][]).map(([value, key]) => ({ value, label: t(`modals:settings.behavior.${key}`) }))}
        onChange={s.setFullscreenCaptureMode}
        testId="fullscreen-mode"
      />
      <Select
        label={t('modals:settings.behavior.regionSelectionMode')}
        value={s.regionSelectionMode}
        options={([
          ['quick', 'regionQuick'],
          ['adjust', 'regionAdjust'],
        ] as [RegionSelectionMode, string][]).map(([value, key]) => ({ value, label: t(`modals:settings.behavior.${key}`) }))}
        onChange={s.setRegionSelectionMode}
        testId="region-mode"
      />
      <Toggle label={t('modals:settings.behavior.closeToTray')} checked={s.closeToTray} onChange={s.setCloseToTray} testId="close-to-tray" />
      <Toggle label={t('modals:settings.behavior.showNotifications')} checked={s.showNotifications} onChange={s.setShowNotifications} testId="show-notifications" />
      {s.showNotifications && (
        <div style={{ paddingLeft: 24 }}>
          <Slider label={t('modals:settings.behavior.toastDuration')} description={t('modals:settings.behavior.toastDurationDesc', { seconds: s.toastDuration })} value={s.toastDuration} min={2} max={10} unit="s" onChange={s.setToastDuration} testId="toast-duration" />
        </div>
      )}
      <Toggle label={t('modals:settings.behavior.closeAfterCopy')} description={t('modals:settings.behavior.closeAfterCopyDesc')} checked={s.closeAfterCopy} onChange={s.setCloseAfterCopy} testId="close-after-copy" />
      <Select
        label={t('messages:settings.captureDelay')}
        description={t('messages:settings.captureDelayDescription')}
        value={String(s.captureDelay)}
        options={(['0', '3', '5', '10'] as const).map((v) => ({
          value: v,
          label: t('messages:delaySeconds', { count: Number(v) }) + (v === '0' ? ` (${t('messages:delayNone')})` : ''),
        }))}
        onChange={(v) => s.setCaptureDelay(Number(v) as CaptureDelay)}
        testId="capture-delay"
      />
      <p style={{ fontSize: 12, opacity: 0.7, margin: '8px 0 0' }}>{t('modals:settings.behavior.autoCopyDescription')}</p>
      <Toggle label={t('modals:settings.behavior.autoCopyScreen')} checked={s.autoCopyScreen} onChange={s.setAutoCopyScreen} testId="auto-copy-screen" />
      <Toggle label={t('modals:settings.behavior.autoCopyRegion')} checked={s.autoCopyRegion} onChange={s.setAutoCopyRegion} testId="auto-copy-region" />
      <Toggle label={t('modals:settings.behavior.autoCopyWindow')} checked={s.autoCopyWindow} onChange={s.setAutoCopyWindow} testId="auto-copy-window" />
      <Toggle label={t('modals:settings.behavior.alwaysOnTop')} checked={s.alwaysOnTop} disabled={applyingOnTop} onChange={(v) => void toggleOnTop(v)} testId="always-on-top" />
      <Toggle label={t('modals:settings.behavior.autoHidePanels')} description={t('modals:settings.behavior.autoHidePanelsDesc')} checked={autoHidePanels} onChange={setAutoHidePanels} testId="auto-hide-panels" />
    </Section>
  );
}
