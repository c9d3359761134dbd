import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../../test/fakeBridge';
import { exportDefaults, useExportSettings } from './export-settings';
import { ExportController, type ExportHost } from './export-controller';
import { whenExportIdle } from './waiting-export';

const PNG = new Uint8Array([137, 80, 78, 71, 1, 2, 3]);

interface Setup {
  bridge: FakeBridge;
  controller: ExportController;
  toasts: string[];
  /** Ends the copy that is on its way to the clipboard. */
  finishCopy: () => void;
}

// A controller whose copies wait in the clipboard until the test lets them through.
function setup(): Setup {
  const bridge = installFakeBridge('main');
  const pending: (() => void)[] = [];
  bridge
    .on('get_pictures_dir', () => '/home/u/Pictures')
    .on('save_file', (a) => a.path)
    .on('write_support_trace', () => null)
    .on('copy_image_to_clipboard', () => new Promise<null>((resolve) => pending.push(() => resolve(null))));
  const toasts: string[] = [];
  const host: ExportHost = {
    stage: () => null,
    image: () => ({ bytes: PNG, width: 100, height: 50 }),
    document: () => null,
    backgroundType: () => 'gradient',
    layoutSettings: () => ({ paddingPercent: 0, borderWidth: 0, autoBalance: false, paddingInsets: null }),
    hasVisibleAnnotations: () => false,
    gifBytes: () => null,
    commitEditingText: () => false,
    composeWithoutStage: async () => PNG,
    settings: () => ({ saveLocation: 'pictures', customSavePath: null, showNotifications: true }),
    text: (_k, fallback) => fallback,
    toast: (kind, title, message) => toasts.push(`${kind}: ${title} / ${message}`),
  };
  const finishCopy = () => {
    const next = pending.shift();
    if (!next) throw new Error('no copy is on its way');
    next();
  };
  return { bridge, controller: new ExportController(host), toasts, finishCopy };
}

const saves = (bridge: FakeBridge) => bridge.calls.filter((c) => c.name === 'save_file').map((c) => c.args.path);
const copies = (bridge: FakeBridge) => bridge.calls.filter((c) => c.name === 'copy_image_to_clipboard').length;
const idle = () => vi.waitFor(() => expect(useExportSettings.getState().isExporting).toBe(false));

beforeEach(() => {
  localStorage.clear();
  useExportSettings.setState({ ...exportDefaults(), isExporting: false, exportOperation: 'idle', filenameTemplate: 'shot_{counter}' });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => removeFakeBridge());

describe('a save or copy asked for while an export runs', () => {
  it('waits for the copy to end, then saves: the user gets both, copy first', async () => {
    const { bridge, controller, toasts, finishCopy } = setup();
    const copy = whenExportIdle('copy', () => controller.copyToClipboard());
    await vi.waitFor(() => expect(copies(bridge)).toBe(1));
    const save = whenExportIdle('quickSave', () => controller.quickSave());
    await Promise.resolve();
    expect(saves(bridge)).toEqual([]);

    finishCopy();
    expect(await copy).toBe(true);
    expect(await save).toBe('/home/u/Pictures/shot_0000.png');
    expect(toasts).toEqual(['success: Copied / Image copied to clipboard', 'success: Saved / Image saved to shot_0000.png']);
    await idle();
  });

  it('keeps one request: the same key again is that request, another one is refused', async () => {
    const { bridge, controller, toasts, finishCopy } = setup();
    void controller.copyToClipboard();
    await vi.waitFor(() => expect(copies(bridge)).toBe(1));
    const first = whenExportIdle('quickSave', () => controller.quickSave());
    const again = whenExportIdle('quickSave', () => controller.quickSave());
    const other = whenExportIdle('copy', () => controller.copyToClipboard());
    expect(await other).toBeNull();

    finishCopy();
    expect(await first).toBe('/home/u/Pictures/shot_0000.png');
    expect(await again).toBe('/home/u/Pictures/shot_0000.png');
    expect(saves(bridge)).toHaveLength(1);
    expect(copies(bridge)).toBe(1);
    expect(toasts.filter((t) => t.includes('Saved'))).toHaveLength(1);

    // With nothing running a request starts at once, and a copy kept behind a save runs too.
    const save = whenExportIdle('quickSave', () => controller.quickSave());
    const copy = whenExportIdle('copy', () => controller.copyToClipboard());
    expect(await save).toBe('/home/u/Pictures/shot_0001.png');
    await vi.waitFor(() => expect(copies(bridge)).toBe(2));
    finishCopy();
    expect(await copy).toBe(true);
    await idle();
  });

  it('a kept save that fails says so once it has run', async () => {
    const { bridge, controller, toasts, finishCopy } = setup();
    bridge.on('save_file', () => Promise.reject('Permission denied (os error 13)'));
    void controller.copyToClipboard();
    await vi.waitFor(() => expect(copies(bridge)).toBe(1));
    const save = whenExportIdle('quickSave', () => controller.quickSave());
    finishCopy();
    expect(await save).toBeNull();
    expect(toasts.at(-1)).toBe('error: Save Failed / Permission denied (os error 13)');
    await idle();
  });
});
