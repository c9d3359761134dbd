// The main page's update checker: asks the shell's updater for a newer version, holds the offered
// update for the update dialog, downloads and installs it with progress, then restarts.
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';
import { listen, errorToText } from '../lib/bridge';
import { checkForUpdate, downloadAndInstallUpdate, type FoundUpdate } from '../lib/shell-ops';
import i18n from '../i18n';
import { request_restart } from '../lib/commands';

export type { FoundUpdate };

export interface UpdateState {
  checking: boolean;
  updateAvailable: boolean;
  update: FoundUpdate | null;
  downloading: boolean;
  progress: number;
  error: string | null;
}

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data?: unknown };

export interface UpdaterBackend {
  check(): Promise<FoundUpdate | null>;
  downloadAndInstall(onEvent: (e: DownloadEvent) => void): Promise<void>;
  restart(): Promise<void>;
}

export const shellUpdater: UpdaterBackend = {
  async check() {
    const found = await checkForUpdate();
    return found && typeof found === 'object' && typeof found.version === 'string' ? found : null;
  },
  async downloadAndInstall(onEvent) {
    const unlisten = await listen<DownloadEvent>('updater-progress', (d) => onEvent(d.payload));
    try {
      await downloadAndInstallUpdate();
    } finally {
      unlisten();
    }
  },
  async restart() {
    await request_restart();
  },
};

const INITIAL: UpdateState = {
  checking: false,
  updateAvailable: false,
  update: null,
  downloading: false,
  progress: 0,
  error: null,
};

export const FIRST_CHECK_MS = 3_000;
export const CHECK_INTERVAL_MS = 360 * 60 * 1000;

function messageOf(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === 'string') return e;
  const text = errorToText(e);
  return text;
}

export function createUpdateChecker(backend: UpdaterBackend = shellUpdater) {
  const store = createStore<UpdateState>()(() => ({ ...INITIAL }));
  let running: Promise<FoundUpdate | null> | null = null;
  let dismissed = false;

  function checkForUpdate(): Promise<FoundUpdate | null> {
    if (running) return Promise.resolve(null);
    const check = runCheck();
    running = check;
    void check.finally(() => {
      if (running === check) running = null;
    });
    return check;
  }

  async function runCheck(): Promise<FoundUpdate | null> {
    store.setState({ checking: true, error: null });
    try {
      const found = await backend.check();
      console.debug('[Updater] Update check completed');
      if (found && !dismissed) {
        store.setState({ updateAvailable: true, update: found });
        return found;
      }
      store.setState({ updateAvailable: false, update: null });
      return null;
    } catch (e) {
      console.error('[Updater] Update check failed', { stage: 'check', error: e });
      const message = messageOf(e);
      store.setState({ error: message || i18n.t('messages:updateCheckFailed') });
      return null;
    } finally {
      store.setState({ checking: false });
    }
  }

  async function installUpdate(): Promise<void> {
    if (!store.getState().update) return;
    store.setState({ downloading: true, progress: 0, error: null });
    let total = 0;
    let downloaded = 0;
    try {
      await backend.downloadAndInstall((e) => {
        if (e.event === 'Started') {
          total = e.data?.contentLength ?? 0;
          console.debug('[Updater] Download started');
        } else if (e.event === 'Progress') {
          downloaded += e.data.chunkLength;
          store.setState({ progress: total > 0 ? Math.round((downloaded / total) * 100) : 0 });
        } else if (e.event === 'Finished') {
          console.debug('[Updater] Download finished');
          store.setState({ progress: 100 });
        }
      });
      await backend.restart();
    } catch (e) {
      console.error('[Updater] Update installation failed', { stage: 'install', error: e });
      store.setState({
        downloading: false,
        error: `${i18n.t('messages:updateInstallFailed')}: ${messageOf(e)}`,
      });
    }
  }

  function forceCheckForUpdate() {
    dismissed = false;
    // A check that is already running (a scheduled one) answers this one too, rather than a
    // "no update" the user would be told while that check may be finding one. Its offer shows,
    // as the dismissal is cleared before it ends.
    return running ?? checkForUpdate();
  }

  function dismissUpdate() {
    dismissed = true;
    store.setState({ updateAvailable: false, update: null });
  }

  // A scheduled check leaves an offer on screen (being installed or not) to the user: it would
  // clear the error the dialog shows, such as why the package was refused.
  function scheduledCheck() {
    if (store.getState().updateAvailable) return;
    void checkForUpdate();
  }

  /**
   * The schedule: a first check after 3 s, then every six hours unless the offer was dismissed;
   * neither runs while an offer is shown.
   */
  function start(): () => void {
    const first = setTimeout(scheduledCheck, FIRST_CHECK_MS);
    const every = setInterval(() => {
      if (!dismissed) scheduledCheck();
    }, CHECK_INTERVAL_MS);
    return () => {
      clearTimeout(first);
      clearInterval(every);
    };
  }

  return {
    store,
    checkForUpdate,
    forceCheckForUpdate,
    installUpdate,
    dismissUpdate,
    clearError: () => store.setState({ error: null }),
    start,
  };
}

export type UpdateChecker = ReturnType<typeof createUpdateChecker>;

export const updateChecker = createUpdateChecker();

export function useUpdateState<T>(select: (s: UpdateState) => T, checker: UpdateChecker = updateChecker): T {
  return useStore(checker.store, select);
}
