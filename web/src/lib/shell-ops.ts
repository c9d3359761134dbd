// The shell's own operations that the pages call, one typed function each: the operation's
// name, the arguments its native body reads and the answer it sends. The native side holds them
// as the rows of `kShellOps` in src/shell/shell_ops.cpp (the updater's by their "updater."
// prefix) and grants them by window label in src/config/app_config.cpp; tests/shell_ops_test.py
// fails when a name called here has no row or no grant, or when a page calls `shellOp` itself.
// A refused or failed operation rejects with the shell's error value unchanged.
import { currentLabel, emit, shellOp } from './bridge';

const call = shellOp;

// ---- windows ----

export interface PhysicalSize {
  width: number;
  height: number;
}

export interface MonitorInfo {
  name?: string | null;
  size?: PhysicalSize;
  position?: { x: number; y: number };
  scaleFactor?: number;
  [key: string]: unknown;
}

/**
 * A handle of a window by label. Creating a handle never creates the window; operations on a
 * window that does not exist, or that the calling label is not granted, reject.
 */
export class WindowHandle {
  constructor(readonly label: string) {}

  show(): Promise<void> {
    return call<void>('window.show', { label: this.label });
  }
  hide(): Promise<void> {
    return call<void>('window.hide', { label: this.label });
  }
  /** Asks the window to close (a close request, not a destroy). */
  close(): Promise<void> {
    return call<void>('window.close', { label: this.label });
  }
  destroy(): Promise<void> {
    return call<void>('window.destroy', { label: this.label });
  }
  setFocus(): Promise<void> {
    return call<void>('window.set_focus', { label: this.label });
  }
  unminimize(): Promise<void> {
    return call<void>('window.unminimize', { label: this.label });
  }
  minimize(): Promise<void> {
    return call<void>('window.minimize', { label: this.label });
  }
  isVisible(): Promise<boolean> {
    return call<boolean>('window.is_visible', { label: this.label });
  }
  isMinimized(): Promise<boolean> {
    return call<boolean>('window.is_minimized', { label: this.label });
  }
  isFocused(): Promise<boolean> {
    return call<boolean>('window.is_focused', { label: this.label });
  }
  scaleFactor(): Promise<number> {
    return call<number>('window.scale_factor', { label: this.label });
  }
  /** The size in physical pixels. */
  innerSize(): Promise<PhysicalSize> {
    return call<PhysicalSize>('window.inner_size', { label: this.label });
  }
  /** The place in physical pixels. */
  outerPosition(): Promise<{ x: number; y: number }> {
    return call<{ x: number; y: number }>('window.outer_position', { label: this.label });
  }
  setAlwaysOnTop(value: boolean): Promise<void> {
    return call<void>('window.set_always_on_top', { label: this.label, value });
  }
  /**
   * Lets the window manager move the window with the pointer. `pressedAt` is where the button went
   * down (the event's screenX/screenY): the move keeps that point under the pointer even when the
   * pointer travelled before the request arrived.
   */
  startDragging(pressedAt?: { x: number; y: number }): Promise<void> {
    return call<void>(
      'window.start_dragging',
      pressedAt ? { label: this.label, x: pressedAt.x, y: pressedAt.y } : { label: this.label },
    );
  }
  toggleMaximize(): Promise<void> {
    return call<void>('window.toggle_maximize', { label: this.label });
  }
  /** The monitor the window is on; null when the window has no place on a screen yet. */
  currentMonitor(): Promise<MonitorInfo | null> {
    return call<MonitorInfo | null>('window.current_monitor', { label: this.label });
  }
  /** Emits through this window's handle; the event is still broadcast to every window. */
  emit(event: string, payload: unknown = {}): Promise<void> {
    return emit(event, payload);
  }
}

/** The handle of the page's own window. */
export function getCurrentWindow(): WindowHandle {
  return new WindowHandle(currentLabel());
}

/** A handle for a named window, without creating or checking it. */
export function windowHandle(label: string): WindowHandle {
  return new WindowHandle(label);
}

/** Looks a window up by label: null when no such window exists (or it cannot be asked). */
export async function findWindow(label: string): Promise<WindowHandle | null> {
  try {
    await call('window.is_visible', { label });
    return new WindowHandle(label);
  } catch {
    return null;
  }
}

/** Tells the shell the window's theme ("dark", "light", or null to follow the desktop). */
export function setWindowTheme(label: string, theme: 'dark' | 'light' | null): Promise<null> {
  return call<null>('window.set_theme', { label, theme });
}

// ---- the application ----

/** The program's version as its configuration states it. */
export function appVersion(): Promise<string> {
  return call<string>('app.version');
}

// ---- links, files and folders ----

/** Opens a URL with the desktop's default application (only the granted schemes). */
export function openUrl(url: string): Promise<null> {
  return call<null>('opener.open_url', { url });
}

/** Shows the items in the file manager, selected in their folder. */
export function revealItemsInFolder(paths: string[]): Promise<null> {
  return call<null>('opener.reveal_item_in_dir', { paths });
}

/** A well-known folder of the user's: the temporary directory or the home folder. */
export function resolveDirectory(directory: 'temp' | 'home'): Promise<string> {
  return call<string>('path.resolve_directory', { directory });
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface FileDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

/** The save dialog: the chosen path, null when cancelled. */
export function dialogSave(options: FileDialogOptions): Promise<string | null> {
  return call<string | null>('dialog.save', { ...options });
}

/**
 * The open dialog, for files or (with `directory`) a folder: the chosen path, every chosen path
 * with `multiple`, null when cancelled.
 */
export function dialogOpen(
  options: FileDialogOptions & { multiple?: boolean; directory?: boolean },
): Promise<string | string[] | null> {
  return call<string | string[] | null>('dialog.open', { ...options });
}

// ---- clipboard text ----

/** Puts plain text on the clipboard. `label` is sent only when given. */
export function writeClipboardText(text: string, label?: string): Promise<null> {
  return call<null>('clipboard.write_text', label === undefined ? { text } : { label, text });
}

// ---- notifications ----

export function isNotificationPermissionGranted(): Promise<boolean> {
  return call<boolean>('notification.is_permission_granted');
}

/** "granted" when notifications may be shown. */
export function requestNotificationPermission(): Promise<string> {
  return call<string>('notification.request_permission');
}

/** Shows a desktop notification; settles with the notification server's answer. */
export function notify(title: string, body: string): Promise<null> {
  return call<null>('notification.notify', { title, body });
}

// ---- start at login ----

export function isAutostartEnabled(): Promise<boolean> {
  return call<boolean>('autostart.is_enabled');
}

export function enableAutostart(): Promise<null> {
  return call<null>('autostart.enable');
}

export function disableAutostart(): Promise<null> {
  return call<null>('autostart.disable');
}

// ---- the self-updater ----

/** A newer version offered by the release feed. */
export interface FoundUpdate {
  version: string;
  currentVersion: string;
  date: string | null;
  body: string | null;
  rawJson: unknown;
}

/** Asks the release feed: the newer version it offers, null when there is none. */
export function checkForUpdate(): Promise<FoundUpdate | null> {
  return call<FoundUpdate | null>('updater.check');
}

/** Downloads and installs the update found last; progress comes as "updater-progress" events. */
export function downloadAndInstallUpdate(): Promise<null> {
  return call<null>('updater.download_and_install');
}
