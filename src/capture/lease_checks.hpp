// The lease checks that capture, overlay and recording commands use instead of touching the
// coordinator themselves: continuation checks, the window that owns a capture, the one capture
// worker a lease may have, and the pending marking of a worker that outlived its deadline. Also
// the settlement of a lease's pending worker against the supervisor's terminal proof.
#pragma once

#include <memory>
#include <string>

#include "capture/capture_coordinator.hpp"
#include "capture/capture_types.hpp"
#include "capture/capture_worker.hpp"
#include "common/result.hpp"

namespace pixmaron::shell {
class App;
}

namespace pixmaron::capture {

using CoordinatorPtr = std::shared_ptr<Guarded<CaptureCoordinator>>;

// Strict check (all three fields); the caller holds the lock and passes the record.
CoordResult<CaptureLease> validate_capture_continuation(const CaptureCoordinator& c,
                                                        const CaptureContinuation& cont);

// Binds the window that hosts a markup capture; other actions succeed untouched. Errors as text.
Result<void, std::string> bind_active_window_label(Guarded<CaptureCoordinator>& coordinator,
                                                   const std::string& label,
                                                   const CaptureContinuation& cont);

// The lease of a Quick Markup continuation; the caller holds the lock. Checked in this order: a
// lease stands, the continuation is a markup one, the lease has its request and session, and it
// is a markup lease. Whether a terminal outcome is already recorded is the caller's to test.
CoordResult<ActiveLease*> markup_lease_for(CaptureCoordinator& c, const CaptureContinuation& cont);

// Records `worker_id` as the lease's one capture worker (phase capturing or selecting); the same
// worker again is accepted, another one refused.
CoordStatus reserve_pending_worker(ActiveLease& l, CaptureAction action, const Uuid& worker_id);

// Records the capture worker of a legacy lease (phase capturing or selecting).
CoordStatus reserve_legacy_pending_worker(Guarded<CaptureCoordinator>& coordinator,
                                          const LegacyCaptureContinuation& cont,
                                          const Uuid& worker_id);

CoordResult<Uuid> pending_worker_for_continuation(Guarded<CaptureCoordinator>& coordinator,
                                                  const LegacyCaptureContinuation& cont);

// Moves the lease to "pendingIndeterminate" with the worker recorded, and starts one watch for
// the worker (a worker is watched by at most one task).
CoordStatus spawn_legacy_worker_watch(shell::App* app, const CoordinatorPtr& coordinator,
                                      const LegacyCaptureContinuation& cont,
                                      const Uuid& worker_id);
CoordStatus spawn_markup_worker_watch(shell::App* app, const CoordinatorPtr& coordinator,
                                      const CaptureContinuation& cont, const Uuid& worker_id);

// After a wait ended without the worker's result: settles the worker against its terminal proof,
// or marks it pending and answers "{job} worker termination is pending ({id}): {why}".
Result<void, std::string> settle_legacy_worker_and_watch(shell::App* app,
                                                         const CoordinatorPtr& coordinator,
                                                         const std::string& job_text,
                                                         const LegacyCaptureContinuation& cont,
                                                         const Uuid& worker_id);

// Moves a finished job's result out of its cell, leaving the cell empty.
template <class T>
typename CaptureJobOutcome<T>::Value take_worker_result(CaptureJobOutcome<T>& cell) {
  return cell.take();
}

// Settlement against terminal proof: proves from the supervisor that this worker finished for
// this request, retires it there, then clears the lease's pending worker. Success also when the
// lease no longer concerns the worker.
CoordStatus settle_legacy_worker(Guarded<CaptureCoordinator>& coordinator,
                                 const LegacyCaptureContinuation& cont, const Uuid& worker_id);
CoordStatus settle_markup_worker(Guarded<CaptureCoordinator>& coordinator,
                                 const CaptureContinuation& cont, const Uuid& worker_id);

// Whether a terminal record belongs to a worker of this request and session, of `kind`.
bool terminal_proof_matches(const CaptureWorkerTerminal& t, const Uuid& worker_id,
                            CaptureKind kind, const Uuid& request_id, const Uuid& session_id);

}  // namespace pixmaron::capture
