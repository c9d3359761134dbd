// The Quick Markup action bar: Cancel, Undo, Redo, Save and "Copy and Close", each with its
// shortcut in its tooltip.
import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { formatHotkey, getOS, type OperatingSystem } from '../ui/hotkeys';
import { Icon } from './Icon';
import { actionTooltipId, type ToolbarPlacement } from './layout';

/** What a finishing action is running, if any. */
export type Operation = 'copy' | 'save' | 'cancel' | null;

/** "Esc" for Escape; otherwise the shared formatter (symbols without separator on macOS). */
export function shortcutText(shortcut: string, os: OperatingSystem = getOS()): string {
  if (shortcut === 'Escape') return 'Esc';
  return os === 'macos' ? formatHotkey(shortcut, { os, useSymbols: true, separator: '' }) : formatHotkey(shortcut, { os });
}

export function ActionBar({
  placement,
  busy,
  available,
  op,
  canUndo,
  canRedo,
  onCancel,
  onUndo,
  onRedo,
  onSave,
  onCopy,
}: {
  /** Where the bar goes; null until the view has been measured. */
  placement: ToolbarPlacement['actions'] | null;
  busy: boolean;
  /** Whether the session can be finished at all. */
  available: boolean;
  op: Operation;
  canUndo: boolean;
  canRedo: boolean;
  onCancel: () => void;
  onUndo: () => void;
  onRedo: () => void;
  onSave: () => void;
  onCopy: () => void;
}) {
  const { t } = useTranslation('toolbar');
  const actionTip = placement && placement.side === 'top' ? 'bottom' : 'top';

  const action = (variant: string, label: string, shortcut: string, onClick: () => void, disabled: boolean, running: boolean, icon: ReactNode, extra: Record<string, string> = {}) => (
    <button
      type="button"
      className="qm-btn"
      aria-label={label}
      aria-busy={running || undefined}
      disabled={disabled}
      data-action={variant}
      data-tooltip-side={actionTip}
      title={`${label} (${shortcutText(shortcut)})`}
      id={actionTooltipId(variant === 'undo' || variant === 'redo' ? 'history' : variant, shortcut)}
      onClick={onClick}
      {...extra}
    >
      {running ? <span className="qm-spinner" aria-hidden="true" /> : <Icon>{icon}</Icon>}
    </button>
  );

  return (
    <div
      role="toolbar"
      aria-label={t('quickMarkupBars.actions')}
      data-toolbar="quick-markup-actions"
      className="qm-bar qm-actions"
      style={placement ? { left: placement.rect.x, top: placement.rect.y } : { right: 12, bottom: 12 }}
    >
      {action('cancel', t('markupActions.cancel'), 'Escape', onCancel, busy || !available, op === 'cancel', <path d="M6 6l12 12M18 6L6 18" />)}
      <span className="qm-sep" />
      {action('undo', t('markupActions.undo'), 'CommandOrControl+Z', onUndo, busy || !canUndo, false, <path d="M9 14L4 9l5-5M4 9h11a5 5 0 0 1 0 10h-3" />)}
      {action('redo', t('markupActions.redo'), 'CommandOrControl+Shift+Z', onRedo, busy || !canRedo, false, <path d="M15 14l5-5-5-5M20 9H9a5 5 0 0 0 0 10h3" />)}
      <span className="qm-sep" />
      {action('save', t('markupActions.save'), 'CommandOrControl+S', onSave, busy || !available, op === 'save', <><path d="M21 15v4a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-4" /><path d="M7 10l5 5 5-5M12 15V3" /></>, { 'data-finalize-text-input': '' })}
      {action('copy', t('markupActions.copy'), 'CommandOrControl+C', onCopy, busy || !available, op === 'copy', <><rect x="9" y="9" width="12" height="12" rx="2" /><path d="M5 15H4a1 1 0 0 1-1-1V4a1 1 0 0 1 1-1h10a1 1 0 0 1 1 1v1" /></>, { 'data-finalize-text-input': '' })}
    </div>
  );
}
