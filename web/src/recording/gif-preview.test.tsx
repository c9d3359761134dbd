import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import '../i18n';
import { GifPreview, type GifPreviewHost } from './GifPreview';
import { useRecordingStore } from '../stores/recording-store';

// A 1 × 1 GIF; the engine refuses data URLs of 64 MiB and more, so the preview must not show the
// recording through one, whatever its length.
const GIF = Uint8Array.from(atob('R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7'), (c) => c.charCodeAt(0));

let container: HTMLDivElement;
let root: Root;
const host: GifPreviewHost = {
  setExportFormat: vi.fn(),
  saveGif: vi.fn(async () => true),
  releaseGif: vi.fn(),
  rerecord: vi.fn(async () => false),
  editImage: vi.fn(),
};

beforeEach(async () => {
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
  await act(async () => root.render(<GifPreview host={host} />));
});

afterEach(async () => {
  await act(async () => root.unmount());
  container.remove();
  useRecordingStore.getState().setGif(null);
  vi.restoreAllMocks();
});

describe('GIF preview image', () => {
  it('shows the recording from its bytes, lets the URL go on discard, and saves those bytes', async () => {
    const revoke = vi.spyOn(URL, 'revokeObjectURL');
    const made = new Map<string, Blob>();
    const create = URL.createObjectURL.bind(URL);
    vi.spyOn(URL, 'createObjectURL').mockImplementation((blob) => {
      const url = create(blob);
      made.set(url, blob as Blob);
      return url;
    });
    await act(async () => {
      useRecordingStore.getState().setGif(GIF, 'rec-1');
      useRecordingStore.getState().setStatus('done');
    });
    const img = container.ownerDocument.querySelector<HTMLImageElement>('[data-testid=gif-preview-image]');
    expect(img).not.toBeNull();
    // The object URL comes a frame after the preview opens, once its first frame is drawn.
    await vi.waitFor(async () => {
      await act(async () => {});
      expect(img!.getAttribute('src') ?? '').toMatch(/^blob:/);
    });
    const src = img!.getAttribute('src')!;
    const shown = made.get(src)!;
    expect(shown.type).toBe('image/gif');
    expect(new Uint8Array(await shown.arrayBuffer())).toEqual(GIF);

    // Ctrl+S writes what the recording is, the bytes the native side answered.
    await act(async () => {
      document.activeElement?.dispatchEvent(new KeyboardEvent('keydown', { key: 's', ctrlKey: true, bubbles: true }));
    });
    expect(host.saveGif).toHaveBeenCalledWith('quick', GIF, 'rec-1');
    expect(container.ownerDocument.querySelector('[data-testid=gif-preview-image]')).toBeNull();
    expect(revoke).toHaveBeenCalledWith(src);
  });

  it('hands the GIF to the engine only once the page is visible, the first frame standing in until then', async () => {
    const create = vi.spyOn(URL, 'createObjectURL');
    let state: DocumentVisibilityState = 'hidden';
    vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => state);
    await act(async () => {
      useRecordingStore.getState().setGif(GIF, 'rec-2');
      useRecordingStore.getState().setStatus('done');
    });
    const doc = container.ownerDocument;
    const img = doc.querySelector<HTMLImageElement>('[data-testid=gif-preview-image]')!;
    // Frames go by while the main window is still on its way back: nothing is handed over.
    await act(async () => {
      await new Promise((r) => setTimeout(r, 50));
    });
    expect(create).not.toHaveBeenCalled();
    expect(img.getAttribute('src')).toBeNull();
    expect(doc.querySelector('[data-testid=gif-preview-first-frame]')).not.toBeNull();

    state = 'visible';
    document.dispatchEvent(new Event('visibilitychange'));
    await vi.waitFor(async () => {
      await act(async () => {});
      expect(img.getAttribute('src') ?? '').toMatch(/^blob:/);
    });
    expect(create).toHaveBeenCalledTimes(1);
  });
});
