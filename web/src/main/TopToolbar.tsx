import { createContext, useContext, useEffect, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from 'react';
import { useTranslation } from 'react-i18next';
import { emitWithoutPayload, errorToText } from '../lib/bridge';
import { getCurrentWindow, writeClipboardText } from '../lib/shell-ops';
import { checkWayland } from '../lib/capture-service';
import { PageEvents } from '../lib/events';
import { useCaptureRequest } from './CaptureRequest';
import { useAnnotationStore } from '../editor/stores/annotation-store';
import { useCanvasStore } from '../editor/stores/canvas-store';
import { useTextSelectStore } from '../editor/stores/text-select-store';
import { beginDragGesture } from '../ui/window-drag';
import { useHistoryStore } from '../editor/stores/history-store';
import { useUiStore } from '../editor/stores/ui-store';
import { icons } from '../ui/icons';
import { formatHotkey } from '../ui/hotkeys';
import { ocrService } from '../ocr/ocr-service';
import { scanQrCode } from '../ocr/qr-scanner';
import { showToast } from '../ui/toast-store';
import { editorExport, editorExportHost } from '../editor/export/editor-export';
import { pinCurrentImage } from '../editor/export/export-controller';
import { scanWordsForTextSelect } from '../editor/canvas/text-select-scan';

/**
 * Text-select mode over the recognised words: the first switch on scans the image; the Copy
 * button puts the selected words on the clipboard.
 */
function useTextSelectButtons(imageUrl: string | null) {
  const { t } = useTranslation();
  const mode = useTextSelectStore((s) => s.isTextSelectMode);
  const scanning = useTextSelectStore((s) => s.isScanning);
  const hasSelection = useTextSelectStore((s) => s.selectedWordIds.size > 0);
  const toggle = async () => {
    if (!imageUrl) return;
    const ts = useTextSelectStore.getState();
    if (ts.isTextSelectMode || ts.words.length > 0) {
      ts.toggleTextSelectMode();
      return;
    }
    await scanWordsForTextSelect(imageUrl, {
      scan: (url) => ocrService.scan(url),
      errorToast: (title, message) => showToast.error(title, message),
      text: (key, fallback) => t(key, { defaultValue: fallback }),
    });
  };
  const copy = async () => {
    const ts = useTextSelectStore.getState();
    try {
      await writeClipboardText(ts.getSelectedText());
      showToast.success(t('toolbar:copied'), t('toolbar:selectedTextCopiedToClipboard'));
      useTextSelectStore.getState().clearSelection();
    } catch (e) {
      console.error('[TopToolbar:copySelectedText]', e);
      showToast.error(t('toolbar:copyFailed'), t('toolbar:failedToCopyTextToClipboard'));
    }
  };
  return { mode, scanning, hasSelection, toggle, copy };
}

/** QR and OCR of the editor image, into their dialogs. */
function useImageReaders(imageUrl: string | null) {
  const { t } = useTranslation();
  const [scanningQr, setScanningQr] = useState(false);
  const [scanningText, setScanningText] = useState(false);
  const scanQr = async () => {
    if (!imageUrl) return;
    setScanningQr(true);
    try {
      const r = await scanQrCode(imageUrl);
      if (r.success) useUiStore.getState().openQrModal(r.data);
      else if (r.error) showToast.error(t('toolbar:scanFailed'), r.error);
      else showToast.info(t('toolbar:noQrCode'), t('toolbar:noQrCodeFoundInImage'));
    } catch (e) {
      console.error('[TopToolbar:scanQr]', e);
      showToast.error(t('toolbar:scanFailed'), t('toolbar:failedToScanImageForQrCode'));
    } finally {
      setScanningQr(false);
    }
  };
  const scanText = async () => {
    if (!imageUrl) return;
    setScanningText(true);
    const ui = useUiStore.getState();
    ui.startOcrLoading();
    try {
      const r = await ocrService.scan(imageUrl);
      if (r.success && r.text) ui.setOcrResult(r.text, r.confidence ?? 0, r.engine);
      else if (r.success) ui.setOcrResult('', 0, r.engine);
      else ui.setOcrError(r.error || t('toolbar:ocrScanFailed'));
      ui.openOcrModal();
    } finally {
      setScanningText(false);
    }
  };
  return { scanQr, scanningQr, scanText, scanningText };
}
import { AboutDialog } from '../settings/AboutDialog';
import { SettingsDialog } from '../settings/SettingsDialog';
import { clipboard_image_capability } from '../lib/commands';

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
    clipboard_image_capability()
      .then((c) => setSupported(typeof c === 'boolean' ? c : !!c?.supported))
      .catch(() => setSupported(false));
  }, []);
  return supported;
}

function BarButton({
  label,
  title,
  icon,
  disabled,
  pressed,
  onClick,
  ...rest
}: {
  label: string;
  title?: string;
  icon: ReactNode;
  disabled?: boolean;
  /** For a switch: whether it is on. */
  pressed?: boolean;
  onClick(): void;
  [data: `data-${string}`]: string | boolean | undefined;
}) {
  const compact = useContext(CompactBar);
  return (
    <button
      type="button"
      title={title ?? label}
      disabled={disabled}
      aria-pressed={pressed}
      onClick={onClick}
      className={`glass-btn flex h-9 shrink-0 items-center gap-1.5 ${compact ? 'px-2' : 'px-3'} text-[13px] font-medium disabled:pointer-events-none disabled:opacity-40${pressed ? ' ring-2 ring-accent-500/60' : ''}`}
      {...rest}
    >
      {icon}
      <span className={compact ? 'sr-only' : undefined}>{label}</span>
    </button>
  );
}

function PanelToggle({ label, open, onClick, children, testId }: { label: string; open: boolean; onClick(): void; children: ReactNode; testId: string }) {
  const compact = useContext(CompactBar);
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      aria-pressed={open}
      data-panel-toggle
      data-testid={testId}
      onClick={onClick}
      className={`glass-btn flex h-9 ${compact ? 'w-8' : 'w-9'} shrink-0 items-center justify-center ${open ? 'glass-btn-active' : ''}`}
    >
      {children}
    </button>
  );
}

/** Undo and redo of the annotations, disabled while the history has nothing to give. */
export function UndoRedoButtons() {
  const canUndo = useHistoryStore((s) => s.past.length > 0);
  const canRedo = useHistoryStore((s) => s.future.length > 0);
  const compact = useContext(CompactBar);
  const { t } = useTranslation();
  const undo = t('common:undoShortcut', { shortcut: formatHotkey('CommandOrControl+Z') });
  const redo = t('common:redoShortcut', { shortcut: formatHotkey('CommandOrControl+Shift+Z') });
  const cls = `glass-btn flex h-9 ${compact ? 'w-8' : 'w-9'} shrink-0 items-center justify-center disabled:pointer-events-none disabled:opacity-40`;
  return (
    <>
      <button type="button" title={undo} aria-label={undo} disabled={!canUndo} className={cls} onClick={() => useAnnotationStore.getState().undo()}>
        <icons.undo size={16} />
      </button>
      <button type="button" title={redo} aria-label={redo} disabled={!canRedo} className={cls} onClick={() => useAnnotationStore.getState().redo()}>
        <icons.redo size={16} />
      </button>
    </>
  );
}

/** Set when the labelled buttons do not fit the bar: they then show their icons only. */
const CompactBar = createContext(false);

/**
 * Whether the bar must drop its button labels to fit: measured with the labels shown whenever
 * what the bar holds (`contents`) changes, and again when the bar is resized.
 */
function useCompactBar(bar: RefObject<HTMLDivElement | null>, contents: string): boolean {
  const [compact, setCompact] = useState(false);
  const fullWidth = useRef(0);
  const measuredFor = useRef('');
  useLayoutEffect(() => {
    const el = bar.current;
    if (!el) return;
    if (measuredFor.current !== contents && compact) {
      // Measure the new contents with their labels first.
      measuredFor.current = '';
      setCompact(false);
      return;
    }
    const check = () => {
      if (!compact) {
        fullWidth.current = el.scrollWidth;
        measuredFor.current = contents;
        if (el.scrollWidth > el.clientWidth + 1) setCompact(true);
      } else if (el.clientWidth >= fullWidth.current) {
        setCompact(false);
      }
    };
    check();
    const ro = new ResizeObserver(check);
    ro.observe(el);
    return () => ro.disconnect();
  }, [bar, contents, compact]);
  return compact;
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
    useTextSelectStore.getState().clearWords();
    useTextSelectStore.getState().disableTextSelectMode();
  };
  const region = useRef<HTMLDivElement>(null);
  const bar = useRef<HTMLDivElement>(null);
  const editOpen = useUiStore((s) => s.isEditPanelOpen);
  const exportOpen = useUiStore((s) => s.isExportPanelOpen);
  const { scanQr, scanningQr, scanText, scanningText } = useImageReaders(image);
  const textSelect = useTextSelectButtons(image);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [aboutOpen, setAboutOpen] = useState(false);
  const { i18n } = useTranslation();
  const compact = useCompactBar(
    bar,
    [!!image, i18n.language, markupSupported, textSelect.mode && textSelect.hasSelection, scanningQr, !!error, !!waylandWarning].join('|'),
  );

  const pin = () =>
    pinCurrentImage(editorExportHost.stage(), editorExport.canvasSize()).catch((e) => {
      console.error('[TopToolbar:pin]', e);
      showToast.error(t('pin'), 'Could not capture screenshot');
    });

  const run = (action: 'region' | 'window' | 'gif', context: string) => {
    requestCapture(action).catch((e) => console.error(`[${context}]`, e));
  };

  // Settings and About stay whole at the end of the bar; what does not fit beside them scrolls.
  return (
    <div
      ref={region}
      data-drag-region
      data-testid="top-toolbar"
      onMouseDown={(e) => {
        if (region.current) beginDragGesture(e, region.current, () => void getCurrentWindow().startDragging().catch(() => {}));
      }}
      data-compact={compact ? 'true' : undefined}
      className="toolbar-glass glass flex h-14 items-center gap-2 px-3"
    >
      <CompactBar.Provider value={compact}>
      <div ref={bar} className={`flex min-w-0 flex-1 items-center ${compact ? 'gap-1' : 'gap-2'} self-stretch overflow-x-auto scrollbar-hide`}>
      <div className={`flex items-center ${compact ? 'gap-1' : 'gap-1.5'}`} role="group" aria-label={t('captureScreen')}>
        <BarButton label={t('full')} title={t('captureFullScreenScreenshot')} icon={<icons.monitor size={16} />} disabled={loading} onClick={() => void captureFullscreen()} />
        <BarButton label={t('region')} title={t('captureRegion')} icon={<icons.region size={16} />} disabled={loading} onClick={() => run('region', 'TopToolbar:captureRegion')} />
        {markupSupported && (
          <BarButton
            label={t('markup')}
            title={t('markupDescription')}
            icon={<icons.markup size={16} />}
            onClick={() => void emitWithoutPayload(PageEvents.hotkeyCaptureMarkup).catch(() => {})}
          />
        )}
        <BarButton label={t('window')} title={t('selectWindowToCapture')} icon={<icons.window size={16} />} onClick={() => run('window', 'TopToolbar:captureWindow')} />
        <BarButton label={t('recordGif')} icon={<icons.gif size={16} />} onClick={() => run('gif', 'TopToolbar:recordGif')} />
      </div>
      {image && (
        <>
          <span className={`${compact ? 'mx-0.5' : 'mx-1'} h-6 w-px shrink-0 bg-black/10 dark:bg-white/10`} aria-hidden="true" />
          <BarButton label={scanningQr ? t('scanning') : t('qr')} icon={<icons.qr size={16} />} disabled={scanningQr} onClick={() => void scanQr()} />
          <BarButton label={t('pin')} title={t('pinCurrentScreenshotShortcut', { shortcut: 'P' })} icon={<icons.pin size={16} />} onClick={() => void pin()} />
        </>
      )}
      <BarButton label={t('ocr')} icon={<icons.text size={16} />} disabled={!image || scanningText} onClick={() => void scanText()} />
      <BarButton
        label={t('select')}
        title={t('textSelectModeShortcut', { shortcut: 'Shift+T' })}
        icon={<icons.textSelect size={16} />}
        disabled={!image || textSelect.scanning}
        pressed={textSelect.mode}
        onClick={() => void textSelect.toggle()}
      />
      {textSelect.mode && textSelect.hasSelection && (
        <BarButton label={t('common:copy')} icon={<icons.copy size={16} />} onClick={() => void textSelect.copy()} />
      )}
      {image && (
        <>
          <span className={`${compact ? 'mx-0.5' : 'mx-1'} h-6 w-px shrink-0 bg-black/10 dark:bg-white/10`} aria-hidden="true" />
          <BarButton label={t('clear')} title={t('clearCurrentScreenshotAndAnnotations')} icon={<icons.trash size={16} />} onClick={clear} />
        </>
      )}
      <span className={`${compact ? 'mx-0.5' : 'mx-1'} h-6 w-px shrink-0 bg-black/10 dark:bg-white/10`} aria-hidden="true" />
      <UndoRedoButtons />
      {image && (
        <>
          <PanelToggle label={t('toggleEditPanelShortcut', { shortcut: 'O' })} open={editOpen} onClick={() => useUiStore.getState().toggleEditPanel()} testId="toggle-edit-panel">
            <icons.sliders size={16} />
          </PanelToggle>
          <PanelToggle label={t('toggleExportPanelShortcut', { shortcut: 'X' })} open={exportOpen} onClick={() => useUiStore.getState().toggleExportPanel()} testId="toggle-export-panel">
            <icons.download size={16} />
          </PanelToggle>
        </>
      )}
      {error && (
        <span role="alert" className="shrink-0 text-[13px] text-red-600">
          {error}
        </span>
      )}
      <span className="min-w-4 flex-1 self-stretch" aria-hidden="true" />
      {waylandWarning && (
        <span role="status" className="shrink-0 text-xs opacity-80">
          {waylandWarning}
        </span>
      )}
      </div>
      <button type="button" data-testid="toolbar-settings" className="shrink-0 rounded-lg px-2 py-1 text-sm hover:bg-black/5 dark:hover:bg-white/10" onClick={() => setSettingsOpen(true)}>
        {t('settings')}
      </button>
      <button type="button" data-testid="toolbar-about" className="shrink-0 rounded-lg px-2 py-1 text-sm hover:bg-black/5 dark:hover:bg-white/10" onClick={() => setAboutOpen(true)}>
        {t('about')}
      </button>
      <SettingsDialog open={settingsOpen} onClose={() => setSettingsOpen(false)} />
      <AboutDialog open={aboutOpen} onClose={() => setAboutOpen(false)} />
      </CompactBar.Provider>
    </div>
  );
}
