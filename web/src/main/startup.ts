// What the main page does once when the main window starts.
import i18n from '../i18n';
import { getCurrentWindow, setWindowTheme } from '../lib/shell-ops';
import { setDarkClass } from '../lib/theme';
import { useSettingsStore } from '../stores/settings-store';
import { showToast } from '../ui/toast-store';
import {
  check_accessibility_permission,
  check_screen_permission,
  set_close_to_tray,
  set_start_minimized,
  update_tray_language,
} from '../lib/commands';

export type PermissionState = 'checking' | 'permissions_required' | 'ready';

/** Both capture permissions granted; a failing check counts as granted (it is logged). */
export async function checkPermissions(): Promise<PermissionState> {
  try {
    const [screen, accessibility] = await Promise.all([
      check_screen_permission(),
      check_accessibility_permission(),
    ]);
    return screen === true && accessibility === true ? 'ready' : 'permissions_required';
  } catch (e) {
    console.error('Failed to check permissions:', e);
    return 'ready';
  }
}

/** Applies the theme to the page and the window; with "system" it follows later changes. */
export function applyTheme(theme: string): () => void {
  const media = typeof matchMedia === 'function' ? matchMedia('(prefers-color-scheme: dark)') : null;
  const native = theme === 'dark' || theme === 'light' ? theme : null;
  setWindowTheme('main', native).catch((e) =>
    console.error('Failed to sync native theme:', e),
  );
  if (native) {
    setDarkClass(native === 'dark');
    return () => {};
  }
  setDarkClass(!!media?.matches);
  if (!media) return () => {};
  const onChange = (e: MediaQueryListEvent) => setDarkClass(e.matches);
  media.addEventListener('change', onChange);
  return () => media.removeEventListener('change', onChange);
}

export function syncCloseToTray(value: boolean): void {
  set_close_to_tray({ value }).catch((e) => console.error('Failed to set close to tray:', e));
}

let onceDone = false;

/** Always-on-top, start minimised and the tray language, once per page. */
export async function applyOnceAtStart(): Promise<void> {
  if (onceDone) return;
  onceDone = true;
  const s = useSettingsStore.getState();
  if (s.alwaysOnTop) {
    try {
      await getCurrentWindow().setAlwaysOnTop(true);
    } catch {
      showToast.error(i18n.t('messages:error'), i18n.t('modals:settings.toast.alwaysOnTopFailed'));
      useSettingsStore.getState().setAlwaysOnTop(false);
    }
  }
  set_start_minimized({ value: s.startMinimized }).catch((e) =>
    console.error('Failed to set start minimized:', e),
  );
  update_tray_language({ language: s.language }).catch((e) =>
    console.error('Failed to sync tray language on startup:', e),
  );
}
