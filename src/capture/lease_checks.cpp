/*
 * Guards the coordinator's single active lease and the one capture worker it may carry. Callers
 * present a continuation, and its identity is compared with the lease before anything is read or
 * changed, so a stale caller gets an error instead of touching a newer capture. A worker is first
 * reserved on the lease, then either settled against the supervisor's terminal proof, which clears
 * it, or marked pending and handed to a watch. Functions that receive the guarded coordinator take
 * its lock themselves, while those that receive the record or a lease work under the caller's
 * lock. Legacy and markup captures enter separately but share the marking and settling rules.
 */
#include "capture/lease_checks.hpp"

#include "capture/capture_lifecycle.hpp"

namespace pixmaron::capture {

using CE = CaptureCoordinatorError;
using P = CapturePhase;

// Tests run from identity to state, so a caller from an older request is told it is stale even if
// the current lease has already ended. The result is a snapshot, not a pointer to the live lease
// as in markup_lease_for.
CoordResult<CaptureLease> validate_capture_continuation(const CaptureCoordinator& c,
                                                        const CaptureContinuation& cont) {
  if (!c.lease || c.lease->request_id != cont.request_id)
    return err(CE::stale_request(cont.request_id));
  const auto& l = *c.lease;
  if (l.session_id != cont.session_id) return err(CE::stale_session(cont.session_id));
  // The error carries the lease's action, not the one the continuation asked for.
  if (l.action != cont.action) return err(CE::invalid_action(l.action));
  if (l.terminal) return err(CE::conflicting_terminal());
  return snapshot_lease(l);
}

namespace {
bool blank(const std::string& s) {
  // An empty string also gives npos and so counts as blank. For " a" the search stops at index 1,
  // so that label is accepted.
  return s.find_first_not_of(" \t\n\r\f\v") == std::string::npos;
}

// The lease that a legacy worker of `cont` may be recorded on (caller holds the lock). The
// session is compared too: a worker started for an earlier session of the same request would
// leave a terminal record that can never match this lease, and its clean-up could never finish.
CoordResult<ActiveLease*> legacy_lease_for_worker(CaptureCoordinator& c,
                                                  const LegacyCaptureContinuation& cont) {
  if (!c.lease || c.lease->request_id != cont.request_id)
    return err(CE::stale_request(cont.request_id));
  auto& l = *c.lease;
  if (l.session_id != cont.session_id) return err(CE::stale_session(cont.session_id));
  // Tested before the general comparison so that a markup lease gets its own error instead of an
  // ordinary action mismatch.
  if (l.action == CaptureAction::Markup) return err(CE::markup_not_representable());
  if (!(l.action == cont.action)) return err(CE::legacy_action_mismatch(l.action, cont.action));
  if (l.terminal) return err(CE::conflicting_terminal());
  // The pointer refers to the lease inside the coordinator, so it may be used only while the lock
  // is held and the lease stands.
  return &l;
}
}  // namespace

Result<void, std::string> bind_active_window_label(Guarded<CaptureCoordinator>& coordinator,
                                                   const std::string& label,
                                                   const CaptureContinuation& cont) {
  // Returns before the lock and the label check, so a continuation that is not markup succeeds
  // even with a blank label or no lease.
  if (cont.action != CaptureAction::Markup) return Ok{};
  auto g = lock_capture_coordinator(coordinator);
  if (!g) return err(g.error().text());
  auto& c = **g;
  if (blank(label)) return err(CE::invalid_window_label().text());
  if (!c.lease || c.lease->request_id != cont.request_id)
    return err(CE::stale_request(cont.request_id).text());
  auto& l = *c.lease;
  if (l.terminal) return err(CE::conflicting_terminal().text());
  // The phases are compared by their numeric order, so the order of the CapturePhase enumerators
  // matters here: Annotating and everything ranked after it freezes the label. A quick markup
  // session freezes it in any phase.
  if (l.quick_markup_session || static_cast<uint8_t>(l.phase) >= static_cast<uint8_t>(P::Annotating))
    return err(CE::active_window_immutable().text());
  // Until the label is frozen, a second bind replaces the first one.
  l.active_window_label = label;
  return Ok{};
}

CoordStatus reserve_legacy_pending_worker(Guarded<CaptureCoordinator>& coordinator,
                                          const LegacyCaptureContinuation& cont,
                                          const Uuid& worker_id) {
  auto g = lock_capture_coordinator(coordinator);
  if (!g) return err(g.error());
  // The guard from above lives until the function returns, which keeps the lease pointer usable
  // through the reservation below.
  auto lease = legacy_lease_for_worker(**g, cont);
  if (!lease) return err(lease.error());
  return reserve_pending_worker(**lease, to_action(cont.action), worker_id);
}

CoordResult<ActiveLease*> markup_lease_for(CaptureCoordinator& c, const CaptureContinuation& cont) {
  if (!c.lease) return err(CE::stale_request(cont.request_id));
  if (cont.action != CaptureAction::Markup) return err(CE::invalid_action(cont.action));
  auto& l = *c.lease;
  if (l.request_id != cont.request_id) return err(CE::stale_request(cont.request_id));
  if (l.session_id != cont.session_id) return err(CE::stale_session(cont.session_id));
  if (l.action != CaptureAction::Markup) return err(CE::invalid_action(l.action));
  return &l;
}

CoordStatus reserve_pending_worker(ActiveLease& l, CaptureAction action, const Uuid& worker_id) {
  // A reservation does not move the phase, so the error names the current phase as both start and
  // target.
  if (l.phase != P::Capturing && l.phase != P::Selecting)
    return err(CE::invalid_transition(l.phase, l.phase));
  if (!l.pending_worker) {
    l.pending_worker = PendingWorker{action, worker_id};
    return Ok{};
  }
  // Both action and id must agree. The same worker id offered again under a different action is
  // refused, and the mismatch error then shows the same id twice.
  if (l.pending_worker->action == action && l.pending_worker->worker_id == worker_id) return Ok{};
  return err(CE::pending_worker_mismatch(l.pending_worker->worker_id, worker_id));
}

// Reads the worker id without testing the phase or a recorded terminal outcome, so a lease that is
// already pending or ended still answers.
CoordResult<Uuid> pending_worker_for_continuation(Guarded<CaptureCoordinator>& coordinator,
                                                  const LegacyCaptureContinuation& cont) {
  auto g = lock_capture_coordinator(coordinator);
  if (!g) return err(g.error());
  auto& c = **g;
  if (!c.lease || c.lease->request_id != cont.request_id)
    return err(CE::stale_request(cont.request_id));
  auto& l = *c.lease;
  if (l.session_id != cont.session_id) return err(CE::stale_session(cont.session_id));
  if (!(l.action == cont.action)) return err(CE::legacy_action_mismatch(l.action, cont.action));
  // Two nil ids signal that the lease has no worker at all.
  if (!l.pending_worker) return err(CE::pending_worker_mismatch(Uuid::nil(), Uuid::nil()));
  return l.pending_worker->worker_id;
}

namespace {

// The phase rule shared by both markings: "pendingIndeterminate" with this worker stays; a worker
// is recorded and the phase moved only from capturing or selecting.
CoordStatus mark_pending(ActiveLease& l, CaptureAction action, const Uuid& worker_id) {
  // A worker that was never reserved can still be recorded here, together with the phase change.
  // Example: in Selecting with no worker, marking A stores A and moves to PendingIndeterminate;
  // marking A again succeeds without change, and marking B is refused as a mismatch.
  if (!l.pending_worker) {
    if (l.phase != P::Capturing && l.phase != P::Selecting)
      return err(CE::invalid_transition(l.phase, P::PendingIndeterminate));
    l.pending_worker = PendingWorker{action, worker_id};
    l.phase = P::PendingIndeterminate;
    return Ok{};
  }
  if (l.pending_worker->action == action && l.pending_worker->worker_id == worker_id) {
    if (l.phase == P::PendingIndeterminate) return Ok{};
    if (l.phase == P::Capturing || l.phase == P::Selecting) {
      l.phase = P::PendingIndeterminate;
      return Ok{};
    }
    return err(CE::invalid_transition(l.phase, P::PendingIndeterminate));
  }
  return err(CE::pending_worker_mismatch(l.pending_worker->worker_id, worker_id));
}

void start_watch(shell::App* app, const CoordinatorPtr& coordinator, WatchKind kind,
                 const CaptureContinuation& cont, const Uuid& worker_id) {
  // A refused registration means no new task is spawned. Marking the same worker repeatedly
  // therefore succeeds without adding a second watch.
  if (!register_pending_worker_watch(worker_id)) return;
  spawn_pending_worker_watch(app, coordinator, kind,
                             WatchIdentity{cont.action, cont.request_id, cont.session_id},
                             worker_id);
}

}  // namespace

CoordStatus spawn_legacy_worker_watch(shell::App* app, const CoordinatorPtr& coordinator,
                                      const LegacyCaptureContinuation& cont,
                                      const Uuid& worker_id) {
  {
    // The inner block limits the lock to the check and the marking. The watch is registered and
    // spawned after the lock is released, and only if the marking succeeded.
    auto g = lock_capture_coordinator(*coordinator);
    if (!g) return err(g.error());
    auto lease = legacy_lease_for_worker(**g, cont);
    if (!lease) return err(lease.error());
    if (auto r = mark_pending(**lease, to_action(cont.action), worker_id); !r) return r;
  }
  start_watch(app, coordinator, WatchKind::Legacy, cont.general(), worker_id);
  return Ok{};
}

CoordStatus spawn_markup_worker_watch(shell::App* app, const CoordinatorPtr& coordinator,
                                      const CaptureContinuation& cont, const Uuid& worker_id) {
  {
    auto g = lock_capture_coordinator(*coordinator);
    if (!g) return err(g.error());
    auto lease = markup_lease_for(**g, cont);
    if (!lease) return err(lease.error());
    auto& l = **lease;
    // markup_lease_for leaves this test to its caller and mark_pending does not make it either, so
    // this line is what keeps an ended lease from moving to pending.
    if (l.terminal) return err(CE::conflicting_terminal());
    if (l.pending_worker && (l.pending_worker->action != CaptureAction::Markup ||
                             l.pending_worker->worker_id != worker_id))
      return err(CE::pending_worker_mismatch(l.pending_worker->worker_id, worker_id));
    if (auto r = mark_pending(l, CaptureAction::Markup, worker_id); !r) return r;
  }
  start_watch(app, coordinator, WatchKind::Markup, cont, worker_id);
  return Ok{};
}

namespace {

template <class Cont, class Settle, class Mark>
Result<void, std::string> settle_and_watch(const std::string& job_text, const Uuid& worker_id,
                                           Settle settle, Mark mark) {
  // Settling comes first, and the marking runs only when it fails. A successful marking is still
  // reported as an error, because the worker has not been settled; the text then carries the
  // reason settling failed. If the marking fails too, only its error is returned.
  auto settled = settle();
  if (settled.ok()) return Ok{};
  auto marked = mark();
  if (!marked.ok()) return err(marked.error().text());
  return err(job_text + " worker termination is pending (" + worker_id.str() +
             "): " + settled.error().text());
}

}  // namespace

Result<void, std::string> settle_legacy_worker_and_watch(shell::App* app,
                                                         const CoordinatorPtr& coordinator,
                                                         const std::string& job_text,
                                                         const LegacyCaptureContinuation& cont,
                                                         const Uuid& worker_id) {
  return settle_and_watch<LegacyCaptureContinuation>(
      job_text, worker_id, [&] { return settle_legacy_worker(*coordinator, cont, worker_id); },
      [&] { return spawn_legacy_worker_watch(app, coordinator, cont, worker_id); });
}

// ---- settlement against terminal proof ----

bool terminal_proof_matches(const CaptureWorkerTerminal& t, const Uuid& worker_id,
                            CaptureKind kind, const Uuid& request_id, const Uuid& session_id) {
  // The session must match twice, as the session of the work and as the owner of the worker.
  // Family and action are both checked against the same kind.
  return t.terminal && t.worker_id == worker_id && t.family == CaptureFamily::action(kind) &&
         t.request_id == request_id && t.session_id == session_id && t.action == kind &&
         t.owner_session_id == session_id;
}

namespace {

// Whether a cancel recorded on the lease already covers this worker's clean-up.
bool lease_terminal_matches_worker(const TerminalRecord& t, const Uuid& request_id,
                                   const Uuid& session_id, CaptureAction action,
                                   const Uuid& worker_id) {
  // The outcome and the plan must both name this request, and the plan must order this very worker
  // to stop. A cancel planned for worker A therefore does not cover worker B, whose settlement
  // ends in conflicting_terminal.
  const auto& p = t.plan;
  return t.outcome.kind == TerminalOutcome::Kind::Cancelled && t.outcome.request_id == request_id &&
         p.request_id == request_id && p.lease_session_id == session_id &&
         p.session_id == session_id && p.action == action && p.worker_id == worker_id &&
         p.stop_capture_worker;
}

CoordStatus settle_worker(Guarded<CaptureCoordinator>& coordinator, const CaptureContinuation& cont,
                          const Uuid& worker_id, bool markup) {
  const char* who = markup ? "Quick Markup worker " : "capture worker ";
  // The proof is read and matched before the claim and the retirement, so a worker that belongs to
  // another request or session is left alone in the supervisor.
  auto proof = capture_worker_snapshot(worker_id);
  if (!proof) return err(CE::internal(who + worker_id.str() + " has no terminal proof to settle"));
  CaptureKind kind = markup ? CaptureKind::Markup : capture_kind_of(cont.action);
  if (!terminal_proof_matches(*proof, worker_id, kind, cont.request_id, cont.session_id))
    return err(CE::internal(who + worker_id.str() + " terminal ownership did not match"));
  if (auto r = claim_worker_terminal(worker_id); !r) return err(CE::internal(r.error().text()));
  if (auto r = retire_capture_worker(worker_id); !r) return err(CE::internal(r.error().text()));

  // The claim and retirement above are done before the lock is taken, and nothing below undoes
  // them. An error from here on concerns the lease only.
  auto g = lock_capture_coordinator(coordinator);
  if (!g) return err(g.error());
  auto& c = **g;
  if (!c.lease) return Ok{};
  if (markup && cont.action != CaptureAction::Markup) return err(CE::invalid_action(cont.action));
  auto& l = *c.lease;
  // The slot now belongs to another capture. The worker is already retired, so there is nothing to
  // clear and the newer lease must stay untouched.
  if (l.request_id != cont.request_id || l.session_id != cont.session_id) return Ok{};
  const CaptureAction expected = markup ? CaptureAction::Markup : cont.action;
  if (markup) {
    if (l.action != CaptureAction::Markup) return err(CE::invalid_action(l.action));
  } else if (l.action != cont.action) {
    // The dereference relies on the action having a legacy form. It holds because the non-markup
    // path is entered only from settle_legacy_worker, with a continuation converted from a legacy
    // one.
    return err(CE::legacy_action_mismatch(l.action, *to_legacy_action(cont.action)));
  }
  if (l.terminal) {
    if (lease_terminal_matches_worker(*l.terminal, cont.request_id, cont.session_id, expected,
                                      worker_id))
      return Ok{};
    return err(CE::conflicting_terminal());
  }
  // A lease marked pending is not cleared here, even with a matching proof. In settle_and_watch
  // this error leads to the marking, which accepts the same worker again and makes sure it has a
  // watch.
  if (l.phase == P::PendingIndeterminate) return err(CE::pending_worker_in_progress(worker_id));
  if (!l.pending_worker) return err(CE::pending_worker_mismatch(Uuid::nil(), worker_id));
  if (l.pending_worker->action == expected && l.pending_worker->worker_id == worker_id) {
    // Only the worker is removed and the phase stays as it was, so a lease still in Capturing or
    // Selecting can reserve another worker.
    l.pending_worker.reset();
    return Ok{};
  }
  return err(CE::pending_worker_mismatch(l.pending_worker->worker_id, worker_id));
}

}  // namespace

CoordStatus settle_legacy_worker(Guarded<CaptureCoordinator>& coordinator,
                                 const LegacyCaptureContinuation& cont, const Uuid& worker_id) {
  return settle_worker(coordinator, cont.general(), worker_id, false);
}

CoordStatus settle_markup_worker(Guarded<CaptureCoordinator>& coordinator,
                                 const CaptureContinuation& cont, const Uuid& worker_id) {
  return settle_worker(coordinator, cont, worker_id, true);
}

}  // namespace pixmaron::capture
