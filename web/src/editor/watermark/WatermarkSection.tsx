// The watermark group of the Export panel: every watermark setting, disabled while an export runs.
import { useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ChoiceRow } from '../../ui/ChoiceRow';
import { FontOptions } from '../../ui/fonts';
import { SliderField } from '../../ui/SliderField';
import { WATERMARK_IMAGE_ACCEPT } from './load-image';
import { INPUT, chooseWatermarkImage } from './WatermarkPopup';
import { useWatermarkStore, type WatermarkMode, type WatermarkPosition, type WatermarkType } from './watermark-store';

const GRID: (WatermarkPosition | null)[] = ['top-left', null, 'top-right', null, 'center', null, 'bottom-left', null, 'bottom-right'];
const ARROWS: Record<WatermarkPosition, string> = { 'top-left': '↖', 'top-right': '↗', center: '•', 'bottom-left': '↙', 'bottom-right': '↘' };
const ROTATIONS = [-45, -30, 0, 30, 45];

export function WatermarkSection({ disabled }: { disabled: boolean }) {
  const { t } = useTranslation('sidebar');
  const { t: tc } = useTranslation('common');
  const { t: tt } = useTranslation('toolbar');
  const wm = useWatermarkStore();
  const [error, setError] = useState<string | null>(null);
  const file = useRef<HTMLInputElement>(null);
  const label = 'text-xs font-medium text-neutral-600 dark:text-neutral-300';
  return (
    <details className="glass-flat rounded-xl px-2.5 py-2" data-testid="watermark-section">
      <summary className="cursor-pointer text-xs font-medium">
        {t('watermark')} <span className="text-neutral-500">{wm.type === 'image' ? t('image') : t('text')}</span>
      </summary>
      <fieldset disabled={disabled} className="mt-2 flex flex-col gap-2.5">
        <label className="flex items-center gap-2 text-xs">
          <input type="checkbox" checked={wm.enabled} onChange={(e) => wm.setEnabled(e.target.checked)} data-testid="watermark-enable" />
          {t('enable')}
        </label>
        <div className="flex flex-col gap-1.5">
          <span className={label}>{t('watermarkType')}</span>
          <ChoiceRow<WatermarkType>
            value={wm.type}
            disabled={disabled}
            onChange={(v) => wm.setType(v)}
            options={[
              { value: 'text', label: t('text') },
              { value: 'image', label: t('image') },
            ]}
          />
        </div>
        <div className="flex flex-col gap-1.5">
          <span className={label}>{t('watermarkMode')}</span>
          <ChoiceRow<WatermarkMode>
            value={wm.mode}
            disabled={disabled}
            onChange={(v) => wm.setMode(v)}
            options={[
              { value: 'single', label: t('single') },
              { value: 'tile', label: t('tile') },
            ]}
          />
        </div>
        {wm.type === 'text' ? (
          <>
            <label className="flex flex-col gap-1.5">
              <span className={label}>{t('text')}</span>
              <input type="text" className={INPUT} data-testid="watermark-section-text" placeholder={t('watermarkPlaceholder')} value={wm.text} onChange={(e) => wm.setText(e.target.value)} />
            </label>
            <label className="flex flex-col gap-1.5">
              <span className={label}>{tc('font')}</span>
              <select className={INPUT} value={wm.fontFamily} onChange={(e) => wm.setFontFamily(e.target.value)}>
                {!FontOptions.some((o) => o.value === wm.fontFamily) && <option value={wm.fontFamily}>{wm.fontFamily}</option>}
                {FontOptions.map((o) => (
                  <option key={o.id} value={o.value} style={{ fontFamily: o.value }}>
                    {o.label}
                  </option>
                ))}
              </select>
            </label>
            <label className="flex items-center gap-2 text-xs">
              <input type="checkbox" checked={wm.autoSize} onChange={(e) => wm.setAutoSize(e.target.checked)} />
              {t('autoSize')}
            </label>
            {!wm.autoSize && <SliderField label={t('fontSize')} value={wm.fontSize} min={12} max={150} unit="px" disabled={disabled} onChange={(v) => wm.setFontSize(v)} />}
            <div className="flex items-center justify-between gap-2">
              <span className={label}>{tc('color')}</span>
              <span className="flex items-center gap-2">
                <span className="font-mono text-[11px] text-neutral-500">{wm.color.toUpperCase()}</span>
                <input type="color" aria-label={t('watermarkColor')} value={/^#[0-9a-fA-F]{6}$/.test(wm.color) ? wm.color : '#ffffff'} className="h-7 w-10 cursor-pointer rounded border-0 bg-transparent" onChange={(e) => wm.setColor(e.target.value)} />
              </span>
            </div>
          </>
        ) : (
          <div className="flex flex-col gap-1.5">
            <span className={label}>{t('watermarkImage')}</span>
            <input
              ref={file}
              type="file"
              hidden
              accept={WATERMARK_IMAGE_ACCEPT}
              data-testid="watermark-section-file"
              onChange={async (e) => {
                const f = e.target.files?.[0];
                e.target.value = '';
                if (!f) return;
                setError(await chooseWatermarkImage(f, t('watermarkUploadFailed'), { switchOn: false }));
              }}
            />
            <button type="button" className="glass-btn flex min-h-16 flex-col items-center justify-center gap-1 p-2 text-xs" onClick={() => file.current?.click()}>
              {wm.imageDataUrl && <img src={wm.imageDataUrl} alt="" className="max-h-16 rounded object-contain" />}
              {wm.imageDataUrl ? t('clickToChangeImage') : t('selectWatermarkImage')}
            </button>
            {error && (
              <p role="alert" className="text-xs text-red-500">
                {error}
              </p>
            )}
            {wm.imageDataUrl && (
              <button
                type="button"
                className="glass-btn h-7 text-xs"
                onClick={() => {
                  wm.setImageDataUrl(null);
                  setError(null);
                }}
              >
                {t('removeWatermarkImage')}
              </button>
            )}
            <SliderField label={t('imageScale')} value={Math.round(wm.imageScale * 100)} min={10} max={200} unit="%" disabled={disabled} onChange={(v) => wm.setImageScale(v / 100)} />
          </div>
        )}
        <div className="flex flex-col gap-1.5">
          <span className={label}>{t('rotation')}</span>
          <div className="flex items-center gap-1">
            {ROTATIONS.map((r) => (
              <button key={r} type="button" aria-pressed={wm.rotation === r} className={`glass-btn h-7 flex-1 text-[11px] ${wm.rotation === r ? 'glass-btn-active' : ''}`} onClick={() => wm.setRotation(r)}>
                {r}°
              </button>
            ))}
            <input
              type="number"
              min={-180}
              max={180}
              step={1}
              aria-label={t('rotation')}
              className={`${INPUT} w-16`}
              value={wm.rotation}
              onChange={(e) => {
                const n = Number(e.target.value);
                if (e.target.value !== '' && Number.isFinite(n)) wm.setRotation(n);
              }}
            />
          </div>
        </div>
        {wm.mode === 'tile' ? (
          <>
            <SliderField label={t('tileSpacingX')} value={wm.tileSpacingX} min={20} max={300} unit="px" disabled={disabled} onChange={(v) => wm.setTileSpacingX(v)} />
            <SliderField label={t('tileSpacingY')} value={wm.tileSpacingY} min={20} max={300} unit="px" disabled={disabled} onChange={(v) => wm.setTileSpacingY(v)} />
          </>
        ) : (
          <div className="flex flex-col gap-1.5">
            <span className={label}>{t('position')}</span>
            <div className="grid w-28 grid-cols-3 gap-1">
              {GRID.map((p, i) =>
                p ? (
                  <button key={p} type="button" title={p} aria-pressed={wm.position === p} className={`glass-btn h-7 text-sm ${wm.position === p ? 'glass-btn-active' : ''}`} onClick={() => wm.setPosition(p)}>
                    {ARROWS[p]}
                  </button>
                ) : (
                  <span key={i} />
                ),
              )}
            </div>
          </div>
        )}
        <SliderField label={t('opacity')} value={Math.round(wm.opacity * 100)} min={0} max={100} unit="%" disabled={disabled} onChange={(v) => wm.setOpacity(v / 100)} />
        {wm.mode === 'single' && (
          <>
            {wm.manualPosition && (
              <button type="button" className="glass-btn h-7 text-xs" onClick={() => wm.clearManualPosition()}>
                {tt('resetWatermarkPosition')}
              </button>
            )}
            <SliderField label={t('margin')} value={wm.margin} min={0} max={100} unit="px" disabled={disabled} onChange={(v) => wm.setMargin(v)} />
          </>
        )}
      </fieldset>
    </details>
  );
}
