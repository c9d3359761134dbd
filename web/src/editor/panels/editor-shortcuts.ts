// The editor's keyboard: single keys pick tools and panels, modifier keys copy, paste, order,
// undo and crop. Checks run in a fixed order; the first that applies ends the handling, and a
// key that acts has its browser default suppressed.
import { useAnnotationStore } from '../stores/annotation-store';
import { useCanvasStore } from '../stores/canvas-store';
import { applyCurrentCrop } from '../stores/apply-crop';
import { useCropStore } from '../stores/crop-store';
import { useTextSelectStore } from '../stores/text-select-store';
import { useUiStore } from '../stores/ui-store';
import { matchesHotkey, type HotkeyEvent } from '../../ui/hotkeys';
import i18n from '../../i18n';
import { ToolShortcutKeys } from './tool-items';

export interface ShortcutEnvironment {
  /** The user's `save` and `copy` shortcuts and whether copying closes the window. */
  settings(): { save: string; copy: string; closeAfterCopy: boolean };
  /** Quick save and image copy; absent while the page has no export. */
  quickSave?: (closeAfterSave: boolean) => void;
  copyImage?: (closeAfterCopy: boolean) => void;
  writeText(text: string): Promise<void>;
  toast(kind: 'success' | 'error' | 'info', title: string, message: string): void;
  /** Finds the words of the image for text-select mode; absent when no recogniser is available. */
  scanWords?: (imageUrl: string) => Promise<void>;
}

interface KeyLike extends HotkeyEvent {
  repeat: boolean;
  target: EventTarget | null;
  preventDefault(): void;
}

export function isEditableTarget(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.tagName !== 'string') return false;
  const tag = el.tagName.toUpperCase();
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || el.isContentEditable === true;
}

/** A toast text in the interface language; the English text stands in for a missing key. */
const say = (key: string, english: string): string => i18n.t(key, { defaultValue: english });

/** The tool that Space replaced with "select"; it returns when Space comes up or focus leaves. */
let spaceHeld = false;

export function releaseTemporarySelect(): void {
  if (!spaceHeld) return;
  spaceHeld = false;
  const s = useAnnotationStore.getState();
  const previous = s.previousTool;
  if (previous) {
    s.setCurrentTool(previous);
    s.setPreviousTool(null);
  }
}

/** Handles one key press; answers whether the editor acted on it. */
export function handleEditorKeyDown(e: KeyLike, env: ShortcutEnvironment): boolean {
  if (isEditableTarget(e.target)) return false;
  const acted = () => {
    e.preventDefault();
    return true;
  };
  const a = useAnnotationStore.getState();
  const ui = useUiStore.getState();
  const crop = useCropStore.getState();
  const text = useTextSelectStore.getState();
  const hasImage = !!useCanvasStore.getState().imageUrl;
  const mod = e.ctrlKey || e.metaKey;
  const key = (e.key ?? '').toLowerCase();
  const editing = a.editingTextId !== null;
  const selected = a.selectedId !== null && a.annotations.some((r) => r.id === a.selectedId);
  const { save, copy, closeAfterCopy } = env.settings();

  // 1. Space: a temporary select tool while held.
  if (key === ' ' || e.code === 'Space') {
    if (!e.repeat && !spaceHeld && !editing && a.currentTool !== 'select' && !a.isEyedropperActive) {
      spaceHeld = true;
      a.setPreviousTool(a.currentTool);
      a.setCurrentTool('select');
      return acted();
    }
    if (spaceHeld) return acted();
  }
  // 2. Quick save.
  if (env.quickSave && matchesHotkey(e, save)) {
    env.quickSave(closeAfterCopy && !e.altKey);
    return acted();
  }
  // 3. Copy the selected words as text.
  if (mod && key === 'c' && text.isTextSelectMode && text.selectedWordIds.size > 0) {
    e.preventDefault();
    env
      .writeText(text.getSelectedText())
      .then(() => env.toast('success', say('messages:copied', 'Copied'), say('messages:textCopiedToClipboard', 'Text copied to clipboard')))
      .catch(() => env.toast('error', say('messages:copyFailed', 'Copy Failed'), say('messages:failedToCopyText', 'Failed to copy text')));
    return true;
  }
  // 4–6. The annotation clipboard.
  if (mod && key === 'c' && !e.shiftKey && !e.altKey && selected && !editing) {
    a.copySelected();
    if (env.copyImage && matchesHotkey(e, copy)) env.copyImage(closeAfterCopy);
    else env.toast('success', say('messages:copied', 'Copied'), say('messages:annotationCopied', 'Annotation copied'));
    return acted();
  }
  if (mod && key === 'x' && !e.shiftKey && !e.altKey && selected && !editing) {
    a.cutSelected();
    env.toast('success', say('messages:copied', 'Copied'), say('messages:annotationCut', 'Annotation cut'));
    return acted();
  }
  if (mod && key === 'v' && !e.shiftKey && !e.altKey && a.clipboardAnnotations.length > 0 && !editing) {
    a.pasteAnnotations();
    return acted();
  }
  // 7. Copy the composed image.
  if (env.copyImage && matchesHotkey(e, copy)) {
    env.copyImage(closeAfterCopy && !e.altKey);
    return acted();
  }
  if (mod) {
    // 8–9. Front and back.
    if ((key === ']' || e.code === 'BracketRight') && selected && hasImage && !text.isTextSelectMode) {
      a.moveToFront(a.selectedId!);
      return acted();
    }
    if ((key === '[' || e.code === 'BracketLeft') && selected && hasImage && !text.isTextSelectMode) {
      a.moveToBack(a.selectedId!);
      return acted();
    }
    // 10–12. History and duplicate.
    if (key === 'z') {
      if (e.shiftKey) a.redo();
      else a.undo();
      return acted();
    }
    if (key === 'y') {
      a.redo();
      return acted();
    }
    if (key === 'd' && selected) {
      a.duplicateSelected();
      return acted();
    }
    return false;
  }
  // 13. Apply a crop.
  if (e.key === 'Enter') {
    if (crop.isCropping && crop.cropRect) {
      void applyCurrentCrop();
      return acted();
    }
    return false;
  }
  // 14. Delete.
  if ((e.key === 'Delete' || e.key === 'Backspace') && selected) {
    a.deleteSelected();
    return acted();
  }
  // 15. Escape, one step at a time.
  if (e.key === 'Escape') {
    if (ui.isMinimalMode) ui.setMinimalMode(false);
    else if (a.isEyedropperActive) a.deactivateEyedropper();
    else if (crop.isCropping) crop.cancelCrop();
    else if (text.isTextSelectMode) text.disableTextSelectMode();
    else {
      a.setSelectedId(null);
      a.setCurrentTool('select');
    }
    return acted();
  }
  if (e.altKey) return false;
  const editorKeys = hasImage && !text.isTextSelectMode;
  // 19. Text-select mode (Shift+T).
  if (key === 't' && e.shiftKey) {
    if (text.isTextSelectMode) text.disableTextSelectMode();
    else if (!hasImage) env.toast('error', say('messages:textSelect', 'Text Select'), say('messages:noImageLoaded', 'No image loaded'));
    else if (text.words.length > 0) text.toggleTextSelectMode();
    else if (env.scanWords) void env.scanWords(useCanvasStore.getState().imageUrl!);
    else return false;
    return acted();
  }
  // 16. Tools.
  const tool = ToolShortcutKeys[key];
  if (tool && editorKeys) {
    if (a.isEyedropperActive) a.deactivateEyedropper();
    useAnnotationStore.getState().setCurrentTool(tool);
    return acted();
  }
  // 17. Eyedropper.
  if (key === 'i' && editorKeys) {
    if (crop.isCropping) crop.cancelCrop();
    if (a.isEyedropperActive) a.deactivateEyedropper();
    else a.activateEyedropper();
    return acted();
  }
  // 18. Edit and export panels.
  if ((key === 'o' || key === 'x') && !e.shiftKey && editorKeys) {
    if (key === 'o') ui.toggleEditPanel();
    else ui.toggleExportPanel();
    return acted();
  }
  // 20. Minimal mode.
  if (key === 'm' && !text.isTextSelectMode) {
    ui.toggleMinimalMode();
    return acted();
  }
  // 21. Layers panel.
  if (key === 'g' && !e.shiftKey && editorKeys) {
    ui.toggleLayerPanel();
    return acted();
  }
  // 22. One step up.
  if ((key === ']' || e.code === 'BracketRight') && selected && editorKeys) {
    a.moveUp(a.selectedId!);
    return acted();
  }
  // 23. Collapse the tool rail.
  if ((key === '[' || e.code === 'BracketLeft') && editorKeys) {
    ui.toggleToolbarCollapsed();
    return acted();
  }
  // 24. Shortcut help.
  if (key === '?') {
    ui.openShortcutsModal();
    return acted();
  }
  return false;
}

export function handleEditorKeyUp(e: { key: string; code: string }): void {
  if (e.key === ' ' || e.code === 'Space') releaseTemporarySelect();
}
