import { describe, expect, it } from 'vitest';
import { Gradients } from './gradients';
import { Wallpapers, WallpaperCategories } from './wallpapers';
import { getGradientsPage, getWallpapersPage, parseBackgroundUrl, searchGradients, searchWallpapers } from './catalogue';

const count = <T,>(list: readonly T[], key: (t: T) => string | number) =>
  list.reduce<Record<string, number>>((m, t) => ({ ...m, [key(t)]: (m[key(t)] ?? 0) + 1 }), {});

describe('gradient catalogue', () => {
  it('has the shape the pickers and templates rely on', () => {
    expect(Gradients).toHaveLength(65);
    expect(new Set(Gradients.map((g) => g.id)).size).toBe(65);
    expect(Gradients[0].id).toBe('aurora-flow');
    expect(count(Gradients, (g) => g.categoryId)).toEqual({ mesh: 8, dark: 8, sunset: 8, nature: 8, neon: 9, soft: 8, moody: 8, classic: 8 });
    expect(count(Gradients, (g) => g.angle)).toEqual({ 135: 53, 180: 9, 90: 2, 120: 1 });
    expect(count(Gradients, (g) => g.mood)).toEqual({ vibrant: 30, dark: 20, light: 15 });
    expect(count(Gradients, (g) => g.colors.length)).toEqual({ 2: 42, 3: 15, 4: 8 });
    for (const g of Gradients) for (const c of g.colors) expect(c).toMatch(/^#[0-9a-f]{6}$/);
  });

  it('pages by twelve and says whether more remain', () => {
    expect(getGradientsPage('all', 1)).toMatchObject({ total: 65, hasMore: true });
    expect(getGradientsPage('all', 1).items).toHaveLength(12);
    expect(getGradientsPage('all', 6).items).toHaveLength(65);
    expect(getGradientsPage('neon', 1)).toMatchObject({ total: 9, hasMore: false });
  });

  it('a search term pulls in the whole synonym group it belongs to', () => {
    const ids = searchGradients('sky', 6).items.map((g) => g.id);
    // "sky" is a word of the "blue" group: ocean, navy, teal … records come along.
    for (const id of ['ocean', 'dark-ocean', 'aegean-teal', 'night-sky', 'baby-blue']) expect(ids).toContain(id);
    expect(searchGradients('zzzz', 1).total).toBe(0);
  });
});

describe('wallpaper catalogue', () => {
  it('has 215 records in 13 categories, numbered per category', () => {
    expect(Wallpapers).toHaveLength(215);
    expect(WallpaperCategories).toHaveLength(13);
    expect(count(Wallpapers, (w) => w.mood)).toEqual({ dark: 90, vibrant: 72, light: 53 });
    expect(Wallpapers[0]).toMatchObject({ id: 'prof-1', name: 'Modern Desk', mood: 'light', colors: ['#e0e0e0', '#ffffff'] });
    expect(Wallpapers[0].url).toContain('/photo-1497215728101-856f4ea42174?auto=format&fit=crop&w=1920&q=80');
    expect(Wallpapers[0].thumbnailUrl).toContain('w=400');
    expect(Wallpapers.at(-1)).toMatchObject({ id: '3d-18', name: 'NYC Skyline' });
    // Records with one name show one photo.
    const neon = Wallpapers.filter((w) => w.name === 'Neon City');
    expect(new Set(neon.map((w) => w.url)).size).toBe(1);
    expect(getWallpapersPage('space', 1)).toMatchObject({ total: 18, hasMore: true });
  });

  it('"mountains" pulls in the group of "mountain", which the query contains', () => {
    const found = searchWallpapers('mountains', null);
    expect(found.some((w) => w.tags.includes('summit') && !w.name.toLowerCase().includes('mountain'))).toBe(true);
    expect(found.some((w) => w.categoryId === 'nature' && w.name === 'Ocean Beach')).toBe(true);
    expect(searchWallpapers('', 'minimal')).toHaveLength(12);
    expect(searchWallpapers('neon', 'gaming').every((w) => w.categoryId === 'gaming')).toBe(true);
  });
});

describe('background urls', () => {
  it.each([
    ['gradient:linear-gradient(90deg, red, blue)', { type: 'gradient', value: 'linear-gradient(90deg, red, blue)' }],
    ['https://example.test/a.jpg', { type: 'image', value: 'https://example.test/a.jpg' }],
  ])('%s', (url, want) => expect(parseBackgroundUrl(url)).toEqual(want));
});
