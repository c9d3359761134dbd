// Copy, save and cancel of a Quick Markup session. The native coordinator owns the session: a
// finalisation begins with an operation id, hands over the rendered PNG, and completes (copy or
// save) or is recovered after a failure so that the user can try again.
import { listen, type UnlistenFn } from '../lib/bridge';
import { NativeEvents, type ClipboardProgressPayload } from '../lib/events';
import { uuidV4 } from '../lib/util';
import type { QuickMarkupFinalizeCopy } from '../editor/stores/quick-markup-document';
import {
  begin_finalize,
  cancel_quick_markup_session,
  complete_quick_markup_copy,
  complete_quick_markup_save,
  install_finalized_png,
  recover_finalize,
} from '../lib/commands';

export interface QuickMarkupFinalizeError extends Error {
  category: string;
  operationId?: string;
  retryable: boolean;
  sessionLocked: boolean;
}

export const COPY_FAILED = 'Quick Markup copy failed';
export const SAVE_FAILED = 'Quick Markup save failed';

interface Converted {
  category: string;
  operationId?: string;
  retryable: boolean;
  sessionLocked: boolean;
}

/** A command failure as the view handles it: structured objects keep their fields. */
export function convertFailure(failure: unknown): Converted {
  if (failure && typeof failure === 'object' && typeof (failure as { category?: unknown }).category === 'string') {
    const f = failure as { category: string; operationId?: unknown; retryable?: unknown; sessionLocked?: unknown };
    const out: Converted = {
      category: f.category,
      retryable: f.retryable === true,
      sessionLocked: f.sessionLocked === true,
    };
    if (typeof f.operationId === 'string') out.operationId = f.operationId;
    return out;
  }
  return { category: 'internal', retryable: false, sessionLocked: false };
}

export function finalizeError(message: string, c: Converted): QuickMarkupFinalizeError {
  const e = new Error(message) as QuickMarkupFinalizeError;
  e.category = c.category;
  if (c.operationId !== undefined) e.operationId = c.operationId;
  e.retryable = c.retryable;
  e.sessionLocked = c.sessionLocked;
  return e;
}

class CommandFailure {
  constructor(readonly converted: Converted) {}
}

/** Runs a command; its failure becomes a CommandFailure with the fields the view reads. */
async function command<T>(call: Promise<T>): Promise<T> {
  try {
    return await call;
  } catch (e) {
    throw new CommandFailure(convertFailure(e));
  }
}

export interface FinalizeServices {
  /** The rendered crop of the document as PNG bytes. */
  render(doc: QuickMarkupFinalizeCopy): Promise<Uint8Array>;
  /** Writes the PNG where the user's settings say; answers the saved path. */
  save(bytes: Uint8Array, doc: QuickMarkupFinalizeCopy): Promise<string>;
}

export interface FinalizationController {
  canFinalize: boolean;
  copy(doc: QuickMarkupFinalizeCopy, options?: { onProgress?: (p: ClipboardProgressPayload) => void }): Promise<void>;
  save(doc: QuickMarkupFinalizeCopy): Promise<void>;
  cancel(): Promise<void>;
}

export function createFinalizer(
  sessionId: string,
  services: FinalizeServices,
  canFinalize: boolean,
): FinalizationController {
  const recover = (operationId: string) =>
    recover_finalize({ sessionId, operationId }).catch(() => {});

  /** Begins, renders and installs; answers the operation id and the PNG. */
  const prepare = async (kind: 'copy' | 'save', doc: QuickMarkupFinalizeCopy, message: string) => {
    if (!canFinalize) throw finalizeError(message, convertFailure(null));
    const operationId = uuidV4();
    await command(begin_finalize({ sessionId, operationId, kind }));
    let png: Uint8Array;
    try {
      png = await services.render(doc);
      await command(install_finalized_png({ sessionId, operationId, png: Array.from(png) }));
    } catch (e) {
      await recover(operationId);
      throw e;
    }
    return { operationId, png };
  };

  const wrap = async (message: string, run: () => Promise<void>) => {
    try {
      await run();
    } catch (e) {
      if ((e as QuickMarkupFinalizeError)?.category !== undefined && e instanceof Error) throw e;
      throw finalizeError(message, e instanceof CommandFailure ? e.converted : convertFailure(null));
    }
  };

  return {
    canFinalize,
    copy: (doc, options) =>
      wrap(COPY_FAILED, async () => {
        const { operationId } = await prepare('copy', doc, COPY_FAILED);
        let unlisten: UnlistenFn | null = null;
        try {
          unlisten = await listen<ClipboardProgressPayload>(NativeEvents.clipboardProgress, ({ payload }) => {
            if (payload?.operationId === operationId) options?.onProgress?.(payload);
          }).catch(() => null);
          try {
            await command(complete_quick_markup_copy({ sessionId, operationId }));
          } catch (e) {
            if (e instanceof CommandFailure && !e.converted.sessionLocked) await recover(operationId);
            throw e;
          }
        } finally {
          unlisten?.();
        }
      }),
    save: (doc) =>
      wrap(SAVE_FAILED, async () => {
        const { operationId, png } = await prepare('save', doc, SAVE_FAILED);
        try {
          await services.save(png, doc);
        } catch (e) {
          await recover(operationId);
          throw e;
        }
        try {
          await command(complete_quick_markup_save({ sessionId, operationId }));
        } catch (e) {
          // The file exists already: the session cannot go back to annotating.
          const c = e instanceof CommandFailure ? e.converted : convertFailure(null);
          throw finalizeError(SAVE_FAILED, { ...c, sessionLocked: true, retryable: false });
        }
      }),
    async cancel() {
      try {
        await cancel_quick_markup_session({ sessionId });
      } catch (e) {
        const c = convertFailure(e);
        throw finalizeError(c.category, c);
      }
    },
  };
}
