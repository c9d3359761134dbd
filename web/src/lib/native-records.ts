// The records native commands take and answer that the features above this floor read: kept here,
// beside the commands' functions (commands.ts), which name them in their types.

/**
 * A drag on the window's cover, the native picture that shows the frozen screen until the page
 * is ready: it takes the pointer from the moment it shows, and the page goes on from it.
 * Coordinates are CSS pixels of the window; `seq` grows with every press, move and release.
 */
export interface CoverGesture {
  seq: number;
  startX: number;
  startY: number;
  endX: number;
  endY: number;
  pressed: boolean;
}

export interface OcrWord {
  id: string;
  text: string;
  confidence: number;
  bbox: { x: number; y: number; width: number; height: number };
}

export interface OcrScanResult {
  success: boolean;
  text: string;
  words?: OcrWord[];
  confidence: number;
  engine: 'fallback' | 'native';
  error?: string;
}

export interface AiProviderConfig {
  baseUrl: string;
  apiKey: string;
  model: string;
  systemPrompt: string | null;
}

export interface TranslationResult {
  success: boolean;
  translatedText?: string;
  sourceLang?: string | null;
  targetLang?: string;
  provider?: string;
  error?: string;
  errorType?: string;
}

export interface TestConnectionAnswer {
  success: boolean;
  message: string;
  translatedText: string | null;
}

export interface UploadAnswer {
  url: string;
  delete_hash?: string | null;
  timestamp: number;
}

export interface UploadRecord {
  url: string;
  delete_hash: string | null;
  provider: string;
  timestamp: number;
}

/** A pin window's image, by its label. */
export interface PinData {
  image_base64?: string;
  width?: number;
  height?: number;
}

export interface GifStatusRecord {
  state: 'idle' | 'recording' | 'encoding' | 'done' | 'error';
  elapsed_ms?: number;
  frame_count?: number;
  message?: string | null;
}

export interface ScrollStatusRecord {
  state: 'idle' | 'capturing' | 'stitching' | 'done' | 'error';
  elapsed_ms?: number;
  frame_count?: number;
  unique_frames?: number;
  message?: string | null;
}

/** A finished copy of an image to the clipboard: the operation and how long the hand-off took. */
export interface ClipboardCopyAnswer {
  operationId: string;
  phase: 'ready';
  durationMs: number;
}

/** Whether global shortcuts reach every application (Wayland through the desktop portal). */
export interface GlobalShortcutsSupport {
  wayland: boolean;
  portal: boolean;
}

/** The tray menu's shortcut texts, by capture. */
export type ShortcutMap = Record<string, string>;

export type FinalizeKind = 'copy' | 'save';

/** A rectangle in physical pixels. */
export interface PixelRect {
  x: number;
  y: number;
  width: number;
  height: number;
}
