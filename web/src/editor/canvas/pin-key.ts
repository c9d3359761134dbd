// The "p" key of the main window pins the composed editor image on the screen.
import i18n from '../../i18n';
import { showToast } from '../../ui/toast-store';
import { useAnnotationStore } from '../stores/annotation-store';
import { useCanvasStore } from '../stores/canvas-store';
import { editorExport, editorExportHost } from '../export/editor-export';
import { pinCurrentImage } from '../export/export-controller';
import { typingInto, type KeyLike } from '../../capture/capture-entry';

/** "p" or "P" alone, not repeated, while the user is not typing anywhere. */
export function isPinKey(e: Omit<KeyLike, 'shiftKey'>, editingText: boolean): boolean {
  if (e.repeat || e.ctrlKey || e.metaKey || e.altKey) return false;
  if (e.key !== 'p' && e.key !== 'P') return false;
  return !editingText && !typingInto(e.target);
}

/** Pins the editor's composed image; a failure is told with an error toast. */
export async function pinEditorImage(): Promise<boolean> {
  try {
    await pinCurrentImage(editorExportHost.stage(), editorExport.canvasSize());
    return true;
  } catch (e) {
    console.error('[pinCurrentImage]', e);
    showToast.error(
      i18n.t('messages:captureFailed', { defaultValue: 'Capture failed' }),
      i18n.t('messages:couldNotCaptureScreenshot', { defaultValue: 'Could not capture screenshot' }),
    );
    return false;
  }
}

/** Listens for the pin key on the page while an image is on the editor stage; answers the remover. */
export function installPinKey(): () => void {
  const onKey = (e: KeyboardEvent) => {
    if (!isPinKey(e, useAnnotationStore.getState().editingTextId !== null)) return;
    const c = useCanvasStore.getState();
    if (!c.imageUrl || !c.stageRef?.current) return;
    e.preventDefault();
    void pinEditorImage();
  };
  window.addEventListener('keydown', onKey);
  return () => window.removeEventListener('keydown', onKey);
}
