// The Quick Markup bar of the chosen tool's settings: colour, width, blur effect and strength.
import type { Ref } from 'react';
import { useTranslation } from 'react-i18next';
import type { QuickMarkupTool, ToolSettings } from '../editor/model/annotation';

export function ToolSettingsBar({
  ref,
  tool,
  toolSettings,
  busy,
  onChange,
}: {
  ref: Ref<HTMLDivElement>;
  tool: QuickMarkupTool;
  toolSettings: ToolSettings;
  busy: boolean;
  onChange: (patch: Partial<ToolSettings>) => void;
}) {
  const { t } = useTranslation('toolbar');
  return (
    <div ref={ref} role="toolbar" aria-label={t('quickMarkupBars.settings')} data-toolbar="quick-markup-context" className="qm-bar qm-settings">
      {(['arrow', 'rectangle', 'freehand', 'text'] as const).includes(tool as never) && (
        <input type="color" aria-label={t('pickColor')} title={t('pickColor')} value={toolSettings.strokeColor} disabled={busy} onChange={(e) => onChange({ strokeColor: e.target.value })} />
      )}
      {(['arrow', 'rectangle', 'freehand'] as const).includes(tool as never) && (
        <label className="qm-slider">
          <span>{t('width')}</span>
          <input type="range" min={1} max={24} value={toolSettings.strokeWidth} disabled={busy} onChange={(e) => onChange({ strokeWidth: Number(e.target.value) })} />
          <span>{toolSettings.strokeWidth}px</span>
        </label>
      )}
      {tool === 'blur' && (
        <>
          <div role="group" aria-label={t('effectType')} className="qm-group">
            {(['blur', 'pixelate'] as const).map((k) => (
              <button key={k} type="button" aria-pressed={toolSettings.blurEffectType === k} disabled={busy} onClick={() => onChange({ blurEffectType: k })}>
                {t(`blurEffect.${k}`)}
              </button>
            ))}
          </div>
          <label className="qm-slider">
            <span>{toolSettings.blurEffectType === 'pixelate' ? t('pixelSize') : t('blurRadius')}</span>
            <input type="range" min={1} max={40} value={toolSettings.blurIntensity} disabled={busy} onChange={(e) => onChange({ blurIntensity: Number(e.target.value) })} />
            <span>{toolSettings.blurIntensity}px</span>
          </label>
        </>
      )}
    </div>
  );
}
