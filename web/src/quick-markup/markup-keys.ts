// The Quick Markup keys, on one listener of the window: Escape, undo and redo, copy, save.
import { useEffect, useRef } from 'react';
import type { QuickMarkupDocumentOwner } from '../editor/stores/quick-markup-document';
import type { AnnotationDocumentStore } from '../editor/stores/annotation-document';

// Inputs that take typed text; a slider, a colour well or a check box keeps the view's keys.
const TEXT_INPUT_TYPES = new Set(['text', 'search', 'url', 'email', 'password', 'tel', 'number']);

/** Focus in a text field: a text input, a text area or an editable element. */
export function isTextField(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.tagName !== 'string') return false;
  const tag = el.tagName.toLowerCase();
  if (tag === 'textarea' || el.isContentEditable === true) return true;
  return tag === 'input' && TEXT_INPUT_TYPES.has(((el as HTMLInputElement).type || 'text').toLowerCase());
}

export interface MarkupKeyActions {
  copy: () => Promise<void>;
  save: () => Promise<void>;
  cancel: () => Promise<void>;
  busy: boolean;
  /** Ends a drag still in progress; false when there was none. */
  cancelDrag: () => boolean;
}

/** Listens to the window's keys for the session; the actions are read as they are at each press. */
export function useMarkupKeys(owner: QuickMarkupDocumentOwner, store: AnnotationDocumentStore, actions: MarkupKeyActions) {
  const latest = useRef(actions);
  latest.current = actions;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const now = latest.current;
      if (now.busy || e.isComposing || owner.disposed) return;
      const mod = e.ctrlKey || e.metaKey;
      if (e.key === 'Escape') {
        e.preventDefault();
        // Escape while the button is still held ends that drag only; the session goes on.
        if (now.cancelDrag()) return;
        if (owner.handleEscape() === 'session-cancelled') void now.cancel();
        return;
      }
      const doc = store.getState();
      if (isTextField(e.target)) {
        if (mod && e.key === 'Enter' && doc.editingTextId !== null) {
          e.preventDefault();
          doc.commitTextDraft();
        }
        return;
      }
      const key = e.key.toLowerCase();
      if (mod && key === 'z') {
        e.preventDefault();
        if (e.shiftKey) doc.redo();
        else doc.undo();
      } else if (mod && key === 'c') {
        e.preventDefault();
        void now.copy();
      } else if (mod && key === 's') {
        e.preventDefault();
        void now.save();
      } else if (!mod && !e.altKey && !e.shiftKey && e.key === 'Enter') {
        e.preventDefault();
        void now.copy();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [owner, store]);
}
