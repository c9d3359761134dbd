import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { notifyUser, setToastPreferences, setToastRelay, showToast, useToastStore } from './toast-store';

let shown: boolean | Error;
let notices: Array<[string, string]>;

/** Lets the relay's window question and its notify call settle. */
const settle = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  shown = false;
  notices = [];
  useToastStore.getState().clearToasts();
  setToastPreferences(() => ({ toastDuration: 5, showNotifications: true }));
  setToastRelay({
    windowShown: async () => {
      if (shown instanceof Error) throw shown;
      return shown;
    },
    notify: async (title, body) => {
      notices.push([title, body]);
    },
  });
});
afterEach(() => setToastRelay(null));

describe('toasts while the window is away', () => {
  it.each([
    ['success', () => showToast.success('Text Copied', 'OCR result copied to clipboard'), ['Text Copied', 'OCR result copied to clipboard']],
    ['error', () => showToast.error('No Text Detected', 'OCR did not find any text'), ['No Text Detected', 'OCR did not find any text']],
    ['info', () => showToast.info('Share link', 'No screenshot to upload. Take a screenshot first.'), ['Share link', 'No screenshot to upload. Take a screenshot first.']],
    ['info without text', () => showToast.info('Capture in progress'), ['Capture in progress', '']],
    ['notification call', () => notifyUser('Capture & Beautify', 'Screenshot beautified and copied to clipboard!'), ['Capture & Beautify', 'Screenshot beautified and copied to clipboard!']],
  ] as const)('a %s toast in a hidden window is also a desktop notification', async (_kind, raise, expected) => {
    raise();
    await settle();
    expect(useToastStore.getState().toasts).toHaveLength(1);
    expect(notices).toEqual([expected]);
  });

  it('sends nothing while the window is on the screen, nor for loading and progress cards', async () => {
    shown = true;
    showToast.success('Saved', 'Saved to a.png');
    showToast.error('Copy Failed', 'Could not copy');
    shown = false;
    showToast.loading('Uploading...');
    showToast.progress('Uploading...', undefined, 40, 'upload');
    await settle();
    expect(useToastStore.getState().toasts).toHaveLength(4);
    expect(notices).toEqual([]);
  });

  it('notifies when the window cannot be asked', async () => {
    shown = new Error('Window not found');
    showToast.error('Capture failed', 'Could not capture screenshot');
    await settle();
    expect(notices).toEqual([['Capture failed', 'Could not capture screenshot']]);
  });

  it('sends a toast raised twice at once as one notice, and again once it is raised later', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    try {
      showToast.info('Share link', 'No screenshot to upload.');
      showToast.success('Share link', 'No screenshot to upload.');
      await settle();
      expect(notices).toHaveLength(1);
      vi.setSystemTime(Date.now() + 2_500);
      showToast.info('Share link', 'No screenshot to upload.');
      await settle();
      expect(notices).toHaveLength(2);
    } finally {
      vi.useRealTimers();
    }
  });

  it('a toast seen in the shown window does not hold back the notice once the window is hidden', async () => {
    shown = true;
    showToast.info('Share link', 'No screenshot to upload.');
    await settle();
    shown = false;
    showToast.info('Share link', 'No screenshot to upload.');
    await settle();
    expect(notices).toEqual([['Share link', 'No screenshot to upload.']]);
  });

  it('sends nothing for a notification call while notifications are off', async () => {
    setToastPreferences(() => ({ toastDuration: 5, showNotifications: false }));
    notifyUser('Text Copied', 'OCR result copied to clipboard');
    await settle();
    expect(useToastStore.getState().toasts).toEqual([]);
    expect(notices).toEqual([]);
  });
});
