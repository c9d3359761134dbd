import { beforeEach, describe, expect, it, vi } from 'vitest';
import { batchOutputPath, batchStamp, isBatchImage, mimeOfName, runBatchExport, type BatchDeps } from './batch-export';
import { MAX_BATCH_ITEMS, useBatchStore } from './batch-store';
import type { BeautifySettingsSnapshot } from '../beautify/render';

const file = (name: string, type = 'image/png') => new File([new Uint8Array([1, 2, 3])], name, { type });

beforeEach(() => useBatchStore.getState().reset());

describe('batch output names', () => {
  it('joins folder, base, stamp and a number for names used earlier in the batch', () => {
    const used = new Set<string>();
    const cases: [string, string, string, string][] = [
      ['/home/u/out', 'shot.png', 'png', '/home/u/out/shot_beautified_20260226_103045.png'],
      ['/home/u/out/', 'shot.jpg', 'png', '/home/u/out/shot_beautified_20260226_103045_2.png'],
      ['/home/u/out//', 'shot.webp', 'png', '/home/u/out/shot_beautified_20260226_103045_3.png'],
      ['C:\\Users\\u\\out\\', 'my.photo.jpeg', 'jpeg', 'C:\\Users\\u\\out\\my.photo_beautified_20260226_103045.jpeg'],
      ['/', '???.png', 'png', '/image_beautified_20260226_103045.png'],
    ];
    for (const [folder, name, ext, want] of cases) expect(batchOutputPath(folder, name, '20260226_103045', ext, used), name).toBe(want);
  });

  it('stamps local time and types files by extension', () => {
    expect(batchStamp(new Date(2026, 1, 6, 7, 8, 9))).toBe('20260206_070809');
    expect([mimeOfName('a.TIF'), mimeOfName('a.jpg'), mimeOfName('noext'), mimeOfName('a.svg')]).toEqual(['image/tiff', 'image/jpeg', 'application/octet-stream', 'application/octet-stream']);
    expect([isBatchImage({ name: 'x.PNG', type: '' }), isBatchImage({ name: 'x', type: 'image/avif' }), isBatchImage({ name: 'notes.txt', type: 'text/plain' })]).toEqual([true, true, false]);
  });
});

describe('batch store', () => {
  it('queues at most 50 and nothing while exporting', () => {
    const s = () => useBatchStore.getState();
    expect(s().addFiles(Array.from({ length: 60 }, (_, i) => file(`${i}.png`)))).toBe(MAX_BATCH_ITEMS);
    expect(s().addFiles([file('more.png')])).toBe(0);
    s().clearItems();
    s().addFiles([file('a.png')]);
    s().setExporting(true);
    expect(s().addFiles([file('b.png')])).toBe(0);
    s().removeItem(s().items[0].id);
    expect(s().items).toHaveLength(1);
  });
});

function deps(over: Partial<BatchDeps> = {}): BatchDeps & { written: string[]; toasts: string[] } {
  const written: string[] = [];
  const toasts: string[] = [];
  return {
    written,
    toasts,
    snapshot: async () => ({ format: 'gif' }) as BeautifySettingsSnapshot,
    decode: async () => ({ image: {} as ImageBitmap, release: () => {} }),
    render: async () => new Blob([new Uint8Array([9])]),
    write: async (path) => {
      written.push(path);
      return path;
    },
    toast: (kind, title, message) => toasts.push(`${kind}:${title}:${message}`),
    now: () => new Date(2026, 0, 2, 3, 4, 5),
    yieldToLoop: async () => {},
    ...over,
  };
}

describe('batch run', () => {
  it('writes every file as PNG for GIF, numbering a name clash within the batch and on disk', async () => {
    const s = useBatchStore.getState();
    s.addFiles([file('shot.png'), file('shot.jpg', 'image/jpeg'), file('other.png')]);
    s.setOutputDir('/out');
    const onDisk = new Set(['/out/other_beautified_20260102_030405.png']);
    const d = deps({
      write: async (path) => {
        if (onDisk.has(path)) throw 'Failed to save file: File already exists';
        onDisk.add(path);
        d.written.push(path);
        return path;
      },
    });
    await runBatchExport(d);
    expect(d.written).toEqual([
      '/out/shot_beautified_20260102_030405.png',
      '/out/shot_beautified_20260102_030405_2.png',
      '/out/other_beautified_20260102_030405_2.png',
    ]);
    expect(useBatchStore.getState()).toMatchObject({ isExporting: false, completedCount: 3, errorCount: 0, currentIndex: -1 });
    expect(d.toasts).toEqual(['success:Batch Export:Exported 3 images']);
  });

  it('a cancel during the third of five finishes it and cancels the rest', async () => {
    const s = useBatchStore.getState();
    s.addFiles(['1', '2', '3', '4', '5'].map((n) => file(`${n}.png`)));
    s.setOutputDir('/out');
    let n = 0;
    const d = deps({
      render: async () => {
        if (++n === 3) useBatchStore.getState().requestCancel();
        return new Blob([new Uint8Array([1])]);
      },
    });
    await runBatchExport(d);
    expect(useBatchStore.getState().items.map((i) => i.status)).toEqual(['complete', 'complete', 'complete', 'cancelled', 'cancelled']);
    expect(d.toasts).toEqual(['info:Batch Export:Cancelled (3/5 complete)']);
  });

  it('records a failing file and goes on; does nothing without a folder', async () => {
    const s = useBatchStore.getState();
    s.addFiles([file('bad.png'), file('good.png')]);
    await runBatchExport(deps());
    expect(useBatchStore.getState().items[0].status).toBe('pending');
    s.setOutputDir('/out');
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const d = deps({
      decode: async (f) => {
        if (f.name === 'bad.png') throw new Error('Failed to decode bad.png');
        return { image: {} as ImageBitmap, release: () => {} };
      },
    });
    await runBatchExport(d);
    expect(useBatchStore.getState().items.map((i) => [i.status, i.error ?? null, i.progress])).toEqual([
      ['error', 'Failed to decode bad.png', 100],
      ['complete', null, 100],
    ]);
    expect(d.toasts).toEqual(['info:Batch Export:Finished with 1 error (1/2 complete)']);
  });
});
