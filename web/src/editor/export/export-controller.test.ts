import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../../test/fakeBridge';
import { EXPORT_SETTINGS_KEY, exportDefaults, useExportSettings } from './export-settings';
import { ExportController, effectiveFormat, saveErrorMessage, type ExportHost } from './export-controller';
import { relativeFolderMessage, saveBytes, writeToFreeName } from './save';

const PNG = new Uint8Array([137, 80, 78, 71, 1, 2, 3]);
const GIF_BYTES = Uint8Array.from(atob('R0lGODlh'), (c) => c.charCodeAt(0));

interface Setup {
  bridge: FakeBridge;
  host: ExportHost;
  toasts: [string, string, string][];
  saved: { path: string; data: Uint8Array }[];
  controller: ExportController;
}

function setup(over: Partial<ExportHost> = {}, settings: Partial<ReturnType<ExportHost['settings']>> = {}): Setup {
  const bridge = installFakeBridge('main');
  const saved: { path: string; data: Uint8Array }[] = [];
  bridge
    .on('get_pictures_dir', () => '/home/u/Pictures/pixmaron')
    .on('get_desktop_dir', () => '/home/u/Desktop')
    .on('save_file', (a) => {
      saved.push(a as { path: string; data: Uint8Array });
      return a.path;
    })
    .on('copy_image_to_clipboard', () => null)
    .on('write_support_trace', () => null);
  const toasts: [string, string, string][] = [];
  const host: ExportHost = {
    stage: () => null,
    image: () => ({ bytes: PNG, width: 100, height: 50 }),
    document: () => null,
    backgroundType: () => 'gradient',
    layoutSettings: () => ({ paddingPercent: 10, borderWidth: 0, autoBalance: false, paddingInsets: null }),
    hasVisibleAnnotations: () => false,
    gifBytes: () => null,
    commitEditingText: () => false,
    composeWithoutStage: async () => PNG,
    settings: () => ({ saveLocation: 'pictures', customSavePath: null, showNotifications: true, ...settings }),
    text: (_k, fallback) => fallback,
    toast: (kind, title, message) => toasts.push([kind, title, message]),
    ...over,
  };
  return { bridge, host, toasts, saved, controller: new ExportController(host) };
}

beforeEach(() => {
  localStorage.clear();
  useExportSettings.setState({ ...exportDefaults(), isExporting: false, exportOperation: 'idle', filenameTemplate: 'shot_{counter}_{width}x{height}' });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => removeFakeBridge());

describe('effective format', () => {
  it.each([
    ['jpeg', 'transparent', false, 'png'],
    ['webp', 'transparent', false, 'png'],
    ['jpeg', 'gradient', true, 'jpeg'],
    ['gif', 'gradient', true, 'png'],
    ['gif', 'transparent', false, 'gif'],
    ['png', 'transparent', true, 'png'],
  ] as const)('%s on %s (annotations: %s) → %s', (format, bg, ann, want) => {
    expect(effectiveFormat(format, bg, ann)).toBe(want);
  });
});

describe('quick save', () => {
  it('writes the templated name into Pictures and moves the counter; save as does not', async () => {
    const { controller, saved, toasts, bridge } = setup();
    const path = await controller.quickSave();
    // 100 × 50 with 10 % padding (5 px a side) → 110 × 60.
    expect(path).toBe('/home/u/Pictures/pixmaron/shot_0000_110x60.png');
    expect(Array.from(saved[0].data)).toEqual(Array.from(PNG));
    expect(useExportSettings.getState()).toMatchObject({ exportCounter: 1, lastSavePath: path, isExporting: false });
    expect(toasts.at(-1)).toEqual(['success', 'Saved', 'Image saved to shot_0000_110x60.png']);
    expect(await controller.quickSave()).toBe('/home/u/Pictures/pixmaron/shot_0001_110x60.png');

    bridge.shellOps.set('dialog.save', () => '/tmp/chosen.png');
    expect(await controller.saveAs()).toBe('/tmp/chosen.png');
    expect(useExportSettings.getState().exportCounter).toBe(2);
    const dialog = bridge.shellCalls.find((c) => c.op === 'dialog.save')!;
    expect(dialog.args).toEqual({ defaultPath: 'shot_0002_110x60.png', filters: [{ name: 'PNG Image', extensions: ['png'] }] });
  });

  it('takes the counter another page stored meanwhile, so no number is used twice', async () => {
    const { controller } = setup();
    localStorage.setItem(EXPORT_SETTINGS_KEY, JSON.stringify({ state: { ...exportDefaults(), exportCounter: 7 }, version: 1 }));
    expect(await controller.quickSave()).toMatch(/shot_0007_/);
    expect(useExportSettings.getState().exportCounter).toBe(8);
  });

  it.each([
    ['a blank custom folder saves into Pictures', { saveLocation: 'custom', customSavePath: '   ' }, '/home/u/Pictures/pixmaron/'],
    ['a custom folder with a trailing slash', { saveLocation: 'custom', customSavePath: ' /data/shots/ ' }, '/data/shots/shot'],
    ['the desktop', { saveLocation: 'desktop' }, '/home/u/Desktop/shot'],
  ])('%s', async (_n, settings, prefix) => {
    const { controller } = setup({}, settings);
    expect(await controller.quickSave()).toMatch(new RegExp('^' + prefix.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')));
  });

  it('a failed write shows an error, keeps the counter and leaves no export running', async () => {
    const { controller, bridge, toasts } = setup();
    bridge.on('save_file', () => {
      throw 'Failed to write file: disk full';
    });
    expect(await controller.quickSave()).toBeNull();
    expect(toasts.at(-1)).toEqual(['error', 'Save Failed', 'Failed to write file: disk full']);
    expect(useExportSettings.getState()).toMatchObject({ exportCounter: 0, isExporting: false });
  });

  it('jpeg on a transparent background saves a PNG and says so', async () => {
    const { controller, toasts } = setup({ backgroundType: () => 'transparent' });
    useExportSettings.setState({ format: 'jpeg' });
    expect(await controller.quickSave()).toMatch(/\.png$/);
    expect(toasts[0]).toEqual(['info', 'Export Format Changed', 'Transparent background requires PNG. Exporting as PNG.']);
  });

  it.each([
    ['gif without a recording fails with "No image to export"', null, false, null, 'No image to export'],
    ['gif with a visible annotation saves a PNG', GIF_BYTES, true, /\.png$/, null],
    ['gif with every annotation hidden saves the recording unchanged', GIF_BYTES, false, /\.gif$/, null],
  ])('%s', async (_n, gif, annotations, pathMatch, error) => {
    const { controller, toasts, saved } = setup({ gifBytes: () => gif, hasVisibleAnnotations: () => annotations });
    useExportSettings.setState({ format: 'gif' });
    const path = await controller.quickSave();
    if (error) {
      expect(path).toBeNull();
      expect(toasts.at(-1)).toEqual(['error', 'Save Failed', error]);
    } else {
      expect(path).toMatch(pathMatch!);
      if (!annotations) expect(Array.from(saved[0].data)).toEqual([71, 73, 70, 56, 57, 97]);
    }
  });

  it('save as with a cancelled dialog changes nothing and leaves no export running', async () => {
    const { controller, bridge, saved } = setup();
    bridge.shellOps.set('dialog.save', () => null);
    expect(await controller.saveAs()).toBeNull();
    expect(saved).toEqual([]);
    expect(useExportSettings.getState()).toMatchObject({ isExporting: false, exportOperation: 'idle', lastSavePath: null });
  });

  it('without an image nothing is saved or copied, even with a stage, and no chooser opens', async () => {
    const stage = { toDataURL: () => 'data:image/png;base64,AAAA' } as unknown as ReturnType<ExportHost['stage']>;
    const { controller, toasts, saved, bridge } = setup({ image: () => null, stage: () => stage });
    bridge.shellOps.set('dialog.save', () => '/tmp/chosen.png');
    expect(await controller.quickSave({ closeAfterSave: true })).toBeNull();
    expect(await controller.saveAs()).toBeNull();
    expect(await controller.copyToClipboard({ closeAfterCopy: true })).toBe(false);
    expect(saved).toEqual([]);
    expect(bridge.shellCalls.map((c) => c.op)).toEqual([]);
    expect(bridge.calls.filter((c) => c.name === 'copy_image_to_clipboard' || c.name === 'hide_to_tray')).toEqual([]);
    expect(toasts).toEqual([
      ['error', 'Failed to save file', 'No image to save. Take a screenshot first.'],
      ['error', 'Failed to save file', 'No image to save. Take a screenshot first.'],
      ['error', 'Copy Failed', 'No image to copy. Take a screenshot first.'],
    ]);
    expect(useExportSettings.getState()).toMatchObject({ isExporting: false, exportCounter: 0 });
  });
});

/** save_file over an in-memory folder: without overwrite an existing name is refused, as natively. */
function folderBridge(bridge: FakeBridge, existing: string[] = []) {
  const files = new Map<string, Uint8Array>(existing.map((p) => [p, new Uint8Array([1])]));
  const calls: { path: string; overwrite: unknown }[] = [];
  bridge.on('save_file', async (a) => {
    const path = a.path as string;
    calls.push({ path, overwrite: a.overwrite });
    // Answer later, so that writes that run at the same time interleave.
    await new Promise((r) => setTimeout(r, 1));
    if (a.overwrite === false && files.has(path)) throw 'Failed to save file: File already exists';
    files.set(path, a.data as Uint8Array);
    return path;
  });
  return { files, calls };
}

describe('saving a recorded GIF', () => {
  // GIF89a, a 240 × 160 logical screen, then anything.
  const GIF = new Uint8Array([0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 240, 0, 160, 0, 0, 0, 0, 0x3b]);

  it('writes the recording unchanged whatever the editor holds and the format names, and keeps that format', async () => {
    useExportSettings.setState({ format: 'jpeg', filenameTemplate: 'rec_{counter}_{width}x{height}', exportCounter: 3 });
    const { controller, saved, bridge } = setup({ hasVisibleAnnotations: () => true, gifBytes: () => null });
    expect(await controller.saveRecordedGif('quick', GIF)).toBe('/home/u/Pictures/pixmaron/rec_0003_240x160.gif');
    expect(Array.from(saved[0].data)).toEqual(Array.from(GIF));
    expect(useExportSettings.getState()).toMatchObject({ format: 'jpeg', exportCounter: 4, isExporting: false });

    const asked: unknown[] = [];
    bridge.shellOps.set('dialog.save', (a) => {
      asked.push(a);
      return '/tmp/chosen.gif';
    });
    expect(await controller.saveRecordedGif('as', GIF)).toBe('/tmp/chosen.gif');
    expect(saved.at(-1)!.path).toBe('/tmp/chosen.gif');
    expect(Array.from(saved.at(-1)!.data)).toEqual(Array.from(GIF));
    expect(asked[0]).toMatchObject({ defaultPath: 'rec_0004_240x160.gif', filters: [{ name: 'GIF Image', extensions: ['gif'] }] });
    expect(useExportSettings.getState()).toMatchObject({ format: 'jpeg', exportCounter: 4 });
  });

  it('a recording kept natively is written there, named from its header; the bytes never leave the page', async () => {
    useExportSettings.setState({ filenameTemplate: 'rec_{counter}_{width}x{height}', exportCounter: 3 });
    const { controller, saved, bridge } = setup();
    const written: Record<string, unknown>[] = [];
    bridge.on('save_recorded_gif', (a) => {
      written.push(a);
      return a.path;
    });
    bridge.shellOps.set('dialog.save', () => '/tmp/chosen.gif');
    expect(await controller.saveRecordedGif('quick', GIF, 'rec-1')).toBe('/home/u/Pictures/pixmaron/rec_0003_240x160.gif');
    expect(await controller.saveRecordedGif('as', GIF, 'rec-1')).toBe('/tmp/chosen.gif');
    expect(written).toEqual([
      { recordingId: 'rec-1', path: '/home/u/Pictures/pixmaron/rec_0003_240x160.gif', overwrite: false },
      { recordingId: 'rec-1', path: '/tmp/chosen.gif', overwrite: true },
    ]);
    expect(saved).toEqual([]);
  });

  it('a write the disk refuses is told with its own reason, and answers null', async () => {
    const { controller, bridge, toasts } = setup();
    bridge.on('save_recorded_gif', () => {
      throw 'Failed to save file: No space left on device';
    });
    expect(await controller.saveRecordedGif('quick', GIF, 'rec-1')).toBeNull();
    expect(toasts).toEqual([['error', 'Save Failed', 'Failed to save file: No space left on device']]);
    expect(useExportSettings.getState()).toMatchObject({ isExporting: false, exportCounter: 0 });
  });

  it('a cancelled dialog writes nothing and answers null', async () => {
    const { controller, saved, bridge, toasts } = setup();
    bridge.shellOps.set('dialog.save', () => null);
    expect(await controller.saveRecordedGif('as', GIF)).toBeNull();
    expect(saved).toEqual([]);
    expect(toasts).toEqual([]);
    expect(useExportSettings.getState().isExporting).toBe(false);
  });
});

describe('a quick save never replaces a file', () => {
  it('a fixed name takes the next free number; the earlier files stay as they were', async () => {
    const { controller, bridge } = setup();
    useExportSettings.setState({ filenameTemplate: '{name}' });
    const dir = '/home/u/Pictures/pixmaron/';
    const { files, calls } = folderBridge(bridge, [dir + 'pixmaron.png', dir + 'pixmaron_3.png']);
    const paths = [await controller.quickSave(), await controller.quickSave(), await controller.quickSave()];
    expect(paths).toEqual([dir + 'pixmaron_2.png', dir + 'pixmaron_4.png', dir + 'pixmaron_5.png']);
    expect(Array.from(files.get(dir + 'pixmaron.png')!)).toEqual([1]);
    expect(calls.every((c) => c.overwrite === false)).toBe(true);
    expect(useExportSettings.getState().exportCounter).toBe(3);
  });

  it('saves that run at the same time each get a name of their own', async () => {
    const bridge = installFakeBridge('main');
    const { files } = folderBridge(bridge);
    const write = (path: string) => saveBytes(path, PNG, { overwrite: false });
    const results = await Promise.all([1, 2, 3, 4].map(() => writeToFreeName('/shots', 'a.png', write)));
    expect(results.map((r) => r.filename).sort()).toEqual(['a.png', 'a_2.png', 'a_3.png', 'a_4.png']);
    expect([...files.keys()].sort()).toEqual(['/shots/a.png', '/shots/a_2.png', '/shots/a_3.png', '/shots/a_4.png']);
  });

  it('another failure than an existing file ends the save at once', async () => {
    const { controller, bridge, toasts } = setup();
    let n = 0;
    bridge.on('save_file', () => {
      n++;
      throw 'Failed to save file: Permission denied';
    });
    expect(await controller.quickSave()).toBeNull();
    expect(n).toBe(1);
    expect(toasts.at(-1)).toEqual(['error', 'Save Failed', 'Failed to save file: Permission denied']);
  });

  it('save as replaces the file the user chose (the chooser asked before)', async () => {
    const { controller, bridge } = setup();
    const { calls } = folderBridge(bridge, ['/tmp/chosen.png']);
    bridge.shellOps.set('dialog.save', () => '/tmp/chosen.png');
    expect(await controller.saveAs()).toBe('/tmp/chosen.png');
    expect(calls).toEqual([{ path: '/tmp/chosen.png', overwrite: undefined }]);
  });
});

describe('save folders and save errors', () => {
  it.each([
    ['~/shots', '/home/u/shots/'],
    ['~', '/home/u/'],
    ['~//deep/er/', '/home/u/deep/er/'],
    [' /data/x ', '/data/x/'],
  ])('the custom folder %j saves below %s', async (folder, prefix) => {
    const { controller, bridge } = setup({}, { saveLocation: 'custom', customSavePath: folder });
    bridge.shellOps.set('path.resolve_directory', (a) => (a.directory === 'home' ? '/home/u' : null));
    expect(await controller.quickSave()).toBe(`${prefix}shot_0000_110x60.png`);
  });

  it.each(['shots', './shots', '~other/shots'])('the relative custom folder %j is refused with a clear message', async (folder) => {
    const { controller, toasts, saved } = setup({}, { saveLocation: 'custom', customSavePath: folder });
    expect(await controller.quickSave()).toBeNull();
    expect(saved).toEqual([]);
    expect(toasts.at(-1)).toEqual(['error', 'Save Failed', relativeFolderMessage(folder)]);
  });

  it.each([
    ['the native text itself', 'File size (62 MB) exceeds maximum allowed (50 MB)'],
    ['an error around it', new Error('File size (62 MB) exceeds maximum allowed (50 MB)')],
  ])('a save over the size limit, rejected with %s, shows the catalogue text', (_n, rejection) => {
    expect(saveErrorMessage(rejection, (_k, fallback) => fallback)).toBe('Image is too large to export. Try reducing resolution.');
  });
});

describe('copy to clipboard', () => {
  it('a second copy while one runs answers false without a native call', async () => {
    let release!: () => void;
    const { controller, bridge } = setup({ composeWithoutStage: () => new Promise((r) => (release = () => r(PNG))) });
    const first = controller.copyToClipboard();
    expect(await controller.copyToClipboard()).toBe(false);
    release();
    expect(await first).toBe(true);
    const copies = bridge.calls.filter((c) => c.name === 'copy_image_to_clipboard');
    expect(copies).toHaveLength(1);
    expect(copies[0].args).toEqual({ base64Data: btoa(String.fromCharCode(...PNG)) });
  });

  it('a fresh capture is composed off-screen even while the editor has a stage', async () => {
    const fresh = new Uint8Array([9, 9, 9]);
    const composed: { bytes: Uint8Array; pixelRatio: number }[] = [];
    const stage = { toDataURL: () => { throw new Error('the stage must not be read'); } } as unknown as ReturnType<ExportHost['stage']>;
    const { controller, bridge } = setup({
      stage: () => stage,
      composeWithoutStage: async (image, _format, _quality, pixelRatio) => {
        composed.push({ bytes: image.bytes, pixelRatio });
        return PNG;
      },
    });
    useExportSettings.setState({ pixelRatio: 2 });
    expect(await controller.copyToClipboard({ image: { bytes: fresh, width: 4, height: 3 } })).toBe(true);
    expect(composed).toEqual([{ bytes: fresh, pixelRatio: 2 }]);
    expect(bridge.calls.filter((c) => c.name === 'copy_image_to_clipboard')).toHaveLength(1);
  });

  it('a failure with a category is traced with it and always shown', async () => {
    const { controller, bridge, toasts } = setup();
    bridge.on('copy_image_to_clipboard', () => {
      throw { category: 'spawnFailed', operationId: 'op-1', retryable: true, message: 'x' };
    });
    expect(await controller.copyToClipboard()).toBe(false);
    expect(toasts.at(-1)).toEqual(['error', 'Copy Failed', 'Could not copy to clipboard']);
    const traces = bridge.calls.filter((c) => c.name === 'write_support_trace').map((c) => c.args);
    expect(traces.some((a) => JSON.stringify(a).includes('category=spawnFailed'))).toBe(true);
    expect(useExportSettings.getState().isExporting).toBe(false);
  });
});

describe('raw pixels to native encoding', () => {
  // A 2 × 1 image as a canvas's getImageData gives it.
  const PIXELS = { data: new Uint8Array([255, 0, 0, 255, 0, 0, 255, 128]), width: 2, height: 1 };

  function pixelSetup(over: Partial<ExportHost> = {}) {
    const s = setup({ composePixels: async () => PIXELS, ...over });
    s.bridge
      .on('save_image_pixels', (a) => a.path)
      .on('copy_image_pixels_to_clipboard', () => ({ operationId: 'op', phase: 'served', durationMs: 1 }));
    return s;
  }

  it.each([
    ['png', 0.9, 'png', /\.png$/],
    ['jpeg', 0.55, 'jpeg', /\.jpeg$/],
    ['webp', 1, 'webp', /\.webp$/],
    ['gif', 0.9, 'png', /\.png$/], // with annotations a GIF export is a PNG of the stage
  ] as const)('quick save as %s hands the pixels, size, format and quality over; nothing is encoded in the page', async (format, quality, sent, name) => {
    const { controller, bridge, saved } = pixelSetup({ gifBytes: () => GIF_BYTES, hasVisibleAnnotations: () => true });
    useExportSettings.setState({ format, quality });
    expect(await controller.quickSave()).toMatch(name);
    const call = bridge.calls.find((c) => c.name === 'save_image_pixels')!;
    expect(call.args).toMatchObject({ format: sent, quality, width: 2, height: 1 });
    expect(call.args.pixels).toBe(PIXELS.data);
    expect(saved).toEqual([]);
  });

  it('save as writes the pixels to the chosen path; copy hands them to the clipboard delivery', async () => {
    const { controller, bridge } = pixelSetup();
    bridge.shellOps.set('dialog.save', () => '/tmp/chosen.png');
    expect(await controller.saveAs()).toBe('/tmp/chosen.png');
    expect(bridge.calls.find((c) => c.name === 'save_image_pixels')!.args).toMatchObject({ path: '/tmp/chosen.png', format: 'png' });

    expect(await controller.copyToClipboard()).toBe(true);
    const copy = bridge.calls.find((c) => c.name === 'copy_image_pixels_to_clipboard')!;
    expect(copy.args).toEqual({ pixels: PIXELS.data, width: 2, height: 1 });
    expect(bridge.calls.some((c) => c.name === 'copy_image_to_clipboard')).toBe(false);
  });

  it('a quick save of pixels never replaces a file; another native failure is shown as it is', async () => {
    const { controller, bridge, toasts } = pixelSetup();
    const asked: { path: unknown; overwrite: unknown }[] = [];
    bridge.on('save_image_pixels', (a) => {
      asked.push({ path: a.path, overwrite: a.overwrite });
      if (asked.length === 1) throw 'Failed to save file: File already exists';
      return a.path;
    });
    expect(await controller.quickSave()).toBe('/home/u/Pictures/pixmaron/shot_0000_110x60_2.png');
    expect(asked.map((a) => a.overwrite)).toEqual([false, false]);

    bridge.on('save_image_pixels', () => {
      throw 'Failed to save file: Permission denied';
    });
    bridge.on('copy_image_pixels_to_clipboard', () => {
      throw { category: 'busy', operationId: 'op-2', retryable: true };
    });
    expect(await controller.quickSave()).toBeNull();
    expect(toasts.at(-1)).toEqual(['error', 'Save Failed', 'Failed to save file: Permission denied']);
    expect(useExportSettings.getState().exportCounter).toBe(1);
    expect(await controller.copyToClipboard()).toBe(false);
    expect(toasts.at(-1)).toEqual(['error', 'Copy Failed', 'Could not copy to clipboard']);
  });
});
