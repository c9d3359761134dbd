// The keyboard and focus rule of every dialog, written once. Open dialogs form a stack; the one
// opened last is on top. While any dialog is open:
// - the top dialog's own key hook sees every key press first (the shortcut recorder uses it);
// - Escape goes to the top dialog only (a control inside it that handles Escape itself, an open
//   list for example, keeps it by calling preventDefault);
// - Tab and Shift+Tab cycle through the top dialog's focusable elements without leaving it;
// - a key pressed inside the top dialog reaches its target and stops there, so no handler on the
//   document or the window (the editor's shortcuts, the capture keys, panels) sees it;
// - a key pressed anywhere else (the page behind, a lower dialog, the body) is dropped.
// When the top dialog closes, the focus goes back to where it was when that dialog opened.

export const FOCUSABLE =
  'button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

export interface DialogEntry {
  /** The element that holds the whole dialog (backdrop and panel). */
  readonly root: HTMLElement;
  /** The panel whose focusable elements Tab cycles through. */
  panel(): HTMLElement | null;
  /** Escape on this dialog while it is on top; absent: Escape does nothing. */
  escape(): (() => void) | undefined;
  /** Sees every key press first while this dialog is on top; true when it took the key. */
  key(): ((e: KeyboardEvent) => boolean) | undefined;
  /** The element that had the focus when this dialog opened. */
  returnFocus: Element | null;
}

const stack: DialogEntry[] = [];
let installedOn: Window | null = null;

/** Whether any dialog is open. */
export function isDialogOpen(): boolean {
  return stack.length > 0;
}

/** Position of a dialog in the stack, from 0 at the bottom; -1 when it is not open. */
export function dialogDepth(entry: DialogEntry): number {
  return stack.indexOf(entry);
}

export function topDialog(): DialogEntry | null {
  return stack.length ? stack[stack.length - 1] : null;
}

function focusables(panel: HTMLElement): HTMLElement[] {
  return [...panel.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => el.offsetParent !== null || el === document.activeElement);
}

/** Keeps Tab inside the top dialog's panel. */
function trapTab(e: KeyboardEvent, top: DialogEntry) {
  const panel = top.panel();
  if (!panel) return;
  const items = focusables(panel);
  e.preventDefault();
  if (items.length === 0) {
    panel.focus();
    return;
  }
  const at = items.indexOf(document.activeElement as HTMLElement);
  const next = at < 0 ? (e.shiftKey ? items.length - 1 : 0) : (at + (e.shiftKey ? -1 : 1) + items.length) % items.length;
  items[next].focus();
}

// Propagation stops at the window: nothing on the document or below sees the key. (Other
// listeners on the window itself still run; the page installs none that act on keys.)
function drop(e: KeyboardEvent) {
  e.preventDefault();
  e.stopPropagation();
}

// On the window in the capture phase, so it runs before every other key handler of the page.
function onWindowKey(e: KeyboardEvent) {
  const top = topDialog();
  if (!top) return;
  if (e.type === 'keydown') {
    const hook = top.key();
    if (hook && hook(e)) {
      drop(e);
      return;
    }
  }
  const inside = e.target instanceof Node && top.root.contains(e.target);
  if (e.type === 'keydown' && e.key === 'Tab') {
    trapTab(e, top);
    e.stopPropagation();
    return;
  }
  if (inside) return; // on to its target; the dialog's root stops it there (onRootKey)
  drop(e);
  if (e.type === 'keydown' && e.key === 'Escape') top.escape()?.();
}

// On each dialog's root in the bubble phase, after the dialog's own handlers.
function onRootKey(this: HTMLElement, e: KeyboardEvent) {
  e.stopPropagation();
  const top = topDialog();
  if (!top || top.root !== this) return;
  if (e.type === 'keydown' && e.key === 'Escape' && !e.defaultPrevented) {
    e.preventDefault();
    top.escape()?.();
  }
}

function install() {
  if (typeof window === 'undefined' || installedOn === window) return;
  installedOn = window;
  window.addEventListener('keydown', onWindowKey, true);
  window.addEventListener('keyup', onWindowKey, true);
  window.addEventListener('keypress', onWindowKey, true);
}

// Installed when this module loads, ahead of the handlers of the pages that import it.
install();

/** Puts a dialog on top of the stack; answers the function that takes it off again. */
export function pushDialog(entry: Omit<DialogEntry, 'returnFocus'>): { entry: DialogEntry; close(): void } {
  install();
  const full: DialogEntry = { ...entry, returnFocus: typeof document !== 'undefined' ? document.activeElement : null };
  stack.push(full);
  for (const type of ['keydown', 'keyup', 'keypress'] as const) full.root.addEventListener(type, onRootKey);
  let closed = false;
  return {
    entry: full,
    close() {
      if (closed) return;
      closed = true;
      for (const type of ['keydown', 'keyup', 'keypress'] as const) full.root.removeEventListener(type, onRootKey);
      const at = stack.indexOf(full);
      const wasTop = at === stack.length - 1;
      if (at >= 0) stack.splice(at, 1);
      if (at >= 0 && at < stack.length) {
        // A dialog above this one now returns the focus to where this one would have.
        stack[at].returnFocus = full.returnFocus;
      }
      if (wasTop) {
        const back = full.returnFocus as HTMLElement | null;
        const next = topDialog();
        if (back && back.isConnected && typeof back.focus === 'function' && (!next || next.root.contains(back))) back.focus();
        else if (next) next.panel()?.querySelector<HTMLElement>(FOCUSABLE)?.focus();
      }
    },
  };
}
