// In-memory state of the GIF and scrolling-capture flows of the main page.
import { create } from 'zustand';
import { sameContinuation, type CaptureContinuation } from '../lib/events';

export type RecordingMode = 'gif' | 'scroll' | null;
export type GifStatus = 'idle' | 'selecting' | 'countdown' | 'recording' | 'encoding' | 'done' | 'error';
export type ScrollStatus = 'idle' | 'selecting' | 'capturing' | 'stitching' | 'done' | 'error';

export interface RecordingRegion {
  x: number;
  y: number;
  width: number;
  height: number;
  /** −1 when the overlay named no monitor. */
  monitorId: number;
}

export interface RecordingState {
  captureMode: RecordingMode;
  status: GifStatus;
  elapsedSeconds: number;
  frameCount: number;
  region: RecordingRegion | null;
  /** The finished recording's GIF file. */
  gifBytes: Uint8Array | null;
  /** The request id of the recording behind `gifBytes`, whose GIF native code keeps for its save. */
  gifRecordingId: string | null;
  scrollStatus: ScrollStatus;
  scrollFrameCount: number;
  scrollUniqueFrames: number;
  scrollElapsedMs: number;
  scrollResult: string | null;
  error: string | null;
  continuation: CaptureContinuation | null;

  beginSelecting(continuation: CaptureContinuation): void;
  beginScrollSelection(continuation: CaptureContinuation): void;
  clearContinuation(c: CaptureContinuation): void;
  setRegion(region: RecordingRegion | null): void;
  setStatus(status: GifStatus): void;
  setRecordingProgress(seconds: number, frames: number): void;
  setGif(bytes: Uint8Array | null, recordingId?: string | null): void;
  setScrollCapturing(): void;
  setScrollProgress(frames: number, uniqueFrames: number, ms: number): void;
  setScrollStitching(): void;
  setScrollResult(result: string): void;
  setScrollError(error: string): void;
  resetScrollCapture(): void;
  setError(error: string | null): void;
  resetRecording(): void;
  discardGif(): void;
}

const counters = {
  elapsedSeconds: 0,
  frameCount: 0,
  scrollFrameCount: 0,
  scrollUniqueFrames: 0,
  scrollElapsedMs: 0,
};

const initial = {
  captureMode: null as RecordingMode,
  status: 'idle' as GifStatus,
  ...counters,
  region: null as RecordingRegion | null,
  gifBytes: null as Uint8Array | null,
  gifRecordingId: null as string | null,
  scrollStatus: 'idle' as ScrollStatus,
  scrollResult: null as string | null,
  error: null as string | null,
  continuation: null as CaptureContinuation | null,
};

export const useRecordingStore = create<RecordingState>()((set, get) => ({
  ...initial,
  beginSelecting: (continuation) =>
    set({
      captureMode: 'gif',
      status: 'selecting',
      ...counters,
      region: null,
      scrollStatus: 'idle',
      scrollResult: null,
      error: null,
      continuation,
    }),
  beginScrollSelection: (continuation) =>
    set({
      captureMode: 'scroll',
      status: 'idle',
      ...counters,
      region: null,
      scrollStatus: 'selecting',
      scrollResult: null,
      error: null,
      continuation,
    }),
  clearContinuation: (c) => {
    if (sameContinuation(get().continuation, c)) set({ continuation: null });
  },
  setRegion: (region) => set({ region }),
  setStatus: (status) => set({ status }),
  setRecordingProgress: (elapsedSeconds, frameCount) => set({ elapsedSeconds, frameCount }),
  setGif: (gifBytes, gifRecordingId = null) => set({ gifBytes, gifRecordingId: gifBytes ? gifRecordingId : null }),
  setScrollCapturing: () =>
    set({
      captureMode: 'scroll',
      scrollStatus: 'capturing',
      scrollFrameCount: 0,
      scrollUniqueFrames: 0,
      scrollElapsedMs: 0,
      scrollResult: null,
      error: null,
    }),
  setScrollProgress: (scrollFrameCount, scrollUniqueFrames, scrollElapsedMs) =>
    set({ captureMode: 'scroll', scrollStatus: 'capturing', scrollFrameCount, scrollUniqueFrames, scrollElapsedMs }),
  setScrollStitching: () => set({ captureMode: 'scroll', scrollStatus: 'stitching' }),
  setScrollResult: (scrollResult) => set({ captureMode: null, scrollStatus: 'done', scrollResult, error: null }),
  setScrollError: (error) => set({ captureMode: null, scrollStatus: 'error', error }),
  resetScrollCapture: () =>
    set({
      captureMode: null,
      scrollStatus: 'idle',
      scrollFrameCount: 0,
      scrollUniqueFrames: 0,
      scrollElapsedMs: 0,
      scrollResult: null,
      region: null,
      error: null,
      continuation: null,
    }),
  setError: (error) =>
    set(error ? { error, status: 'error', captureMode: null } : { error: null, status: 'idle' }),
  resetRecording: () => set({ ...initial, gifBytes: get().gifBytes, gifRecordingId: get().gifRecordingId }),
  discardGif: () => set({ ...initial }),
}));
