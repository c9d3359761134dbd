// What the canvas shows before any image is loaded: how to get one in, and the capture buttons.
import { useTranslation } from 'react-i18next';
import { useSettingsStore } from '../../stores/settings-store';
import { formatHotkey } from '../../ui/hotkeys';
import { useUiStore } from '../stores/ui-store';
import { useGlobalShortcutsRefused } from '../../lib/global-shortcuts';
import { icons } from '../../ui/icons';

export interface EmptyStateProps {
  onCaptureScreen(): void;
  onCaptureWindow(): void;
  onCaptureRegion(): void;
  onRecordGif(): void;
}

function Keys({ text }: { text: string }) {
  return <kbd className="rounded border border-black/10 bg-black/5 px-1.5 py-0.5 font-mono text-[11px] dark:border-white/10 dark:bg-white/10">{text}</kbd>;
}

export function EmptyState({ onCaptureScreen, onCaptureWindow, onCaptureRegion, onRecordGif }: EmptyStateProps) {
  const { t } = useTranslation('canvas');
  const hotkeys = useSettingsStore((s) => s.hotkeys);
  const shortcutsRefused = useGlobalShortcutsRefused();
  const key = (id: keyof typeof hotkeys) => formatHotkey(hotkeys[id]);
  const buttons = [
    ['screen', 'captureScreenShortcut', 'capture', onCaptureScreen, icons.monitor],
    ['window', 'captureWindowShortcut', 'captureWindow', onCaptureWindow, icons.window],
    ['region', 'captureRegionShortcut', 'captureRegion', onCaptureRegion, icons.region],
    ['recordGif', 'recordGifShortcut', 'captureGif', onRecordGif, icons.gif],
  ] as const;
  const shortcuts = [
    [key('capture'), t('captureScreen')],
    [key('captureBeautify'), `${t('captureAndBeautify')} ✨`],
    [key('copy'), t('copyToClipboard')],
    [key('captureGif'), t('recordGif')],
    ['?', t('allShortcuts')],
  ] as const;
  return (
    <div
      data-testid="empty-state"
      className="relative flex w-4/5 max-w-[36rem] flex-col items-center gap-4 rounded-2xl border-2 border-dashed border-black/15 p-8 text-center dark:border-white/15"
    >
      <svg width={40} height={40} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={1.5} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true" className="opacity-60">
        <rect x="3" y="3" width="18" height="18" rx="2" />
        <circle cx="9" cy="9" r="2" />
        <path d="m21 15-3.1-3.1a2 2 0 0 0-2.8 0L6 21" />
      </svg>
      <div>
        <div className="text-base font-semibold">{t('dropOrPasteScreenshot')}</div>
        <div className="mt-1 text-sm opacity-70">{t('orUseShortcutsToCapture')}</div>
      </div>
      <div className="flex flex-wrap justify-center gap-2">
        {buttons.map(([label, tip, id, run, Icon]) => (
          <button
            key={label}
            type="button"
            data-empty-capture={label}
            title={t(tip, { shortcut: key(id) })}
            className="glass-btn flex h-10 items-center gap-2 px-4 text-sm font-medium"
            onClick={run}
          >
            <Icon size={16} />
            {t(label)}
          </button>
        ))}
      </div>
      <div className="w-full">
        <div className="mb-2 text-xs font-semibold uppercase tracking-wide opacity-60">{t('keyboardShortcuts')}</div>
        <ul className="flex flex-col gap-1 text-sm">
          {shortcuts.map(([keys, name]) => (
            <li key={name} className="flex items-center justify-between gap-4">
              <span className="opacity-80">{name}</span>
              {keys === '?' ? (
                <button type="button" className="cursor-pointer" onClick={() => useUiStore.getState().openShortcutsModal()}>
                  <Keys text="?" />
                </button>
              ) : (
                <Keys text={keys} />
              )}
            </li>
          ))}
        </ul>
        {shortcutsRefused && (
          <p data-testid="empty-global-shortcuts-refused" role="note" className="mt-2 text-xs text-amber-700 dark:text-amber-400">
            {t('noGlobalShortcuts')}
          </p>
        )}
      </div>
      <div className="flex flex-col gap-1 text-xs opacity-60">
        <div>
          <Keys text={formatHotkey('CommandOrControl+V')} /> {t('toPaste')} · {t('dragImageFile')}
        </div>
        <div className="flex flex-wrap justify-center gap-2">
          <span>
            <Keys text={key('capture')} /> {t('screen').toLowerCase()}
          </span>
          <span>
            <Keys text={key('captureRegion')} /> {t('region').toLowerCase()}
          </span>
          <span>
            <Keys text={key('captureWindow')} /> {t('window').toLowerCase()}
          </span>
        </div>
      </div>
    </div>
  );
}
