// Short messages of the main page, and the notification call of the capture flows (a toast on
// this platform, nothing while notifications are off).
import { create } from 'zustand';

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

export const useToastStore = create<ToastState>((set, get) => ({
  toasts: [],
  addToast(t) {
    const id = t.id ?? toastId();
    set({ toasts: [...get().toasts, { ...t, id } as Toast] });
    return id;
  },
  upsertToast(t) {
    const list = get().toasts;
    if (list.some((x) => x.id === t.id)) {
      set({ toasts: list.map((x) => (x.id === t.id ? { ...x, ...t } : x)) });
    } else {
      set({ toasts: [...list, { type: 'info', title: '', ...t } as Toast] });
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
