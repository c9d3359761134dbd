// The finishing actions of a Quick Markup session (copy, save, cancel), the one that is running
// and the status line they write.
import { useCallback, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type Konva from 'konva';
import type { QuickMarkupDocumentOwner, QuickMarkupFinalizeCopy } from '../editor/stores/quick-markup-document';
import { useSettingsStore } from '../stores/settings-store';
import { sourceSignature } from '../editor/canvas/shapes/effects';
import { renderQuickMarkupPng } from '../editor/export/stage-export';
import { dataUrlToBytes } from '../editor/export/encode';
import { saveImageToLocation } from '../editor/export/save';
import { useExportSettings } from '../editor/export/export-settings';
import { createFinalizer, COPY_FAILED, SAVE_FAILED, type FinalizationController, type QuickMarkupFinalizeError } from './finalize';
import type { Operation } from './ActionBar';

/**
 * The finished image: the crop of the stage drawn at source size and scale 1, editing aids
 * hidden. The stage is given the source's size for the drawing, so that a view scaled down to
 * fit the window still renders the whole crop.
 */
export function renderAtSourceSize(stage: Konva.Stage, doc: QuickMarkupFinalizeCopy): string {
  const size = stage.size();
  stage.size({ width: doc.source.width, height: doc.source.height });
  try {
    return renderQuickMarkupPng(stage, { source: doc.source, annotations: doc.annotations, sourceSignature: sourceSignature(doc.source) }, doc.cropRect, 1);
  } finally {
    stage.size(size);
  }
}

export function useFinalizeActions(owner: QuickMarkupDocumentOwner, sessionId: string, stage: Konva.Stage | null, finalizer?: FinalizationController) {
  const { t } = useTranslation('toolbar');
  const [op, setOp] = useState<Operation>(null);
  const [status, setStatus] = useState('');

  const controller = useMemo<FinalizationController>(
    () =>
      finalizer ??
      createFinalizer(
        sessionId,
        {
          render: async (doc) => {
            if (!stage) throw new Error('Drawing stage is not ready');
            return dataUrlToBytes(renderAtSourceSize(stage, doc));
          },
          save: async (bytes, doc) => {
            // The export settings as stored now (the main window may have changed them since
            // this page loaded), so that the name follows them and the writes below change only
            // the counter and the last save path of the stored document.
            const exportSettings = useExportSettings;
            await exportSettings.persist.rehydrate();
            const s = useSettingsStore.getState();
            const ex = exportSettings.getState();
            const saved = await saveImageToLocation({
              format: 'png',
              saveLocation: s.saveLocation,
              customSavePath: s.customSavePath ?? null,
              filenameTemplate: ex.filenameTemplate,
              counter: ex.freshCounter(),
              width: doc.cropRect.width,
              height: doc.cropRect.height,
              bytes,
            });
            const path = saved.savedPath.replace(/^\\\\\?\\/, '');
            await exportSettings.persist.rehydrate();
            exportSettings.getState().incrementCounter();
            exportSettings.getState().setLastSavePath(path);
            return path;
          },
        },
        stage !== null,
      ),
    [finalizer, sessionId, stage],
  );
  const available = controller.canFinalize && !!controller.copy && !!controller.save && !!controller.cancel;
  const busy = op !== null;

  const failedWith = (e: unknown, fallback: string) => {
    const err = e as QuickMarkupFinalizeError;
    const message = err?.message === COPY_FAILED ? t('messages:quickMarkupCopyFailed') : err?.message === SAVE_FAILED ? t('messages:quickMarkupSaveFailed') : err?.message || fallback;
    setStatus(message);
    if (!err?.sessionLocked) setOp(null);
  };

  const copy = useCallback(async () => {
    if (busy || !available) return;
    setOp('copy');
    const progress = t('markupProgress.copying');
    setStatus(progress);
    try {
      await controller.copy(owner.prepareForFinalize(), { onProgress: () => setStatus(`${progress} 15s`) });
    } catch (e) {
      failedWith(e, t('messages:quickMarkupCopyFailed'));
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [busy, available, controller, owner]);

  const save = useCallback(async () => {
    if (busy || !available) return;
    setOp('save');
    setStatus(t('markupProgress.saving'));
    try {
      await controller.save(owner.prepareForFinalize());
    } catch (e) {
      failedWith(e, t('messages:quickMarkupSaveFailed'));
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [busy, available, controller, owner]);

  const cancel = useCallback(async () => {
    if (busy || !available) return;
    setOp('cancel');
    try {
      await controller.cancel();
      if (!owner.disposed) owner.cancel();
    } catch (e) {
      failedWith(e, 'internal');
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [busy, available, controller, owner]);

  return { op, busy, available, status, setStatus, copy, save, cancel };
}
