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
    const src = img!.getAttribute('src')!;
    expect(src).toMatch(/^blob:/);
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
});
