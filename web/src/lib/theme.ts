// Theme of the pages that follow it on their own (scrolling toolbar, translation popup): the
// stored setting once at start, else the desktop's colour-scheme preference; later changes of
// that preference are followed only while the stored theme is "system" (or unset).

export type StoredTheme = 'dark' | 'light' | 'system';

/** The `theme` inside `state` of the stored settings; "system" when absent or unreadable. */
export function readStoredTheme(storage: Storage | null = safeStorage()): StoredTheme {
  try {
    const raw = storage?.getItem('pixmaron-settings');
    if (!raw) return 'system';
    const theme = JSON.parse(raw)?.state?.theme;
    return theme === 'dark' || theme === 'light' ? theme : 'system';
  } catch {
    return 'system';
  }
}

function safeStorage(): Storage | null {
  try {
    return typeof localStorage !== 'undefined' ? localStorage : null;
  } catch {
    return null;
  }
}

export function setDarkClass(dark: boolean, root: HTMLElement = document.documentElement): void {
  root.classList.toggle('dark', dark);
}

/** Applies the theme now and keeps following the system while it is "system". */
export function applyStandaloneTheme(
  storage: Storage | null = safeStorage(),
  media: MediaQueryList | null = typeof matchMedia === 'function'
    ? matchMedia('(prefers-color-scheme: dark)')
    : null,
): () => void {
  const theme = readStoredTheme(storage);
  if (theme !== 'system') {
    setDarkClass(theme === 'dark');
    return () => {};
  }
  setDarkClass(!!media?.matches);
  if (!media) return () => {};
  const onChange = (e: MediaQueryListEvent) => setDarkClass(e.matches);
  media.addEventListener('change', onChange);
  return () => media.removeEventListener('change', onChange);
}
