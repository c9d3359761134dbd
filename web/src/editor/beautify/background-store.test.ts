import 'fake-indexeddb/auto';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { IDBFactory } from 'fake-indexeddb';
import { linearGradientPoints } from './paint';
import { BACKGROUND_KEY, RecentKeys, backgroundDefaults, mergeStoredBackground, useBackgroundStore } from './background-store';
import { DEFAULT_GRADIENT, Gradients } from './gradients';
import { Wallpapers } from './wallpapers';
import { getAllImages, resetLibraryConnection } from './image-library';

const store = () => useBackgroundStore.getState();

beforeEach(() => {
  localStorage.clear();
  globalThis.indexedDB = new IDBFactory();
  resetLibraryConnection();
  useBackgroundStore.setState({ ...backgroundDefaults() });
});

describe('background store', () => {
  it('choosing a wallpaper twice keeps one recents entry; the 31st distinct one drops the oldest', () => {
    vi.spyOn(Date, 'now').mockReturnValueOnce(1000).mockReturnValue(2000);
    store().setWallpaper(Wallpapers[0]);
    store().setWallpaper(Wallpapers[1]);
    store().setWallpaper(Wallpapers[0]);
    expect(store().recentWallpapers.map((r) => r.id)).toEqual(['prof-1', 'prof-2']);
    expect(store().recentWallpapers[0].timestamp).toBe(2000);
    for (const w of Wallpapers.slice(2, 31)) store().setWallpaper(w);
    const ids = store().recentWallpapers.map((r) => r.id);
    expect(ids).toHaveLength(30);
    expect(ids).not.toContain('prof-2');
    expect(JSON.parse(localStorage.getItem(RecentKeys.wallpapers)!)).toHaveLength(30);
    expect(store().type).toBe('wallpaper');
  });

  it('favourites toggle and persist under their own key', () => {
    store().toggleFavoriteGradient('mango');
    store().toggleFavoriteGradient('ocean');
    store().toggleFavoriteGradient('mango');
    expect(store().favoriteGradients).toEqual(['ocean']);
    expect(JSON.parse(localStorage.getItem(RecentKeys.gradientFavorites)!)).toEqual(['ocean']);
  });

  it('a remembered border colour in another case keeps one entry, new form first', () => {
    store().setBorderColor('#abcdef', true);
    store().setBorderColor('#111111', true);
    store().setBorderColor('#ABCDEF', true);
    expect(store().recentBorderColors).toEqual(['#ABCDEF', '#111111']);
  });

  it('numeric setters clamp to their ranges', () => {
    store().setPaddingPercent(80);
    store().setBlurAmount(-5);
    store().setBorderOpacity(250);
    expect([store().paddingPercent, store().blurAmount, store().borderOpacity]).toEqual([50, 0, 100]);
  });

  it('reset restores the defaults with the first wallpaper and leaves recents and favourites', () => {
    store().setGradient(Gradients[5]);
    store().toggleFavorite('space-1');
    store().setShadowBlur(3);
    store().reset();
    expect(store()).toMatchObject({ type: 'gradient', gradient: DEFAULT_GRADIENT, shadowBlur: 50, wallpaper: Wallpapers[0] });
    expect(store().favorites).toEqual(['space-1']);
    expect(store().recentGradients.map((r) => r.id)).toEqual([Gradients[5].id]);
  });

  it('persists the settings document with version 0 and no picker state', () => {
    store().setSolidColor('#123456');
    const doc = JSON.parse(localStorage.getItem(BACKGROUND_KEY)!);
    expect(doc.version).toBe(0);
    expect(doc.state).toMatchObject({ type: 'solid', solidColor: '#123456', shadowBlur: 50 });
    expect(doc.state).not.toHaveProperty('customImageUrl');
    expect(doc.state).not.toHaveProperty('paddingInsets');
  });
});

describe('restoring a stored document', () => {
  const d = backgroundDefaults();
  it.each([
    ['a gradient type without colours gets the default gradient', { type: 'gradient', gradient: { colors: [] } }, { type: 'gradient', gradient: DEFAULT_GRADIENT }],
    ['a wallpaper type without a wallpaper falls back to the gradient', { type: 'wallpaper', wallpaper: null }, { type: 'gradient', gradient: DEFAULT_GRADIENT }],
    ['an invalid colour falls back to the default', { type: 'solid', solidColor: 'url(javascript:1)', borderColor: 'red' }, { type: 'solid', solidColor: '#ffffff', borderColor: '#ffffff' }],
    ['out-of-range numbers are clamped, junk ones take the default', { paddingPercent: 99, shadowBlur: 'x' }, { paddingPercent: 50, shadowBlur: 50 }],
    ['an unknown type is the default type', { type: 'video' }, { type: 'gradient' }],
  ])('%s', (_n, stored, want) => {
    expect(mergeStoredBackground(stored, d)).toMatchObject(want);
  });

  it('invalid colours inside a stored gradient are replaced', () => {
    const g = mergeStoredBackground({ type: 'gradient', gradient: { ...Gradients[1], colors: ['#00ff00', 'nope'] } }, d).gradient!;
    expect(g.colors).toEqual(['#00ff00', '#ffffff']);
  });
});

describe('restoring a stored document with values of the wrong kind', () => {
  const d = backgroundDefaults();
  it.each([
    [-1e308],
    [1e308],
    [-30],
    [725],
    [-0],
    [-1e-20],
  ])('a gradient angle of %d is brought into 0 to 360 degrees', (angle) => {
    const g = mergeStoredBackground({ type: 'gradient', gradient: { ...Gradients[1], angle } }, d).gradient!;
    expect(g.angle).toBeGreaterThanOrEqual(0);
    expect(g.angle).toBeLessThan(360);
    expect(Object.is(g.angle, -0)).toBe(false);
    if (Math.abs(angle) < 1e6) expect(g.angle).toBeCloseTo(((angle % 360) + 360) % 360, 6);
    // The painted gradient's end points stay finite.
    for (const v of linearGradientPoints(g.angle, 800, 600)) expect(Number.isFinite(v)).toBe(true);
  });

  it('every field of a stored gradient and wallpaper of the wrong kind takes a usable value', () => {
    const junk = { id: 5, name: { x: 1 }, colors: ['#00ff00'], direction: 9, angle: 'x', categoryId: null, tags: 'a', mood: 3 };
    const g = mergeStoredBackground({ type: 'gradient', gradient: junk }, d).gradient!;
    expect(g).toEqual({ id: 'custom', name: '', colors: ['#00ff00'], direction: 'linear', angle: 0, categoryId: 'all', tags: [], mood: 'vibrant' });
    const w = mergeStoredBackground({ type: 'wallpaper', wallpaper: { url: 'gradient:x', name: 7, colors: [1, '#000000'], tags: [2, 'b'] } }, d);
    expect(w.type).toBe('wallpaper');
    expect(w.wallpaper).toMatchObject({ url: 'gradient:x', name: '', colors: ['#000000'], tags: ['b'], thumbnailUrl: 'gradient:x' });
    expect(mergeStoredBackground({ type: 'wallpaper', wallpaper: { url: 5 } }, d).type).toBe('gradient');
  });

  it.each([[5], ['text'], [null], [[1, 2]], [{ type: 7, gradient: 'g', wallpaper: [], recentBorderColors: 'x', autoBalance: 1 }]])(
    'a stored state of %j loads as the defaults',
    (stored) => {
      const m = mergeStoredBackground(stored, d);
      expect(m).toMatchObject({ type: 'gradient', wallpaper: null, recentBorderColors: [], autoBalance: false, shadowBlur: 50 });
    },
  );
});

describe('image library', () => {
  const png = (n: number) => `data:image/png;base64,${btoa(String(n))}`;

  it('a thirteenth image deletes the oldest from the database and the list', async () => {
    let t = 1000;
    vi.spyOn(Date, 'now').mockImplementation(() => (t += 10));
    for (let i = 0; i < 13; i++) await store().addToLibrary(png(i), `thumb${i}`);
    const records = await getAllImages();
    expect(records).toHaveLength(12);
    expect(records.map((r) => r.thumbnail)).not.toContain('thumb0');
    expect(store().imageLibrary).toHaveLength(12);
    expect(store().imageLibrary[0].thumbnail).toBe('thumb12');
    expect(store().imageLibrary.map((e) => e.thumbnail)).not.toContain('thumb0');
    expect(store().selectedImageId).toBe(records[0].id);
    expect(records[0].id).toMatch(/^img_\d+_[0-9a-z]{9}$/);
  });

  it('a restored image type whose image was deleted comes back as a gradient', async () => {
    useBackgroundStore.setState({ type: 'image', selectedImageId: 'img_gone' });
    await store().addToLibrary(png(1), 't');
    useBackgroundStore.setState({ type: 'image', selectedImageId: 'img_gone' });
    await store().loadLibrary();
    expect(store()).toMatchObject({ type: 'gradient', selectedImageId: null });
    expect(store().imageLibrary).toHaveLength(1);
  });

  it('removing and clearing leave the type and the selection alone', async () => {
    await store().addToLibrary(png(1), 'a');
    await store().addToLibrary(png(2), 'b');
    const id = store().imageLibrary[0].id;
    useBackgroundStore.setState({ type: 'image' });
    await store().removeFromLibrary(id);
    expect(store().imageLibrary.map((e) => e.thumbnail)).toEqual(['a']);
    await store().clearLibrary();
    expect(store().imageLibrary).toEqual([]);
    expect(await getAllImages()).toEqual([]);
    expect(store()).toMatchObject({ type: 'image', selectedImageId: id });
  });

  it('a database that cannot be opened is logged and leaves the state', async () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    // @ts-expect-error the page has no IndexedDB
    globalThis.indexedDB = undefined;
    resetLibraryConnection();
    await store().loadLibrary();
    expect(err).toHaveBeenCalledWith('Failed to load image library:', expect.objectContaining({ message: 'Failed to open IndexedDB' }));
    expect(store().imageLibrary).toEqual([]);
  });
});
