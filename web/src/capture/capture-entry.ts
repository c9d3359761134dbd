// Where captures come from: the tray's and the shortcuts' events, PrintScreen (its action is a
// setting) and Shift+G on the main page.
import { NativeEvents, PageEvents, type CaptureAction } from '../lib/events';

export const EVENT_SOURCES: readonly { event: string; action: CaptureAction | 'printscreen'; source?: string }[] = [
  ...(['screen', 'region', 'window', 'ocr', 'translate', 'quick', 'beautify', 'gif', 'scroll', 'markup'] as const).map(
    (a) => ({ event: `tray-capture-${a}`, action: a }),
  ),
  { event: NativeEvents.hotkeyCapture, action: 'screen' },
  ...(['region', 'window', 'ocr', 'translate', 'quick', 'beautify', 'gif', 'scroll'] as const).map(
    (a) => ({ event: `hotkey-capture-${a}`, action: a }),
  ),
  { event: PageEvents.hotkeyCaptureMarkup, action: 'markup' },
  { event: NativeEvents.printscreenPressed, action: 'printscreen', source: 'printscreen' },
];

export interface KeyLike {
  key: string;
  shiftKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  repeat: boolean;
  target: EventTarget | null;
}

/** Whether a key event is aimed at a text input, a text area or an editable element. */
export function typingInto(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.tagName !== 'string') return false;
  const tag = el.tagName.toLowerCase();
  return tag === 'input' || tag === 'textarea' || el.isContentEditable === true;
}

/** Shift+G on the main page starts a GIF recording, unless the user is typing. */
export function isGifShortcut(e: KeyLike, editingText = false): boolean {
  if (e.repeat || e.ctrlKey || e.metaKey || e.altKey || !e.shiftKey) return false;
  if (e.key !== 'G' && e.key !== 'g') return false;
  return !editingText && !typingInto(e.target);
}

export function printScreenToAction(value: string): CaptureAction {
  switch (value) {
    case 'captureRegion':
      return 'region';
    case 'captureWindow':
      return 'window';
    case 'captureBeautify':
      return 'beautify';
    default:
      return 'screen';
  }
}
