// Ending a capture's lease from the main page: every started capture ends with exactly one
// acknowledgement (its outcome) or one cancellation.
import { errorToText } from '../lib/bridge';
import { acknowledgeCapture, type LegacyOutcome } from '../lib/capture-session-api';
import type { CaptureContinuation } from '../lib/events';

/** "permissionDenied" when the failure speaks of a permission, else "deliveryFailed". */
export function outcomeForError(error: unknown): LegacyOutcome {
  return errorToText(error).toLowerCase().includes('permission')
    ? 'permissionDenied'
    : 'deliveryFailed';
}

/** Acknowledges the capture with its outcome; a failed acknowledgement is only logged. */
export async function acknowledge(continuation: CaptureContinuation, outcome: LegacyOutcome): Promise<void> {
  try {
    await acknowledgeCapture(continuation, outcome);
  } catch (e) {
    console.error('[useHotkeys:acknowledge]', e);
  }
}
