import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { Annotation, BlurEffectType, LineStyle, PointerStyle } from '../model/annotation';
import { useAnnotationStore } from '../stores/annotation-store';
import { useCropStore } from '../stores/crop-store';
import { ColorPicker } from '../../ui/ColorPicker';
import { ChoiceRow } from '../../ui/ChoiceRow';
import { ToolDialog } from '../../ui/Dialog';
import { SliderField } from '../../ui/SliderField';
import { TextSettingsDialog } from './TextSettingsPanel';
import { ColorPresets } from './tool-items';
import { fillPickerStart, toolbarSections, type DialogId } from './toolbar-sections';

type OpenDialog = DialogId | 'color' | 'fill' | null;

function field<T>(a: Annotation | null, key: string, fallback: T): T {
  const v = a ? (a as unknown as Record<string, unknown>)[key] : undefined;
  return v === undefined || v === null ? fallback : (v as T);
}

function Swatch({ color, active, label, onClick }: { color: string; active: boolean; label: string; onClick(): void }) {
  return (
    <button
      type="button"
      aria-label={label}
      aria-pressed={active}
      title={label}
      onClick={onClick}
      className={`h-6 w-6 shrink-0 rounded-full border border-black/15 transition-transform hover:scale-110 dark:border-white/20 ${active ? 'ring-2 ring-accent-500 ring-offset-2 ring-offset-transparent' : ''}`}
      style={{ background: color }}
    />
  );
}

const Divider = () => <span className="h-6 w-px shrink-0 bg-black/10 dark:bg-white/10" aria-hidden="true" />;

function LineIcon({ style }: { style: LineStyle }) {
  const dash = style === 'dashed' ? '5 3' : style === 'dotted' ? '1.5 3' : undefined;
  return (
    <svg width="22" height="10" viewBox="0 0 22 10" aria-hidden="true">
      <path d="M2 5h18" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeDasharray={dash} />
    </svg>
  );
}

export function AnnotationToolbar() {
  const { t } = useTranslation('toolbar');
  const store = useAnnotationStore();
  const isCropping = useCropStore((s) => s.isCropping);
  const [open, setOpen] = useState<OpenDialog>(null);
  const selected = store.annotations.find((a) => a.id === store.selectedId) ?? null;
  const tool = store.currentTool;

  if (isCropping) {
    return (
      <div data-toolbar className="toolbar-glass glass flex h-12 shrink-0 items-center justify-center px-4 text-[13px] font-medium">
        Drag to select crop area • Press Enter to apply • Escape to cancel
      </div>
    );
  }

  const sections = toolbarSections(selected, tool);
  const isPreset = (ColorPresets as readonly string[]).includes(store.strokeColor.toLowerCase());
  const fillOpacity = selected && (selected.type === 'rectangle' || selected.type === 'ellipse') ? selected.fillOpacity : store.fillOpacity;
  const fill = selected && (selected.type === 'rectangle' || selected.type === 'ellipse') ? selected.fill : store.fillColor;
  const lineStyle = field<LineStyle>(selected, 'lineStyle', store.lineStyle);
  const typeLabel = (type: string) => t(`tools.${type}`, { defaultValue: type });

  return (
    <>
      <div data-toolbar className="toolbar-glass glass flex h-12 shrink-0 items-center gap-2.5 overflow-x-auto px-3 scrollbar-hide">
        {sections.color && (
          <div className="flex items-center gap-1.5" role="group" aria-label={t('pickColor')}>
            {ColorPresets.map((c) => (
              <Swatch key={c} color={c} label={t('colorValue', { color: c })} active={store.strokeColor.toLowerCase() === c} onClick={() => store.setStrokeColor(c)} />
            ))}
            <button
              type="button"
              aria-label={t('pickCustomColor')}
              title={t('customColor')}
              onClick={() => setOpen('color')}
              className={`flex h-6 w-6 shrink-0 items-center justify-center rounded-full border border-black/15 text-[11px] font-bold dark:border-white/20 ${!isPreset ? 'ring-2 ring-accent-500 ring-offset-2 ring-offset-transparent' : ''}`}
              style={{ background: isPreset ? 'conic-gradient(#ff0000, #ffcc00, #00cc00, #00ccff, #0066ff, #cc00ff, #ff0000)' : store.strokeColor }}
            >
              {isPreset ? <span className="text-white drop-shadow">+</span> : null}
            </button>
          </div>
        )}
        {sections.size && (
          <>
            <Divider />
            <SliderField label={t('common:size')} value={store.strokeWidth} min={1} max={100} unit="px" compact className="w-44 shrink-0" onChange={(v) => store.setStrokeWidth(v)} />
          </>
        )}
        {sections.fill && (
          <>
            <Divider />
            <button type="button" aria-label={t('sidebar:fillColor')} title={t('sidebar:fillColor')} className="h-6 w-6 shrink-0 rounded-md border border-black/15 dark:border-white/20" style={{ background: fill === 'transparent' ? 'repeating-linear-gradient(45deg, #e5e7eb 0 4px, #ffffff 4px 8px)' : fill }} onClick={() => setOpen('fill')} />
            <SliderField label={t('fillOpacity')} value={Math.round(fillOpacity * 100)} min={0} max={100} unit="%" compact className="w-44 shrink-0" onChange={(v) => store.setFillOpacity(v / 100)} />
          </>
        )}
        {sections.lineStyle && (
          <>
            <Divider />
            <div className="flex gap-1" role="group" aria-label={t('lineStyle')}>
              {(['solid', 'dashed', 'dotted'] as const).map((s) => (
                <button
                  key={s}
                  type="button"
                  title={`${s[0].toUpperCase()}${s.slice(1)} line`}
                  aria-label={`${s[0].toUpperCase()}${s.slice(1)} line`}
                  aria-pressed={lineStyle === s}
                  className={`glass-btn flex h-7 w-9 items-center justify-center ${lineStyle === s ? 'glass-btn-active' : ''}`}
                  onClick={() => store.setLineStyle(s)}
                >
                  <LineIcon style={s} />
                </button>
              ))}
            </div>
          </>
        )}
        {sections.dialogs.length > 0 && <Divider />}
        {sections.dialogs.map((d) => (
          <button key={d} type="button" className="glass-btn h-7 shrink-0 px-2.5 text-xs font-medium" onClick={() => setOpen(d)} data-dialog-button={d}>
            {d === 'font' ? t('common:font') : d === 'arrow' ? t('arrow') : d === 'blur' ? t('blur') : d === 'focusBlur' ? t('focusBlur') : t('highlighter')}
          </button>
        ))}
        {sections.resetNumber && (
          <button type="button" className="glass-btn h-7 shrink-0 px-2.5 text-xs" onClick={() => store.resetNumberCounter()}>
            {t('resetNumberCounterTo1')}
          </button>
        )}
        {sections.setAsDefault && (
          <button type="button" className="glass-btn h-7 shrink-0 px-2.5 text-xs" onClick={() => store.saveCurrentStyleAsDefault()}>
            {t('setAsDefault')}
          </button>
        )}
        {sections.status && (
          <span className="shrink-0 text-xs text-neutral-500 dark:text-neutral-400" data-testid="toolbar-status">
            {sections.status.key === 'selectAnnotationToEdit'
              ? t('selectAnnotationToEdit')
              : sections.status.key === 'annotationSelected'
                ? t('annotationSelected', { annotation: typeLabel(sections.status.type) })
                : t('toolActive', { tool: typeLabel(sections.status.tool) })}
          </span>
        )}
      </div>
      {open === 'color' && (
        <ToolDialog title={t('pickColor')} onClose={() => setOpen(null)}>
          <ColorPicker color={store.strokeColor} onChange={(c) => store.setStrokeColor(c)} />
          <span className="text-xs font-medium text-neutral-600 dark:text-neutral-300">{t('presets')}</span>
          <div className="flex gap-1.5">
            {ColorPresets.map((c) => (
              <Swatch key={c} color={c} label={t('colorValue', { color: c })} active={store.strokeColor.toLowerCase() === c} onClick={() => store.setStrokeColor(c)} />
            ))}
          </div>
        </ToolDialog>
      )}
      {open === 'fill' && (
        <ToolDialog title={t('sidebar:fillColor')} onClose={() => setOpen(null)}>
          <ColorPicker color={fillPickerStart(fill, field(selected, 'stroke', store.strokeColor), ColorPresets[0])} onChange={(c) => store.setFillColor(c)} />
        </ToolDialog>
      )}
      {open === 'font' && <TextSettingsDialog onClose={() => setOpen(null)} />}
      {open === 'arrow' && (
        <ToolDialog title={t('arrowSettings')} width={280} onClose={() => setOpen(null)} testId="arrow-settings">
          <label className="flex items-center gap-2 text-sm">
            <input type="checkbox" className="accent-accent-500" checked={field(selected, 'curved', store.arrowCurved)} onChange={(e) => store.setArrowCurved(e.target.checked)} />
            {t('curvedArrow')}
          </label>
          <label className="flex items-center gap-2 text-sm">
            <input type="checkbox" className="accent-accent-500" checked={field(selected, 'pointerAtStart', store.arrowPointerAtStart)} onChange={(e) => store.setArrowPointerAtStart(e.target.checked)} />
            {t('doubleHeaded')}
          </label>
          <span className="text-xs font-medium text-neutral-600 dark:text-neutral-300">{t('arrowHeadStyle')}</span>
          <ChoiceRow<PointerStyle>
            value={field(selected, 'pointerStyle', store.arrowPointerStyle)}
            onChange={(s) => store.setArrowPointerStyle(s)}
            options={(['triangle', 'rounded', 'diamond'] as const).map((s) => ({ value: s, label: t(`arrowStyle.${s}`) }))}
          />
        </ToolDialog>
      )}
      {open === 'blur' && <BlurDialog selected={selected} onClose={() => setOpen(null)} />}
      {open === 'focusBlur' && (
        <ToolDialog title={t('focusBlur')} onClose={() => setOpen(null)}>
          <SliderField label={t('focusBlurIntensity')} value={field(selected, 'intensity', store.focusBlurIntensity)} min={5} max={50} unit="px" onChange={(v) => store.setFocusBlurIntensity(v)} />
        </ToolDialog>
      )}
      {open === 'highlighter' && (
        <ToolDialog title={t('common:highlighterSettings')} width={280} onClose={() => setOpen(null)}>
          <span className="text-xs font-medium text-neutral-600 dark:text-neutral-300">{t('common:color')}</span>
          <ColorPicker color={field(selected, 'stroke', store.highlighterColor)} onChange={(c) => store.setHighlighterColor(c)} />
          <SliderField label={t('width')} value={field(selected, 'strokeWidth', store.highlighterWidth)} min={8} max={40} unit="px" onChange={(v) => store.setHighlighterWidth(v)} />
          <SliderField
            label={t('common:highlighterOpacity')}
            value={Math.round(field(selected, 'opacity', store.highlighterOpacity) * 100)}
            min={10}
            max={80}
            step={5}
            unit="%"
            onChange={(v) => store.setHighlighterOpacity(v / 100)}
          />
        </ToolDialog>
      )}
    </>
  );
}

function BlurDialog({ selected, onClose }: { selected: Annotation | null; onClose(): void }) {
  const { t } = useTranslation('toolbar');
  const store = useAnnotationStore();
  const effect = field<BlurEffectType>(selected?.type === 'blur' ? selected : null, 'effectType', store.blurEffectType);
  const intensity = field<number>(selected?.type === 'blur' ? selected : null, 'intensity', store.blurIntensity);
  return (
    <ToolDialog title={t('blurRedactSettings')} onClose={onClose}>
      <span className="text-xs font-medium text-neutral-600 dark:text-neutral-300">{t('effectType')}</span>
      <ChoiceRow<BlurEffectType> value={effect} onChange={(e) => store.setBlurEffectType(e)} options={(['blur', 'pixelate'] as const).map((e) => ({ value: e, label: t(`blurEffect.${e}`) }))} />
      {effect === 'blur' ? (
        <SliderField label={t('blurRadius')} value={intensity} min={5} max={50} unit="px" onChange={(v) => store.setBlurIntensity(v)} />
      ) : (
        <SliderField label={t('pixelSize')} value={intensity} min={4} max={30} unit="px" onChange={(v) => store.setBlurIntensity(v)} />
      )}
    </ToolDialog>
  );
}
