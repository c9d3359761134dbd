import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render } from '../test/render';
import { assignUnavailable } from './hotkey-failures';
import { previewFilename } from './FilenameSection';
import { gifEstimate } from './GifSection';
import { SharingSection } from './SharingSection';
import { useUploadStore, uploadDefaults, UPLOAD_KEY } from '../upload/upload-store';
import { buildExportFilename } from '../editor/export/filename';
import {
  CHECK_INTERVAL_MS,
  createUpdateChecker,
  FIRST_CHECK_MS,
  type DownloadEvent,
  type FoundUpdate,
  type UpdaterBackend,
} from './update-checker';

describe('settings dialog rules', () => {
  it('assigns native registration failures to the ids they name', () => {
    const map = assignUnavailable([
      'Capture Region (CommandOrControl+Option+2): the key is grabbed by another client',
      'Capture Beautify (x): y',
      'OCR: z',
      'Scroll Capture: w',
      'Capture (CommandOrControl+Option+1): busy',
      'something else entirely',
    ]);
    expect(Object.keys(map).sort()).toEqual(['capture', 'captureBeautify', 'captureOcr', 'captureRegion', 'captureScroll']);
    expect(map.captureRegion).toContain('Capture Region');
  });

  it('gives a failure line to the shortcut it starts with, whatever words the stored text holds', () => {
    const map = assignUnavailable([
      'Capture (Ctrl+Quick Markup Capture Region): invalid shortcut',
      'Quick Markup (GIF Recording+A): invalid shortcut',
      'Capture Window (' + 'Ctrl+'.repeat(50) + 'OCR): invalid shortcut',
    ]);
    expect(map).toEqual({
      capture: 'Capture (Ctrl+Quick Markup Capture Region): invalid shortcut',
      captureMarkup: 'Quick Markup (GIF Recording+A): invalid shortcut',
      captureWindow: expect.stringContaining('Capture Window ('),
    });
  });

  it('estimates the GIF memory in three bands', () => {
    expect(gifEstimate(15, 30)).toEqual({ frames: 450, mb: 1575, level: 'high' });
    expect(gifEstimate(10, 10)).toEqual({ frames: 100, mb: 350, level: 'low' });
    expect(gifEstimate(10, 15).level).toBe('medium');
  });
});

describe('settings of other stores', () => {
  afterEach(() => {
    cleanup();
    act(() => useUploadStore.setState({ ...uploadDefaults }));
    localStorage.clear();
  });

  it('the sharing options and the upload store are one state, in both directions', () => {
    const { container } = render(<SharingSection />);
    const box = (id: string) => container.querySelector<HTMLInputElement>(`[data-testid="${id}"]`);
    expect(box('sharing-copy-link')).toBeNull();
    act(() => box('sharing-enabled')!.click());
    expect(useUploadStore.getState().enabled).toBe(true);
    act(() => box('sharing-auto-upload')!.click());
    act(() => box('sharing-copy-link')!.click());
    expect(useUploadStore.getState()).toMatchObject({ enabled: true, autoUpload: true, copyLinkAfterUpload: false, showInThumbnail: true });
    expect(JSON.parse(localStorage.getItem(UPLOAD_KEY)!)).toEqual({
      state: { enabled: true, copyLinkAfterUpload: false, autoUpload: true, showInThumbnail: true },
      version: 2,
    });
    // A change made elsewhere (the thumbnail, another control) shows in the dialog at once.
    act(() => useUploadStore.getState().setShowInThumbnail(false));
    expect(box('sharing-show-in-thumbnail')!.checked).toBe(false);
    act(() => useUploadStore.getState().setEnabled(false));
    expect(box('sharing-auto-upload')).toBeNull();
  });

  it('previews the name quick save gives at 1920 x 1080, falling back to the default', () => {
    const now = new Date(Date.UTC(2026, 1, 26, 10, 30, 45));
    for (const [template, counter, format, name] of [
      ['{name}_{counter}_{width}x{height}', 7, 'png', 'pixmaron_0007_1920x1080.png'],
      ['shot {datetime}', 0, 'webp', 'shot_20260226_103045.webp'],
      ['', 0, 'png', 'pixmaron_20260226_103045.png'],
      ['  ', 0, 'jpeg', '_.jpeg'],
      ['a/b:c', 0, 'png', 'abc.png'],
      ['{unknown}', 3, 'png', '{unknown}.png'],
    ] as const) {
      const preview = previewFilename(template, counter, format, now);
      expect(preview).toBe(name);
      expect(preview).toBe(buildExportFilename(format, template, { counter, width: 1920, height: 1080 }, now));
    }
  });
});

const FOUND: FoundUpdate = { version: '1.27.0', currentVersion: '1.26.1', date: null, body: 'Notes', rawJson: {} };

function backend(over: Partial<UpdaterBackend> = {}): UpdaterBackend & { restarts: number } {
  const b = {
    restarts: 0,
    check: async () => FOUND,
    downloadAndInstall: async (on: (e: DownloadEvent) => void) => {
      on({ event: 'Started', data: { contentLength: 200 } });
      on({ event: 'Progress', data: { chunkLength: 50 } });
      on({ event: 'Progress', data: { chunkLength: 150 } });
      on({ event: 'Finished' });
    },
    restart: async () => {
      b.restarts += 1;
    },
    ...over,
  };
  return b;
}

describe('update checker', () => {
  it('offers a found update until dismissed; a forced check offers it again', async () => {
    const c = createUpdateChecker(backend());
    expect(await c.checkForUpdate()).toEqual(FOUND);
    expect(c.store.getState()).toMatchObject({ updateAvailable: true, update: FOUND, checking: false });
    c.dismissUpdate();
    expect(await c.checkForUpdate()).toBeNull();
    expect(c.store.getState().updateAvailable).toBe(false);
    expect(await c.forceCheckForUpdate()).toEqual(FOUND);
    expect(c.store.getState().updateAvailable).toBe(true);
  });

  it('answers no update to a check started while another runs', async () => {
    let release: (v: FoundUpdate) => void = () => {};
    const c = createUpdateChecker(backend({ check: () => new Promise((r) => (release = r)) }));
    const first = c.checkForUpdate();
    expect(await c.checkForUpdate()).toBeNull();
    release(FOUND);
    expect(await first).toEqual(FOUND);
  });

  it('keeps an offered update when a later check fails and records the failure', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    let fail = false;
    const c = createUpdateChecker(
      backend({
        check: async () => {
          if (fail) throw 'Update check failed: connection refused';
          return FOUND;
        },
      }),
    );
    await c.checkForUpdate();
    fail = true;
    expect(await c.checkForUpdate()).toBeNull();
    expect(c.store.getState()).toMatchObject({ update: FOUND, error: 'Update check failed: connection refused' });
  });

  it('reports progress, then restarts', async () => {
    const b = backend();
    const c = createUpdateChecker(b);
    const seen: number[] = [];
    c.store.subscribe((s) => seen.push(s.progress));
    await c.checkForUpdate();
    await c.installUpdate();
    expect(seen).toContain(25);
    expect(c.store.getState().progress).toBe(100);
    expect(b.restarts).toBe(1);
  });

  it('shows 0 % until the end when the size is unknown, and the refusal text on failure', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const seen: number[] = [];
    const c = createUpdateChecker(
      backend({
        downloadAndInstall: async (on) => {
          on({ event: 'Started', data: { contentLength: null } });
          on({ event: 'Progress', data: { chunkLength: 10 } });
          seen.push(c.store.getState().progress);
          on({ event: 'Finished' });
        },
        restart: async () => {
          throw 'restart refused';
        },
      }),
    );
    await c.checkForUpdate();
    await c.installUpdate();
    expect(seen).toEqual([0]);
    expect(c.store.getState()).toMatchObject({ downloading: false, error: 'Update installation failed: restart refused' });
  });

  // The tray's check can find an update before the first scheduled check is due; the user may be
  // reading why its package was refused when that check comes.
  it('keeps the refusal of an offered update on screen when a scheduled check is due', async () => {
    vi.useFakeTimers();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    let checks = 0;
    const c = createUpdateChecker(
      backend({
        check: async () => {
          checks += 1;
          return FOUND;
        },
        downloadAndInstall: async () => {
          throw 'the signature does not match the package';
        },
      }),
    );
    const stop = c.start();
    try {
      await c.forceCheckForUpdate();
      await c.installUpdate();
      await vi.advanceTimersByTimeAsync(FIRST_CHECK_MS);
      await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS);
      expect(checks).toBe(1);
      expect(c.store.getState()).toMatchObject({
        updateAvailable: true,
        error: 'Update installation failed: the signature does not match the package',
      });
    } finally {
      stop();
      vi.useRealTimers();
    }
  });

  it('checks on schedule while nothing is offered', async () => {
    vi.useFakeTimers();
    let checks = 0;
    const c = createUpdateChecker(
      backend({
        check: async () => {
          checks += 1;
          return null;
        },
      }),
    );
    const stop = c.start();
    try {
      await vi.advanceTimersByTimeAsync(FIRST_CHECK_MS);
      expect(checks).toBe(1);
      await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS);
      expect(checks).toBe(2);
    } finally {
      stop();
      vi.useRealTimers();
    }
  });

  it("answers the tray's check with the outcome of a scheduled check already running", async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    for (const [outcome, found, error] of [
      ['offer', FOUND, null],
      ['failure', null, 'Update check failed: connection refused'],
    ] as const) {
      let settle: (found: FoundUpdate) => void = () => {};
      let fail: (why: string) => void = () => {};
      const c = createUpdateChecker(backend({ check: () => new Promise((ok, no) => ((settle = ok), (fail = no))) }));
      c.dismissUpdate();
      const scheduled = c.checkForUpdate();
      const forced = c.forceCheckForUpdate();
      if (found) settle(found);
      else fail(error!);
      expect(await forced, outcome).toEqual(found);
      expect(await scheduled).toEqual(found);
      expect(c.store.getState(), outcome).toMatchObject({ updateAvailable: !!found, error, checking: false });
    }
  });
});
