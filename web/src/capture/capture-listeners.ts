// The main page's listeners for what starts and answers captures: the tray's and the shortcuts'
// events, the countdown's, the overlay's and the thumbnail's answers, the tray's other items, and
// Shift+G. A handler's failure is logged under its event's name.
import { listen } from '../lib/bridge';
import type { UnlistenFn } from '../lib/bridge';
import type { CaptureAction } from '../lib/events';
import { focusMainWindow } from '../lib/capture-service';
import {
  NativeEvents,
  PageEvents,
  type CountdownCancelPayload,
  type CountdownCompletePayload,
  type RegionSelectedPayload,
  type RegionSelectionCancelledPayload,
  type SyncTranslationTargetLanguagePayload,
  type ThumbnailActionPayload,
  type WindowCapturedAutoCopyPayload,
} from '../lib/events';
import { EVENT_SOURCES, isGifShortcut, printScreenToAction } from './capture-entry';
import { logError, type ControllerHost } from './controller-host';

/** What the listeners hand their events to. */
export interface CaptureEventTarget {
  requestCapture(action: CaptureAction): Promise<unknown>;
  onCountdownComplete(payload: CountdownCompletePayload): void;
  onCountdownCancel(payload: CountdownCancelPayload): Promise<void>;
  onRegionSelected(payload: RegionSelectedPayload): Promise<void>;
  onRegionSelectionCancelled(payload: RegionSelectionCancelledPayload): Promise<void>;
  onThumbnailAction(payload: ThumbnailActionPayload): Promise<void>;
  onWindowCapturedAutoCopy(payload: WindowCapturedAutoCopyPayload): Promise<void>;
  onTrayUploadLast(): Promise<void>;
}

/** Installs the listeners; the answer removes them (each as soon as its registration settled). */
export function listenForCaptures(target: CaptureEventTarget, host: ControllerHost): () => void {
  const unlisteners: Promise<UnlistenFn | null>[] = [];
  const add = <T>(context: string, event: string, fn: (payload: T) => unknown) => {
    unlisteners.push(
      listen<T>(event, (d) => {
        Promise.resolve()
          .then(() => fn(d.payload))
          .catch((e) => logError(`useHotkeys:${context}`, e));
      }).catch((e) => {
        console.error(`[useHotkeys:listen] ${event}`, e);
        return null;
      }),
    );
  };
  for (const source of EVENT_SOURCES) {
    add(source.source ?? source.event, source.event, () => {
      const action =
        source.action === 'printscreen'
          ? printScreenToAction(host.settings().printScreenAction)
          : source.action;
      return target.requestCapture(action);
    });
  }
  const on = <T>(event: string, fn: (payload: T) => unknown) => add<T>(event, event, fn);
  on<CountdownCompletePayload>(PageEvents.countdownComplete, (p) => target.onCountdownComplete(p));
  on<CountdownCancelPayload>(PageEvents.countdownCancel, (p) => target.onCountdownCancel(p));
  on<RegionSelectedPayload>(PageEvents.regionSelected, (p) => target.onRegionSelected(p));
  on<RegionSelectionCancelledPayload>(PageEvents.regionSelectionCancelled, (p) =>
    target.onRegionSelectionCancelled(p),
  );
  on<SyncTranslationTargetLanguagePayload>(PageEvents.syncTranslationTargetLanguage, (p) => {
    if (typeof p?.targetLang === 'string' && p.targetLang) host.setTargetLanguage?.(p.targetLang);
  });
  on<ThumbnailActionPayload>(PageEvents.thumbnailAction, (p) => target.onThumbnailAction(p));
  on<WindowCapturedAutoCopyPayload>(PageEvents.windowCapturedAutoCopy, (p) =>
    target.onWindowCapturedAutoCopy(p),
  );
  on(NativeEvents.trayUploadLast, () => target.onTrayUploadLast());
  on(NativeEvents.trayPreferences, async () => {
    await focusMainWindow();
    host.openDialog?.('settings');
  });
  on(NativeEvents.trayAbout, async () => {
    await focusMainWindow();
    host.openDialog?.('about');
  });
  on(NativeEvents.trayCheckUpdates, async () => {
    await focusMainWindow();
    const answer = await host.checkForUpdates?.();
    if (!answer || answer.found) return;
    if (answer.error) {
      host.toast('error', host.text('messages:updateCheckFailed', 'Update check failed'), answer.error);
    } else {
      host.toast(
        'info',
        host.text('messages:noUpdates', 'No Updates'),
        host.text('messages:latestVersionRunning', 'You are running the latest version'),
      );
    }
  });
  const onKey = (e: KeyboardEvent) => {
    if (!isGifShortcut(e, host.editingText?.() ?? false)) return;
    target.requestCapture('gif').catch((err) => logError('useHotkeys:keyboard-capture-gif', err));
  };
  if (typeof window !== 'undefined') window.addEventListener('keydown', onKey);
  return () => {
    if (typeof window !== 'undefined') window.removeEventListener('keydown', onKey);
    for (const p of unlisteners) void p.then((fn) => fn?.());
  };
}
