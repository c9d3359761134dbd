// Browsing and searching the background catalogues; pure functions over constant tables.
import { GradientSynonyms, Gradients, type GradientRecord } from './gradients';
import { WallpaperSynonyms, Wallpapers, type WallpaperRecord } from './wallpapers';

export const PAGE_SIZE = 12;

export interface SolidColor {
  id: string;
  name: string;
  color: string;
}

export const SolidColors: readonly SolidColor[] = [
  { id: 'white', name: 'White', color: '#ffffff' },
  { id: 'black', name: 'Black', color: '#000000' },
  { id: 'gray', name: 'Gray', color: '#6b7280' },
  { id: 'red', name: 'Red', color: '#ef4444' },
  { id: 'blue', name: 'Blue', color: '#3b82f6' },
  { id: 'green', name: 'Green', color: '#22c55e' },
];

export interface CataloguePage<T> {
  items: T[];
  total: number;
  hasMore: boolean;
}

function page<T>(all: readonly T[], pageNo: number, size = PAGE_SIZE): CataloguePage<T> {
  const items = all.slice(0, Math.max(0, pageNo) * size);
  return { items, total: all.length, hasMore: items.length < all.length };
}

function inCategory<T extends { categoryId: string }>(all: readonly T[], category?: string | null): readonly T[] {
  return !category || category === 'all' ? all : all.filter((r) => r.categoryId === category);
}

function pick<T>(list: readonly T[]): T | undefined {
  return list.length ? list[Math.floor(Math.random() * list.length)] : undefined;
}

export function getGradientsPage(category: string, pageNo: number): CataloguePage<GradientRecord> {
  return page(inCategory(Gradients, category), pageNo);
}

/** Terms of the query, widened by every synonym group that a term touches. */
function gradientWords(query: string): Set<string> {
  const terms = query.toLowerCase().split(/\s+/).filter(Boolean);
  const words = new Set(terms);
  for (const [key, group] of Object.entries(GradientSynonyms)) {
    if (terms.some((t) => key.includes(t) || group.some((w) => w.includes(t)))) {
      words.add(key);
      for (const w of group) words.add(w);
    }
  }
  return words;
}

export function searchGradients(query: string, pageNo: number): CataloguePage<GradientRecord> {
  const words = [...gradientWords(query)];
  const found = Gradients.filter((g) => {
    const text = [g.name, g.categoryId, g.tags.join(' '), g.mood].join(' ').toLowerCase();
    return words.some((w) => text.includes(w));
  });
  return page(found, pageNo);
}

export function randomGradient(category?: string | null): GradientRecord {
  return pick(inCategory(Gradients, category)) ?? pick(Gradients)!;
}

export function findGradient(id: string): GradientRecord | undefined {
  return Gradients.find((g) => g.id === id);
}

export function getWallpapersPage(category: string, pageNo: number, size = PAGE_SIZE): CataloguePage<WallpaperRecord> {
  return page(inCategory(Wallpapers, category), pageNo, size);
}

export function searchWallpapers(query: string, category?: string | null): WallpaperRecord[] {
  const q = query.toLowerCase().trim();
  const pool = inCategory(Wallpapers, category);
  if (!q) return [...pool];
  const words = new Set([q, ...(WallpaperSynonyms[q] ?? [])]);
  for (const [key, group] of Object.entries(WallpaperSynonyms)) {
    if (key.includes(q) || q.includes(key)) {
      words.add(key);
      for (const w of group) words.add(w);
    }
  }
  const list = [...words];
  return pool.filter((r) => {
    const name = r.name.toLowerCase();
    const tags = r.tags.map((t) => t.toLowerCase());
    return list.some((w) => name.includes(w) || r.categoryId.includes(w) || tags.some((t) => t.includes(w)));
  });
}

export function randomWallpaper(): WallpaperRecord {
  return pick(Wallpapers)!;
}

export function findWallpaper(id: string): WallpaperRecord | undefined {
  return Wallpapers.find((w) => w.id === id);
}

export function parseBackgroundUrl(url: string): { type: 'gradient' | 'image'; value: string } {
  return url.startsWith('gradient:')
    ? { type: 'gradient', value: url.slice('gradient:'.length) }
    : { type: 'image', value: url };
}
