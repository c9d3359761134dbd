// The watermark button's popup: the quick settings of the watermark, over a dimmed page.
import { useRef, useState } from 'react';
import { Dialog } from '../../ui/Dialog';
import { useTranslation } from 'react-i18next';
import { create } from 'zustand';
import { ColorPicker } from '../../ui/ColorPicker';
import { ChoiceRow } from '../../ui/ChoiceRow';
import { icons } from '../../ui/icons';
import { SliderField } from '../../ui/SliderField';
import { useAnnotationStore } from '../stores/annotation-store';
import { WATERMARK_IMAGE_ACCEPT, loadWatermarkImage } from './load-image';
import { useWatermarkStore, type WatermarkMode, type WatermarkType } from './watermark-store';

export const INPUT = 'h-8 rounded-lg border border-black/10 bg-white/70 px-2 text-sm outline-none focus:border-accent-500 disabled:opacity-50 dark:border-white/10 dark:bg-white/5';

export const useWatermarkPopup = create<{ open: boolean; setOpen(open: boolean): void }>()((set) => ({
  open: false,
  setOpen: (open) => set({ open }),
}));

/** The rail button's click: select tool, watermark on, a placeholder text when blank, popup open. */
export function openWatermarkPopup(placeholder: string): void {
  useAnnotationStore.getState().setCurrentTool('select');
  const wm = useWatermarkStore.getState();
  wm.setEnabled(true);
  if (wm.type === 'text' && !wm.text.trim()) wm.setText(placeholder);
  useWatermarkPopup.getState().setOpen(true);
}

/** A chosen image file becomes the watermark; the message of a failure, else null. */
export async function chooseWatermarkImage(file: File, fallbackError: string, { switchOn }: { switchOn: boolean }): Promise<string | null> {
  try {
    const url = await loadWatermarkImage(file);
    const wm = useWatermarkStore.getState();
    wm.setImageDataUrl(url);
    if (switchOn) {
      wm.setType('image');
      wm.setEnabled(true);
    }
    return null;
  } catch (e) {
    return e instanceof Error && e.message ? e.message : fallbackError;
  }
}

export function WatermarkPopup() {
  const { t } = useTranslation('toolbar');
  const { t: tc } = useTranslation('common');
  const open = useWatermarkPopup((s) => s.open);
  const wm = useWatermarkStore();
  const [error, setError] = useState<string | null>(null);
  const file = useRef<HTMLInputElement>(null);
  if (!open) return null;
  const close = () => useWatermarkPopup.getState().setOpen(false);
  const label = 'text-xs font-medium text-neutral-600 dark:text-neutral-300';
  return (
    <Dialog
      label={t('watermark')}
      testId="watermark-popup"
      backdropTestId="watermark-backdrop"
      backdrop="light"
      backdropClassName="animate-backdrop-in"
      onBackdrop={close}
      onEscape={close}
      panelClassName="glass-heavy animate-scale-in flex max-h-[90vh] w-[300px] flex-col gap-3 overflow-y-auto rounded-2xl p-4"
      plainPanel
    >
        <div className="flex items-center justify-between">
          <h2 className="text-sm font-semibold">{t('watermark')}</h2>
          <button type="button" aria-label={tc('close')} className="rounded-md p-1 text-neutral-500 hover:bg-black/5 dark:hover:bg-white/10" onClick={close}>
            <icons.close size={14} />
          </button>
        </div>
        <label className="flex items-center gap-2 text-xs">
          <input type="checkbox" checked={wm.enabled} onChange={(e) => wm.setEnabled(e.target.checked)} />
          {t('showWatermark')}
        </label>
        <div className="flex flex-col gap-1.5">
          <span className={label}>{t('watermarkType')}</span>
          <ChoiceRow<WatermarkType>
            value={wm.type}
            onChange={(v) => wm.setType(v)}
            options={[
              { value: 'text', label: t('watermarkTypes.text') },
              { value: 'image', label: t('watermarkTypes.image') },
            ]}
          />
        </div>
        <div className="flex flex-col gap-1.5">
          <span className={label}>{t('watermarkMode')}</span>
          <ChoiceRow<WatermarkMode>
            value={wm.mode}
            onChange={(v) => wm.setMode(v)}
            options={[
              { value: 'single', label: t('watermarkModes.single') },
              { value: 'tile', label: t('watermarkModes.tile') },
            ]}
          />
        </div>
        {wm.type === 'text' ? (
          <>
            <label className="flex flex-col gap-1.5">
              <span className={label}>{t('watermarkText')}</span>
              <input
                type="text"
                data-testid="watermark-text"
                className={INPUT}
                placeholder={t('watermarkPlaceholder')}
                value={wm.text}
                onChange={(e) => wm.setText(e.target.value)}
              />
            </label>
            <label className="flex items-center gap-2 text-xs">
              <input type="checkbox" checked={wm.autoSize} onChange={(e) => wm.setAutoSize(e.target.checked)} />
              {t('watermarkAutoSize')}
            </label>
            {!wm.autoSize && <SliderField label={tc('size')} value={wm.fontSize} min={8} max={150} unit="px" onChange={(v) => wm.setFontSize(v)} />}
            <div className="flex flex-col gap-1.5">
              <span className={label}>{tc('color')}</span>
              <ColorPicker color={wm.color} onChange={(c) => wm.setColor(c)} />
            </div>
          </>
        ) : (
          <>
            <input
              ref={file}
              type="file"
              hidden
              accept={WATERMARK_IMAGE_ACCEPT}
              data-testid="watermark-popup-file"
              onChange={async (e) => {
                const f = e.target.files?.[0];
                e.target.value = '';
                if (!f) return;
                setError(await chooseWatermarkImage(f, t('watermarkUploadFailed'), { switchOn: true }));
              }}
            />
            <button type="button" className="glass-btn h-8 text-xs font-medium" onClick={() => file.current?.click()}>
              {wm.imageDataUrl ? t('replaceWatermarkImage') : t('uploadWatermarkImage')}
            </button>
            {error && (
              <p role="alert" className="text-xs text-red-500">
                {error}
              </p>
            )}
            {wm.imageDataUrl && <img src={wm.imageDataUrl} alt="" className="max-h-24 self-center rounded object-contain" />}
            <SliderField label={tc('size')} value={Math.round(wm.imageScale * 100)} min={10} max={200} unit="%" onChange={(v) => wm.setImageScale(v / 100)} />
          </>
        )}
        <SliderField label={t('watermarkOpacity')} value={Math.round(wm.opacity * 100)} min={0} max={100} unit="%" onChange={(v) => wm.setOpacity(v / 100)} />
        <SliderField label={t('watermarkRotation')} value={wm.rotation} min={-180} max={180} unit="deg" onChange={(v) => wm.setRotation(v)} />
        <div className="flex gap-2">
          <button type="button" className="glass-btn h-8 flex-1 text-xs font-medium" onClick={() => wm.clearManualPosition()}>
            {t('resetWatermarkPosition')}
          </button>
          <button type="button" className="h-8 flex-1 rounded-lg bg-accent-500 text-xs font-medium text-white hover:bg-accent-600" onClick={close}>
            {tc('ok')}
          </button>
        </div>
    </Dialog>
  );
}
