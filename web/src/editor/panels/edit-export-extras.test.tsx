import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import '../../i18n';
import { cleanup, fire, render } from '../../test/render';
import { useBackgroundStore } from '../beautify/background-store';
import { resetEditorStores } from '../stores/test-helpers';
import { useUiStore } from '../stores/ui-store';
import { useSettingsStore } from '../../stores/settings-store';
import { useUploadStore } from '../../upload/upload-store';
import { DARK_SUGGESTION_KEY, EditPanel } from './EditPanel';
import { ExportPanel } from './ExportPanel';

const click = (el: Element) => fire(el, new MouseEvent('click', { bubbles: true }));
const button = (text: string) => [...document.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === text);

beforeEach(() => {
  resetEditorStores();
  localStorage.clear();
  useUiStore.setState({ isEditPanelOpen: true, isExportPanelOpen: true });
});
afterEach(() => cleanup());

describe('edit panel: dark wallpaper suggestion', () => {
  beforeEach(() => useBackgroundStore.setState({ activeTab: 'wallpaper', wallpaperCategory: 'all', searchQuery: '', loadLibrary: vi.fn(async () => {}) }));

  it.each([
    ['light theme', 'light', 'all', false],
    ['dark theme', 'dark', 'all', true],
    ['dark theme, dark category already', 'dark', 'dark', false],
  ])('%s: banner shown %s', (_name, theme, category, shown) => {
    useSettingsStore.setState({ theme: theme as 'light' | 'dark' });
    useBackgroundStore.setState({ wallpaperCategory: category });
    render(<EditPanel />);
    expect(!!document.querySelector('[data-testid=dark-wallpaper-banner]')).toBe(shown);
  });

  it('switches to the dark category, and once dismissed stays away', () => {
    useSettingsStore.setState({ theme: 'dark' });
    const view = render(<EditPanel />);
    click(button('Try Dark Mode wallpapers')!);
    expect(useBackgroundStore.getState().wallpaperCategory).toBe('dark');
    expect(document.querySelector('[data-testid=dark-wallpaper-banner]')).toBeNull();

    useBackgroundStore.setState({ wallpaperCategory: 'nature' });
    view.rerender(<EditPanel />);
    click(button('Dismiss')!);
    expect(localStorage.getItem(DARK_SUGGESTION_KEY)).toBe('true');
    expect(document.querySelector('[data-testid=dark-wallpaper-banner]')).toBeNull();
    view.unmount();
    render(<EditPanel />);
    expect(document.querySelector('[data-testid=dark-wallpaper-banner]')).toBeNull();
  });
});

describe('edit panel: image library', () => {
  it('lists the library and selects, removes and clears through the store', () => {
    const selectFromLibrary = vi.fn(async () => {});
    const removeFromLibrary = vi.fn(async () => {});
    const clearLibrary = vi.fn(async () => {});
    const loadLibrary = vi.fn(async () => {});
    useBackgroundStore.setState({
      activeTab: 'image',
      imageLibrary: [
        { id: 'img_1', thumbnail: 'data:image/png;base64,AA==', timestamp: 1 },
        { id: 'img_2', thumbnail: 'data:image/png;base64,AQ==', timestamp: 2 },
      ],
      selectFromLibrary,
      removeFromLibrary,
      clearLibrary,
      loadLibrary,
    });
    render(<EditPanel />);
    const tiles = [...document.querySelectorAll<HTMLButtonElement>('[data-library-id]')];
    expect(tiles.map((t) => t.dataset.libraryId)).toEqual(['img_1', 'img_2']);
    click(tiles[1]);
    expect(selectFromLibrary).toHaveBeenCalledWith('img_2');
    click(document.querySelectorAll('[data-testid=image-library] button[title=Remove]')[0]);
    expect(removeFromLibrary).toHaveBeenCalledWith('img_1');
    click(button('Clear all')!);
    expect(clearLibrary).toHaveBeenCalled();
  });

  it('shows no library section while it is empty', () => {
    useBackgroundStore.setState({ activeTab: 'image', imageLibrary: [], loadLibrary: vi.fn(async () => {}) });
    render(<EditPanel />);
    expect(document.querySelector('[data-testid=image-library]')).toBeNull();
  });
});

describe('edit panel: border colour dialog', () => {
  const key = (k: string) => new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true });
  const dialog = () => document.querySelector<HTMLElement>('[role=dialog][aria-label="Pick border color"]');

  it.each([
    ['Escape', (panel: HTMLElement) => fire(panel, key('Escape'))],
    ['a press on the backdrop', (panel: HTMLElement) => fire(panel.parentElement!, new MouseEvent('mousedown', { bubbles: true }))],
    ['OK', () => click(button('OK')!)],
  ])('opens on the one dialog frame and closes on %s, keeping the colour as a recent one', (_way, close) => {
    useBackgroundStore.setState({ borderColor: '#123456', recentBorderColors: [] });
    render(<EditPanel />);
    click(document.querySelector('button[aria-label="Pick border color"]')!);
    const panel = dialog();
    expect(panel).not.toBeNull();
    expect(panel!.contains(document.activeElement)).toBe(true);
    close(panel!);
    expect(dialog()).toBeNull();
    expect(useBackgroundStore.getState().recentBorderColors).toEqual(['#123456']);
  });
});

describe('export panel: share link', () => {
  it.each([
    ['sharing off', false, false, null],
    ['sharing on', true, false, 'Share link'],
    ['while uploading', true, true, 'Uploading...'],
  ])('%s', (_name, enabled, uploading, label) => {
    useUploadStore.setState({ enabled, isUploading: uploading });
    render(<ExportPanel />);
    const share = document.querySelector<HTMLButtonElement>('[data-testid=share-link]');
    if (label === null) {
      expect(share).toBeNull();
      return;
    }
    expect(share!.textContent?.trim()).toBe(label);
    expect(share!.disabled).toBe(uploading);
  });
});
