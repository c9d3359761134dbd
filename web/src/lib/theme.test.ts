import { afterEach, describe, expect, it } from 'vitest';
import { platformFromUserAgent } from './platform';
import { applyStandaloneTheme } from './theme';

class FakeMedia extends EventTarget {
  constructor(public matches: boolean) {
    super();
  }
  flip(matches: boolean) {
    this.matches = matches;
    this.dispatchEvent(Object.assign(new Event('change'), { matches }));
  }
}

function storageWith(raw: string | null): Storage {
  return { getItem: () => raw } as unknown as Storage;
}

const isDark = () => document.documentElement.classList.contains('dark');
afterEach(() => document.documentElement.classList.remove('dark'));

describe('standalone theme', () => {
  it.each([
    ['dark', JSON.stringify({ state: { theme: 'dark' } }), false, true],
    ['light', JSON.stringify({ state: { theme: 'light' } }), true, false],
    ['system', JSON.stringify({ state: { theme: 'system' } }), true, true],
    ['no settings', null, true, true],
    ['unreadable settings', '{nope', false, false],
  ])('%s follows the stored choice or the system', (_name, raw, systemDark, expected) => {
    const media = new FakeMedia(systemDark);
    applyStandaloneTheme(storageWith(raw), media as unknown as MediaQueryList);
    expect(isDark()).toBe(expected);
  });

  it('follows later system changes only while the stored theme is system', () => {
    const media = new FakeMedia(false);
    applyStandaloneTheme(storageWith(JSON.stringify({ state: { theme: 'system' } })), media as never);
    media.flip(true);
    expect(isDark()).toBe(true);

    const fixed = new FakeMedia(false);
    applyStandaloneTheme(storageWith(JSON.stringify({ state: { theme: 'light' } })), fixed as never);
    fixed.flip(true);
    expect(isDark()).toBe(false);
  });
});

describe('platform detection', () => {
  it.each([
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)', 'linux'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15', 'macos'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'windows'],
    ['Mozilla/5.0 (FreeBSD)', 'unknown'],
  ])('%s is %s', (ua, platform) => {
    expect(platformFromUserAgent(ua)).toBe(platform);
  });
});
