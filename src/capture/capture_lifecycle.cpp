/*
 * Ends a capture lease by consumer acknowledgement, by cancellation or by the end of a worker the
 * lease waits for. Each route checks the caller's ids against the lease under the coordinator
 * lock, records one terminal outcome with its clean-up plan, then drops the lock and runs the
 * plan. Repeating the same terminal event yields the remaining steps, while a different one is a
 * conflict. For a pending worker, a background watch polls for the worker's result and reserves
 * the clean-up once the result matches the lease's identity.
 */
#include "capture/capture_lifecycle.hpp"

#include <cstdio>

#include <mutex>
#include <thread>
#include <unordered_set>

#include "capture/capture_cleanup.hpp"
#include "capture/capture_worker.hpp"
#include "core/command.hpp"
#include "core/support_trace.hpp"
#include "shell/runtime.hpp"

namespace pixmaron::capture {

using CE = CaptureCoordinatorError;
using P = CapturePhase;
using Kind = TerminalOutcome::Kind;

namespace {

// The append result is dropped on purpose: a trace that cannot be written does not change how the
// watch proceeds.
void trace(const std::string& event, const std::string& detail) {
  (void)core::append_support_trace(event, detail);
}

// May this outcome be reported in this phase for this action?
bool outcome_allowed(CaptureAction action, LegacyConsumerOutcome outcome, CapturePhase phase) {
  // Delivery outcomes need the phase in which the consumer gets its data; the other outcomes may
  // also come from the neighbouring phase. For Scroll, Delivered passes in Capturing only, while a
  // non-delivery outcome passes in Selecting too. For the default actions the delivery phase is
  // Selecting instead. Screen accepts Capturing alone, whatever the outcome.
  const bool delivery = outcome == LegacyConsumerOutcome::Delivered ||
                        outcome == LegacyConsumerOutcome::DeliveryFailed;
  switch (action) {
    case CaptureAction::Screen: return phase == P::Capturing;
    case CaptureAction::Gif:
    case CaptureAction::Scroll:
      return delivery ? phase == P::Capturing : (phase == P::Capturing || phase == P::Selecting);
    default:
      return delivery ? phase == P::Selecting : (phase == P::Capturing || phase == P::Selecting);
  }
}

}  // namespace

// ---- acknowledgement ----

CoordResult<CaptureReleaseResult> acknowledge_legacy_consumer(
    shell::App* app, Guarded<CaptureCoordinator>& coordinator, const std::string& caller_label,
    const LegacyCaptureContinuation& cont, LegacyConsumerOutcome outcome) {
  // Checked before the lock is taken, so a call from another window learns nothing about the lease
  // and cannot change it.
  if (caller_label != "main") return err(CE::unauthorized_legacy_caller(caller_label));
  CleanupPlan plan;
  {
    auto g = lock_capture_coordinator(coordinator);
    if (!g) return err(g.error());
    auto& c = **g;
    if (!c.lease || c.lease->request_id != cont.request_id)
      return err(CE::stale_request(cont.request_id));
    auto& l = *c.lease;
    if (l.session_id != cont.session_id) return err(CE::stale_session(cont.session_id));
    // A terminal event is already recorded. Only an acknowledgement equal in ids, action and
    // outcome may resume it; for example, Delivered followed by DeliveryFailed for the same
    // session is answered as a conflict.
    if (l.terminal) {
      const auto& o = l.terminal->outcome;
      if (o.kind == Kind::LegacyConsumer && o.request_id == cont.request_id &&
          o.session_id == cont.session_id && o.action == cont.action &&
          o.consumer_outcome == outcome) {
        plan = remaining_cleanup_plan(*l.terminal);
      } else {
        return err(CE::conflicting_terminal());
      }
    } else {
      // These checks run only for the first acknowledgement. The phase check comes last because
      // the allowed phases depend on the action, which must first be known to match.
      if (l.action == CaptureAction::Markup) return err(CE::markup_not_representable());
      if (!(l.action == cont.action)) return err(CE::legacy_action_mismatch(l.action, cont.action));
      if (!outcome_allowed(l.action, outcome, l.phase))
        return err(CE::legacy_terminal_not_allowed(cont.action, outcome, l.phase));
      plan = reserve_cleanup(
          l, TerminalOutcome::legacy_consumer(l.action, cont.request_id, cont.session_id, outcome));
    }
  }
  // The guard's scope has ended, so the steps run on the copied plan and receive the coordinator
  // itself rather than a held lock.
  auto r = execute_cleanup_steps(app, plan, coordinator);
  if (!r) return err(r.error());
  return CaptureReleaseResult::release();
}

// ---- cancel ----

CoordResult<CleanupPlan> begin_cancel_cleanup(CaptureCoordinator& c, const Uuid& request_id) {
  // The caller must hold the coordinator lock, as the checks and the reservation have to see the
  // same lease.
  if (!c.lease || c.lease->request_id != request_id) return err(CE::stale_request(request_id));
  auto& l = *c.lease;
  // Tested before the phase, so a repeated cancel can resume its own clean-up whatever phase the
  // lease shows. Any other recorded outcome wins over the cancel.
  if (l.terminal) {
    if (l.terminal->outcome.kind == Kind::Cancelled && l.terminal->outcome.request_id == request_id)
      return remaining_cleanup_plan(*l.terminal);
    return err(CE::conflicting_terminal());
  }
  // A lease waiting for a worker cannot be cancelled here; it ends through the pending-worker
  // rules below. The nil id stands in when no worker is recorded.
  if (l.phase == P::PendingIndeterminate)
    return err(CE::pending_worker_in_progress(l.pending_worker ? l.pending_worker->worker_id
                                                               : Uuid::nil()));
  // Comes before the phase check so that the error can name the running operation; the next line
  // covers Finalizing without such a record.
  if (l.quick_markup_session && l.quick_markup_session->finalization)
    return err(CE::finalization_in_progress(l.quick_markup_session->finalization->operation_id));
  if (l.phase == P::Finalizing) return err(CE::finalization_not_active(l.session_id));
  return reserve_cleanup(l, TerminalOutcome::cancelled(request_id));
}

// Reserves the cancellation under the lock and runs the clean-up after releasing it. A release is
// reported only when the clean-up succeeds.
CoordResult<CaptureReleaseResult> cancel_capture_session(
    shell::App* app, const std::shared_ptr<Guarded<CaptureCoordinator>>& coordinator,
    const Uuid& request_id) {
  CleanupPlan plan;
  std::optional<CleanupPlan> retry_copy;
  {
    auto g = lock_capture_coordinator(*coordinator);
    if (!g) return err(g.error());
    auto& c = **g;
    auto r = begin_cancel_cleanup(c, request_id);
    if (!r) {
      // A pending worker is not a failure for the caller: the answer is a successful "pending"
      // result with the current lease, which stays in place with no clean-up reserved.
      if (r.error().code == CoordinatorErrorCode::PendingWorkerInProgress) {
        if (c.lease && c.lease->request_id == request_id)
          return CaptureReleaseResult::pending(snapshot_lease(*c.lease));
        return err(CE::stale_request(request_id));
      }
      return err(r.error());
    }
    plan = *r;
    // Only markup leases get a background retry. For other actions the plan is not rescheduled,
    // but a repeated cancel picks up the remaining steps.
    if (plan.action == CaptureAction::Markup) retry_copy = plan;
  }
  auto r = run_capture_cleanup(app, plan, *coordinator, "capture-cancel");
  if (r.ok()) return CaptureReleaseResult::release();
  // The error is still returned after a retry is scheduled, so the caller must not read it as
  // proof that the lease will stay.
  if (retry_copy) schedule_cleanup_retry(app, coordinator, *retry_copy, "capture-cancel");
  return err(r.error());
}

// Copies the request id under the lock and releases it, because cancel_capture_session takes the
// lock itself. If another lease takes over in between, the cancel fails as a stale request and is
// only logged, leaving the new lease alone. A pending result counts as success and logs nothing.
void cancel_capture_after_web_process_crash(shell::App* app) {
  auto coordinator = capture_coordinator_state(app);
  if (!coordinator) return;
  std::optional<Uuid> request_id;
  {
    auto g = lock_capture_coordinator(*coordinator);
    if (!g) return;
    if ((*g)->lease) request_id = (*g)->lease->request_id;
  }
  if (!request_id) return;
  auto r = cancel_capture_session(app, coordinator, *request_id);
  if (!r)
    std::fprintf(stderr, "Failed to cancel the capture after the web process ended: %s\n",
                 r.error().to_json().dump().c_str());
}

// ---- pending-worker rules ----

CoordResult<CleanupPlan> reserve_legacy_pending_cleanup(CaptureCoordinator& c,
                                                        const Uuid& worker_id) {
  if (!c.lease) return err(CE::pending_worker_mismatch(Uuid::nil(), worker_id));
  auto& l = *c.lease;
  // The phase is tested before the terminal record, so even a repeated call needs the lease to be
  // in PendingIndeterminate. The caller must hold the lock.
  if (l.phase != P::PendingIndeterminate) return err(CE::invalid_transition(l.phase, P::Cancelled));
  if (l.terminal) {
    if (l.terminal->outcome.kind == Kind::PendingWorkerEnded &&
        l.terminal->outcome.worker_id == worker_id)
      return remaining_cleanup_plan(*l.terminal);
    return err(CE::conflicting_terminal());
  }
  if (!l.pending_worker) return err(CE::pending_worker_mismatch(Uuid::nil(), worker_id));
  if (l.pending_worker->worker_id != worker_id)
    return err(CE::pending_worker_mismatch(l.pending_worker->worker_id, worker_id));
  // The outcome takes its action from the pending worker's record, not from the lease.
  return reserve_cleanup(
      l, TerminalOutcome::pending_worker_ended(l.request_id, worker_id, l.pending_worker->action));
}

// Stricter than the legacy rule: request, session and action must match as well as the worker. The
// caller must hold the lock.
CoordResult<CleanupPlan> reserve_markup_pending_cleanup(CaptureCoordinator& c,
                                                        const WatchIdentity& identity,
                                                        const Uuid& worker_id) {
  if (!c.lease) return err(CE::stale_request(identity.request_id));
  if (identity.action != CaptureAction::Markup) return err(CE::invalid_action(identity.action));
  auto& l = *c.lease;
  if (l.request_id != identity.request_id) return err(CE::stale_request(identity.request_id));
  if (l.session_id != identity.session_id) return err(CE::stale_session(identity.session_id));
  if (l.action != CaptureAction::Markup) return err(CE::invalid_action(l.action));
  // Here the terminal record comes before the phase test, so a repeated call with the same request
  // and worker gets its remaining plan in any phase.
  if (l.terminal) {
    const auto& o = l.terminal->outcome;
    if (o.kind == Kind::PendingWorkerEnded && o.action == CaptureAction::Markup &&
        o.request_id == identity.request_id && o.worker_id == worker_id)
      return remaining_cleanup_plan(*l.terminal);
    return err(CE::conflicting_terminal());
  }
  if (l.phase != P::PendingIndeterminate) return err(CE::invalid_transition(l.phase, P::Cancelled));
  if (!l.pending_worker) return err(CE::pending_worker_mismatch(Uuid::nil(), worker_id));
  if (l.pending_worker->action != CaptureAction::Markup || l.pending_worker->worker_id != worker_id)
    return err(CE::pending_worker_mismatch(l.pending_worker->worker_id, worker_id));
  return reserve_cleanup(
      l, TerminalOutcome::pending_worker_ended(l.request_id, worker_id, CaptureAction::Markup));
}

// ---- the pending-worker watch ----

namespace {

// Worker ids with a watch registered; ids is read and changed only with mu held.
struct WatchRegistry {
  std::mutex mu;
  std::unordered_set<Uuid> ids;
};
// Allocated once and never deleted, so a watch that finishes during static destruction can still
// lock it.
WatchRegistry& watch_registry() {
  static auto* r = new WatchRegistry();
  return *r;
}

void unregister_watch(const Uuid& id) {
  auto& r = watch_registry();
  std::lock_guard lk(r.mu);
  r.ids.erase(id);
}

}  // namespace

// Test and insert happen under one lock, so of several callers with the same worker id exactly one
// gets true until the id is unregistered.
bool register_pending_worker_watch(const Uuid& worker_id) {
  auto& r = watch_registry();
  std::lock_guard lk(r.mu);
  return r.ids.insert(worker_id).second;
}

bool pending_worker_watch_exists(const Uuid& worker_id) {
  auto& r = watch_registry();
  std::lock_guard lk(r.mu);
  return r.ids.count(worker_id) != 0;
}

// Blocks its thread while polling, then reserves and runs the clean-up. On a timeout or an
// identity mismatch it returns without touching the lease.
void watch_pending_worker(shell::App* app, std::shared_ptr<Guarded<CaptureCoordinator>> coordinator,
                          WatchKind kind, WatchIdentity identity, Uuid worker_id, int max_polls) {
  if (max_polls < 1) max_polls = 1;
  std::string head = kind == WatchKind::Legacy ? "kind=legacy" : "kind=markup";
  head += " worker_id=";
  head += worker_id.str();
  trace("capture.pending_worker.watch_started", head + " max_polls=" + std::to_string(max_polls));
  std::optional<CaptureWorkerTerminal> t;
  for (int poll = 1; poll <= max_polls; ++poll) {
    t = capture_worker_snapshot(worker_id);
    if (t) break;
    // No sleep after the last poll: with max_polls of 3 there are three snapshots and at most two
    // waits.
    if (poll < max_polls) std::this_thread::sleep_for(kWorkerPollInterval);
  }
  if (!t) {
    trace("capture.pending_worker.watch_finished", head + " result=terminal_timeout");
    return;
  }
  const CaptureKind expected =
      kind == WatchKind::Markup ? CaptureKind::Markup : capture_kind_of(identity.action);
  // The result must agree in worker, family, action, request, session and owner before the lease
  // is touched, so a result belonging to another capture cannot end this one.
  if (!t->terminal || t->worker_id != worker_id || !(t->family == CaptureFamily::action(expected)) ||
      t->action != expected || t->request_id != identity.request_id ||
      t->session_id != identity.session_id || t->owner_session_id != identity.session_id) {
    trace("capture.pending_worker.watch_finished", head + " result=ownership_mismatch");
    return;
  }
  trace("capture.pending_worker.watch_finished", head + " result=terminal_observed");
  CleanupPlan plan;
  {
    auto g = lock_capture_coordinator(*coordinator);
    if (!g) return;
    // The lease may have changed during the polling, so the reservation checks it again under the
    // lock; a refusal ends the watch quietly.
    auto r = kind == WatchKind::Legacy ? reserve_legacy_pending_cleanup(**g, worker_id)
                                       : reserve_markup_pending_cleanup(**g, identity, worker_id);
    if (!r) return;
    plan = *r;
  }
  // Runs after the lock is released, with a bounded number of attempts and a delay between them.
  auto r = bounded_cleanup_retry(app, plan, *coordinator, kCleanupAttempts, kCleanupRetryDelay);
  trace("capture.pending_worker.cleanup_finished",
        format_cleanup_result(
            kind == WatchKind::Legacy ? "pending-legacy-worker" : "pending-markup-worker",
            plan.cleanup_id, r));
}

void spawn_pending_worker_watch(shell::App* app,
                                std::shared_ptr<Guarded<CaptureCoordinator>> coordinator,
                                WatchKind kind, WatchIdentity identity, Uuid worker_id) {
  // The registry entry leaves with the task, also when the task is dropped without running.
  struct Entry {
    explicit Entry(const Uuid& i) : id(i) {}
    // A copy would run the destructor twice and could unregister the id while the watch is still
    // running.
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    ~Entry() { unregister_watch(id); }
    Uuid id;
  };
  // Shared ownership lets copies of the task refer to one entry, so the id is removed once, when
  // the last reference goes.
  auto entry = std::make_shared<Entry>(worker_id);
  shell::spawn([app, coordinator, kind, identity, worker_id, entry]() mutable {
    watch_pending_worker(app, coordinator, kind, identity, worker_id);
    // Drops this task's reference as soon as the watch returns instead of when the task object is
    // destroyed; the lambda is mutable for this.
    entry.reset();
  });
}

// ---- command bodies ----

PIXMARON_COMMAND(acknowledge_legacy_consumer) {
  // Input is decoded before the lease is consulted, so a malformed continuation or outcome is
  // answered without taking the coordinator lock here.
  auto coordinator = coordinator_of(ctx);
  if (!coordinator) return err(coordinator.error());
  auto cont = read_legacy_capture_continuation(ctx.record("continuation"));
  if (!cont) return err(json(cont.error()));
  auto outcome = read_legacy_consumer_outcome(ctx.record("outcome"));
  if (!outcome) return err(json(outcome.error()));
  auto r = acknowledge_legacy_consumer(ctx.app, **coordinator, ctx.window_label, *cont, *outcome);
  if (!r) return err(r.error().to_json());
  return to_json(*r);
}

PIXMARON_COMMAND(cancel_capture) {
  auto coordinator = coordinator_of(ctx);
  if (!coordinator) return err(coordinator.error());
  // A capture still waiting for its worker comes back as a normal result, not as an error.
  auto r = cancel_capture_session(ctx.app, *coordinator, ctx.uuid("requestId"));
  if (!r) return err(r.error().to_json());
  return to_json(*r);
}

}  // namespace pixmaron::capture
