import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { effectiveTextEffect, isTextLike, readTextDecoration, TextEffectPresets, type TextAlign } from '../model/annotation';
import { useAnnotationStore } from '../stores/annotation-store';
import { useCanvasStore } from '../stores/canvas-store';
import { ColorPicker } from '../../ui/ColorPicker';
import { ChoiceRow } from '../../ui/ChoiceRow';
import { Dialog } from '../../ui/Dialog';
import { FontPicker } from './FontPicker';
import { icons } from '../../ui/icons';
import { SliderField } from '../../ui/SliderField';
import {
  clampTextPanelPosition,
  recordFontSize,
  storedTextPanelPosition,
  TEXT_PANEL_WIDTH,
  TEXT_SETTINGS_POSITION_KEY,
  type Point,
} from './text-settings-position';

function readStored(): string | null {
  try {
    return localStorage.getItem(TEXT_SETTINGS_POSITION_KEY);
  } catch {
    return '';
  }
}

function useSelectedText() {
  return useAnnotationStore((s) => {
    const a = s.annotations.find((r) => r.id === s.selectedId);
    return isTextLike(a) ? a : null;
  });
}

export function TextSettingsPanel() {
  const { t } = useTranslation('toolbar');
  const selected = useSelectedText();
  const settings = useAnnotationStore();
  const scale = useCanvasStore((s) => s.scale);
  const [bgOpen, setBgOpen] = useState(false);
  const bgRoot = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!bgOpen) return;
    const down = (e: MouseEvent) => {
      if (!bgRoot.current?.contains(e.target as Node)) setBgOpen(false);
    };
    document.addEventListener('mousedown', down);
    return () => document.removeEventListener('mousedown', down);
  }, [bgOpen]);

  const effect = selected ? effectiveTextEffect(selected) : settings.textEffect;
  const bgColor = selected?.textBgColor ?? settings.textBgColor;
  const bgOpacity = selected?.textBgOpacity ?? settings.textBgOpacity;
  const fontFamily = selected?.fontFamily ?? settings.fontFamily;
  const shownSize = selected ? Math.round(selected.fontSize * scale) : settings.fontSize;
  const align = selected?.textAlign ?? settings.textAlign;
  const weight = selected?.fontWeight ?? settings.fontWeight;
  const style = selected?.fontStyle ?? settings.fontStyle;
  const decoration = selected ? readTextDecoration(selected.textDecoration) : settings.textDecoration;
  const section = 'text-xs font-medium text-neutral-600 dark:text-neutral-300';

  const setSize = (value: number) => {
    const s = useAnnotationStore.getState();
    const current = s.annotations.find((r) => r.id === s.selectedId);
    if (isTextLike(current)) {
      s.saveToHistoryDebounced();
      s.updateAnnotationSilent(current.id, { fontSize: recordFontSize(value, useCanvasStore.getState().scale) });
      useAnnotationStore.setState({ fontSize: value });
    } else {
      s.setFontSize(value);
    }
  };

  return (
    <div className="flex flex-col gap-3">
      <button type="button" className="glass-btn h-7 text-xs font-medium" onClick={() => settings.saveCurrentStyleAsDefault()}>
        {t('setAsDefault')}
      </button>
      <div className="flex flex-col gap-1.5">
        <span className={section}>{t('effects')}</span>
        <div className="grid grid-cols-3 gap-1">
          {TextEffectPresets.map((p) => (
            <button
              key={p.id}
              type="button"
              title={t(`textEffectDescriptions.${p.id}`, { defaultValue: p.description })}
              aria-pressed={p.effect === effect}
              className={`glass-btn h-7 truncate px-1 text-[11px] ${p.effect === effect ? 'glass-btn-active' : ''}`}
              onClick={() => settings.applyTextEffectPreset(p)}
            >
              {t(`textEffects.${p.id}`, { defaultValue: p.name })}
            </button>
          ))}
        </div>
      </div>
      {effect === 'background' && (
        <>
          <div ref={bgRoot} className="relative flex items-center justify-between">
            <span className={section}>{t('bgColor')}</span>
            <button type="button" className="glass-btn flex h-7 items-center gap-1.5 px-2 font-mono text-[11px]" onClick={() => setBgOpen(!bgOpen)}>
              {bgColor}
              <span className="h-4 w-4 rounded border border-black/10" style={{ background: bgColor }} />
            </button>
            {bgOpen && (
              <div className="glass-heavy absolute end-0 top-full z-10 mt-1 rounded-xl p-[30px]" style={{ width: 260 }}>
                <ColorPicker color={bgColor} onChange={(c) => settings.setTextBgColor(c)} />
              </div>
            )}
          </div>
          <SliderField label={t('bgOpacity')} value={Math.round(bgOpacity * 100)} min={0} max={100} unit="%" compact onChange={(v) => settings.setTextBgOpacity(v / 100)} />
        </>
      )}
      <FontPicker value={fontFamily} onChange={(f) => settings.setFontFamily(f)} />
      <SliderField label={t('common:size')} value={shownSize} min={8} max={72} unit="px" compact onChange={setSize} />
      <div className="flex flex-col gap-1.5">
        <span className={section}>{t('align')}</span>
        <ChoiceRow<TextAlign>
          value={align}
          onChange={(a) => settings.setTextAlign(a)}
          options={(['left', 'center', 'right'] as const).map((a) => ({ value: a, title: t(a), label: <AlignIcon align={a} /> }))}
        />
      </div>
      <div className="flex flex-col gap-1.5">
        <span className={section}>{t('format')}</span>
        <div className="flex gap-1">
          {(
            [
              ['B', t('boldShortcut', { shortcut: 'Ctrl+B' }), weight === 'bold', () => settings.setFontWeight(weight === 'bold' ? 'normal' : 'bold'), 'font-bold'],
              ['I', t('italicShortcut', { shortcut: 'Ctrl+I' }), style === 'italic', () => settings.setFontStyle(style === 'italic' ? 'normal' : 'italic'), 'italic'],
              ['U', t('underlineShortcut', { shortcut: 'Ctrl+U' }), decoration === 'underline', () => settings.setTextDecoration(decoration === 'underline' ? 'none' : 'underline'), 'underline'],
              ['S', t('strikethrough'), decoration === 'line-through', () => settings.setTextDecoration(decoration === 'line-through' ? 'none' : 'line-through'), 'line-through'],
            ] as const
          ).map(([label, title, on, act, cls]) => (
            <button key={label} type="button" title={title} aria-label={title} aria-pressed={on} className={`glass-btn h-8 flex-1 text-sm ${cls} ${on ? 'glass-btn-active' : ''}`} onClick={act}>
              {label}
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}

function AlignIcon({ align }: { align: TextAlign }) {
  const lines = align === 'left' ? ['M4 6h16', 'M4 12h10', 'M4 18h14'] : align === 'center' ? ['M4 6h16', 'M7 12h10', 'M5 18h14'] : ['M4 6h16', 'M10 12h10', 'M6 18h14'];
  return (
    <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" aria-hidden="true">
      {lines.map((d) => (
        <path key={d} d={d} />
      ))}
    </svg>
  );
}

/** The text settings dialog: a movable panel over a dimmed page, opened by the toolbar's Font button. */
export function TextSettingsDialog({ onClose }: { onClose(): void }) {
  const { t } = useTranslation('toolbar');
  const [pos, setPos] = useState<Point>(() =>
    clampTextPanelPosition(storedTextPanelPosition(readStored(), window.innerWidth, window.innerHeight), window.innerWidth, window.innerHeight),
  );
  const posRef = useRef(pos);
  posRef.current = pos;
  const onHeaderDown = (e: React.MouseEvent) => {
    if (e.button !== 0 || (e.target as Element).closest('button')) return;
    e.preventDefault();
    const dx = e.clientX - posRef.current.x;
    const dy = e.clientY - posRef.current.y;
    const move = (ev: MouseEvent) => setPos(clampTextPanelPosition({ x: ev.clientX - dx, y: ev.clientY - dy }, window.innerWidth, window.innerHeight));
    const up = () => {
      document.removeEventListener('mousemove', move);
      document.removeEventListener('mouseup', up);
      try {
        localStorage.setItem(TEXT_SETTINGS_POSITION_KEY, JSON.stringify(posRef.current));
      } catch {
        /* the position is only a convenience */
      }
    };
    document.addEventListener('mousemove', move);
    document.addEventListener('mouseup', up);
  };
  return (
    <Dialog
      label={t('textSettings')}
      backdrop="light"
      backdropClassName="animate-backdrop-in"
      onBackdrop={onClose}
      onEscape={onClose}
      panelClassName="glass-heavy animate-scale-in fixed flex max-h-[calc(100vh-24px)] flex-col overflow-hidden rounded-2xl"
      plainPanel
      panelStyle={{ width: TEXT_PANEL_WIDTH, left: pos.x, top: pos.y }}
      panelProps={{ 'data-text-settings': true }}
    >
        <div title={t('dragToMove')} className="flex cursor-move select-none items-center justify-between border-b border-black/5 px-4 py-2.5 dark:border-white/5" onMouseDown={onHeaderDown}>
          <h2 className="text-sm font-semibold">{t('textSettings')}</h2>
          <button type="button" aria-label={t('common:close')} className="rounded-md p-1 text-neutral-500 hover:bg-black/5 dark:hover:bg-white/10" onClick={onClose}>
            <icons.close size={14} />
          </button>
        </div>
        <div className="overflow-y-auto p-4">
          <TextSettingsPanel />
        </div>
        <div className="px-4 pb-4">
          <button type="button" className="h-8 w-full rounded-lg bg-accent-500 text-sm font-medium text-white hover:bg-accent-600" onClick={onClose}>
            OK
          </button>
        </div>
    </Dialog>
  );
}
