// The batch export dialog: the queue with per-file status, the output folder and the run.
import { useState } from 'react';
import { Dialog } from '../../ui/Dialog';
import { useTranslation } from 'react-i18next';
import { showToast } from '../../ui/toast-store';
import { BATCH_TITLE, defaultBatchDeps, isBatchImage, pickInputFiles, pickOutputDirectory, runBatchExport } from './batch-export';
import { useBatchStore, type BatchItem } from './batch-store';

const toast = (kind: 'success' | 'info', title: string, message: string) =>
  kind === 'success' ? showToast.success(title, message, undefined, { respectPreference: true }) : showToast.info(title, message);

export async function startBatchExport(): Promise<void> {
  try {
    await runBatchExport(defaultBatchDeps(toast));
  } catch (e) {
    showToast.error(BATCH_TITLE, e instanceof Error ? e.message : String(e));
  }
}

/** Browse: queues what could be read and names what could not, or says the queue is full. */
export async function browseForImages(): Promise<number> {
  if (useBatchStore.getState().isExporting) return 0;
  try {
    const r = await pickInputFiles();
    if (r.unreadable.length) {
      showToast.error(BATCH_TITLE, `Could not read ${r.unreadable.length === 1 ? 'this file' : 'these files'}: ${r.unreadable.join(', ')}. Drag the images into this dialog instead.`);
    }
    if (r.added < r.read) showToast.info(BATCH_TITLE, 'Queue limit reached (max 50 images)');
    return r.added;
  } catch (e) {
    console.error('[useBatchExport:pickInputFiles]', e);
    showToast.error(BATCH_TITLE, e instanceof Error ? e.message : String(e));
    return 0;
  }
}

function StatusIcon({ item }: { item: BatchItem }) {
  switch (item.status) {
    case 'processing':
      return <span className="inline-block h-3 w-3 animate-spin rounded-full border-2 border-current border-t-transparent" aria-hidden="true" />;
    case 'complete':
      return <span className="text-green-600">✓</span>;
    case 'error':
      return <span className="text-red-500">✕</span>;
    case 'cancelled':
      return <span className="text-neutral-500">–</span>;
    default:
      return <span className="text-neutral-400">•</span>;
  }
}

export function BatchExportDialog() {
  const { t } = useTranslation('sidebar');
  const b = useBatchStore();
  const [dragging, setDragging] = useState(false);
  if (!b.isOpen) return null;
  const close = () => {
    if (useBatchStore.getState().isExporting) useBatchStore.getState().requestCancel();
    useBatchStore.getState().close();
  };
  const total = b.items.length;
  const percent = total ? Math.round((b.completedCount / total) * 100) : 0;
  const statusText = (i: BatchItem) =>
    i.status === 'processing'
      ? t('batchStatusProcessing', { progress: i.progress })
      : i.status === 'complete'
        ? t('batchStatusComplete')
        : i.status === 'error'
          ? i.error || t('batchStatusError')
          : i.status === 'cancelled'
            ? t('batchStatusCancelled')
            : t('batchStatusPending');
  return (
    <Dialog
      label={t('batchExportTitle')}
      testId="batch-dialog"
      backdrop="none"
      backdropClassName="animate-backdrop-in bg-black/40"
      onBackdrop={close}
      onEscape={close}
      panelClassName="glass-heavy flex max-h-[85vh] w-[520px] flex-col gap-3 rounded-2xl p-4"
      plainPanel
    >
        <div className="flex items-center justify-between">
          <h2 className="text-sm font-semibold">{t('batchExportTitle')}</h2>
          <button type="button" aria-label={t('dismiss')} className="rounded-md px-2 text-lg leading-none text-neutral-500 hover:bg-black/5" onClick={close}>
            ×
          </button>
        </div>
        <div
          data-testid="batch-drop"
          className={`flex flex-col items-center gap-2 rounded-xl border-2 border-dashed p-4 text-xs ${dragging ? 'border-accent-500 bg-accent-500/10' : 'border-black/15 dark:border-white/15'}`}
          onDragOver={(e) => {
            e.preventDefault();
            setDragging(true);
          }}
          onDragLeave={() => setDragging(false)}
          onDrop={(e) => {
            e.preventDefault();
            setDragging(false);
            if (useBatchStore.getState().isExporting) return;
            const files = Array.from(e.dataTransfer.files).filter(isBatchImage);
            useBatchStore.getState().addFiles(files);
          }}
        >
          <span>{t('batchDropHint')}</span>
          <button type="button" disabled={b.isExporting} data-testid="batch-browse" className="glass-btn h-7 px-3 text-xs disabled:opacity-50" onClick={() => void browseForImages()}>
            {t('browse')}
          </button>
        </div>
        {total === 0 ? (
          <p className="text-center text-xs text-neutral-500">{t('batchNoFiles')}</p>
        ) : (
          <ul className="flex min-h-0 flex-1 flex-col gap-1 overflow-y-auto" data-testid="batch-queue">
            {b.items.map((i) => (
              <li key={i.id} className="flex items-center gap-2 text-xs" data-status={i.status}>
                {i.previewUrl ? <img src={i.previewUrl} alt="" className="h-8 w-12 rounded object-cover" /> : <span className="h-8 w-12 rounded bg-black/10" />}
                <span className="min-w-0 flex-1 truncate">{i.fileName}</span>
                <span className="max-w-[180px] truncate text-[11px] text-neutral-500">{statusText(i)}</span>
                <StatusIcon item={i} />
                <button type="button" aria-label={t('remove')} disabled={b.isExporting} className="px-1 text-neutral-500 disabled:opacity-40" onClick={() => useBatchStore.getState().removeItem(i.id)}>
                  ×
                </button>
              </li>
            ))}
          </ul>
        )}
        <div className="flex items-center gap-2 text-xs">
          <button type="button" disabled={b.isExporting} data-testid="batch-output" className="glass-btn h-7 shrink-0 px-3 disabled:opacity-50" onClick={() => void pickOutputDirectory().catch((e) => showToast.error(BATCH_TITLE, String(e)))}>
            {t('batchSelectOutputDir')}
          </button>
          <span className="truncate font-mono text-[11px] text-neutral-500" data-testid="batch-output-dir">{b.outputDir ?? t('batchNoOutputDir')}</span>
        </div>
        <div className="flex flex-col gap-1">
          <span className="text-[11px] text-neutral-500" data-testid="batch-summary">{t('batchProgressSummary', { completed: b.completedCount, total, errors: b.errorCount })}</span>
          <div className="h-1.5 overflow-hidden rounded bg-black/10">
            <div className="h-full bg-accent-500" style={{ width: `${percent}%` }} />
          </div>
        </div>
        <div className="flex gap-2">
          {b.isExporting ? (
            <button type="button" className="glass-btn h-8 flex-1 text-xs font-medium" onClick={() => useBatchStore.getState().requestCancel()}>
              {t('batchCancel')}
            </button>
          ) : (
            <>
              <button type="button" data-testid="batch-export-all" disabled={!total || !b.outputDir} className="h-8 flex-1 rounded-lg bg-accent-500 text-xs font-medium text-white hover:bg-accent-600 disabled:opacity-50" onClick={() => void startBatchExport()}>
                {t('batchExportAll')}
              </button>
              {total > 0 && (
                <button type="button" className="glass-btn h-8 px-3 text-xs" onClick={() => useBatchStore.getState().clearItems()}>
                  {t('clearAll')}
                </button>
              )}
            </>
          )}
        </div>
    </Dialog>
  );
}
