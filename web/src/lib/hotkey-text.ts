// Shortcut texts for people: the stored accelerator words ("CommandOrControl+Option+2") shown
// with this desktop's words, and key presses turned into stored texts while recording.

const DISPLAY_WORDS: Record<string, string> = {
  commandorcontrol: 'Ctrl',
  cmdorctrl: 'Ctrl',
  control: 'Ctrl',
  ctrl: 'Ctrl',
  command: 'Super',
  cmd: 'Super',
  super: 'Super',
  meta: 'Super',
  option: 'Alt',
  alt: 'Alt',
  shift: 'Shift',
};

export interface FormatOptions {
  /** Between the parts: "+" (the default) or " " for key caps. */
  separator?: string;
}

/** "CommandOrControl+Option+2" → "Ctrl+Alt+2"; the last part upper-case. Empty text → "". */
export function formatHotkey(text: string | undefined | null, options: FormatOptions = {}): string {
  if (!text) return '';
  const parts = text
    .split('+')
    .map((p) => p.trim())
    .filter(Boolean);
  const out = parts.map((p, i) => {
    const word = DISPLAY_WORDS[p.toLowerCase()];
    if (i < parts.length - 1 && word) return word;
    return word ?? p.toUpperCase();
  });
  return out.join(options.separator ?? '+');
}

const CODE_KEYS: Record<string, string> = {
  Space: 'Space',
  Backspace: 'Backspace',
  Delete: 'Delete',
  Tab: 'Tab',
  Enter: 'Enter',
  NumpadEnter: 'Enter',
  Home: 'Home',
  End: 'End',
  PageUp: 'PageUp',
  PageDown: 'PageDown',
  Insert: 'Insert',
  ArrowUp: 'ArrowUp',
  ArrowDown: 'ArrowDown',
  ArrowLeft: 'ArrowLeft',
  ArrowRight: 'ArrowRight',
  Minus: '-',
  Equal: '=',
  BracketLeft: '[',
  BracketRight: ']',
  Backslash: '\\',
  Semicolon: ';',
  Quote: "'",
  Backquote: '`',
  Comma: ',',
  Period: '.',
  Slash: '/',
};

const MODIFIER_KEYS = new Set(['Shift', 'Control', 'Alt', 'Meta', 'Super', 'OS', 'AltGraph', 'Hyper']);

export type HotkeyKeyEvent = Pick<KeyboardEvent, 'key' | 'code' | 'ctrlKey' | 'shiftKey' | 'altKey' | 'metaKey'>;

/** The key of a press, taken from its physical code; null for modifiers, Escape and unknown keys. */
function keyOf(e: HotkeyKeyEvent): string | null {
  const code = e.code ?? '';
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1];
  m = /^(?:Digit|Numpad)([0-9])$/.exec(code);
  if (m) return m[1];
  m = /^F([1-9]|1[0-9]|2[0-4])$/.exec(code);
  if (m) return code;
  if (CODE_KEYS[code]) return CODE_KEYS[code];
  if (typeof e.key === 'string' && /^[a-zA-Z0-9]$/.test(e.key)) return e.key.toUpperCase();
  return null;
}

/**
 * A key press while recording → the stored text ("Control+Shift+A"), modifiers in the order
 * Super, Control, Shift, Alt; null when the press makes no shortcut (a modifier alone, Escape,
 * an unknown key, or a key without a modifier).
 */
export function keyEventToHotkey(e: HotkeyKeyEvent): string | null {
  if (MODIFIER_KEYS.has(e.key) || e.key === 'Escape' || e.code === 'Escape') return null;
  const key = keyOf(e);
  if (!key) return null;
  const parts: string[] = [];
  if (e.metaKey) parts.push('Super');
  if (e.ctrlKey) parts.push('Control');
  if (e.shiftKey) parts.push('Shift');
  if (e.altKey) parts.push('Alt');
  parts.push(key);
  return parts.length >= 2 ? parts.join('+') : null;
}
