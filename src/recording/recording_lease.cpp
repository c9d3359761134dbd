/*
 * Ties a recorder's calls to the capture lease held by the coordinator. A start is checked against
 * the lease's action and phase, a reserved worker is settled once its recorder is finished with
 * it, and a reservation can be moved to a successor worker without being given up in between.
 * Failures come back as coordinator errors.
 */
#include "recording/recording_lease.hpp"

#include "capture/lease_checks.hpp"

namespace pixmaron::recording {

using capture::CaptureAction;
using capture::CapturePhase;
using CE = capture::CaptureCoordinatorError;

capture::CoordResult<capture::CaptureLease> validate_recording_start(
    const capture::CaptureCoordinator& c, const capture::LegacyCaptureContinuation& cont) {
  auto lease = capture::validate_capture_continuation(c, cont.general());
  if (!lease) return err(lease.error());
  const CaptureAction action = capture::to_action(cont.action);
  if (action != CaptureAction::Gif && action != CaptureAction::Scroll)
    return err(CE::invalid_action(action));
  if (lease->phase != CapturePhase::Capturing)
    return err(CE::invalid_transition(lease->phase, CapturePhase::Capturing));
  return lease;
}

capture::CoordResult<bool> check_recording_continuation(
    Guarded<capture::CaptureCoordinator>& coordinator,
    const capture::LegacyCaptureContinuation& cont) {
  auto pending = capture::pending_worker_for_continuation(coordinator, cont);
  // A mismatch carrying two nil ids means there was nothing to settle, which is a normal answer of
  // false; the same code with a real id is passed on as an error.
  if (!pending) {
    const CE& e = pending.error();
    // The lease matches and holds no reserved worker.
    if (e.code == capture::CoordinatorErrorCode::PendingWorkerMismatch && e.id_a.is_nil() &&
        e.id_b.is_nil())
      return false;
    return err(e);
  }
  auto settled = capture::settle_legacy_worker(coordinator, cont, *pending);
  if (!settled) return err(settled.error());
  return true;
}

// All checks and the write happen under one coordinator lock, so the lease cannot change between
// them. A failed check leaves the reservation as it was.
capture::CoordStatus rebind_legacy_pending_worker(Guarded<capture::CaptureCoordinator>& coordinator,
                                                  const capture::LegacyCaptureContinuation& cont,
                                                  const Uuid& previous, const Uuid& next) {
  auto g = capture::lock_capture_coordinator(coordinator);
  if (!g) return err(g.error());
  auto& c = **g;
  if (!c.lease || c.lease->request_id != cont.request_id)
    return err(CE::stale_request(cont.request_id));
  auto& l = *c.lease;
  if (l.action == CaptureAction::Markup) return err(CE::markup_not_representable());
  if (!(l.action == cont.action)) return err(CE::legacy_action_mismatch(l.action, cont.action));
  if (l.terminal) return err(CE::conflicting_terminal());
  if (l.phase != CapturePhase::Capturing && l.phase != CapturePhase::Selecting)
    return err(CE::invalid_transition(l.phase, l.phase));
  // Nil stands for an absent reservation in the error below; the absence itself is tested
  // separately, so a nil `previous` cannot match it.
  const Uuid recorded = l.pending_worker ? l.pending_worker->worker_id : Uuid::nil();
  // Accepting `next` as well makes a repeated call succeed: after A has become B, a second move
  // from A to B finds B and stores it again.
  if (!l.pending_worker || (recorded != previous && recorded != next))
    return err(CE::pending_worker_mismatch(recorded, next));
  l.pending_worker->worker_id = next;
  return Ok{};
}

}  // namespace pixmaron::recording
