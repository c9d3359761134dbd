// Which shortcut a line of native registration failures belongs to, and the label of each shortcut.
import type { HotkeyId } from '../stores/settings-store';

export const HOTKEY_LABEL_KEYS: Record<HotkeyId, string> = {
  capture: 'modals:settings.hotkeys.labels.capture',
  captureRegion: 'modals:settings.hotkeys.labels.captureRegion',
  captureWindow: 'modals:settings.hotkeys.labels.captureWindow',
  captureOcr: 'modals:settings.hotkeys.labels.captureOcr',
  captureQuick: 'modals:settings.hotkeys.labels.captureQuick',
  captureBeautify: 'modals:settings.hotkeys.labels.captureBeautify',
  captureGif: 'toolbar:recordGif',
  captureScroll: 'modals:settings.hotkeys.labels.captureScroll',
  captureTranslate: 'modals:settings.hotkeys.labels.captureTranslate',
  captureMarkup: 'modals:settings.hotkeys.labels.captureMarkup',
  save: 'modals:settings.hotkeys.labels.save',
  copy: 'modals:settings.hotkeys.labels.copy',
};

// The names native registration puts at the start of a failure line, before the shortcut text
// in parentheses.
const NATIVE_LABELS: [string, HotkeyId][] = [
  ['Capture', 'capture'],
  ['Capture Region', 'captureRegion'],
  ['Capture Window', 'captureWindow'],
  ['Capture OCR', 'captureOcr'],
  ['Quick Capture', 'captureQuick'],
  ['Capture Beautify', 'captureBeautify'],
  ['GIF Recording', 'captureGif'],
  ['Scrolling Screenshot', 'captureScroll'],
  ['Capture Translate', 'captureTranslate'],
  ['Quick Markup', 'captureMarkup'],
];

/**
 * Assigns native registration failure lines to the ids they name. A line that starts with a
 * shortcut's name and its text in parentheses belongs to that shortcut, whatever the text holds;
 * other lines go to the first id whose words they contain.
 */
export function assignUnavailable(lines: readonly string[]): Partial<Record<HotkeyId, string>> {
  const tests: [HotkeyId, string[]][] = [
    ['captureBeautify', ['Capture Beautify']],
    ['captureRegion', ['Capture Region']],
    ['captureWindow', ['Capture Window']],
    ['captureOcr', ['Capture OCR', 'OCR']],
    ['captureQuick', ['Quick Capture']],
    ['captureGif', ['GIF Recording']],
    ['captureScroll', ['Scrolling Screenshot', 'Capture Scroll', 'Scroll Capture']],
    ['captureTranslate', ['Capture Translate']],
    ['captureMarkup', ['Markup']],
    ['capture', ['Capture']],
  ];
  const out: Partial<Record<HotkeyId, string>> = {};
  for (const line of lines) {
    if (typeof line !== 'string') continue;
    const named = NATIVE_LABELS.find(([label]) => line.startsWith(`${label} (`));
    const id = named ? named[1] : tests.find(([, words]) => words.some((w) => line.includes(w)))?.[0];
    if (id && !(id in out)) out[id] = line;
  }
  return out;
}
