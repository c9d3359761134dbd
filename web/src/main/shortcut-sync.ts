// Keeps the global shortcuts and the tray's shortcut texts in step with the settings. Only the
// ten capture hotkeys make up the signature, so other setting changes never resynchronise.
import { setPrintScreenBinding, updateShortcuts, updateTrayShortcuts } from '../lib/capture-service';

const SIGNATURE_ORDER = [
  'capture',
  'captureRegion',
  'captureWindow',
  'captureOcr',
  'captureQuick',
  'captureBeautify',
  'captureGif',
  'captureScroll',
  'captureTranslate',
  'captureMarkup',
] as const;

export function shortcutSignature(hotkeys: Record<string, string | undefined>): string {
  return SIGNATURE_ORDER.map((k) => hotkeys[k] ?? '').join('|');
}

export class ShortcutSync {
  private last = '';
  private running = false;

  /** Synchronises when the hotkeys differ from the last synchronised ones. */
  async sync(hotkeys: Record<string, string>, printScreenEnabled: boolean): Promise<void> {
    const signature = shortcutSignature(hotkeys);
    if (signature === this.last || this.running) return;
    this.running = true;
    try {
      await updateShortcuts(hotkeys);
      await updateTrayShortcuts(hotkeys);
      try {
        await setPrintScreenBinding(printScreenEnabled);
      } catch (e) {
        console.error('Failed to sync PrintScreen state:', e);
      }
      this.last = signature;
    } catch (e) {
      console.error('Failed to sync shortcuts:', e);
    } finally {
      this.running = false;
    }
  }
}
