// Shortcut texts such as "CommandOrControl+Shift+S": matching a key event against one, showing
// one to the user, and turning a key press into one (the settings dialog's shortcut fields).

export type OperatingSystem = 'macos' | 'windows' | 'linux' | 'unknown';

/** The fields of a keyboard event that shortcut handling reads. */
export interface HotkeyEvent {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

const META_NAMES = new Set(['super', 'command', 'cmd', 'meta']);
const CTRL_NAMES = new Set(['control', 'ctrl']);

/** Whether the key event is the given shortcut; an empty shortcut never matches. */
export function matchesHotkey(event: HotkeyEvent, hotkey: string | null | undefined): boolean {
  if (!hotkey) return false;
  const parts = hotkey.split('+').map((p) => p.trim().toLowerCase());
  const key = parts[parts.length - 1];
  const modifiers = parts.slice(0, -1);
  const eventKey = (event.key ?? '').toLowerCase();
  const code = (event.code ?? '').toLowerCase();
  const keyMatches = key === eventKey || code === `key${key}` || code === `digit${key}` || code === key;
  if (!keyMatches) return false;

  const hasCmdOrCtrl = modifiers.includes('commandorcontrol');
  const hasCtrl = modifiers.some((m) => CTRL_NAMES.has(m));
  const hasMeta = modifiers.some((m) => META_NAMES.has(m));
  if (hasCmdOrCtrl && !(event.ctrlKey || event.metaKey)) return false;
  if (hasCtrl && !event.ctrlKey) return false;
  if (hasMeta && !event.metaKey) return false;
  if (event.ctrlKey && !hasCmdOrCtrl && !hasCtrl) return false;
  if (event.metaKey && !hasCmdOrCtrl && !hasMeta) return false;
  if (event.shiftKey !== modifiers.includes('shift')) return false;
  if (event.altKey !== modifiers.includes('alt')) return false;
  return true;
}

export function getOS(userAgent: string = typeof navigator !== 'undefined' ? navigator.userAgent : ''): OperatingSystem {
  const ua = userAgent.toLowerCase();
  if (ua.includes('mac')) return 'macos';
  if (ua.includes('win')) return 'windows';
  if (ua.includes('linux')) return 'linux';
  return 'unknown';
}

export interface FormatHotkeyOptions {
  useSymbols?: boolean;
  separator?: string;
  uppercaseLast?: boolean;
  /** The system to format for; the running one when absent. */
  os?: OperatingSystem;
}

// [macOS with symbols, macOS without symbols, Windows, Linux and the rest]. Linux names the
// keys as its keyboards do: the logo key, which Command/Meta bind to there, is "Super".
const PART_NAMES: Record<string, [string, string, string, string]> = {
  commandorcontrol: ['⌘', 'Cmd', 'Ctrl', 'Ctrl'],
  cmdorctrl: ['⌘', 'Cmd', 'Ctrl', 'Ctrl'],
  command: ['⌘', 'Cmd', 'Cmd', 'Super'],
  cmd: ['⌘', 'Cmd', 'Cmd', 'Super'],
  meta: ['⌘', 'Cmd', 'Cmd', 'Super'],
  super: ['⌘', '⌘', 'Win', 'Super'],
  control: ['⌃', '⌃', 'Ctrl', 'Ctrl'],
  ctrl: ['⌃', '⌃', 'Ctrl', 'Ctrl'],
  option: ['⌥', 'Opt', 'Alt', 'Alt'],
  alt: ['⌥', 'Opt', 'Alt', 'Alt'],
  shift: ['⇧', 'Shift', 'Shift', 'Shift'],
};

/** The shortcut as the user reads it: "CommandOrControl+Shift+s" → "Ctrl+Shift+S" on Linux. */
export function formatHotkey(hotkey: string | null | undefined, options: FormatHotkeyOptions = {}): string {
  if (!hotkey) return '';
  const { useSymbols = false, separator = '+', uppercaseLast = true } = options;
  const os = options.os ?? getOS();
  const column = os === 'macos' ? (useSymbols ? 0 : 1) : os === 'windows' ? 2 : 3;
  const shown = hotkey.split('+').map((raw) => {
    const part = raw.trim();
    const names = PART_NAMES[part.toLowerCase()];
    return names ? names[column] : part;
  });
  if (uppercaseLast && shown.length > 0) shown[shown.length - 1] = shown[shown.length - 1].toUpperCase();
  return shown.join(separator);
}

const MODIFIER_KEYS = new Set(['Control', 'Shift', 'Alt', 'Meta', 'OS', 'Super', 'Hyper', 'AltGraph', 'CapsLock']);
const KEPT_CODES = new Set([
  'Space', 'Backspace', 'Delete', 'Tab', 'Enter', 'Escape', 'ArrowUp', 'ArrowDown', 'ArrowLeft',
  'ArrowRight', 'Home', 'End', 'PageUp', 'PageDown', 'Insert',
]);
const PUNCTUATION: Record<string, string> = {
  Minus: '-', Equal: '=', BracketLeft: '[', BracketRight: ']', Backslash: '\\', Semicolon: ';',
  Quote: "'", Backquote: '`', Comma: ',', Period: '.', Slash: '/',
};

function keyName(event: HotkeyEvent): string | null {
  const code = event.code ?? '';
  let m: RegExpExecArray | null;
  if ((m = /^Digit(\d)$/.exec(code))) return m[1];
  if ((m = /^Key([A-Z])$/.exec(code))) return m[1];
  if ((m = /^Numpad(\d)$/.exec(code))) return m[1];
  if (/^F\d{1,2}$/.test(code)) return code;
  if (KEPT_CODES.has(code)) return code;
  if (code in PUNCTUATION) return PUNCTUATION[code];
  const key = event.key ?? '';
  if (/^[a-z0-9]$/i.test(key)) return key.toUpperCase();
  return null;
}

/** A key press as a shortcut text ("Control+Shift+1"), or null for a bare key or a modifier. */
export function keyEventToHotkey(event: HotkeyEvent): string | null {
  if (MODIFIER_KEYS.has(event.key) || event.key === 'Escape') return null;
  const parts: string[] = [];
  if (event.metaKey) parts.push('Super');
  if (event.ctrlKey) parts.push('Control');
  if (event.shiftKey) parts.push('Shift');
  if (event.altKey) parts.push('Alt');
  const name = keyName(event);
  if (name === null) return null;
  parts.push(name);
  return parts.length < 2 ? null : parts.join('+');
}
