import { describe, expect, it } from 'vitest';
import { formatHotkey, getOS, keyEventToHotkey, matchesHotkey, type HotkeyEvent } from './hotkeys';

function ev(key: string, code: string, mods: Partial<HotkeyEvent> = {}): HotkeyEvent {
  return { key, code, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...mods };
}

describe('matchesHotkey', () => {
  it.each([
    ['CommandOrControl+C', ev('c', 'KeyC', { ctrlKey: true }), true],
    ['CommandOrControl+C', ev('c', 'KeyC', { metaKey: true }), true],
    ['CommandOrControl+C', ev('c', 'KeyC'), false],
    ['CommandOrControl+C', ev('C', 'KeyC', { ctrlKey: true, shiftKey: true }), false],
    ['CommandOrControl+Shift+C', ev('C', 'KeyC', { ctrlKey: true, shiftKey: true }), true],
    ['Control+S', ev('s', 'KeyS', { metaKey: true }), false],
    ['Super+S', ev('s', 'KeyS', { metaKey: true }), true],
    ['Alt+1', ev('¡', 'Digit1', { altKey: true }), true],
    // Ctrl held but not named fails, even when the key matches.
    ['Shift+A', ev('A', 'KeyA', { shiftKey: true, ctrlKey: true }), false],
    // Layout-independent: the physical key decides when the typed character differs.
    ['CommandOrControl+Z', ev('y', 'KeyZ', { ctrlKey: true }), true],
    ['Option+A', ev('a', 'KeyA', { altKey: true }), false],
    ['', ev('a', 'KeyA'), false],
  ])('%s against %o → %s', (hotkey, event, expected) => {
    expect(matchesHotkey(event, hotkey)).toBe(expected);
  });
});

describe('formatHotkey', () => {
  it.each([
    ['CommandOrControl+Shift+s', {}, 'linux', 'Ctrl+Shift+S'],
    ['CommandOrControl+Shift+s', { useSymbols: true, separator: '' }, 'macos', '⌘⇧S'],
    ['CommandOrControl+Alt+x', {}, 'macos', 'Cmd+Opt+X'],
    ['Super+Control+p', {}, 'windows', 'Win+Ctrl+P'],
    ['Super+p', {}, 'macos', '⌘+P'],
    ['Shift+f1', { uppercaseLast: false }, 'linux', 'Shift+f1'],
    // Linux names its own keys, with or without symbols asked for: no Mac or Windows names.
    ['CommandOrControl+Option+1', {}, 'linux', 'Ctrl+Alt+1'],
    ['CommandOrControl+Option+1', { useSymbols: true }, 'linux', 'Ctrl+Alt+1'],
    ['Control+Alt+8', {}, 'linux', 'Ctrl+Alt+8'],
    ['Super+Shift+g', {}, 'linux', 'Super+Shift+G'],
    ['Meta+w', {}, 'linux', 'Super+W'],
    ['Cmd+Shift+x', {}, 'linux', 'Super+Shift+X'],
    ['', {}, 'linux', ''],
  ] as const)('%s %o on %s → %s', (hotkey, options, os, expected) => {
    expect(formatHotkey(hotkey, { ...options, os })).toBe(expected);
  });
});

describe('getOS', () => {
  it.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)', 'macos'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'windows'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', 'linux'],
    ['Something else', 'unknown'],
  ])('%s → %s', (ua, os) => expect(getOS(ua)).toBe(os));
});

describe('keyEventToHotkey', () => {
  it.each([
    [ev('!', 'Digit1', { ctrlKey: true, shiftKey: true }), 'Control+Shift+1'],
    [ev('A', 'KeyA'), null],
    [ev('a', 'KeyA', { metaKey: true, altKey: true }), 'Super+Alt+A'],
    [ev('F5', 'F5', { ctrlKey: true }), 'Control+F5'],
    [ev('[', 'BracketLeft', { ctrlKey: true }), 'Control+['],
    [ev(' ', 'Space', { altKey: true }), 'Alt+Space'],
    [ev('3', 'Numpad3', { ctrlKey: true }), 'Control+3'],
    [ev('Control', 'ControlLeft', { ctrlKey: true }), null],
    [ev('Escape', 'Escape', { ctrlKey: true }), null],
    [ev('é', 'IntlRo', { ctrlKey: true }), null],
    [ev('q', 'Unidentified', { ctrlKey: true }), 'Control+Q'],
  ])('%o → %s', (event, expected) => expect(keyEventToHotkey(event)).toBe(expected));
});
