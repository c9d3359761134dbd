// Short messages of the main page, and the notification call of the capture flows (a toast on
// this platform, nothing while notifications are off). A toast raised while its page's window is
// not on the screen (hidden to the tray, minimised, unmapped) is also sent as a desktop
// notification, so an answer never lands only in a window the user cannot see.
import { create } from 'zustand';
import { isDesktopShell } from '../lib/bridge';
import { getCurrentWindow, notify } from '../lib/shell-ops';

export type ToastType = 'success' | 'error' | 'info' | 'loading' | 'progress';

export interface Toast {
  id: string;
  type: ToastType;
  title: string;
  message?: string;
  filePath?: string;
  linkUrl?: string;
  linkLabel?: string;
  progress?: number;
  /** Milliseconds; 0 or null stays until dismissed; absent means 5,000. */
  duration?: number | null;
}

export const DEFAULT_TOAST_MS = 5_000;
const ID_ALPHABET = 'useandom-26T198340PX75pxJACKVERYMINDBUSHWOLF_GQZbfghjklqvwyzrict';

export function toastId(): string {
  const bytes = new Uint8Array(21);
  crypto.getRandomValues(bytes);
  let id = '';
  for (const b of bytes) id += ID_ALPHABET[b & 63];
  return id;
}

interface ToastState {
  toasts: Toast[];
  addToast(t: Omit<Toast, 'id'> & { id?: string }): string;
  upsertToast(t: Partial<Toast> & { id: string }): string;
  removeToast(id: string): void;
  clearToasts(): void;
}

/** How a toast reaches the desktop while its window is away: the window's state and the notifier. */
export interface ToastRelay {
  /** Whether the page's window is on the screen now (shown, not minimised, mapped). */
  windowShown(): Promise<boolean>;
  notify(title: string, body: string): Promise<unknown>;
}

/** The page's own window, asked through the shell; a hidden document counts as not shown. */
async function ownWindowShown(): Promise<boolean> {
  if (typeof document !== 'undefined' && document.visibilityState === 'hidden') return false;
  const w = getCurrentWindow();
  const [visible, minimized] = await Promise.all([w.isVisible(), w.isMinimized()]);
  return visible && !minimized;
}

const shellRelay: ToastRelay = {
  windowShown: ownWindowShown,
  notify: (title, body) => notify(title, body),
};

/** Undefined until a page sets one: then the shell's relay inside the desktop shell, else none. */
let relay: ToastRelay | null | undefined;
const recentlyRelayed = new Map<string, number>();

/** Replaces the relay (null: toasts stay in the page). */
export function setToastRelay(next: ToastRelay | null): void {
  relay = next;
  recentlyRelayed.clear();
}

/** Results, refusals and errors are relayed; loading and progress cards are not answers. */
const RELAYED_TYPES: ReadonlySet<ToastType> = new Set(['success', 'error', 'info']);
/** Some roads raise the same toast twice at once (toast and notification call): one notice. */
export const SAME_NOTICE_MS = 2_000;

function relayToast(t: Toast): void {
  const r = relay === undefined ? (isDesktopShell() ? shellRelay : null) : relay;
  if (!r || !RELAYED_TYPES.has(t.type) || !t.title) return;
  void (async () => {
    let shown = true;
    try {
      shown = await r.windowShown();
    } catch {
      // A window that cannot be asked is not one the user is looking at.
      shown = false;
    }
    if (shown) return;
    // Only notices actually sent count: the same toast raised again once the window is away
    // is sent, a twin raised in the same moment is not.
    const key = `${t.title}\n${t.message ?? ''}`;
    const now = Date.now();
    for (const [k, at] of recentlyRelayed) if (now - at >= SAME_NOTICE_MS) recentlyRelayed.delete(k);
    if (recentlyRelayed.has(key)) return;
    recentlyRelayed.set(key, now);
    await r.notify(t.title, t.message ?? '');
  })().catch((e) => console.warn('[toast:notify] the desktop notification was not sent:', e));
}

export const useToastStore = create<ToastState>((set, get) => ({
  toasts: [],
  addToast(t) {
    const id = t.id ?? toastId();
    const toast = { ...t, id } as Toast;
    set({ toasts: [...get().toasts, toast] });
    relayToast(toast);
    return id;
  },
  upsertToast(t) {
    const list = get().toasts;
    if (list.some((x) => x.id === t.id)) {
      set({ toasts: list.map((x) => (x.id === t.id ? { ...x, ...t } : x)) });
    } else {
      const toast = { type: 'info', title: '', ...t } as Toast;
      set({ toasts: [...list, toast] });
      relayToast(toast);
    }
    return t.id;
  },
  removeToast(id) {
    set({ toasts: get().toasts.filter((x) => x.id !== id) });
  },
  clearToasts() {
    set({ toasts: [] });
  },
}));

type FileArg = string | { filePath?: string; linkUrl?: string; linkLabel?: string };

/** The user's toast settings; the settings store passes its reader in when it is created. */
export interface ToastPreferences {
  /** Seconds a toast stays. */
  toastDuration: number;
  showNotifications: boolean;
}

let preferences: () => ToastPreferences = () => ({ toastDuration: DEFAULT_TOAST_MS / 1000, showNotifications: true });

export function setToastPreferences(read: () => ToastPreferences): void {
  preferences = read;
}

function seconds(): number {
  return preferences().toastDuration;
}

function muted(respect?: boolean): boolean {
  return !!respect && !preferences().showNotifications;
}

export const showToast = {
  success(title: string, message?: string, file?: FileArg, opts?: { respectPreference?: boolean }) {
    if (muted(opts?.respectPreference)) return;
    const extra = typeof file === 'string' ? { filePath: file } : (file ?? {});
    useToastStore.getState().addToast({ type: 'success', title, message, ...extra, duration: seconds() * 1000 });
  },
  error(title: string, message?: string) {
    useToastStore
      .getState()
      .addToast({ type: 'error', title, message, duration: Math.max(seconds(), 7) * 1000 });
  },
  info(title: string, message?: string, opts?: { respectPreference?: boolean }) {
    if (muted(opts?.respectPreference)) return;
    useToastStore.getState().addToast({ type: 'info', title, message, duration: seconds() * 1000 });
  },
  loading(title: string, message?: string | { id?: string }): string {
    const id = (typeof message === 'object' && message?.id) || toastId();
    const text = typeof message === 'string' ? message : undefined;
    return useToastStore.getState().upsertToast({ id, type: 'loading', title, message: text, duration: 0 });
  },
  progress(title: string, message: string | undefined, percent: number, id: string): string {
    return useToastStore.getState().upsertToast({
      id,
      type: 'progress',
      title,
      message,
      progress: percent,
      duration: percent >= 100 ? 3_000 : undefined,
    });
  },
  dismiss(id: string) {
    useToastStore.getState().removeToast(id);
  },
};

export function notifyUser(title: string, body: string, isError = false): void {
  if (!preferences().showNotifications) return;
  if (isError) showToast.error(title, body);
  else showToast.success(title, body);
}

/** How long a toast stays: null when it stays until dismissed. */
export function toastLifetime(t: Toast): number | null {
  if (t.duration === 0 || t.duration === null) return null;
  if (t.type === 'progress' && t.duration === undefined) return null;
  return t.duration ?? DEFAULT_TOAST_MS;
}
