import { beforeEach, describe, expect, it, vi } from 'vitest';
import { batchOutputPath, batchStamp, decodeFile, isBatchImage, mimeOfName, runBatchExport, type BatchDeps } from './batch-export';
import { isWholeImage } from './whole-image';
import { MAX_BATCH_ITEMS, useBatchStore } from './batch-store';
import type { BeautifySettingsSnapshot } from '../beautify/render';
import type { RawPixels } from '../export/encode';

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

type Render = (image: ImageBitmap | HTMLImageElement) => Promise<Blob | RawPixels>;

function deps(over: Partial<BatchDeps> & { render?: Render } = {}): BatchDeps & { written: string[]; toasts: string[] } {
  const written: string[] = [];
  const toasts: string[] = [];
  const { render = async () => new Blob([new Uint8Array([9])]), ...rest } = over;
  return {
    written,
    toasts,
    snapshot: async () => ({ format: 'gif' }) as BeautifySettingsSnapshot,
    decode: async () => ({ image: {} as ImageBitmap, release: () => {} }),
    renderer: () => ({ render, release: () => {} }),
    write: async (path) => {
      written.push(path);
      return path;
    },
    toast: (kind, title, message) => toasts.push(`${kind}:${title}:${message}`),
    now: () => new Date(2026, 0, 2, 3, 4, 5),
    yieldToLoop: async () => {},
    ...rest,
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

describe('batch run with writes under way', () => {
  // Writes that land only when the test lets them, and a log of what happened in which order.
  // With `cancelAt`, the cancel is asked for while that image is being composed.
  function slowWrites(cancelAt = 0) {
    const log: string[] = [];
    const waiting: (() => void)[] = [];
    let inFlight = 0;
    let most = 0;
    const d = deps({
      render: async (image) => {
        const name = (image as unknown as { name: string }).name;
        log.push(`render ${name}`);
        if (name === `${cancelAt}.png`) useBatchStore.getState().requestCancel();
        return new Blob([new Uint8Array([1])]);
      },
      decode: async (f) => ({ image: { name: f.name } as unknown as ImageBitmap, release: () => log.push(`release ${f.name}`) }),
      write: (path) => {
        inFlight++;
        most = Math.max(most, inFlight);
        log.push(`write ${path.slice(5, 6)}`);
        return new Promise<string>((resolve) =>
          waiting.push(() => {
            inFlight--;
            log.push(`landed ${path.slice(5, 6)}`);
            resolve(path);
          }),
        );
      },
      toast: (kind, title, message) => log.push(`toast ${message}`),
    });
    const landNext = async () => {
      await vi.waitFor(() => expect(waiting.length).toBeGreaterThan(0));
      waiting.shift()!();
    };
    return { d, log, landNext, most: () => most };
  }

  it('composes ahead while two images are written, starts writes in queue order, and ends after the last write', async () => {
    const s = useBatchStore.getState();
    s.addFiles(['a', 'b', 'c', 'd'].map((n) => file(`${n}.png`)));
    s.setOutputDir('/out');
    const w = slowWrites();
    const run = runBatchExport(w.d);
    await vi.waitFor(() => expect(w.log).toContain('render c.png'));
    expect(w.log.filter((l) => l.startsWith('write'))).toEqual(['write a', 'write b']);
    expect(useBatchStore.getState().items.map((i) => i.status)).toEqual(['processing', 'processing', 'processing', 'pending']);
    for (let i = 0; i < 4; i++) await w.landNext();
    await run;
    expect(w.most()).toBe(2);
    expect(w.log.filter((l) => l.startsWith('write'))).toEqual(['write a', 'write b', 'write c', 'write d']);
    expect(w.log.filter((l) => !l.startsWith('release')).at(-1)).toBe('toast Exported 4 images');
    expect(w.log.filter((l) => l.startsWith('release')).sort()).toEqual(['release a.png', 'release b.png', 'release c.png', 'release d.png']);
    expect(useBatchStore.getState()).toMatchObject({ isExporting: false, completedCount: 4 });
  });

  it('a cancel while earlier images are still written finishes the images begun and ends after their writes', async () => {
    const s = useBatchStore.getState();
    s.addFiles(['1', '2', '3', '4', '5'].map((n) => file(`${n}.png`)));
    s.setOutputDir('/out');
    const w = slowWrites(3);
    const run = runBatchExport(w.d);
    await w.landNext();
    await w.landNext();
    // Still exporting until the third image, begun before the cancel, has landed.
    await vi.waitFor(() => expect(w.log).toContain('write 3'));
    expect(useBatchStore.getState().isExporting).toBe(true);
    await w.landNext();
    await run;
    expect(useBatchStore.getState().items.map((i) => i.status)).toEqual(['complete', 'complete', 'complete', 'cancelled', 'cancelled']);
    expect(w.log.indexOf('toast Cancelled (3/5 complete)')).toBeGreaterThan(w.log.indexOf('landed 3'));
    expect(w.log.filter((l) => l.startsWith('write'))).toEqual(['write 1', 'write 2', 'write 3']);
    // The fourth image, decoded ahead, is let go unrendered.
    await vi.waitFor(() => expect(w.log).toContain('release 4.png'));
    expect(w.log).not.toContain('render 4.png');
  });

  it('a failed write marks its own image and the run goes on', async () => {
    const s = useBatchStore.getState();
    s.addFiles([file('a.png'), file('b.png')]);
    s.setOutputDir('/out');
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const d = deps({
      write: async (path) => {
        if (path.includes('/a_')) throw 'Failed to save file: Permission denied';
        d.written.push(path);
        return path;
      },
    });
    await runBatchExport(d);
    expect(useBatchStore.getState().items.map((i) => [i.fileName, i.status, i.error ?? null])).toEqual([
      ['a.png', 'error', 'Failed to save file: Permission denied'],
      ['b.png', 'complete', null],
    ]);
    expect(d.toasts).toEqual(['info:Batch Export:Finished with 1 error (1/2 complete)']);
  });
});

describe('files that do not hold their whole image', () => {
  const chunk = (type: string, length: number) => {
    const c = new Uint8Array(12 + length);
    new DataView(c.buffer).setUint32(0, length);
    for (let i = 0; i < 4; i++) c[4 + i] = type.charCodeAt(i);
    return [...c];
  };
  const png = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, ...chunk('IHDR', 13), ...chunk('IDAT', 3000), ...chunk('IEND', 0)];
  const scan = [0xff, 0xda, 0, 8, 1, 1, 0, 0, 0x3f, 0, 0x12, 0xff, 0x00, 0x34];
  // A JPEG whose EXIF thumbnail has a scan and an end marker of its own, ahead of the main image.
  const jpegHead = [0xff, 0xd8, 0xff, 0xe1, 0, 20, 0xff, 0xd8, ...scan, 0xff, 0xd9, 0xff, 0xc0, 0, 4, 0, 0];
  const riff = (stated: number, actual: number) => [0x52, 0x49, 0x46, 0x46, stated & 0xff, (stated >> 8) & 0xff, 0, 0, 0x57, 0x45, 0x42, 0x50, ...Array(actual - 12).fill(0)];
  const gif = [0x47, 0x49, 0x46, 0x38, 0x39, 0x61, ...Array(20).fill(0)];

  it.each([
    ['a whole PNG', png, true],
    ['a PNG cut after 2000 bytes', png.slice(0, 2000), false],
    ['a PNG cut just before IEND', png.slice(0, png.length - 12), false],
    ['a JPEG with its end marker', [...jpegHead, ...scan, 0xff, 0xd9], true],
    ['a JPEG cut in its scan (the thumbnail\'s end marker does not count)', [...jpegHead, ...scan], false],
    ['a WebP whose RIFF size fits', riff(92, 100), true],
    ['a WebP cut short of its RIFF size', riff(92, 60), false],
    ['a GIF with its trailer', [...gif, 0x3b], true],
    ['a GIF cut before its trailer', gif, false],
    ['bytes of no known format (left to the decoder)', [1, 2, 3, 4], true],
  ])('%s', (_name, bytes, whole) => {
    expect(isWholeImage(new Uint8Array(bytes))).toBe(whole);
  });

  it('decoding a cut file fails with its name and decodes nothing', async () => {
    const bitmap = vi.fn();
    vi.stubGlobal('createImageBitmap', bitmap);
    try {
      await expect(decodeFile(new File([new Uint8Array(png.slice(0, 2000))], 'holiday.png', { type: 'image/png' }))).rejects.toThrow(
        'holiday.png is incomplete or damaged and cannot be read',
      );
      expect(bitmap).not.toHaveBeenCalled();
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
