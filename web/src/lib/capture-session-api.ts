// Client of the capture coordinator's lease commands. Errors pass through unchanged.
import type { CaptureAction, CaptureContinuation } from './events';
import {
  acknowledge_legacy_consumer,
  acquire_capture,
  cancel_capture,
  capture_session_view,
  capture_status,
  transition_capture,
} from './commands';

export type CapturePhase =
  | 'delayed'
  | 'capturing'
  | 'selecting'
  | 'annotating'
  | 'finalizing'
  | 'pendingIndeterminate'
  | string;

export interface CaptureLease {
  requestId: string;
  sessionId: string;
  action: CaptureAction;
  phase: CapturePhase;
  activeWindowLabel: string | null;
}

export type AcquireCaptureResult =
  | { status: 'acquired'; lease: CaptureLease }
  | { status: 'existingSession'; lease: CaptureLease }
  | { status: 'captureBusy'; action: CaptureAction; phase: CapturePhase; windowLabel: string | null };

export type StartCaptureResult =
  | { status: 'started'; continuation: CaptureContinuation }
  | Exclude<AcquireCaptureResult, { status: 'acquired' }>;

export type CaptureReleaseResult =
  | { status: 'released' }
  | { status: 'pendingIndeterminate'; lease: CaptureLease };

export type LegacyOutcome = 'delivered' | 'deliveryFailed' | 'startupFailed' | 'permissionDenied';

export interface QuickMarkupSessionView {
  sessionId: string;
  png: number[];
  sourceBounds: { width: number; height: number };
  crop: { x: number; y: number; width: number; height: number } | null;
  activeWindowLabel: string | null;
}

export function acquireCapture(action: CaptureAction, requestId: string) {
  return acquire_capture({ action, requestId });
}

export async function startCapture(
  action: CaptureAction,
  requestId: string,
): Promise<StartCaptureResult> {
  const result = await acquireCapture(action, requestId);
  if (result.status !== 'acquired') return result;
  const { requestId: r, sessionId, action: a } = result.lease;
  return { status: 'started', continuation: { requestId: r, sessionId, action: a } };
}

export function transitionCapture(requestId: string, next: CapturePhase) {
  return transition_capture({ requestId, next });
}

export function getCaptureStatus() {
  return capture_status();
}

export function getCaptureSessionView(sessionId: string) {
  return capture_session_view({ sessionId });
}

export const QUICK_MARKUP_NOT_ACTIVE = 'Quick Markup session is not active for this window';

/** The Quick Markup session of this window, when the active lease is one annotating here. */
export async function requireQuickMarkupSession(
  windowLabel: string,
): Promise<QuickMarkupSessionView> {
  const lease = await getCaptureStatus();
  if (
    !lease ||
    lease.action !== 'markup' ||
    lease.phase !== 'annotating' ||
    lease.activeWindowLabel !== windowLabel
  ) {
    throw new Error(QUICK_MARKUP_NOT_ACTIVE);
  }
  return getCaptureSessionView(lease.sessionId);
}

export function acknowledgeCapture(continuation: CaptureContinuation, outcome: LegacyOutcome) {
  return acknowledge_legacy_consumer({ continuation, outcome });
}

export function cancelCapture(requestId: string) {
  return cancel_capture({ requestId });
}
