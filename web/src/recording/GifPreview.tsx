// The preview of a finished GIF recording over the main page: the animation with its size,
// duration, frames and dimensions, and discard, re-record, edit-first-frame and save actions.
import { useCallback, useEffect, useRef, useState } from 'react';
import { Dialog } from '../ui/Dialog';
import { useTranslation } from 'react-i18next';
import { isMacPlatform } from '../lib/platform';
import { useRecordingStore } from '../stores/recording-store';
import { decodeFirstGifFrame } from './gif-frames';

export interface GifPreviewHost {
  setExportFormat(format: 'png' | 'gif'): void;
  /**
   * Writes the recorded GIF (quick save or save as); resolves true once it is written. The
   * editor's image and the export settings' format play no part in it.
   */
  saveGif(kind: 'quick' | 'as', gif: Uint8Array, recordingId: string | null): Promise<boolean>;
  /** Lets native code drop the GIF it keeps of a recording that is discarded. */
  releaseGif?(recordingId: string): void;
  rerecord(): Promise<boolean>;
  /** Puts the first frame (PNG bytes) on the editor. */
  editImage(bytes: Uint8Array, width: number, height: number): void;
}

/** Size in MiB of the GIF, to one decimal. */
export function gifSizeText(gif: Uint8Array): string {
  return (gif.length / 1024 / 1024).toFixed(1);
}

/**
 * The GIF as an object URL of its bytes, for an image element to show. A data URL would not do:
 * the engine refuses to load one of 64 MiB or more, and a 30 s recording of a whole 1080p screen
 * makes one that long. The caller revokes the URL.
 */
export function gifObjectUrl(gif: Uint8Array): string {
  return URL.createObjectURL(new Blob([gif as BlobPart], { type: 'image/gif' }));
}

/** The first frame of a GIF as PNG bytes. */
export async function firstFramePng(gif: Uint8Array): Promise<{ bytes: Uint8Array; width: number; height: number }> {
  const img = new Image();
  const src = gifObjectUrl(gif);
  try {
    await new Promise<void>((resolve, reject) => {
      img.onload = () => resolve();
      img.onerror = () => reject(new Error('Failed to load GIF preview image'));
      img.src = src;
    });
  } finally {
    URL.revokeObjectURL(src);
  }
  const canvas = document.createElement('canvas');
  canvas.width = img.naturalWidth;
  canvas.height = img.naturalHeight;
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('Failed to create canvas context for GIF frame extraction');
  ctx.drawImage(img, 0, 0);
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'));
  if (!blob) throw new Error('Failed to extract GIF first frame');
  return { bytes: new Uint8Array(await blob.arrayBuffer()), width: canvas.width, height: canvas.height };
}

const PREVIEW_STYLE = { maxHeight: '60vh', maxWidth: '100%', objectFit: 'contain', alignSelf: 'center' } as const;

export function GifPreview({ host }: { host: GifPreviewHost }) {
  const { t } = useTranslation('toolbar');
  const gif = useRecordingStore((s) => s.gifBytes);
  const recordingId = useRecordingStore((s) => s.gifRecordingId);
  const status = useRecordingStore((s) => s.status);
  const seconds = useRecordingStore((s) => s.elapsedSeconds);
  const frames = useRecordingStore((s) => s.frameCount);
  const [size, setSize] = useState<{ w: number; h: number } | null>(null);
  const [saving, setSaving] = useState(false);
  // The focus starts on Save, never on Discard, so that Enter or Space cannot drop the recording.
  const saveButton = useRef<HTMLButtonElement>(null);
  const open = status === 'done' && !!gif;

  // The export format the user chose is left as it was on every way out: the recording is saved
  // as a GIF without going through the editor's format.
  const discard = () => {
    useRecordingStore.getState().discardGif();
    if (recordingId) host.releaseGif?.(recordingId);
  };
  const save = async (kind: 'quick' | 'as') => {
    if (saving || !gif) return;
    setSaving(true);
    try {
      if (await host.saveGif(kind, gif, recordingId)) {
        useRecordingStore.getState().discardGif();
        if (recordingId) host.releaseGif?.(recordingId);
      }
    } catch (e) {
      console.error('Failed to save GIF:', e);
    } finally {
      setSaving(false);
    }
  };
  const rerecord = async () => {
    try {
      if (await host.rerecord()) useRecordingStore.getState().setGif(null);
    } catch (e) {
      console.error('Failed to start re-record:', e);
    }
  };
  const editFirstFrame = async () => {
    const rec = useRecordingStore.getState();
    try {
      const frame = await firstFramePng(gif!);
      host.editImage(frame.bytes, frame.width, frame.height);
      host.setExportFormat('gif');
    } catch (e) {
      console.error('Failed to load GIF frame:', e);
    }
    rec.resetRecording();
    useRecordingStore.getState().setStatus('idle');
  };

  // While the preview shows, the keyboard is its own: the dialog frame hands every key to it
  // first and lets none go on to the editor behind it.
  const onKey = (e: KeyboardEvent): boolean => {
    const mod = isMacPlatform() ? e.metaKey : e.ctrlKey;
    const s = e.key === 's' || e.key === 'S';
    if (mod && e.shiftKey && s) {
      void save('as');
      return true;
    }
    if (mod && s) {
      void save('quick');
      return true;
    }
    // Enter on a focused button presses that button.
    if (e.key === 'Enter' && !(e.target as Element | null)?.closest?.('button')) {
      void save('quick');
      return true;
    }
    return false;
  };
  useEffect(() => setSize(null), [gif]);
  // The image shows the recording from its bytes, made once per recording and let go with it.
  // The engine hands the image its bytes at a few tens of megabytes a second and shows nothing
  // before the last one: until then the first frame, decoded here, stands in its place.
  const [shown, setShown] = useState<string | null>(null);
  const [playing, setPlaying] = useState(false);
  useEffect(() => setPlaying(false), [gif]);
  const drawFirstFrame = useCallback(
    (canvas: HTMLCanvasElement | null) => {
      if (!canvas || !gif || typeof ImageData === 'undefined') return;
      const frame = decodeFirstGifFrame(gif);
      const ctx = frame ? canvas.getContext('2d') : null;
      if (!frame || !ctx) return;
      canvas.width = frame.width;
      canvas.height = frame.height;
      ctx.putImageData(new ImageData(frame.rgba as Uint8ClampedArray<ArrayBuffer>, frame.width, frame.height), 0, 0);
    },
    [gif],
  );
  useEffect(() => {
    if (!gif) {
      setShown(null);
      return;
    }
    // Handing a long recording to the engine's store of blobs holds the page up for a moment, so
    // the object URL is made once the first frame is on the screen: the page visible and a frame
    // painted since. Frames run while the main window is still hidden say nothing of the screen.
    let objectUrl: string | null = null;
    let frame = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const afterPaint = () => {
      frame = requestAnimationFrame(() => {
        timer = setTimeout(() => {
          objectUrl = gifObjectUrl(gif);
          setShown(objectUrl);
        }, 0);
      });
    };
    const onVisibility = () => {
      if (document.visibilityState !== 'visible') return;
      document.removeEventListener('visibilitychange', onVisibility);
      afterPaint();
    };
    if (document.visibilityState === 'visible') afterPaint();
    else document.addEventListener('visibilitychange', onVisibility);
    return () => {
      document.removeEventListener('visibilitychange', onVisibility);
      cancelAnimationFrame(frame);
      clearTimeout(timer);
      if (objectUrl) URL.revokeObjectURL(objectUrl);
    };
  }, [gif]);

  if (!open) return null;
  const mod = isMacPlatform() ? '⌘' : 'Ctrl+';
  return (
    <Dialog
      label={t('gifPreview')}
      backdropTestId="gif-preview"
      backdrop="dim"
      initialFocus={saveButton}
      onEscape={() => {
        if (!saving) discard();
      }}
      onKey={onKey}
      panelClassName="glass-heavy"
      plainPanel
      panelStyle={{ borderRadius: 16, padding: 16, maxWidth: '90vw', display: 'flex', flexDirection: 'column', gap: 12 }}
    >
        <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center' }}>
          <strong>{t('gifPreview')}</strong>
          <button type="button" className="glass-btn" aria-label={t('discardGif')} disabled={saving} onClick={discard}>
            ✕
          </button>
        </div>
        {!playing && <canvas ref={drawFirstFrame} data-testid="gif-preview-first-frame" style={PREVIEW_STYLE} />}
        <img
          src={shown ?? undefined}
          alt=""
          data-testid="gif-preview-image"
          onLoad={(e) => {
            setSize({ w: e.currentTarget.naturalWidth, h: e.currentTarget.naturalHeight });
            setPlaying(true);
          }}
          style={playing ? PREVIEW_STYLE : { ...PREVIEW_STYLE, display: 'none' }}
        />
        <div style={{ display: 'flex', gap: 16, fontSize: 13, flexWrap: 'wrap' }}>
          <span>{'📁 ' + t('gifFileSize', { size: gifSizeText(gif!) })}</span>
          <span>{'⏱ ' + t('gifDuration', { duration: (seconds ?? 0).toFixed(1) })}</span>
          <span>{'🎞 ' + t('gifFrames', { frames })}</span>
          {size && <span>{'📐 ' + t('gifDimensions', { width: size.w, height: size.h })}</span>}
        </div>
        <div style={{ display: 'flex', gap: 8, flexWrap: 'wrap' }}>
          <button type="button" className="glass-btn" disabled={saving} onClick={discard}>
            {t('discardGif')}
          </button>
          <button type="button" className="glass-btn" disabled={saving} onClick={() => void rerecord()}>
            {t('reRecord')}
          </button>
          <button type="button" className="glass-btn" disabled={saving} title={t('editGifHint')} onClick={() => void editFirstFrame()}>
            {t('editFirstFrame')}
          </button>
          <button type="button" className="glass-btn" disabled={saving} onClick={() => void save('as')}>
            {t('saveGifAs')}
          </button>
          <button ref={saveButton} type="button" data-testid="gif-save" className="glass-btn glass-btn-active" disabled={saving} onClick={() => void save('quick')}>
            {saving ? t('saving') : t('saveGif')}
          </button>
        </div>
        <div style={{ fontSize: 11, opacity: 0.7 }}>
          {`Esc · ${t('discardGif')}   ${mod}S · ${t('saveGif')}   ${mod}⇧S · ${t('saveGifAs')}`}
        </div>
    </Dialog>
  );
}
