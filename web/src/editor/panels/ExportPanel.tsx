import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import { useRecordingStore } from '../../stores/recording-store';
import { useSettingsStore } from '../../stores/settings-store';
import { editorExport } from '../export/editor-export';
import { useExportSettings, type ExportFormat } from '../export/export-settings';
import { buildExportFilename } from '../export/filename';
import { useCanvasStore } from '../stores/canvas-store';
import { useUiStore } from '../stores/ui-store';
import { FloatingPanel, type PanelPlacement } from './FloatingPanel';
import { icons } from '../../ui/icons';
import { SliderField } from '../../ui/SliderField';
import { useUploadStore } from '../../upload/upload-store';
import { uploadToCloud } from '../../upload/use-upload';
import { WatermarkSection } from '../watermark/WatermarkSection';
import { CombineSection } from '../combine/CombineSection';
import { TemplateLibrary } from '../templates/TemplateLibrary';
import { BatchExportDialog } from '../batch/BatchExportDialog';
import { useBatchStore } from '../batch/batch-store';

export interface SocialPreset {
  id: string;
  platform: string;
  name: string;
  width: number;
  height: number;
  ratio: string;
  icon: string;
}

export const SocialPresets: readonly SocialPreset[] = [
  { id: 'twitter-post', platform: 'X/Twitter', name: 'Post', width: 1600, height: 900, ratio: '16:9', icon: '𝕏' },
  { id: 'instagram-square', platform: 'Instagram', name: 'Post (Square)', width: 1080, height: 1080, ratio: '1:1', icon: '📷' },
  { id: 'instagram-portrait', platform: 'Instagram', name: 'Post (Portrait)', width: 1080, height: 1350, ratio: '4:5', icon: '📷' },
  { id: 'instagram-story', platform: 'Instagram', name: 'Story/Reel', width: 1080, height: 1920, ratio: '9:16', icon: '📷' },
  { id: 'linkedin-post', platform: 'LinkedIn', name: 'Post', width: 1200, height: 627, ratio: '1.91:1', icon: '💼' },
  { id: 'facebook-post', platform: 'Facebook', name: 'Post', width: 1200, height: 630, ratio: '1.91:1', icon: '📘' },
  { id: 'youtube-thumbnail', platform: 'YouTube', name: 'Thumbnail', width: 1280, height: 720, ratio: '16:9', icon: '▶️' },
  { id: 'producthunt', platform: 'Product Hunt', name: 'Gallery', width: 1270, height: 760, ratio: '5:3', icon: '🚀' },
];

/** The file name quick save would use for a screenshot of w × h at the chosen resolution. */
/** The catalogue key of a social format's name ("Post (Square)" → "postSquare"). */
function socialFormatKey(name: string): string {
  const words = name.replace(/[^A-Za-z ]+/g, ' ').trim().split(/\s+/);
  return words.map((w, i) => (i === 0 ? w.toLowerCase() : w[0].toUpperCase() + w.slice(1).toLowerCase())).join('');
}

export function quickSaveName(format: string, template: string, counter: number, w: number, h: number, pixelRatio: number, now = new Date()): string {
  const size = w > 0 && h > 0 ? { width: Math.round(w * pixelRatio), height: Math.round(h * pixelRatio) } : {};
  return buildExportFilename(format, template, { counter, ...size }, now);
}

function Spinner() {
  return <span className="inline-block h-3 w-3 animate-spin rounded-full border-2 border-current border-t-transparent" aria-hidden="true" />;
}

export function ExportPanel() {
  const { t } = useTranslation('sidebar');
  const open = useUiStore((s) => s.isExportPanelOpen);
  const placement = useUiStore((s) => s.exportPanelPosition) as PanelPlacement;
  const ex = useExportSettings();
  const gif = useRecordingStore((s) => s.gifBytes);
  const closeAfterCopy = useSettingsStore((s) => s.closeAfterCopy);
  const width = useCanvasStore((s) => s.originalWidth);
  const height = useCanvasStore((s) => s.originalHeight);
  const busy = ex.isExporting;
  const sharing = useUploadStore((u) => u.enabled);
  const uploading = useUploadStore((u) => u.isUploading);

  useEffect(() => {
    if (open && !gif && ex.format === 'gif') useExportSettings.getState().setFormat('png');
  }, [open, gif, ex.format]);

  const formats: [ExportFormat, string][] = [
    ['png', 'PNG'],
    ['jpeg', 'JPEG'],
    ['webp', 'WebP'],
    ...(gif ? ([['gif', 'GIF']] as [ExportFormat, string][]) : []),
  ];
  const label = 'text-xs font-medium text-neutral-600 dark:text-neutral-300';
  const action = 'flex h-8 w-full items-center justify-center gap-1.5 rounded-lg text-xs font-medium disabled:opacity-50';

  return (
    <FloatingPanel isOpen={open} onClose={() => useUiStore.getState().setExportPanelOpen(false)} position={placement} title={t('export')} icon={<icons.download size={14} />} panelId="export-panel">
      <div className="flex flex-col gap-3" data-testid="export-panel">
        <CombineSection disabled={busy} />
        <TemplateLibrary disabled={busy} />
        <div className="flex flex-col gap-1.5">
          <span className={label}>{t('format')}</span>
          <div className="flex gap-1">
            {formats.map(([f, name]) => (
              <button key={f} type="button" disabled={busy} aria-pressed={ex.format === f} className={`glass-btn h-7 flex-1 text-xs font-medium disabled:opacity-50 ${ex.format === f ? 'glass-btn-active' : ''}`} onClick={() => ex.setFormat(f)}>
                {name}
              </button>
            ))}
          </div>
        </div>
        {(ex.format === 'jpeg' || ex.format === 'webp') && (
          <SliderField label={t('quality')} value={Math.round(ex.quality * 100)} min={10} max={100} unit="%" disabled={busy} onChange={(v) => ex.setQuality(v / 100)} />
        )}
        <div className="flex flex-col gap-1.5">
          <span className={label}>{t('resolution')}</span>
          <div className="flex gap-1">
            {[1, 2, 3].map((r) => (
              <button key={r} type="button" disabled={busy} aria-pressed={ex.pixelRatio === r} className={`glass-btn h-7 flex-1 text-xs font-medium disabled:opacity-50 ${ex.pixelRatio === r ? 'glass-btn-active' : ''}`} onClick={() => ex.setPixelRatio(r)}>
                {r}x
              </button>
            ))}
          </div>
          <span className="text-[11px] text-neutral-500">{t('higherSharperOnRetinaDisplays')}</span>
        </div>
        <details className="glass-flat rounded-xl px-2.5 py-2">
          <summary className="cursor-pointer text-xs font-medium">
            {t('socialMedia')} <span className="text-neutral-500">{t('presets')}</span>
          </summary>
          <div className="mt-2 flex flex-col gap-1">
            {SocialPresets.map((p) => (
              <button
                key={p.id}
                type="button"
                disabled={busy}
                aria-pressed={ex.selectedSocialPresetId === p.id}
                className={`glass-btn flex items-center gap-2 px-2 py-1.5 text-left disabled:opacity-50 ${ex.selectedSocialPresetId === p.id ? 'glass-btn-active' : ''}`}
                onClick={() => {
                  ex.setOutputAspectRatio(p.ratio);
                  useExportSettings.getState().setSelectedSocialPresetId(p.id);
                }}
              >
                <span className="w-5 shrink-0 text-center">{p.icon}</span>
                <span className="flex min-w-0 flex-col">
                  <span className="text-xs font-medium">{p.platform}</span>
                  <span className="text-[11px] leading-tight text-neutral-500 [overflow-wrap:anywhere]">{`${t(`socialFormats.${socialFormatKey(p.name)}`, { defaultValue: p.name })} · ${p.width}×${p.height} · ${p.ratio}`}</span>
                </span>
              </button>
            ))}
          </div>
        </details>
        <WatermarkSection disabled={busy} />
        <div className="flex flex-col gap-1.5">
          <button type="button" disabled={busy} className={`${action} bg-accent-500 text-white hover:bg-accent-600`} onClick={() => void editorExport.quickSave()}>
            {ex.exportOperation === 'quickSave' ? (
              <>
                <Spinner /> {t('saving')}
              </>
            ) : (
              t('quickSavePictures')
            )}
          </button>
          <span className="truncate text-center font-mono text-[10px] text-neutral-500" data-testid="quick-save-name">
            {quickSaveName(ex.format, ex.filenameTemplate, ex.exportCounter, width, height, ex.pixelRatio)}
          </span>
          <button type="button" disabled={busy} className={`${action} glass-btn`} onClick={() => void editorExport.saveAs()}>
            {ex.exportOperation === 'saveAs' ? (
              <>
                <Spinner /> {t('saving')}
              </>
            ) : (
              t('saveAs')
            )}
          </button>
          <button type="button" disabled={busy} data-testid="batch-open" className={`${action} glass-btn`} onClick={() => useBatchStore.getState().open()}>
            {t('batchExportTitle')}
          </button>
          <button type="button" disabled={busy} className={`${action} glass-btn`} onClick={() => void editorExport.copyToClipboard({ closeAfterCopy })}>
            {ex.exportOperation === 'clipboard' ? (
              <>
                <Spinner /> {t('copying')}
              </>
            ) : closeAfterCopy ? (
              t('copyAndCloseWindow')
            ) : (
              t('copyToClipboard')
            )}
          </button>
          {sharing && (
            <button type="button" disabled={busy || uploading} aria-busy={uploading || undefined} data-testid="share-link" className={`${action} glass-btn`} onClick={() => void uploadToCloud()}>
              {uploading ? (
                <>
                  <Spinner /> {t('messages:uploading')}
                </>
              ) : (
                t('messages:shareLink')
              )}
            </button>
          )}
        </div>
      </div>
      <BatchExportDialog />
    </FloatingPanel>
  );
}
