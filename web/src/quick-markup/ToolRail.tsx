// The Quick Markup tool rail: its six tools, the chosen one pressed.
import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import type { QuickMarkupTool } from '../editor/model/annotation';
import { Icon } from './Icon';
import { railTooltipSide, type ToolbarPlacement } from './layout';

const TOOLS: { tool: QuickMarkupTool; key: string; icon: ReactNode }[] = [
  { tool: 'select', key: 'select', icon: <path d="M5 3l14 8-6 2-2 6z" /> },
  { tool: 'arrow', key: 'arrow', icon: <path d="M5 19L19 5M9 5h10v10" /> },
  { tool: 'rectangle', key: 'rectangle', icon: <rect x="4" y="6" width="16" height="12" rx="1" /> },
  { tool: 'freehand', key: 'pen', icon: <path d="M4 20c4-1 5-6 8-9s6-4 8-7" /> },
  { tool: 'text', key: 'text', icon: <path d="M5 6V4h14v2M12 4v16M9 20h6" /> },
  { tool: 'blur', key: 'blur', icon: <><circle cx="12" cy="12" r="7" /><path d="M12 5v14" /></> },
];

export function ToolRail({
  currentTool,
  busy,
  placement,
  onChoose,
}: {
  currentTool: string;
  busy: boolean;
  /** Where the rail goes; null until the view has been measured. */
  placement: ToolbarPlacement['rail'] | null;
  onChoose: (tool: QuickMarkupTool, label: string) => void;
}) {
  const { t } = useTranslation('toolbar');
  const railTip = railTooltipSide(placement ? placement.side : null);
  return (
    <div
      role="toolbar"
      aria-label={t('quickMarkupBars.tools')}
      data-toolbar="quick-markup-tools"
      className={`qm-bar qm-rail${placement && placement.horizontal ? ' qm-horizontal' : ''}`}
      style={placement ? { left: placement.rect.x, top: placement.rect.y } : { right: 12, top: '50%', transform: 'translateY(-50%)' }}
    >
      {TOOLS.map(({ tool, key, icon }) => {
        const label = t(`markupTools.${key}`);
        return (
          <button
            key={tool}
            type="button"
            className="qm-btn"
            aria-label={label}
            title={label}
            aria-pressed={currentTool === tool}
            data-tool={tool}
            data-tooltip-side={railTip}
            disabled={busy}
            onClick={() => onChoose(tool, label)}
          >
            <Icon>{icon}</Icon>
          </button>
        );
      })}
    </div>
  );
}
