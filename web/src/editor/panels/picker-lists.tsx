// The Faves / Recent / Browse sub-tabs of the wallpaper and gradient tabs.
import { useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';

export type PrimaryTab = 'favorites' | 'recents' | 'browse';
export const WALLPAPER_TAB_KEY = 'wallpaper-primary-tab';
export const GRADIENT_TAB_KEY = 'gradient-primary-tab';

function readTab(key: string): PrimaryTab {
  try {
    const v = localStorage.getItem(key);
    return v === 'favorites' || v === 'recents' || v === 'browse' ? v : 'browse';
  } catch {
    return 'browse';
  }
}

export function usePrimaryTab(key: string): [PrimaryTab, (t: PrimaryTab) => void] {
  const [tab, setTab] = useState<PrimaryTab>(() => readTab(key));
  return [
    tab,
    (next) => {
      setTab(next);
      try {
        localStorage.setItem(key, next);
      } catch {
        /* only a convenience */
      }
    },
  ];
}

/** "Just now", "5m ago", "3h ago", "Yesterday" or "4d ago" for a recent entry. */
export function relativeTime(timestamp: number, now: number): { key: string; count?: number } {
  const d = now - timestamp;
  const minutes = Math.floor(d / 60_000);
  const hours = Math.floor(d / 3_600_000);
  const days = Math.floor(d / 86_400_000);
  if (minutes < 1) return { key: 'relativeTime.justNow' };
  if (minutes < 60) return { key: 'relativeTime.minutesAgo', count: minutes };
  if (hours < 24) return { key: 'relativeTime.hoursAgo', count: hours };
  if (days === 1) return { key: 'relativeTime.yesterday' };
  return { key: 'relativeTime.daysAgo', count: days };
}

export function PrimaryTabs({ tab, onTab }: { tab: PrimaryTab; onTab(t: PrimaryTab): void }) {
  const { t } = useTranslation('sidebar');
  const tabs: [PrimaryTab, string][] = [
    ['favorites', t('favoritesShort')],
    ['recents', t('recent')],
    ['browse', t('browse')],
  ];
  return (
    <div className="flex gap-1" role="tablist">
      {tabs.map(([id, label]) => (
        <button key={id} type="button" role="tab" aria-selected={tab === id} className={`glass-btn h-6 flex-1 text-[11px] ${tab === id ? 'glass-btn-active' : ''}`} onClick={() => onTab(id)}>
          {label}
        </button>
      ))}
    </div>
  );
}

export function EmptyNote({ title, hint }: { title: string; hint: string }) {
  return (
    <div className="flex flex-col items-center gap-0.5 py-3 text-center text-xs text-neutral-500">
      <span className="font-medium">{title}</span>
      <span className="text-[11px]">{hint}</span>
    </div>
  );
}

export function Heart({ on, onToggle }: { on: boolean; onToggle(): void }) {
  const { t } = useTranslation('sidebar');
  const label = on ? t('removeFromFavorites') : t('addToFavorites');
  return (
    <span
      role="button"
      tabIndex={0}
      aria-label={label}
      title={label}
      className={`absolute end-0.5 top-0.5 rounded-full bg-black/40 px-1 text-[10px] leading-4 ${on ? 'text-red-400' : 'text-white/80'}`}
      onClick={(e) => {
        e.stopPropagation();
        onToggle();
      }}
    >
      {on ? '♥' : '♡'}
    </span>
  );
}

export function Tile({ title, active, background, onClick, children }: { title: string; active: boolean; background: string; onClick(): void; children?: ReactNode }) {
  return (
    <button type="button" title={title} aria-label={title} className={`relative aspect-square w-full overflow-hidden rounded-md ${active ? 'ring-2 ring-accent-500' : ''}`} style={{ background }} onClick={onClick}>
      {children}
    </button>
  );
}
