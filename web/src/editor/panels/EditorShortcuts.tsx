import { useEffect } from 'react';
import { writeClipboardText } from '../../lib/shell-ops';
import { showToast } from '../../ui/toast-store';
import { useSettingsStore } from '../../stores/settings-store';
import { editorExport } from '../export/editor-export';
import { whenExportIdle } from '../export/waiting-export';
import { scanWordsForTextSelect } from '../canvas/text-select-scan';
import { ocrService } from '../../ocr/ocr-service';
import i18n from '../../i18n';
import { handleEditorKeyDown, handleEditorKeyUp, releaseTemporarySelect, type ShortcutEnvironment } from './editor-shortcuts';

const environment: ShortcutEnvironment = {
  settings() {
    const s = useSettingsStore.getState();
    return { save: s.hotkeys.save, copy: s.hotkeys.copy, closeAfterCopy: s.closeAfterCopy };
  },
  // A key pressed while another export runs (a copy still on its way, the capture's own copy) is
  // kept and carried out when that export ends.
  quickSave: (closeAfterSave) => void whenExportIdle('quickSave', () => editorExport.quickSave({ closeAfterSave })),
  // Handled here, the copy key never reaches the webview's own copy command, which would put the
  // page's selection on the clipboard in place of the composed image.
  copyImage: (closeAfterCopy) => void whenExportIdle('copy', () => editorExport.copyToClipboard({ closeAfterCopy })),
  writeText: (text) => writeClipboardText(text).then(() => {}),
  scanWords: async (imageUrl) => {
    await scanWordsForTextSelect(imageUrl, {
      scan: (url) => ocrService.scan(url),
      errorToast: (title, message) => showToast.error(title, message),
      text: (key, fallback) => i18n.t(key, { defaultValue: fallback }),
    });
  },
  toast(kind, title, message) {
    if (kind === 'error') showToast.error(title, message);
    else if (kind === 'success') showToast.success(title, message);
    else showToast.info(title, message);
  },
};

/** The editor's keyboard shortcuts, installed once by the main page. */
export function EditorShortcuts() {
  useEffect(() => {
    const down = (e: KeyboardEvent) => {
      handleEditorKeyDown(e, environment);
    };
    const up = (e: KeyboardEvent) => handleEditorKeyUp(e);
    const blur = () => releaseTemporarySelect();
    window.addEventListener('keydown', down);
    window.addEventListener('keyup', up);
    window.addEventListener('blur', blur);
    return () => {
      window.removeEventListener('keydown', down);
      window.removeEventListener('keyup', up);
      window.removeEventListener('blur', blur);
    };
  }, []);
  return null;
}
