import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { useToastStore } from '../ui/toast-store';
import { useSettingsStore } from '../stores/settings-store';
import { migrateUploadState, useUploadStore } from './upload-store';
import { uploadFormat } from './editor-upload-image';
import { historyRecord, onUploadProgress, setUploadImageSource, uploadToCloud, UPLOAD_TOAST_ID } from './use-upload';

describe('upload settings document', () => {
  it.each([
    ['version 1 with automatic upload on', { enabled: true, autoUpload: true }, 1, { enabled: true, copyLinkAfterUpload: true, autoUpload: false, showInThumbnail: true }],
    ['version 2 keeps it', { autoUpload: true, copyLinkAfterUpload: false }, 2, { enabled: false, copyLinkAfterUpload: false, autoUpload: true, showInThumbnail: true }],
    ['a broken document', 'junk', 2, { enabled: false, copyLinkAfterUpload: true, autoUpload: false, showInThumbnail: true }],
  ])('%s', (_n, stored, version, expected) => {
    expect(migrateUploadState(stored, version)).toEqual(expected);
  });
});

describe('uploadToCloud', () => {
  let bridge: FakeBridge;
  let order: string[];
  const toasts = () => useToastStore.getState().toasts.map((t) => [t.type, t.title, t.message ?? null]);

  beforeEach(() => {
    bridge = installFakeBridge('main');
    order = [];
    useToastStore.getState().clearToasts();
    useSettingsStore.setState({ showNotifications: true });
    useUploadStore.setState({ enabled: true, copyLinkAfterUpload: true, isUploading: false });
    bridge.on('upload_to_cloud', () => {
      order.push('upload');
      return { url: 'https://i.example/abc', timestamp: 1700000000 };
    });
    bridge.on('add_upload_history', () => {
      order.push('history');
      return null;
    });
    bridge.shellOps.set('clipboard.write_text', () => {
      order.push('clipboard');
      return null;
    });
    setUploadImageSource(async () => 'RENDERED');
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => removeFakeBridge());

  it('writes the record before the clipboard step, with a null delete hash, and says "Link copied!"', async () => {
    await uploadToCloud('B64');
    expect(order).toEqual(['upload', 'history', 'clipboard']);
    expect(bridge.calls[0].args).toEqual({ base64Data: 'B64', provider: 'imgbb' });
    expect(bridge.calls[1].args).toEqual({ record: { url: 'https://i.example/abc', delete_hash: null, provider: 'imgbb', timestamp: 1700000000 } });
    expect(toasts()).toEqual([['success', 'Link copied!', 'https://i.example/abc']]);
    expect(useUploadStore.getState().isUploading).toBe(false);
  });

  it.each([
    ['copying switched off', false, false, [['success', 'Link ready', 'https://i.example/abc']]],
    ['a failed clipboard write', true, true, [['error', 'Copy Failed', 'The link could not be copied to the clipboard'], ['success', 'Link ready', 'https://i.example/abc']]],
  ])('%s: the toast does not claim a copy', async (_n, copyLink, clipboardFails, expected) => {
    useUploadStore.setState({ copyLinkAfterUpload: copyLink });
    if (clipboardFails) {
      bridge.shellOps.set('clipboard.write_text', () => {
        throw 'no clipboard';
      });
    }
    await uploadToCloud();
    expect(bridge.calls[0].args.base64Data).toBe('RENDERED');
    expect(bridge.calls.map((c) => c.name)).toContain('add_upload_history');
    expect(toasts()).toEqual(expected);
  });

  it('a second request while one runs does nothing, even before any re-render', async () => {
    let finish!: (v: unknown) => void;
    bridge.on('upload_to_cloud', () => new Promise((r) => (finish = r)));
    const first = uploadToCloud('A');
    const second = uploadToCloud('B');
    await second;
    finish({ url: 'https://i.example/x', delete_hash: 'dh', timestamp: 1 });
    await first;
    expect(bridge.calls.filter((c) => c.name === 'upload_to_cloud')).toHaveLength(1);
  });

  it.each([
    ['sharing off', () => useUploadStore.setState({ enabled: false }), [['info', 'Sharing', 'Upload screenshots to the cloud and get a shareable link']]],
    ['no image', () => setUploadImageSource(async () => null), [['error', 'Sharing failed', 'No image to export']]],
    [
      'a render that failed says why',
      () => setUploadImageSource(async () => { throw new Error('Source image is not ready for destructive export'); }),
      [['error', 'Sharing failed', 'Source image is not ready for destructive export']],
    ],
    ['a refusal of the host', () => bridge.on('upload_to_cloud', () => { throw 'Image too large: 40.0 MB (limit 32 MB)'; }), [['error', 'Sharing failed', 'Image too large: 40.0 MB (limit 32 MB)']]],
  ])('%s', async (_n, arrange, expected) => {
    arrange();
    await uploadToCloud();
    expect(toasts()).toEqual(expected);
    expect(bridge.calls.some((c) => c.name === 'add_upload_history')).toBe(false);
    expect(useUploadStore.getState().isUploading).toBe(false);
  });

  it('a failed history write is reported and the link still reaches the user', async () => {
    bridge.on('add_upload_history', () => {
      throw 'Failed to write upload history: disk full';
    });
    await uploadToCloud('B64');
    expect(toasts()).toEqual([
      ['error', 'Sharing failed', 'Failed to write upload history: disk full'],
      ['success', 'Link copied!', 'https://i.example/abc'],
    ]);
  });

  it('progress events drive one toast; error events are left to the command', () => {
    onUploadProgress({ status: 'uploading', progress: 40 });
    onUploadProgress({ status: 'error', message: 'x' });
    onUploadProgress({ status: 'complete', progress: 100 });
    const list = useToastStore.getState().toasts;
    expect(list).toHaveLength(1);
    expect(list[0]).toMatchObject({ id: UPLOAD_TOAST_ID, type: 'progress', progress: 100 });
  });

  it('records keep a delete hash when there is one; a transparent background uploads as PNG', () => {
    expect(historyRecord({ url: 'u', delete_hash: 'd', timestamp: 2 })).toEqual({ url: 'u', delete_hash: 'd', provider: 'imgbb', timestamp: 2 });
    expect(uploadFormat('transparent')).toBe('png');
    expect(uploadFormat('gradient')).toBe('jpeg');
  });
});
