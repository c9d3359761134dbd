// Every beautify setting of the editor: the kind of background and its choice, blur, shadow,
// corner radii, padding, border and auto-balance, persisted under "background-settings"; the
// recents, favourites and categories of the pickers under their own keys; the user's image
// library mirrored from IndexedDB.
import { create } from 'zustand';
import { createJSONStorage, persist } from 'zustand/middleware';
import { findGradient, findWallpaper } from './catalogue';
import { DEFAULT_GRADIENT, Gradients, type GradientRecord } from './gradients';
import {
  MAX_LIBRARY_IMAGES,
  blobToDataUrl,
  clearImages,
  dataUrlToBlob,
  deleteImage,
  getAllImages,
  getImage,
  makeThumbnail,
  newImageId,
  putImage,
  toEntry,
  trimImages,
  type LibraryEntry,
} from './image-library';
import { Wallpapers, type WallpaperRecord } from './wallpapers';
import { computeCanvasLayout, paddingPx, type CanvasLayout, type PaddingInsets } from './layout';

export const BACKGROUND_KEY = 'background-settings';
export const MAX_RECENTS = 30;
export const MAX_RECENT_BORDER_COLORS = 8;
export const RecentKeys = {
  wallpapers: 'wallpaper-recents',
  gradients: 'gradient-recents',
  wallpaperFavorites: 'wallpaper-favorites',
  gradientFavorites: 'gradient-favorites',
  wallpaperCategory: 'wallpaper-category',
  gradientCategory: 'gradient-category',
} as const;

export type BackgroundType = 'gradient' | 'solid' | 'transparent' | 'auto' | 'wallpaper' | 'image';
export type BackgroundTab = 'wallpaper' | 'gradient' | 'color' | 'image';

export interface RecentEntry {
  id: string;
  timestamp: number;
}

export interface BackgroundPreset {
  type: BackgroundType;
  gradient?: GradientRecord | null;
  solidColor?: string | null;
  paddingPercent: number;
  shadowBlur: number;
  cornerRadius: number;
  backgroundCornerRadius: number;
  blurAmount: number;
  borderWidth: number;
  borderColor: string;
  borderOpacity: number;
  autoBalance?: boolean;
}

export interface BackgroundSettings {
  type: BackgroundType;
  gradient: GradientRecord | null;
  solidColor: string;
  wallpaper: WallpaperRecord | null;
  customImageUrl: string | null;
  customImageBytes: Uint8Array | null;
  selectedImageId: string | null;
  autoColor: string | null;
  blurAmount: number;
  shadowBlur: number;
  cornerRadius: number;
  backgroundCornerRadius: number;
  paddingPercent: number;
  borderWidth: number;
  borderColor: string;
  borderOpacity: number;
  autoBalance: boolean;
  paddingInsets: PaddingInsets | null;
  recentBorderColors: string[];
  imageLibrary: LibraryEntry[];
  recentWallpapers: RecentEntry[];
  favorites: string[];
  wallpaperCategory: string;
  recentGradients: RecentEntry[];
  favoriteGradients: string[];
  gradientCategory: string;
  searchQuery: string;
  gradientSearchQuery: string;
  currentPage: number;
  gradientPage: number;
  activeTab: BackgroundTab;
}

export interface BackgroundActions {
  setGradient(g: GradientRecord): void;
  setSolidColor(c: string): void;
  setTransparent(): void;
  setAuto(): void;
  setAutoColor(c: string | null): void;
  setWallpaper(w: WallpaperRecord): void;
  applyPreset(p: BackgroundPreset): void;
  addToRecent(id: string): void;
  addToRecentGradients(id: string): void;
  clearRecents(): void;
  clearRecentGradients(): void;
  getRecentWallpapers(): WallpaperRecord[];
  getRecentGradients(): GradientRecord[];
  toggleFavorite(id: string): void;
  toggleFavoriteGradient(id: string): void;
  isFavorite(id: string): boolean;
  isFavoriteGradient(id: string): boolean;
  setSearchQuery(q: string): void;
  setGradientSearchQuery(q: string): void;
  loadMore(): void;
  loadMoreGradients(): void;
  resetPage(): void;
  resetGradientPage(): void;
  setWallpaperCategory(id: string): void;
  setGradientCategory(id: string): void;
  setActiveTab(tab: BackgroundTab): void;
  setCustomImage(url: string | null, bytes?: Uint8Array | null): Promise<void>;
  clearCustomImage(): void;
  setBlurAmount(v: number): void;
  setShadowBlur(v: number): void;
  setCornerRadius(v: number): void;
  setBackgroundCornerRadius(v: number): void;
  setPaddingPercent(v: number): void;
  setBorderWidth(v: number): void;
  setBorderOpacity(v: number): void;
  setBorderColor(c: string, remember?: boolean): void;
  setAutoBalance(on: boolean): void;
  setPaddingInsets(insets: PaddingInsets | null): void;
  resolveCanvasLayout(width: number, height: number): CanvasLayout;
  getPaddingPx(width: number, height: number): number;
  loadLibrary(): Promise<void>;
  addToLibrary(dataUrl: string, thumbnail: string): Promise<void>;
  removeFromLibrary(id: string): Promise<void>;
  selectFromLibrary(id: string): Promise<void>;
  clearLibrary(): Promise<void>;
  reset(): void;
}

export type BackgroundState = BackgroundSettings & BackgroundActions;

const HEX = /^#[0-9a-fA-F]{6}$/;

export function isHexColor(v: unknown): v is string {
  return typeof v === 'string' && HEX.test(v);
}

/** A stored or imported colour, or the fallback when it is not a six-digit hex colour. */
export function validColor(v: unknown, fallback: string): string {
  return isHexColor(v) ? v : fallback;
}

const clamp = (v: number, lo: number, hi: number) => (Number.isFinite(v) ? Math.min(hi, Math.max(lo, v)) : lo);

export const Ranges = {
  blurAmount: [0, 500],
  shadowBlur: [0, 500],
  cornerRadius: [0, 100],
  backgroundCornerRadius: [0, 100],
  paddingPercent: [0, 50],
  borderWidth: [0, 50],
  borderOpacity: [0, 100],
} as const;

const storage = (): Storage | null => {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
};

function readJsonList<T>(key: string, valid: (v: unknown) => v is T): T[] {
  try {
    const raw = storage()?.getItem(key);
    if (!raw) return [];
    const v = JSON.parse(raw);
    // Anything but a list of well-formed entries counts as empty.
    return Array.isArray(v) ? v.filter(valid) : [];
  } catch {
    return [];
  }
}

const isRecent = (v: unknown): v is RecentEntry =>
  !!v && typeof (v as RecentEntry).id === 'string' && typeof (v as RecentEntry).timestamp === 'number';
const isString = (v: unknown): v is string => typeof v === 'string';

function writeKey(key: string, value: unknown): void {
  try {
    storage()?.setItem(key, typeof value === 'string' ? value : JSON.stringify(value));
  } catch (e) {
    console.error(`Failed to store ${key}:`, e);
  }
}

function removeKey(key: string): void {
  try {
    storage()?.removeItem(key);
  } catch {}
}

function pushRecent(list: RecentEntry[], id: string): RecentEntry[] {
  return [{ id, timestamp: Date.now() }, ...list.filter((r) => r.id !== id)].slice(0, MAX_RECENTS);
}

function revoke(url: string | null): void {
  if (url && url.startsWith('blob:')) URL.revokeObjectURL(url);
}

export const backgroundDefaults = (): BackgroundSettings => ({
  type: 'gradient',
  gradient: DEFAULT_GRADIENT,
  solidColor: '#ffffff',
  wallpaper: null,
  customImageUrl: null,
  customImageBytes: null,
  selectedImageId: null,
  autoColor: null,
  blurAmount: 0,
  shadowBlur: 50,
  cornerRadius: 12,
  backgroundCornerRadius: 0,
  paddingPercent: 5,
  borderWidth: 11,
  borderColor: '#ffffff',
  borderOpacity: 21,
  autoBalance: false,
  paddingInsets: null,
  recentBorderColors: [],
  imageLibrary: [],
  recentWallpapers: [],
  favorites: [],
  wallpaperCategory: 'all',
  recentGradients: [],
  favoriteGradients: [],
  gradientCategory: 'all',
  searchQuery: '',
  gradientSearchQuery: '',
  currentPage: 1,
  gradientPage: 1,
  activeTab: 'gradient',
});

const PERSISTED = [
  'type',
  'gradient',
  'solidColor',
  'wallpaper',
  'selectedImageId',
  'blurAmount',
  'shadowBlur',
  'cornerRadius',
  'backgroundCornerRadius',
  'paddingPercent',
  'borderWidth',
  'borderColor',
  'borderOpacity',
  'autoBalance',
  'recentBorderColors',
  'activeTab',
] as const;

const TYPES: readonly BackgroundType[] = ['gradient', 'solid', 'transparent', 'auto', 'wallpaper', 'image'];
const TABS: readonly BackgroundTab[] = ['wallpaper', 'gradient', 'color', 'image'];

const Moods = ['vibrant', 'dark', 'light'] as const;
const isRecord = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);
const textOr = (v: unknown, fallback: string) => (typeof v === 'string' ? v : fallback);
const textList = (v: unknown): string[] => (Array.isArray(v) ? v.filter(isString) : []);
const moodOf = <T extends string>(v: unknown, fallback: T): T => (Moods.includes(v as (typeof Moods)[number]) ? (v as T) : fallback);

/** An angle in degrees brought into 0 ≤ a < 360; anything but a finite number gives `fallback`. */
export function normalAngle(v: unknown, fallback = 0): number {
  if (typeof v !== 'number' || !Number.isFinite(v)) return fallback;
  let a = v % 360;
  if (a < 0) a += 360;
  // -0, and a small negative remainder that rounds up to 360, both read as 0.
  return a === 0 || a >= 360 ? 0 : a;
}

/** A stored gradient record read field by field, or null when it has no colours. */
export function validGradient(g: unknown): GradientRecord | null {
  if (!isRecord(g) || !Array.isArray(g.colors) || g.colors.length === 0) return null;
  return {
    id: textOr(g.id, 'custom'),
    name: textOr(g.name, ''),
    colors: g.colors.map((c) => validColor(c, '#ffffff')),
    direction: g.direction === 'radial' ? 'radial' : 'linear',
    angle: normalAngle(g.angle),
    categoryId: textOr(g.categoryId, 'all'),
    tags: textList(g.tags),
    mood: moodOf(g.mood, 'vibrant'),
  };
}

/** A stored wallpaper record read field by field, or null when it has no address. */
export function validWallpaper(w: unknown): WallpaperRecord | null {
  if (!isRecord(w) || typeof w.url !== 'string') return null;
  return {
    id: textOr(w.id, 'custom'),
    name: textOr(w.name, ''),
    categoryId: textOr(w.categoryId, 'all'),
    url: w.url,
    thumbnailUrl: textOr(w.thumbnailUrl, w.url),
    colors: Array.isArray(w.colors) ? w.colors.filter(isHexColor) : [],
    tags: textList(w.tags),
    mood: moodOf(w.mood, 'light'),
  };
}

/** Lays a stored document over the defaults, field by field, with the restore fall-backs. */
export function mergeStoredBackground(stored: unknown, current: BackgroundSettings): BackgroundSettings {
  const s = (stored && typeof stored === 'object' ? stored : {}) as Record<string, unknown>;
  const d = backgroundDefaults();
  const num = (k: keyof typeof Ranges) => {
    const v = s[k];
    return typeof v === 'number' && Number.isFinite(v) ? clamp(v, Ranges[k][0], Ranges[k][1]) : d[k];
  };
  const next: BackgroundSettings = {
    ...current,
    type: TYPES.includes(s.type as BackgroundType) ? (s.type as BackgroundType) : d.type,
    gradient: 'gradient' in s ? validGradient(s.gradient) : d.gradient,
    solidColor: validColor(s.solidColor, d.solidColor),
    wallpaper: validWallpaper(s.wallpaper),
    selectedImageId: typeof s.selectedImageId === 'string' ? s.selectedImageId : null,
    blurAmount: num('blurAmount'),
    shadowBlur: num('shadowBlur'),
    cornerRadius: num('cornerRadius'),
    backgroundCornerRadius: num('backgroundCornerRadius'),
    paddingPercent: num('paddingPercent'),
    borderWidth: num('borderWidth'),
    borderColor: validColor(s.borderColor, d.borderColor),
    borderOpacity: num('borderOpacity'),
    autoBalance: typeof s.autoBalance === 'boolean' ? s.autoBalance : d.autoBalance,
    recentBorderColors: Array.isArray(s.recentBorderColors)
      ? s.recentBorderColors.filter(isHexColor).slice(0, MAX_RECENT_BORDER_COLORS)
      : [],
    activeTab: TABS.includes(s.activeTab as BackgroundTab) ? (s.activeTab as BackgroundTab) : d.activeTab,
  };
  if (next.type === 'gradient' && !next.gradient) next.gradient = d.gradient;
  if (next.type === 'wallpaper' && !next.wallpaper) {
    next.type = d.type;
    next.gradient = next.gradient ?? d.gradient;
  }
  return next;
}

function initialState(): BackgroundSettings {
  const s = storage();
  return {
    ...backgroundDefaults(),
    recentWallpapers: readJsonList(RecentKeys.wallpapers, isRecent),
    recentGradients: readJsonList(RecentKeys.gradients, isRecent),
    favorites: readJsonList(RecentKeys.wallpaperFavorites, isString),
    favoriteGradients: readJsonList(RecentKeys.gradientFavorites, isString),
    wallpaperCategory: s?.getItem(RecentKeys.wallpaperCategory) || 'all',
    gradientCategory: s?.getItem(RecentKeys.gradientCategory) || 'all',
  };
}

export const useBackgroundStore = create<BackgroundState>()(
  persist(
    (set, get) => {
      const setClamped = (k: keyof typeof Ranges) => (v: number) =>
        set({ [k]: clamp(v, Ranges[k][0], Ranges[k][1]) } as Partial<BackgroundSettings>);
      const setCustomUrl = (url: string | null) => {
        const old = get().customImageUrl;
        if (old !== url) revoke(old);
      };
      return {
        ...initialState(),
        setGradient(g) {
          get().addToRecentGradients(g.id);
          set({ type: 'gradient', gradient: g });
        },
        setSolidColor(c) {
          set({ type: 'solid', solidColor: c });
        },
        setTransparent: () => set({ type: 'transparent' }),
        setAuto: () => set({ type: 'auto' }),
        setAutoColor: (c) => set({ autoColor: c }),
        setWallpaper(w) {
          get().addToRecent(w.id);
          set({ type: 'wallpaper', wallpaper: w });
        },
        applyPreset(p) {
          const isGradient = p.type === 'gradient';
          const gradient = isGradient ? (p.gradient ?? Gradients[0]) : null;
          set({
            type: p.type,
            gradient,
            solidColor: p.solidColor || get().solidColor || '#ffffff',
            paddingPercent: p.paddingPercent,
            shadowBlur: p.shadowBlur,
            cornerRadius: p.cornerRadius,
            backgroundCornerRadius: p.backgroundCornerRadius,
            blurAmount: p.blurAmount,
            borderWidth: p.borderWidth,
            borderColor: p.borderColor,
            borderOpacity: p.borderOpacity,
            autoBalance: p.autoBalance ?? false,
            paddingInsets: p.autoBalance ? get().paddingInsets : null,
          });
          if (gradient) get().addToRecentGradients(gradient.id);
        },
        addToRecent(id) {
          const list = pushRecent(get().recentWallpapers, id);
          writeKey(RecentKeys.wallpapers, list);
          set({ recentWallpapers: list });
        },
        addToRecentGradients(id) {
          const list = pushRecent(get().recentGradients, id);
          writeKey(RecentKeys.gradients, list);
          set({ recentGradients: list });
        },
        clearRecents() {
          removeKey(RecentKeys.wallpapers);
          set({ recentWallpapers: [] });
        },
        clearRecentGradients() {
          removeKey(RecentKeys.gradients);
          set({ recentGradients: [] });
        },
        getRecentWallpapers: () =>
          get()
            .recentWallpapers.map((r) => findWallpaper(r.id))
            .filter((w): w is WallpaperRecord => !!w),
        getRecentGradients: () =>
          get()
            .recentGradients.map((r) => findGradient(r.id))
            .filter((g): g is GradientRecord => !!g),
        toggleFavorite(id) {
          const list = get().favorites;
          const next = list.includes(id) ? list.filter((x) => x !== id) : [...list, id];
          writeKey(RecentKeys.wallpaperFavorites, next);
          set({ favorites: next });
        },
        toggleFavoriteGradient(id) {
          const list = get().favoriteGradients;
          const next = list.includes(id) ? list.filter((x) => x !== id) : [...list, id];
          writeKey(RecentKeys.gradientFavorites, next);
          set({ favoriteGradients: next });
        },
        isFavorite: (id) => get().favorites.includes(id),
        isFavoriteGradient: (id) => get().favoriteGradients.includes(id),
        setSearchQuery: (q) => set({ searchQuery: q, currentPage: 1 }),
        setGradientSearchQuery: (q) => set({ gradientSearchQuery: q, gradientPage: 1 }),
        loadMore: () => set({ currentPage: get().currentPage + 1 }),
        loadMoreGradients: () => set({ gradientPage: get().gradientPage + 1 }),
        resetPage: () => set({ currentPage: 1 }),
        resetGradientPage: () => set({ gradientPage: 1 }),
        setWallpaperCategory(id) {
          writeKey(RecentKeys.wallpaperCategory, id);
          set({ wallpaperCategory: id, currentPage: 1 });
        },
        setGradientCategory(id) {
          writeKey(RecentKeys.gradientCategory, id);
          set({ gradientCategory: id, gradientPage: 1 });
        },
        setActiveTab: (tab) => set({ activeTab: tab }),
        async setCustomImage(url, bytes = null) {
          setCustomUrl(url);
          set({ type: 'image', customImageUrl: url, customImageBytes: bytes ?? null });
          if (!bytes) return;
          try {
            const dataUrl = await blobToDataUrl(new Blob([bytes as BlobPart], { type: 'image/png' }));
            const thumbnail = await makeThumbnail(dataUrl, 150);
            await get().addToLibrary(dataUrl, thumbnail);
          } catch (e) {
            console.error('Failed to add image to library:', e);
          }
        },
        clearCustomImage() {
          revoke(get().customImageUrl);
          set({
            customImageUrl: null,
            customImageBytes: null,
            type: get().type === 'image' ? 'gradient' : get().type,
          });
        },
        setBlurAmount: setClamped('blurAmount'),
        setShadowBlur: setClamped('shadowBlur'),
        setCornerRadius: setClamped('cornerRadius'),
        setBackgroundCornerRadius: setClamped('backgroundCornerRadius'),
        setPaddingPercent: setClamped('paddingPercent'),
        setBorderWidth: setClamped('borderWidth'),
        setBorderOpacity: setClamped('borderOpacity'),
        setBorderColor(c, remember = false) {
          if (!remember) {
            set({ borderColor: c });
            return;
          }
          const lower = c.toLowerCase();
          const list = [c, ...get().recentBorderColors.filter((x) => x.toLowerCase() !== lower)];
          set({ borderColor: c, recentBorderColors: list.slice(0, MAX_RECENT_BORDER_COLORS) });
        },
        setAutoBalance: (on) => set({ autoBalance: on, paddingInsets: on ? get().paddingInsets : null }),
        setPaddingInsets: (insets) => set({ paddingInsets: insets }),
        resolveCanvasLayout(width, height) {
          const s = get();
          return computeCanvasLayout(width, height, s);
        },
        getPaddingPx(width, height) {
          return paddingPx(width, height, get());
        },
        async loadLibrary() {
          try {
            const all = await getAllImages();
            const entries = all.slice(0, MAX_LIBRARY_IMAGES).map(toEntry);
            const { type, selectedImageId } = get();
            if (type === 'image' && selectedImageId) {
              const record = all.find((r) => r.id === selectedImageId);
              if (record) {
                const url = URL.createObjectURL(await dataUrlToBlob(record.dataUrl));
                setCustomUrl(url);
                set({ imageLibrary: entries, customImageUrl: url });
              } else {
                set({ imageLibrary: entries, type: 'gradient', selectedImageId: null });
              }
              return;
            }
            set({ imageLibrary: entries });
          } catch (e) {
            console.error('Failed to load image library:', e);
          }
        },
        async addToLibrary(dataUrl, thumbnail) {
          try {
            const record = { id: newImageId(), dataUrl, thumbnail, timestamp: Date.now() };
            await putImage(record);
            await trimImages();
            set({
              imageLibrary: [toEntry(record), ...get().imageLibrary].slice(0, MAX_LIBRARY_IMAGES),
              selectedImageId: record.id,
            });
          } catch (e) {
            console.error('Failed to add image to library:', e);
          }
        },
        async removeFromLibrary(id) {
          try {
            await deleteImage(id);
            set({ imageLibrary: get().imageLibrary.filter((e) => e.id !== id) });
          } catch (e) {
            console.error('Failed to remove image:', e);
          }
        },
        async selectFromLibrary(id) {
          try {
            const record = await getImage(id);
            if (!record) return;
            const url = URL.createObjectURL(await dataUrlToBlob(record.dataUrl));
            setCustomUrl(url);
            set({ type: 'image', customImageUrl: url, customImageBytes: null, selectedImageId: id });
          } catch (e) {
            console.error('Failed to select image:', e);
          }
        },
        async clearLibrary() {
          try {
            await clearImages();
            set({ imageLibrary: [] });
          } catch (e) {
            console.error('Failed to clear library:', e);
          }
        },
        reset() {
          revoke(get().customImageUrl);
          const d = backgroundDefaults();
          const s = get();
          set({
            ...d,
            wallpaper: Wallpapers[0],
            recentWallpapers: s.recentWallpapers,
            favorites: s.favorites,
            wallpaperCategory: s.wallpaperCategory,
            recentGradients: s.recentGradients,
            favoriteGradients: s.favoriteGradients,
            gradientCategory: s.gradientCategory,
            imageLibrary: s.imageLibrary,
          });
        },
      };
    },
    {
      name: BACKGROUND_KEY,
      version: 0,
      storage: createJSONStorage(() => storage() ?? (undefined as unknown as Storage)),
      partialize: (s) => Object.fromEntries(PERSISTED.map((k) => [k, s[k]])) as Partial<BackgroundState>,
      merge: (stored, current) => ({ ...current, ...mergeStoredBackground(stored, current) }),
    },
  ),
);
