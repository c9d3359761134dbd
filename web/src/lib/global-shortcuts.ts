// Whether the capture shortcuts reach the program from every application. On Wayland they do
// only through the desktop's GlobalShortcuts portal; where the desktop offers none, the settings
// and the welcome page say so and what to do instead.
import { useEffect, useState } from 'react';
import { isDesktopShell } from './bridge';
import type { GlobalShortcutsSupport } from './native-records';
import { global_shortcuts_support } from './commands';

let asked: Promise<GlobalShortcutsSupport> | null = null;

function support(): Promise<GlobalShortcutsSupport> {
  asked ??= global_shortcuts_support().catch((e) => {
    asked = null;
    throw e;
  });
  return asked;
}

/** True once it is known that the desktop does not let applications take global shortcuts. */
export function useGlobalShortcutsRefused(): boolean {
  const [refused, setRefused] = useState(false);
  useEffect(() => {
    if (!isDesktopShell()) return;
    let live = true;
    support()
      .then((s) => {
        if (live) setRefused(!!s?.wayland && !s.portal);
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);
  return refused;
}
