import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { CropRatioPresets, OutputAspectPresets } from '../model/presets';
import { useBackgroundStore, type BackgroundState } from '../beautify/background-store';
import { extractAutoColor } from '../beautify/render';
import { findGradient, findWallpaper, getGradientsPage, getWallpapersPage, randomGradient, randomWallpaper, searchGradients, searchWallpapers, SolidColors } from '../beautify/catalogue';
import { GradientCategories, type GradientRecord } from '../beautify/gradients';
import { WallpaperCategories, Wallpapers, type WallpaperRecord } from '../beautify/wallpapers';
import { useExportSettings } from '../export/export-settings';
import { applyCurrentCrop } from '../stores/apply-crop';
import { useCanvasStore } from '../stores/canvas-store';
import { useCropStore } from '../stores/crop-store';
import { useUiStore } from '../stores/ui-store';
import { ColorPicker } from '../../ui/ColorPicker';
import { Dialog } from '../../ui/Dialog';
import { EditPresets, gradientCss, presetMatches, presetSwatch, reshapeCropRect } from '../beautify/edit-presets';
import { FloatingPanel, type PanelPlacement } from './FloatingPanel';
import { icons } from '../../ui/icons';
import { EmptyNote, GRADIENT_TAB_KEY, Heart, PrimaryTabs, relativeTime, Tile, usePrimaryTab, WALLPAPER_TAB_KEY } from './picker-lists';
import { SearchField } from './SearchField';
import { SliderField } from '../../ui/SliderField';
import { useSettingsStore } from '../../stores/settings-store';

export const COLLAPSED_KEY = 'pixmaron-edit-panel-collapsed-sections';
export const BorderColorPresets = ['#ff0000', '#ff6600', '#ffcc00', '#00cc00', '#0066ff', '#9933ff', '#000000', '#ffffff'] as const;


/**
 * A ratio preset's name in the interface language: "16:9 Widescreen" keeps its ratio and
 * translates its word; platform names ("4:5 Instagram") stay as they are.
 */
function ratioName(t: (key: string, options?: { defaultValue: string }) => string, name: string): string {
  const m = /^([\d.]+:[\d.]+) (.+)$/.exec(name);
  if (!m) return t(`ratioWords.${name.toLowerCase()}`, { defaultValue: name });
  return `${m[1]} ${t(`ratioWords.${m[2].toLowerCase()}`, { defaultValue: m[2] })}`;
}

function readCollapsed(): { crop: boolean; background: boolean } {
  try {
    const v = JSON.parse(localStorage.getItem(COLLAPSED_KEY) ?? 'null') as Record<string, unknown> | null;
    return { crop: v?.crop === true, background: v?.background === true };
  } catch {
    return { crop: false, background: false };
  }
}

function Section({ title, collapsed, onToggle, action, children }: { title: string; collapsed: boolean; onToggle(): void; action?: ReactNode; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-2.5">
      <div className="flex items-center gap-2">
        <button type="button" aria-expanded={!collapsed} className="flex flex-1 items-center gap-1.5 text-left text-xs font-semibold uppercase tracking-wide text-neutral-500 dark:text-neutral-400" onClick={onToggle}>
          <span className={`transition-transform ${collapsed ? '-rotate-90' : ''}`}>
            <icons.down size={12} />
          </span>
          {title}
        </button>
        {action}
      </div>
      {!collapsed && children}
    </section>
  );
}

const chip = (active: boolean) => `glass-btn h-7 shrink-0 px-2 text-[11px] font-medium ${active ? 'glass-btn-active' : ''}`;

function CropSection({ collapsed, onToggle }: { collapsed: boolean; onToggle(): void }) {
  const { t } = useTranslation('sidebar');
  const hasImage = useCanvasStore((s) => !!s.imageUrl);
  const cropping = useCropStore((s) => s.isCropping);
  const aspect = useCropStore((s) => s.aspectRatio);
  const output = useExportSettings((s) => s.outputAspectRatio);
  const current = OutputAspectPresets.find((p) => p.id === output);
  const start = !cropping && !collapsed && (
    <button type="button" disabled={!hasImage} className="glass-btn h-6 px-2 text-[11px] disabled:opacity-40" onClick={() => useCropStore.getState().startCrop()}>
      {hasImage ? t('start') : t('noImage')}
    </button>
  );
  return (
    <Section title={t('crop')} collapsed={collapsed} onToggle={onToggle} action={start}>
      {cropping && (
        <>
          <div className="flex flex-wrap gap-1">
            {CropRatioPresets.map((p) => (
              <button
                key={p.id}
                type="button"
                className={chip((p.ratio ?? null) === aspect)}
                onClick={() => {
                  const c = useCanvasStore.getState();
                  const crop = useCropStore.getState();
                  crop.setAspectRatio(p.ratio ?? null);
                  crop.setCropRect(reshapeCropRect(crop.cropRect, p.ratio ?? null, c.originalWidth, c.originalHeight));
                }}
              >
                {ratioName(t, p.name)}
              </button>
            ))}
          </div>
          <div className="flex gap-1.5">
            <button type="button" className="h-7 flex-1 rounded-lg bg-accent-500 text-xs font-medium text-white" onClick={() => void applyCurrentCrop()}>
              {t('common:apply')}
            </button>
            <button type="button" className="glass-btn h-7 flex-1 text-xs" onClick={() => useCropStore.getState().cancelCrop()}>
              {t('common:cancel')}
            </button>
          </div>
        </>
      )}
      <div className="flex items-center justify-between text-xs">
        <span className="font-medium text-neutral-600 dark:text-neutral-300">{t('outputRatio')}</span>
        <span className="text-neutral-500">{current && current.id !== 'auto' ? ratioName(t, current.name) : t('auto')}</span>
      </div>
      <div className="flex flex-wrap gap-1">
        {OutputAspectPresets.map((p) => (
          <button
            key={p.id}
            type="button"
            className={chip(p.id === output)}
            onClick={() => {
              useExportSettings.getState().setOutputAspectRatio(p.id);
              setTimeout(() => useCanvasStore.getState().fitToView(), 0);
            }}
          >
            {p.id === 'auto' ? t('auto') : p.id}
          </button>
        ))}
      </div>
    </Section>
  );
}

type Remembered = Pick<BackgroundState, 'type' | 'gradient' | 'solidColor' | 'wallpaper' | 'customImageBytes' | 'selectedImageId' | 'paddingPercent' | 'cornerRadius' | 'shadowBlur' | 'borderWidth' | 'borderOpacity' | 'backgroundCornerRadius'>;

function remember(s: BackgroundState): Remembered {
  const { type, gradient, solidColor, wallpaper, customImageBytes, selectedImageId, paddingPercent, cornerRadius, shadowBlur, borderWidth, borderOpacity, backgroundCornerRadius } = s;
  return { type, gradient, solidColor, wallpaper, customImageBytes, selectedImageId, paddingPercent, cornerRadius, shadowBlur, borderWidth, borderOpacity, backgroundCornerRadius };
}

/**
 * Makes the background transparent, remembering the look: the frame around the screenshot goes
 * with it (padding, radii, shadow and border), as the "No background" switch and the Color tab's
 * transparent swatch both do. Nothing happens when it is transparent already.
 */
export function clearBackground(memory: { current: Remembered | null }): void {
  const b = useBackgroundStore.getState();
  if (b.type === 'transparent') return;
  memory.current = remember(b);
  b.setTransparent();
  b.setPaddingPercent(0);
  b.setCornerRadius(0);
  b.setShadowBlur(0);
  b.setBorderWidth(0);
  b.setBorderOpacity(0);
  b.setBackgroundCornerRadius(0);
}

/** Turns "No background" on (remembering the look) or off (restoring it). */
export function toggleNoBackground(memory: { current: Remembered | null }): void {
  const b = useBackgroundStore.getState();
  if (b.type !== 'transparent') {
    clearBackground(memory);
    return;
  }
  const m = memory.current;
  const gradient = () => b.setGradient(m?.gradient ?? b.gradient ?? getGradientsPage('all', 1).items[0]);
  if (!m) gradient();
  else if (m.type === 'gradient') gradient();
  else if (m.type === 'solid') b.setSolidColor(m.solidColor);
  else if (m.type === 'auto') b.setAuto();
  else if (m.type === 'wallpaper') m.wallpaper ? b.setWallpaper(m.wallpaper) : gradient();
  else if (m.type === 'image') {
    if (m.selectedImageId) void b.selectFromLibrary(m.selectedImageId);
    else if (m.customImageBytes) void b.setCustomImage(URL.createObjectURL(new Blob([m.customImageBytes as BlobPart], { type: 'image/png' })), null);
    else gradient();
  } else gradient();
  if (!m) return;
  const s = useBackgroundStore.getState();
  s.setPaddingPercent(m.paddingPercent);
  s.setCornerRadius(m.cornerRadius);
  s.setShadowBlur(m.shadowBlur);
  s.setBorderWidth(m.borderWidth);
  s.setBorderOpacity(m.borderOpacity);
  s.setBackgroundCornerRadius(m.backgroundCornerRadius);
}

export const DARK_SUGGESTION_KEY = 'pixmaron-dark-wallpaper-suggestion-dismissed';

function readDismissed(): boolean {
  try {
    return localStorage.getItem(DARK_SUGGESTION_KEY) === 'true';
  } catch {
    return false;
  }
}
function writeDismissed(): void {
  try {
    localStorage.setItem(DARK_SUGGESTION_KEY, 'true');
  } catch {
    // The banner still goes away for this session.
  }
}

/** Whether the page shows in the dark theme: the setting "dark", or "system" while the desktop prefers dark (followed live). */
export function useDarkThemeInEffect(): boolean {
  const theme = useSettingsStore((s) => s.theme);
  const query = typeof window !== 'undefined' && typeof window.matchMedia === 'function' ? window.matchMedia('(prefers-color-scheme: dark)') : null;
  const [systemDark, setSystemDark] = useState(() => !!query?.matches);
  useEffect(() => {
    if (!query) return;
    const onChange = () => setSystemDark(query.matches);
    onChange();
    query.addEventListener?.('change', onChange);
    return () => query.removeEventListener?.('change', onChange);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return theme === 'dark' || (theme !== 'light' && systemDark);
}

/** The suggestion to browse dark wallpapers while the page is dark; once dismissed it stays away. */
function DarkWallpaperBanner({ category, onChoose }: { category: string; onChoose(): void }) {
  const { t } = useTranslation('sidebar');
  const dark = useDarkThemeInEffect();
  const [dismissed, setDismissed] = useState(readDismissed);
  if (!dark || dismissed || category === 'dark') return null;
  return (
    <div className="flex items-center gap-1.5 rounded-lg bg-accent-500/10 px-2 py-1.5 text-xs" data-testid="dark-wallpaper-banner">
      <button type="button" className="min-w-0 flex-1 truncate text-start font-medium text-accent-600 dark:text-accent-300" onClick={onChoose}>
        {t('tryDarkModeWallpapers')}
      </button>
      <button
        type="button"
        className="shrink-0 rounded px-1.5 py-0.5 text-neutral-500 hover:bg-black/5 dark:hover:bg-white/10"
        onClick={() => {
          writeDismissed();
          setDismissed(true);
        }}
      >
        {t('dismiss')}
      </button>
    </div>
  );
}

function BackgroundSection({ collapsed, onToggle }: { collapsed: boolean; onToggle(): void }) {
  const { t } = useTranslation('sidebar');
  const b = useBackgroundStore();
  const memory = useRef<Remembered | null>(null);
  const [borderOpen, setBorderOpen] = useState(false);
  const [wallpaperPage, setWallpaperPage] = useState(1);
  const file = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (b.type !== 'transparent') memory.current = remember(b);
  }, [b.type, b.gradient, b.solidColor, b.wallpaper, b.customImageBytes, b.selectedImageId, b.paddingPercent, b.cornerRadius, b.shadowBlur, b.borderWidth, b.borderOpacity, b.backgroundCornerRadius]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    void useBackgroundStore.getState().loadLibrary().catch(() => {});
  }, []);
  // The automatic colour follows the screenshot while the section is shown.
  const imageUrl = useCanvasStore((s) => s.imageUrl);
  useEffect(() => {
    if (!imageUrl) return;
    let current = true;
    extractAutoColor(imageUrl).then(
      (c) => current && useBackgroundStore.getState().setAutoColor(c),
      () => current && useBackgroundStore.getState().setAutoColor('#808080'),
    );
    return () => {
      current = false;
    };
  }, [imageUrl]);

  const tabs = [
    ['wallpaper', t('wallpaper')],
    ['gradient', t('gradient')],
    ['color', t('common:color')],
    ['image', t('image')],
  ] as const;
  const wallpapers = getWallpapersPage(b.wallpaperCategory || 'all', wallpaperPage);
  const gradientPage = Math.max(1, b.gradientPage);
  const gradients = b.gradientSearchQuery ? searchGradients(b.gradientSearchQuery, gradientPage) : getGradientsPage(b.gradientCategory || 'all', gradientPage);
  const wallpaperResults = b.searchQuery ? searchWallpapers(b.searchQuery) : [];
  const [wTab, setWTab] = usePrimaryTab(WALLPAPER_TAB_KEY);
  const [gTab, setGTab] = usePrimaryTab(GRADIENT_TAB_KEY);
  const now = Date.now();
  const ago = (ts: number) => {
    const r = relativeTime(ts, now);
    return t(r.key, { count: r.count });
  };
  const favoriteWallpapers = Wallpapers.filter((w) => b.favorites.includes(w.id));
  const favoriteGradients = b.favoriteGradients.map((id) => findGradient(id)).filter((g): g is GradientRecord => !!g);
  const recentWallpapers = b.recentWallpapers.flatMap((r) => {
    const item = findWallpaper(r.id);
    return item ? [{ item, when: ago(r.timestamp) }] : [];
  });
  const recentGradients = b.recentGradients.flatMap((r) => {
    const item = findGradient(r.id);
    return item ? [{ item, when: ago(r.timestamp) }] : [];
  });
  const wallpaperTile = (w: WallpaperRecord, when?: string) => (
    <div key={w.id} className="flex min-w-0 flex-col gap-0.5 text-center">
      <Tile title={when ? `${w.name} • ${when}` : w.name} active={b.type === 'wallpaper' && b.wallpaper?.id === w.id} background={w.colors.length === 1 ? w.colors[0] : `linear-gradient(135deg, ${w.colors.join(', ')})`} onClick={() => b.setWallpaper(w)}>
        <img src={w.thumbnailUrl} alt="" loading="lazy" className="h-full w-full object-cover opacity-0 transition-opacity" onLoad={(e) => (e.currentTarget.style.opacity = '1')} onError={(e) => (e.currentTarget.style.display = 'none')} />
        <Heart on={b.isFavorite(w.id)} onToggle={() => b.toggleFavorite(w.id)} />
      </Tile>
      {when && <span className="text-[9px] text-neutral-500">{when}</span>}
    </div>
  );
  const gradientTile = (g: GradientRecord, when?: string) => (
    <div key={g.id} className="flex min-w-0 flex-col gap-0.5 text-center">
      <Tile title={when ? `${g.name} • ${when}` : g.name} active={b.type === 'gradient' && b.gradient?.id === g.id} background={gradientCss(g)} onClick={() => b.setGradient(g)}>
        <Heart on={b.isFavoriteGradient(g.id)} onToggle={() => b.toggleFavoriteGradient(g.id)} />
      </Tile>
      {when && <span className="text-[9px] text-neutral-500">{when}</span>}
    </div>
  );

  return (
    <Section title={t('background')} collapsed={collapsed} onToggle={onToggle}>
      <div className="scrollbar-hide -mx-1 flex gap-1.5 overflow-x-auto px-1 pb-1" data-testid="preset-strip">
        {EditPresets.map((p) => (
          <button
            key={p.id}
            type="button"
            title={t(`presetNames.${p.id}`, { defaultValue: p.name })}
            aria-label={t(`presetNames.${p.id}`, { defaultValue: p.name })}
            aria-pressed={presetMatches(p, b)}
            className={`h-9 w-9 shrink-0 rounded-lg border border-black/10 shadow-sm transition-transform hover:scale-105 dark:border-white/10 ${presetMatches(p, b) ? 'ring-2 ring-accent-500 ring-offset-1' : ''}`}
            style={{ background: presetSwatch(p) }}
            onClick={() => b.applyPreset(p)}
          />
        ))}
      </div>
      <button type="button" title={t('transparent')} aria-pressed={b.type === 'transparent'} className={`glass-btn flex h-8 w-full items-center justify-between px-2.5 text-xs ${b.type === 'transparent' ? 'glass-btn-active' : ''}`} onClick={() => toggleNoBackground(memory)}>
        {t('noBackground')}
        <span className={`relative h-4 w-7 rounded-full transition-colors ${b.type === 'transparent' ? 'bg-accent-500' : 'bg-black/20 dark:bg-white/20'}`}>
          <span className={`absolute top-0.5 h-3 w-3 rounded-full bg-white transition-all ${b.type === 'transparent' ? 'left-3.5' : 'left-0.5'}`} />
        </span>
      </button>
      <div className="flex flex-wrap gap-1" role="tablist">
        {tabs.map(([id, label]) => (
          <button key={id} type="button" role="tab" aria-selected={b.activeTab === id} className={`${chip(b.activeTab === id)} flex-1 whitespace-nowrap`} onClick={() => b.setActiveTab(id)}>
            {label}
          </button>
        ))}
      </div>
      {b.activeTab === 'wallpaper' && (
        <>
          <SearchField value={b.searchQuery} placeholder={t('searchWallpapers')} onSearch={(q) => b.setSearchQuery(q)} />
          <PrimaryTabs tab={wTab} onTab={setWTab} />
          {wTab === 'browse' && (
            <>
              {!b.searchQuery && (
                <div className="scrollbar-hide flex gap-1 overflow-x-auto">
                  {[{ id: 'all', name: t('all') }, ...WallpaperCategories].map((c) => (
                    <button key={c.id} type="button" className={`${chip((b.wallpaperCategory || 'all') === c.id)} inline-flex items-center gap-1`} onClick={() => (b.setWallpaperCategory(c.id), setWallpaperPage(1))}>
                      {c.id === 'professional' && <icons.briefcase size={12} />}
                      {c.id === 'all' ? c.name : t(`wallpaperCategories.${c.id}`, { defaultValue: c.name })}
                    </button>
                  ))}
                </div>
              )}
              <DarkWallpaperBanner category={b.wallpaperCategory || 'all'} onChoose={() => (b.setWallpaperCategory('dark'), setWallpaperPage(1))} />
              {b.searchQuery && wallpaperResults.length === 0 && (
                <div className="flex flex-col items-center gap-1.5 py-2 text-xs text-neutral-500">
                  <span>{`${t('noWallpapersFoundFor')} "${b.searchQuery}"`}</span>
                  <button type="button" className="glass-btn h-6 px-2" onClick={() => b.setSearchQuery('')}>
                    {t('clearSearch')}
                  </button>
                </div>
              )}
              <div className="grid grid-cols-4 gap-1.5">{(b.searchQuery ? wallpaperResults : wallpapers.items).map((w) => wallpaperTile(w))}</div>
              {!b.searchQuery && wallpapers.hasMore && (
                <button type="button" className="glass-btn h-7 text-xs" onClick={() => setWallpaperPage((p) => p + 1)}>
                  {t('loadMoreWithCount', { count: wallpapers.total - wallpapers.items.length })}
                </button>
              )}
              <button type="button" className="glass-btn h-7 text-xs" onClick={() => b.setWallpaper(randomWallpaper())}>
                {t('pickRandomWallpaper')}
              </button>
            </>
          )}
          {wTab === 'favorites' &&
            (favoriteWallpapers.length ? (
              <>
                <div className="grid grid-cols-4 gap-1.5">{favoriteWallpapers.map((w) => wallpaperTile(w))}</div>
                <button type="button" className="glass-btn h-7 text-xs" onClick={() => b.setWallpaper(favoriteWallpapers[Math.floor(Math.random() * favoriteWallpapers.length)])}>
                  {t('applyRandomFavorite')}
                </button>
              </>
            ) : (
              <EmptyNote title={t('noFavoritesYet')} hint={t('heartWallpapersToAdd')} />
            ))}
          {wTab === 'recents' &&
            (recentWallpapers.length ? (
              <>
                <div className="grid grid-cols-4 gap-1.5">{recentWallpapers.map(({ item, when }) => wallpaperTile(item, when))}</div>
                <button type="button" className="glass-btn h-7 text-xs" onClick={() => b.clearRecents()}>
                  {t('clearHistory')}
                </button>
              </>
            ) : (
              <EmptyNote title={t('noRecentWallpapers')} hint={t('recentWallpapersWillAppear')} />
            ))}
        </>
      )}
      {b.activeTab === 'gradient' && (
        <>
          <SearchField value={b.gradientSearchQuery} placeholder={t('searchGradients')} onSearch={(q) => b.setGradientSearchQuery(q)} />
          <PrimaryTabs tab={gTab} onTab={setGTab} />
          {gTab === 'browse' && (
            <>
              {!b.gradientSearchQuery && (
                <div className="scrollbar-hide flex gap-1 overflow-x-auto">
                  {GradientCategories.map((c) => (
                    <button key={c.id} type="button" className={chip((b.gradientCategory || 'all') === c.id)} onClick={() => (b.setGradientCategory(c.id), b.resetGradientPage())}>
                      {c.id === 'all' ? t('all') : `${c.icon} ${t(`gradientCategories.${c.id}`, { defaultValue: c.name })}`}
                    </button>
                  ))}
                </div>
              )}
              {b.gradientSearchQuery && gradients.items.length === 0 && (
                <div className="flex flex-col items-center gap-1.5 py-2 text-xs text-neutral-500">
                  <span>{`${t('noGradientsFoundFor')} "${b.gradientSearchQuery}"`}</span>
                  <button type="button" className="glass-btn h-6 px-2" onClick={() => b.setGradientSearchQuery('')}>
                    {t('clearSearch')}
                  </button>
                </div>
              )}
              <div className="grid grid-cols-4 gap-1.5">{gradients.items.map((g) => gradientTile(g))}</div>
              {gradients.hasMore && (
                <button type="button" className="glass-btn h-7 text-xs" onClick={() => b.loadMoreGradients()}>
                  {t('loadMoreWithCount', { count: gradients.total - gradients.items.length })}
                </button>
              )}
              {!b.gradientSearchQuery && (
                <button type="button" className="glass-btn h-7 text-xs" onClick={() => b.setGradient(randomGradient(b.gradientCategory === 'all' ? null : b.gradientCategory))}>
                  {t('pickRandomGradient')}
                </button>
              )}
            </>
          )}
          {gTab === 'favorites' &&
            (favoriteGradients.length ? (
              <>
                <div className="grid grid-cols-4 gap-1.5">{favoriteGradients.map((g) => gradientTile(g))}</div>
                <button type="button" className="glass-btn h-7 text-xs" onClick={() => b.setGradient(favoriteGradients[Math.floor(Math.random() * favoriteGradients.length)])}>
                  {t('applyRandomFavorite')}
                </button>
              </>
            ) : (
              <EmptyNote title={t('noFavoritesYet')} hint={t('heartGradientsToAdd')} />
            ))}
          {gTab === 'recents' &&
            (recentGradients.length ? (
              <>
                <div className="grid grid-cols-4 gap-1.5">{recentGradients.map(({ item, when }) => gradientTile(item, when))}</div>
                <button type="button" className="glass-btn h-7 text-xs" onClick={() => b.clearRecentGradients()}>
                  {t('clearHistory')}
                </button>
              </>
            ) : (
              <EmptyNote title={t('noRecentGradients')} hint={t('recentGradientsWillAppear')} />
            ))}
        </>
      )}
      {b.activeTab === 'color' && (
        <>
          <div className="flex items-center gap-2 text-xs">
            <span className="flex-1 font-medium">{t('autoFromScreenshot')}</span>
            <button type="button" title={t('autoColorFromScreenshot')} className={`glass-btn flex h-7 items-center gap-1.5 px-2 ${b.type === 'auto' ? 'glass-btn-active' : ''}`} onClick={() => b.setAuto()}>
              <span className="h-4 w-4 rounded border border-black/10" style={{ background: b.autoColor ?? '#808080' }} />
              {t('auto')} <span className="font-mono text-[10px] opacity-70">{b.autoColor ?? t('calculating')}</span>
            </button>
          </div>
          <span className="text-xs font-medium">{t('solidColors')}</span>
          <div className="flex flex-wrap gap-1.5">
            {SolidColors.map((c) => (
              <button key={c.id} type="button" title={c.name} aria-label={c.name} className={`h-7 w-7 rounded-md border border-black/10 dark:border-white/15 ${b.type === 'solid' && b.solidColor.toLowerCase() === c.color ? 'ring-2 ring-accent-500' : ''}`} style={{ background: c.color }} onClick={() => b.setSolidColor(c.color)} />
            ))}
            <button type="button" title={t('transparent')} aria-label={t('transparent')} className="h-7 w-7 rounded-md border border-black/10" style={{ background: 'repeating-linear-gradient(45deg, #e5e7eb 0 4px, #ffffff 4px 8px)' }} onClick={() => clearBackground(memory)} />
          </div>
          <label className="flex items-center gap-2 text-xs">
            <input type="color" value={b.solidColor} aria-label={t('customColor')} className="h-7 w-10 cursor-pointer rounded border-0 bg-transparent" onChange={(e) => b.setSolidColor(e.target.value)} />
            {t('customColor')}
          </label>
        </>
      )}
      {b.activeTab === 'image' && (
        <>
          <span className="text-xs font-medium">{t('backgroundImage')}</span>
          <button
            type="button"
            className="flex h-20 items-center justify-center rounded-lg border border-dashed border-black/20 text-xs text-neutral-500 dark:border-white/20"
            style={b.type === 'image' && b.customImageUrl ? { background: `center / cover url("${b.customImageUrl}")` } : undefined}
            onClick={() => file.current?.click()}
            onDragOver={(e) => e.preventDefault()}
            onDrop={(e) => {
              e.preventDefault();
              const f = e.dataTransfer.files[0];
              if (f) void loadBackgroundFile(f);
            }}
          >
            <span className="rounded bg-white/70 px-1.5 dark:bg-black/50">{b.type === 'image' ? t('clickToChangeImage') : t('clickToSelectOrDropImage')}</span>
          </button>
          <input ref={file} type="file" accept="image/*" hidden onChange={(e) => e.target.files?.[0] && void loadBackgroundFile(e.target.files[0])} />
          {b.type === 'image' && (
            <button type="button" className="glass-btn h-7 text-xs" onClick={() => b.clearCustomImage()}>
              {t('removeBackgroundImage')}
            </button>
          )}
          {b.imageLibrary.length > 0 && (
            <div className="flex flex-col gap-1.5" data-testid="image-library">
              <div className="flex items-center justify-between text-xs">
                <span className="font-medium">{t('recentImages')}</span>
                <button type="button" className="rounded px-1.5 py-0.5 text-neutral-500 hover:bg-black/5 dark:hover:bg-white/10" onClick={() => void b.clearLibrary()}>
                  {t('clearAll')}
                </button>
              </div>
              <div className="grid grid-cols-4 gap-1.5">
                {b.imageLibrary.map((entry) => (
                  <div key={entry.id} className="group relative">
                    <button
                      type="button"
                      data-library-id={entry.id}
                      aria-pressed={b.type === 'image' && b.selectedImageId === entry.id}
                      className={`block aspect-square w-full overflow-hidden rounded-md border border-black/10 dark:border-white/10 ${b.type === 'image' && b.selectedImageId === entry.id ? 'ring-2 ring-accent-500' : ''}`}
                      style={{ background: `center / cover url("${entry.thumbnail}")` }}
                      onClick={() => void b.selectFromLibrary(entry.id)}
                    />
                    <button
                      type="button"
                      title={t('remove')}
                      aria-label={t('remove')}
                      className="absolute -end-1 -top-1 flex h-4 w-4 items-center justify-center rounded-full bg-black/70 text-[10px] leading-none text-white opacity-0 transition-opacity group-hover:opacity-100 focus:opacity-100"
                      onClick={() => void b.removeFromLibrary(entry.id)}
                    >
                      ×
                    </button>
                  </div>
                ))}
              </div>
            </div>
          )}
        </>
      )}
      <SliderField label={t('blur')} value={b.blurAmount} min={0} max={100} compact onChange={(v) => b.setBlurAmount(v)} />
      <SliderField label={t('shadow')} value={b.shadowBlur} min={0} max={500} compact onChange={(v) => b.setShadowBlur(v)} />
      <SliderField label={t('radius')} value={b.cornerRadius} min={0} max={100} compact onChange={(v) => b.setCornerRadius(v)} />
      <SliderField
        label={t('padding')}
        value={b.paddingPercent}
        min={0}
        max={50}
        unit="%"
        compact
        onChange={(v) => {
          b.setPaddingPercent(v);
          useCanvasStore.getState().fitToView();
        }}
      />
      {b.paddingPercent > 0 && (
        <label className="flex items-center justify-between text-xs font-medium">
          {t('autoBalance')}
          <input type="checkbox" className="accent-accent-500" checked={b.autoBalance} onChange={(e) => b.setAutoBalance(e.target.checked)} />
        </label>
      )}
      <SliderField label={t('backgroundRadius')} value={b.backgroundCornerRadius} min={0} max={100} compact onChange={(v) => b.setBackgroundCornerRadius(v)} />
      <div className="relative flex items-center justify-between text-xs font-medium">
        {t('border')}
        <button type="button" title={t('pickBorderColor')} aria-label={t('pickBorderColor')} className="h-6 w-6 rounded-md border border-black/15" style={{ background: b.borderColor }} onClick={() => setBorderOpen(true)} />
      </div>
      {borderOpen && (
        <Dialog
          label={t('pickBorderColor')}
          backdrop="none"
          backdropClassName="bg-black/20"
          onEscape={() => closeBorder(setBorderOpen)}
          onBackdrop={() => closeBorder(setBorderOpen)}
          panelClassName="glass-heavy flex w-[260px] flex-col gap-2.5 rounded-2xl p-4"
          plainPanel
        >
          <ColorPicker color={b.borderColor} onChange={(c) => b.setBorderColor(c, false)} />
          <span className="text-xs font-medium">{t('presets')}</span>
          <div className="flex flex-wrap gap-1.5">
            {BorderColorPresets.map((c) => (
              <button key={c} type="button" aria-label={c} className="h-6 w-6 rounded-md border border-black/15" style={{ background: c }} onClick={() => b.setBorderColor(c, true)} />
            ))}
          </div>
          {b.recentBorderColors.length > 0 && (
            <>
              <span className="text-xs font-medium">{t('recent')}</span>
              <div className="flex flex-wrap gap-1.5">
                {b.recentBorderColors.map((c) => (
                  <button key={c} type="button" aria-label={c} className="h-6 w-6 rounded-md border border-black/15" style={{ background: c }} onClick={() => b.setBorderColor(c, false)} />
                ))}
              </div>
            </>
          )}
          <button type="button" className="h-8 rounded-lg bg-accent-500 text-sm font-medium text-white" onClick={() => closeBorder(setBorderOpen)}>
            {t('common:ok')}
          </button>
        </Dialog>
      )}
      <SliderField label={t('width')} value={b.borderWidth} min={0} max={50} compact onChange={(v) => b.setBorderWidth(v)} />
      <SliderField label={t('opacity')} value={b.borderOpacity} min={0} max={100} unit="%" compact onChange={(v) => b.setBorderOpacity(v)} />
    </Section>
  );
}

function closeBorder(set: (v: boolean) => void) {
  const b = useBackgroundStore.getState();
  if (/^#[0-9a-fA-F]{6}$/.test(b.borderColor)) b.setBorderColor(b.borderColor, true);
  set(false);
}

async function loadBackgroundFile(f: File): Promise<void> {
  if (!f.type.startsWith('image/')) return;
  try {
    const bytes = new Uint8Array(await f.arrayBuffer());
    const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type: f.type }));
    await useBackgroundStore.getState().setCustomImage(url, bytes);
  } catch (e) {
    console.error('[BackgroundSection:loadImage]', e);
  }
}

export function EditPanel() {
  const { t } = useTranslation('sidebar');
  const open = useUiStore((s) => s.isEditPanelOpen);
  const placement = useUiStore((s) => s.editPanelPosition) as PanelPlacement;
  const [collapsed, setCollapsed] = useState(readCollapsed);
  const toggle = (key: 'crop' | 'background') => {
    const next = { ...collapsed, [key]: !collapsed[key] };
    setCollapsed(next);
    try {
      localStorage.setItem(COLLAPSED_KEY, JSON.stringify(next));
    } catch {
      /* only a convenience */
    }
  };
  return (
    <FloatingPanel isOpen={open} onClose={() => useUiStore.getState().setEditPanelOpen(false)} position={placement} title={t('edit')} icon={<icons.sliders size={14} />} panelId="edit-panel" minimizable>
      <div className="flex flex-col gap-4" data-testid="edit-panel">
        <CropSection collapsed={collapsed.crop} onToggle={() => toggle('crop')} />
        <BackgroundSection collapsed={collapsed.background} onToggle={() => toggle('background')} />
      </div>
    </FloatingPanel>
  );
}
