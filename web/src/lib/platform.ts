// Which desktop platform the page runs on, from the user agent.

export type Platform = 'macos' | 'windows' | 'linux' | 'unknown';

let cached: Platform | null = null;

/** Maps a user-agent text to a platform; no caching. */
export function platformFromUserAgent(userAgent: string): Platform {
  const ua = userAgent.toLowerCase();
  if (ua.includes('mac')) return 'macos';
  if (ua.includes('win')) return 'windows';
  if (ua.includes('linux')) return 'linux';
  return 'unknown';
}

export function detectPlatform(): Platform {
  if (cached === null) {
    cached = platformFromUserAgent(typeof navigator !== 'undefined' ? navigator.userAgent : '');
  }
  return cached;
}

/** Answers from the cache of `detectPlatform` (false before the first detection). */
export function isMacPlatform(): boolean {
  return cached === 'macos';
}

/** The toolbar look for this platform. */
export function toolbarLookClass(): string {
  return detectPlatform() === 'macos' ? 'recording-toolbar-glass' : 'recording-toolbar-solid';
}
