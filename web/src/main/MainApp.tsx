import { Component, useEffect, useMemo, useState, type ReactNode } from 'react';
import { isDesktopShell } from '../lib/bridge';
import { traceUiEvent } from '../lib/support-trace';
import { bytesToBase64 } from '../lib/util';
import i18n from '../i18n';
import { useSettingsStore } from '../stores/settings-store';
import { composedBase64, editorExport } from '../editor/export/editor-export';
import { whenExportIdle } from '../editor/export/waiting-export';
import { followExportSettingsChanges, useExportSettings } from '../editor/export/export-settings';
import { CaptureController, type ControllerHost } from '../capture/capture-controller';
import type { CaptureContinuation } from '../lib/events';
import { CaptureRequestProvider } from './CaptureRequest';
import { cropToPng } from './crop';
import { useCanvasStore } from '../editor/stores/canvas-store';
import { ShortcutSync } from './shortcut-sync';
import { applyOnceAtStart, applyTheme, checkPermissions, syncCloseToTray, type PermissionState } from './startup';
import { notifyUser, showToast } from '../ui/toast-store';
import { ToastList } from '../ui/Toasts';
import { EditorLayout } from './EditorLayout';
import { MonitorPicker, WindowPicker } from '../pickers/Pickers';
import { useUiStore } from '../editor/stores/ui-store';
import { useCropStore } from '../editor/stores/crop-store';
import { useTextSelectStore } from '../editor/stores/text-select-store';
import { RecordingPanel, createRecordingFlows } from '../recording/RecordingPanel';
import { useRecordingStore } from '../stores/recording-store';
import { GifPreview, type GifPreviewHost } from '../recording/GifPreview';
import { ocrService } from '../ocr/ocr-service';
import { OcrDialog, QrDialog } from '../ocr/OcrDialog';
import { TranslationDialog } from '../translation/TranslationDialog';
import { editorUploadImage } from '../upload/editor-upload-image';
import { setUploadImageSource, uploadToCloud, useUpload } from '../upload/use-upload';
import { useUploadStore } from '../upload/upload-store';
import { exposeBeautifyToolsForAutomation, exposeRecognisersForAutomation } from './automation';
import '../editor/watermark';

setUploadImageSource(editorUploadImage);
exposeRecognisersForAutomation();
exposeBeautifyToolsForAutomation();
import { AboutDialog } from '../settings/AboutDialog';
import { useClipboardCapability } from '../settings/clipboard-capability';
import { SettingsDialog } from '../settings/SettingsDialog';
import { ShortcutHelpDialog } from '../settings/ShortcutHelpDialog';
import { updateChecker } from '../settings/update-checker';
import { UpdateDialog } from '../settings/UpdateDialog';
import {
  check_accessibility_permission,
  check_screen_permission,
  copy_image_to_clipboard,
  mark_main_window_ready,
  open_accessibility_settings,
  open_screen_recording_settings,
  release_recorded_gif,
} from '../lib/commands';

export const REVEAL_FALLBACK_MS = 100;

/** Resolves on the second animation frame or after 100 ms, whichever comes first. */
export function afterFirstPaint(): Promise<void> {
  return new Promise((resolve) => {
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      resolve();
    };
    setTimeout(finish, REVEAL_FALLBACK_MS);
    if (typeof requestAnimationFrame === 'function') {
      requestAnimationFrame(() => requestAnimationFrame(finish));
    }
  });
}

/** The pickers' image loader: crop and recognised words cleared, the image fitted 50 ms later. */
function loadPickedImage(bytes: Uint8Array, width: number, height: number): void {
  useCropStore.getState().clearCrop();
  useTextSelectStore.getState().clearWords();
  useTextSelectStore.getState().disableTextSelectMode();
  useCanvasStore.getState().setImageFromBytes(bytes, width, height);
  setTimeout(() => useCanvasStore.getState().fitToView(), 50);
}

const controllerHost: ControllerHost = {
  settings: () => useSettingsStore.getState(),
  toast(kind, title, message) {
    if (kind === 'error') showToast.error(title, message);
    else if (kind === 'success') showToast.success(title, message, undefined, { respectPreference: true });
    else if (kind === 'loading') showToast.loading(title, message);
    else showToast.info(title, message);
  },
  notify: (kind, title, message) => notifyUser(title, message, kind === 'error'),
  notificationsOn: () => useSettingsStore.getState().showNotifications,
  text: (key, fallback, values) => i18n.t(key, { defaultValue: fallback, ...values }),
  showImage: (bytes, w, h) => useCanvasStore.getState().setImageFromBytes(bytes, w, h),
  fitToView: () => useCanvasStore.getState().fitToView(),
  cropToPng,
  setTargetLanguage(code) {
    if (useSettingsStore.getState().translationTargetLanguage !== code) {
      useSettingsStore.getState().setTranslationTargetLanguage(code);
    }
  },
  openMonitorPicker: async (continuation) => useUiStore.getState().openMonitorPicker('fullscreen', continuation),
  openWindowPicker: async (continuation) => useUiStore.getState().openWindowPicker(continuation),
  windowPickerContinuation: () =>
    (useUiStore.getState().windowPickerContinuation as CaptureContinuation | null) ?? null,
  closeWindowPicker: () => useUiStore.getState().closeWindowPicker(),
  recognise: (url) => ocrService.scan(url),
  uploadEnabled: () => useUploadStore.getState().enabled,
  autoUpload: () => useUploadStore.getState().autoUpload,
  upload: (base64) => uploadToCloud(base64),
  openDialog(which) {
    if (which === 'settings') useUiStore.getState().openSettings();
    else useUiStore.getState().openAboutModal();
  },
  async checkForUpdates() {
    const found = await updateChecker.forceCheckForUpdate();
    return { found: found !== null, error: found ? null : updateChecker.store.getState().error };
  },
  async copyPng(base64) {
    await copy_image_to_clipboard({ base64Data: base64 });
  },
  beginRecordingSelection(action, continuation) {
    const rec = useRecordingStore.getState();
    if (action === 'gif') rec.beginSelecting(continuation);
    else rec.beginScrollSelection(continuation);
  },
  resetRecording(action) {
    const rec = useRecordingStore.getState();
    if (action === 'gif') rec.resetRecording();
    else rec.resetScrollCapture();
  },
  // The image was just put on the editor; its composition is drawn off-screen with the same rules.
  beautifyAndCopy: (bytes, width, height) => editorExport.copyToClipboard({ image: { bytes, width, height } }),
  composedImage: (bytes) => composedBase64(bytes),
};

const recordingFlows = createRecordingFlows({
  gifFps: () => useSettingsStore.getState().gifFps,
  gifMaxSeconds: () => useSettingsStore.getState().gifMaxSeconds,
  captureDelay: () => useSettingsStore.getState().captureDelay,
  errorToast: (message) => showToast.error(i18n.t('messages:error', { defaultValue: 'Error' }), message),
  showImage(bytes, w, h) {
    controllerHost.showImage(bytes, w, h);
    setTimeout(() => controllerHost.fitToView(), 50);
  },
});

function gifPreviewHost(requestCapture: (a: 'gif') => Promise<{ status: string }>): GifPreviewHost {
  return {
    setExportFormat: (format) => useExportSettings.getState().setFormat(format),
    // The preview's Ctrl+S and Ctrl+Shift+S (and its buttons) wait for an export that still runs.
    saveGif: async (kind, gif, recordingId) =>
      (await whenExportIdle(`gif-${kind}`, () => editorExport.saveRecordedGif(kind, gif, recordingId))) !== null,
    releaseGif: (recordingId) => void release_recorded_gif({ recordingId }).catch(() => {}),
    rerecord: async () => (await requestCapture('gif')).status === 'started',
    editImage(bytes, w, h) {
      controllerHost.showImage(bytes, w, h);
      setTimeout(() => controllerHost.fitToView(), 50);
    },
  };
}

let readyReported = false;
const shortcutSync = new ShortcutSync();

class ErrorBoundary extends Component<{ children: ReactNode }, { error: Error | null }> {
  state = { error: null as Error | null };
  static getDerivedStateFromError(error: Error) {
    return { error };
  }
  componentDidCatch(error: Error) {
    console.error('App Error:', error);
  }
  render() {
    if (!this.state.error) return this.props.children;
    return (
      <div style={{ position: 'fixed', inset: 0, display: 'flex', flexDirection: 'column', alignItems: 'center', justifyContent: 'center', gap: 12 }}>
        <h1>{i18n.t('messages:somethingWentWrong')}</h1>
        <p>{this.state.error.message}</p>
        <button type="button" onClick={() => this.setState({ error: null })}>
          {i18n.t('messages:tryAgain')}
        </button>
      </div>
    );
  }
}

export function MainApp() {
  const [permission, setPermission] = useState<PermissionState>('checking');
  const theme = useSettingsStore((s) => s.theme);
  const closeToTray = useSettingsStore((s) => s.closeToTray);
  const hotkeys = useSettingsStore((s) => s.hotkeys);
  const controller = useMemo(() => new CaptureController(controllerHost), []);
  const requestCapture = useMemo(() => controller.requestCapture.bind(controller), [controller]);
  const gifHost = useMemo(() => gifPreviewHost(requestCapture), [requestCapture]);
  useUpload();

  useEffect(() => {
    if (readyReported || !isDesktopShell()) return;
    readyReported = true;
    void afterFirstPaint().then(() => {
      traceUiEvent('app.ui.ready');
      mark_main_window_ready().catch((e) => console.error('Failed to reveal main window:', e));
    });
  }, []);

  useEffect(() => {
    if (!isDesktopShell()) {
      setPermission('ready');
      return;
    }
    void checkPermissions().then(setPermission);
    void applyOnceAtStart();
  }, []);

  useEffect(() => (isDesktopShell() ? applyTheme(theme) : undefined), [theme]);
  useEffect(() => {
    if (isDesktopShell()) syncCloseToTray(closeToTray);
  }, [closeToTray]);
  useEffect(() => {
    if (isDesktopShell()) void shortcutSync.sync(hotkeys, useSettingsStore.getState().printScreenEnabled);
  }, [hotkeys]);
  useEffect(() => (isDesktopShell() ? controller.install() : undefined), [controller]);
  useEffect(() => followExportSettingsChanges(), []);
  useEffect(() => (isDesktopShell() ? updateChecker.start() : undefined), []);

  if (permission === 'checking') {
    return (
      <div style={{ position: 'fixed', inset: 0, display: 'flex', alignItems: 'center', justifyContent: 'center' }}>
        <span className="spinner" aria-hidden="true" /> Loading...
      </div>
    );
  }
  if (permission === 'permissions_required') {
    return <PermissionPrompt onGranted={() => setPermission('ready')} />;
  }
  return (
    <CaptureRequestProvider value={requestCapture}>
      <ErrorBoundary>
        <div className="app-container" style={{ position: 'fixed', inset: 0, display: 'flex', flexDirection: 'column', overflow: 'hidden' }}>
          <EditorLayout />
        </div>
      </ErrorBoundary>
      <WindowPicker showImage={loadPickedImage} />
      <MonitorPicker showImage={loadPickedImage} />
      {isDesktopShell() && <RecordingPanel flows={recordingFlows} />}
      <GifPreview host={gifHost} />
      <MainDialogs />
      <ToastList />
      <QrDialog />
      <OcrDialog />
      <TranslationDialog />
    </CaptureRequestProvider>
  );
}

function MainDialogs() {
  const d = useUiStore();
  const clipboard = useClipboardCapability();
  return (
    <>
      <SettingsDialog open={d.isSettingsOpen} onClose={d.closeSettings} />
      <AboutDialog open={d.isAboutModalOpen} onClose={d.closeAboutModal} />
      <ShortcutHelpDialog open={d.isShortcutsModalOpen} onClose={d.closeShortcutsModal} markupSupported={clipboard.status === 'supported'} />
      <UpdateDialog />
    </>
  );
}

function PermissionPrompt({ onGranted }: { onGranted: () => void }) {
  const t = (k: string) => i18n.t(`modals:permission.${k}`);
  const [checking, setChecking] = useState(false);
  const [granted, setGranted] = useState({ screen: false, accessibility: false });
  const check = async () => {
    setChecking(true);
    try {
      const [screen, accessibility] = await Promise.all([
        check_screen_permission(),
        check_accessibility_permission(),
      ]);
      setGranted({ screen, accessibility });
      if (screen && accessibility) onGranted();
    } catch (e) {
      console.error('Failed to check permissions:', e);
    } finally {
      setChecking(false);
    }
  };
  useEffect(() => {
    void check();
    // Checked once on showing; later checks come from the button.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const card = (title: string, desc: string, ok: boolean, open: () => Promise<unknown>, failure: string) => (
    <div style={{ padding: 12, borderRadius: 10, border: '1px solid rgba(127,127,127,0.3)' }}>
      <div style={{ fontWeight: 600 }}>{title}</div>
      <div style={{ fontSize: 13 }}>{desc}</div>
      {ok ? (
        <span style={{ color: '#16a34a' }}>✓</span>
      ) : (
        <button type="button" onClick={() => open().catch((e) => console.error(failure, e))}>
          {t('grant')}
        </button>
      )}
    </div>
  );
  return (
    <div style={{ position: 'fixed', inset: 0, display: 'flex', flexDirection: 'column' }}>
      <div style={{ padding: 16, background: 'linear-gradient(90deg, #9333ea, #ec4899)', color: 'white' }}>
        <h1>{t('title')}</h1>
        <p>{t('subtitle')}</p>
      </div>
      <div style={{ display: 'flex', flexDirection: 'column', gap: 12, padding: 16 }}>
        {card(t('accessibility.title'), t('accessibility.description'), granted.accessibility, open_accessibility_settings, 'Failed to open accessibility settings:')}
        {card(t('screenRecording.title'), t('screenRecording.description'), granted.screen, open_screen_recording_settings, 'Failed to open screen recording settings:')}
        {!(granted.screen && granted.accessibility) && (
          <>
            <p>{t('afterEnabling')}</p>
            <p>{t('recheckAfterEnabling')}</p>
            <button type="button" disabled={checking} onClick={() => void check()}>
              {checking ? t('checkingPermissions') : t('checkAgain')}
            </button>
          </>
        )}
      </div>
      <div style={{ padding: 16, fontSize: 12 }}>
        <p>{t('footerLine1')}</p>
        <p>{t('footerLine2')}</p>
      </div>
    </div>
  );
}
