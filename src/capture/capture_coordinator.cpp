/*
 * Guards the single capture lease and the rules for taking, moving and reading it. acquire_capture
 * first tries to finish whatever an earlier capture left behind, a reserved cleanup or a worker
 * that has ended, and then decides under the lock whether to create a lease or report the existing
 * one. The lock is dropped around traces, cleanup runs and the focus query, so state read earlier
 * is checked again after relocking. The commands at the end parse their arguments, call these
 * functions and turn results and errors into JSON.
 */
#include "capture/capture_coordinator.hpp"

#include <cstdlib>

#include "capture/capture_cleanup.hpp"
#include "capture/capture_lifecycle.hpp"
#include "capture/capture_worker.hpp"
#include "core/command.hpp"
#include "core/support_trace.hpp"
#include "shell/app.hpp"

namespace pixmaron::capture {

using CE = CaptureCoordinatorError;

// Two of the four steps depend on more than a plain switch at reservation time, but only the
// payload step is read from an id here. Clearing that id is therefore how remaining_cleanup_plan
// marks it as no longer needed.
bool CleanupPlan::needs(CleanupStep step) const {
  switch (step) {
    case CleanupStep::ClearOverlayBytes: return clear_overlay_bytes;
    case CleanupStep::RemovePayload: return payload_operation_id.has_value();
    case CleanupStep::StopCaptureWorker: return stop_capture_worker;
    case CleanupStep::RestoreFocus: return restore_focus;
  }
  return false;
}

// Each factory fills in the fields that belong to its kind and leaves the others at their
// defaults, so readers should look at kind before using a field.
TerminalOutcome TerminalOutcome::cancelled(Uuid request_id) {
  TerminalOutcome o;
  o.kind = Kind::Cancelled;
  o.request_id = request_id;
  return o;
}
TerminalOutcome TerminalOutcome::legacy_consumer(CaptureAction action, Uuid request_id,
                                                 Uuid session_id, LegacyConsumerOutcome outcome) {
  TerminalOutcome o;
  o.kind = Kind::LegacyConsumer;
  o.action = action;
  o.request_id = request_id;
  o.session_id = session_id;
  o.consumer_outcome = outcome;
  return o;
}
TerminalOutcome TerminalOutcome::pending_worker_ended(Uuid request_id, Uuid worker_id,
                                                      CaptureAction action) {
  TerminalOutcome o;
  o.kind = Kind::PendingWorkerEnded;
  o.request_id = request_id;
  o.worker_id = worker_id;
  o.action = action;
  return o;
}
// The operation id is stored for every finalize kind, but reserve_cleanup turns it into a payload
// removal only when the kind is Copy.
TerminalOutcome TerminalOutcome::quick_markup_finalized(Uuid session_id, Uuid operation_id,
                                                        FinalizeKind kind) {
  TerminalOutcome o;
  o.kind = Kind::QuickMarkupFinalized;
  o.session_id = session_id;
  o.operation_id = operation_id;
  o.finalize_kind = kind;
  return o;
}

CoordResult<CoordinatorLock> lock_capture_coordinator(Guarded<CaptureCoordinator>& coordinator) {
  auto guard = coordinator.lock();
  // A poisoned lock is released at once and becomes an ordinary error, so callers that get a guard
  // can use the state without asking about poisoning themselves.
  if (guard.poisoned()) {
    guard.unlock();
    return err(CE::internal(kCoordinatorLockPoisoned));
  }
  return guard;
}

std::shared_ptr<Guarded<CaptureCoordinator>> capture_coordinator_state(shell::App* app) {
  // With an application the result can be null if no coordinator was registered; coordinator_of
  // turns that into an error. Without one, all callers share a single fallback that is never
  // destroyed.
  if (app) return app->try_state<Guarded<CaptureCoordinator>>();
  static auto* fallback = new std::shared_ptr<Guarded<CaptureCoordinator>>(
      std::make_shared<Guarded<CaptureCoordinator>>());
  return *fallback;
}

// Copies the parts of the lease that callers may see. The terminal record, the pending worker and
// the previous focus are left out. The caller holds the lock while this reads the lease.
CaptureLease snapshot_lease(const ActiveLease& l) {
  return CaptureLease{l.request_id, l.session_id, l.action, l.phase, l.active_window_label};
}

std::optional<CaptureLease> snapshot_lease(const CaptureCoordinator& c) {
  if (!c.lease) return std::nullopt;
  return snapshot_lease(*c.lease);
}

// ---- focus token ----

std::optional<uint64_t> parse_nonzero_hex_window(std::string_view digits) {
  // One leading plus sign is accepted. "+" alone is empty after that and is refused.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  int significant = 0;
  for (char ch : digits) {
    int d;
    if (ch >= '0' && ch <= '9') {
      d = ch - '0';
    } else if (ch >= 'a' && ch <= 'f') {
      d = ch - 'a' + 10;
    } else if (ch >= 'A' && ch <= 'F') {
      d = ch - 'A' + 10;
    } else {
      return std::nullopt;
    }
    // Leading zeros are not counted, so "00000000000000001f" with its 18 digits is accepted as 31.
    // Sixteen significant digits fill the 64 bits; a seventeenth would shift the top digit out, so
    // it is refused.
    if (significant > 0 || d != 0) ++significant;
    if (significant > 16) return std::nullopt;
    value = (value << 4) | static_cast<uint64_t>(d);
  }
  // Zero is no usable window id, so an answer of "0x0" counts as no window.
  if (value == 0) return std::nullopt;
  return value;
}

namespace {

bool valid_utf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    // The leading bits of the first byte give the length of the sequence; 0 marks a stray
    // continuation byte or an impossible lead byte. For 0xC3 0xA9 the length is 2, the lead
    // contributes 3, and the code point becomes 3 * 64 + 41 = 233.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < n; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses sequences longer than the code point needs, values above the Unicode range and
    // surrogates. The bytes 0xC0 0x80, for instance, decode to 0, which belongs in one byte.
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n;
  }
  return true;
}

std::string hex_lower(uint64_t v) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // The do loop runs at least once, so zero would give "0" rather than an empty string.
  do {
    out.insert(out.begin(), digits[v & 15]);
    v >>= 4;
  } while (v);
  return out;
}

}  // namespace

std::optional<std::string> focus_token_from_xprop(const std::string& output) {
  if (!valid_utf8(output)) return std::nullopt;
  // Takes the last word of the output: end is its last character and start the one after the
  // whitespace before it. Text ending in "# 0x1E00007\n" yields "x11:0x1e00007". Output consisting
  // of a single word starts at 0.
  size_t end = output.find_last_not_of(" \t\n\r\f\v");
  if (end == std::string::npos) return std::nullopt;
  size_t start = output.find_last_of(" \t\n\r\f\v", end);
  start = start == std::string::npos ? 0 : start + 1;
  std::string_view word(output.data() + start, end - start + 1);
  if (word.substr(0, 2) != "0x") return std::nullopt;
  auto value = parse_nonzero_hex_window(word.substr(2));
  if (!value) return std::nullopt;
  return "x11:0x" + hex_lower(*value);
}

// ---- acquire_capture ----

namespace {

void trace(const std::string& event, const std::string& detail) {
  (void)core::append_support_trace(event, detail);
}

// These two codes mean that the cleanup is still reserved and can be resumed later. Other codes
// are passed on to the caller of acquire_capture.
bool is_retained_error(const CE& e) {
  return e.code == CoordinatorErrorCode::CleanupIncomplete ||
         e.code == CoordinatorErrorCode::CleanupStepFailed;
}

std::optional<CleanupPlan> retained_plan(Guarded<CaptureCoordinator>& coordinator,
                                         CoordStatus& failure) {
  // An empty result has two meanings: with failure set the lock could not be used, otherwise no
  // cleanup is reserved. Callers have to check failure first.
  auto g = lock_capture_coordinator(coordinator);
  if (!g) {
    failure = err(g.error());
    return std::nullopt;
  }
  auto& c = **g;
  if (c.lease && c.lease->terminal) return remaining_cleanup_plan(*c.lease->terminal);
  return std::nullopt;
}

// Step 2: finish a clean-up that an earlier capture left reserved.
CoordStatus reconcile_retained_cleanup(shell::App* app, Guarded<CaptureCoordinator>& coordinator) {
  CoordStatus failure = Ok{};
  auto plan = retained_plan(coordinator, failure);
  if (!failure.ok()) return failure;
  if (!plan) return Ok{};
  const std::string id = plan->cleanup_id.str();
  trace("capture.cleanup.acquire_reconcile_started",
        "action=" + std::string(text_name(plan->action)) + " cleanup_id=" + id +
            " max_attempts=" + std::to_string(kCleanupAttempts));
  // The lock was free while the start was traced, so the plan is read again. Steps finished in
  // between are left out, and a cleanup released in between is not run.
  auto again = retained_plan(coordinator, failure);
  std::string result = "retained";
  std::optional<CE> error;
  if (!failure.ok()) {
    result = "error";
    error = failure.error();
  } else if (again) {
    // The retry runs without the lock, since it locks the coordinator itself. If it ends in a
    // retained error, the result stays "retained" and the function succeeds; acquire_capture then
    // finds the old lease and reports it as existing or busy.
    auto r = bounded_cleanup_retry(app, *again, coordinator, kCleanupAttempts, kCleanupRetryDelay);
    if (r.ok()) {
      result = "released";
    } else if (!is_retained_error(r.error())) {
      result = "error";
      error = r.error();
    }
  }
  trace("capture.cleanup.acquire_reconcile_finished", "cleanup_id=" + id + " result=" + result);
  if (error) return err(*error);
  return Ok{};
}

// Step 3: a lease that waits for a worker whose end may have been recorded meanwhile.
CoordStatus reconcile_pending_worker(shell::App* app, Guarded<CaptureCoordinator>& coordinator) {
  PendingWorker pending;
  {
    auto g = lock_capture_coordinator(coordinator);
    if (!g) return err(g.error());
    auto& c = **g;
    // Only a lease that waits in PendingIndeterminate, still names its worker and has no terminal
    // record is handled here. One with a terminal record was the business of the step before.
    if (!c.lease || c.lease->phase != CapturePhase::PendingIndeterminate || c.lease->terminal ||
        !c.lease->pending_worker)
      return Ok{};
    pending = *c.lease->pending_worker;
  }
  // A nil id names no worker that could be looked up, so the lease is left as it is.
  if (pending.worker_id.is_nil()) return Ok{};
  const std::string prefix = "action=" + std::string(text_name(pending.action)) +
                             " worker_id=" + pending.worker_id.str();
  trace("capture.pending_worker.reconcile_started", prefix + " result=checking");

  std::string result;
  std::optional<CE> error;
  std::optional<CleanupPlan> plan;
  {
    // Another thread may have recorded the end of the worker since the first look. In that case
    // its plan is taken over and no new one is reserved.
    auto g = lock_capture_coordinator(coordinator);
    if (!g) {
      error = g.error();
    } else {
      auto& c = **g;
      if (c.lease && c.lease->phase == CapturePhase::PendingIndeterminate && c.lease->terminal &&
          c.lease->terminal->outcome.kind == TerminalOutcome::Kind::PendingWorkerEnded)
        plan = remaining_cleanup_plan(*c.lease->terminal);
    }
  }
  if (!error && !plan) {
    struct Copied {
      CaptureAction action;
      Uuid request_id, session_id, worker_id;
    };
    // The identifying values are copied out so that the worker snapshot can be taken after the
    // lock is released.
    std::optional<Copied> copied;
    {
      auto g = lock_capture_coordinator(coordinator);
      if (!g) {
        error = g.error();
      } else {
        auto& c = **g;
        if (c.lease && c.lease->phase == CapturePhase::PendingIndeterminate &&
            !c.lease->terminal && c.lease->pending_worker)
          copied = Copied{c.lease->pending_worker->action, c.lease->request_id,
                          c.lease->session_id, c.lease->pending_worker->worker_id};
      }
    }
    if (!error) {
      std::optional<CaptureWorkerTerminal> t;
      if (copied) t = capture_worker_snapshot(copied->worker_id);
      // No snapshot means the worker has not ended as far as can be told. That is no error: the
      // lease stays, and acquire_capture reports it.
      if (!copied || !t) {
        result = "terminal_not_ready";
      } else if (!t->terminal || t->worker_id != copied->worker_id ||
                 !(t->family == CaptureFamily::action(copied->action)) ||
                 t->request_id != copied->request_id || t->session_id != copied->session_id) {
        error = CE::internal("retained pending worker " + copied->worker_id.str() +
                             " terminal ownership did not match");
      } else {
        auto g = lock_capture_coordinator(coordinator);
        if (!g) {
          error = g.error();
        } else {
          auto& c = **g;
          auto& lease = c.lease;
          // The lease may have changed while the snapshot was taken. Request and session must
          // still match before anything is reserved on it.
          bool same = lease && lease->request_id == copied->request_id &&
                      lease->session_id == copied->session_id;
          if (same && !lease->terminal && lease->pending_worker &&
              lease->pending_worker->worker_id == copied->worker_id &&
              lease->pending_worker->action == copied->action) {
            // Reserves under the same lock that confirmed the worker, so no other thread can
            // record a terminal event between the check and the reservation.
            auto r = reserve_legacy_pending_cleanup(c, copied->worker_id);
            if (r) {
              plan = *r;
            } else {
              error = r.error();
            }
          } else if (same && lease->terminal &&
                     lease->terminal->plan.request_id == copied->request_id &&
                     lease->terminal->plan.session_id == copied->session_id) {
            // Someone else reserved the cleanup first. Joining that plan keeps its cleanup id and
            // skips the steps it has done.
            plan = remaining_cleanup_plan(*lease->terminal);
          } else {
            // The lease is gone, belongs to another capture or no longer names this worker, so
            // there is nothing left to do for the copied one.
            result = "released";
          }
        }
      }
    }
  }
  if (!error && plan) {
    // Here every remaining error is returned, cleanupIncomplete and cleanupStepFailed included, so
    // acquire_capture fails where the step for retained cleanups would have let it go on.
    auto r = bounded_cleanup_retry(app, *plan, coordinator, kCleanupAttempts, kCleanupRetryDelay);
    if (r.ok()) {
      result = "released";
    } else {
      error = r.error();
    }
  }
  if (error) result = "error";
  trace("capture.pending_worker.reconcile_finished", prefix + " result=" + result);
  if (error) return err(*error);
  return Ok{};
}

std::optional<std::string> capture_previous_focus() {
  // Any failure gives an empty result, and the capture then goes ahead without a window to return
  // to. The query can take up to the 500 ms limit of run_focus_command.
  if (!std::getenv("DISPLAY")) return std::nullopt;
  auto r = run_focus_command("xprop", "-root", "_NET_ACTIVE_WINDOW", true);
  if (!r || r->exit_status != 0) return std::nullopt;
  return focus_token_from_xprop(r->output);
}

}  // namespace

CoordResult<AcquireCaptureResult> acquire_capture(shell::App* app,
                                                  Guarded<CaptureCoordinator>& coordinator,
                                                  const Uuid& request_id, CaptureAction action) {
  if (auto r = reconcile_retained_cleanup(app, coordinator); !r) return err(r.error());
  if (auto r = reconcile_pending_worker(app, coordinator); !r) return err(r.error());
  std::optional<std::string> focus;
  // Asked before the lock is taken, so a slow xprop does not hold up other users of the
  // coordinator. The answer is unused if a lease turns out to exist.
  if (action == CaptureAction::Markup) focus = capture_previous_focus();

  auto g = lock_capture_coordinator(coordinator);
  if (!g) return err(g.error());
  auto& c = **g;
  AcquireCaptureResult out;
  // Another caller may have taken the lease since the two steps above, so the decision rests on
  // what is found under this lock. A new lease begins in Delayed with a fresh session id.
  if (!c.lease) {
    ActiveLease lease;
    lease.request_id = request_id;
    lease.session_id = Uuid::v4();
    lease.phase = CapturePhase::Delayed;
    lease.action = action;
    if (action == CaptureAction::Markup) lease.previous_focus = focus;
    c.lease = std::move(lease);
    out.status = AcquireCaptureResult::Status::Acquired;
  } else if (c.lease->action == action) {
    out.status = AcquireCaptureResult::Status::ExistingSession;
  } else {
    out.status = AcquireCaptureResult::Status::CaptureBusy;
  }
  out.lease = snapshot_lease(*c.lease);
  return out;
}

CoordResult<CaptureLease> transition_capture(Guarded<CaptureCoordinator>& coordinator,
                                             const Uuid& request_id, CapturePhase next) {
  auto g = lock_capture_coordinator(coordinator);
  if (!g) return err(g.error());
  auto& c = **g;
  // The request id ties a transition to the capture that asked for it, so a late call from an
  // earlier one cannot move the current lease.
  if (!c.lease || c.lease->request_id != request_id) return err(CE::stale_request(request_id));
  auto& lease = *c.lease;
  if (lease.terminal) return err(CE::conflicting_terminal());
  using P = CapturePhase;
  // The way is Delayed, Capturing, Selecting. Going back from Selecting to Capturing is open to
  // Screen, Gif and Scroll only, so a Markup lease in Selecting is refused here. Staying in the
  // same phase is refused as well.
  bool allowed = (lease.phase == P::Delayed && next == P::Capturing) ||
                 (lease.phase == P::Capturing && next == P::Selecting) ||
                 (lease.phase == P::Selecting && next == P::Capturing &&
                  (lease.action == CaptureAction::Screen || lease.action == CaptureAction::Gif ||
                   lease.action == CaptureAction::Scroll));
  if (!allowed) return err(CE::invalid_transition(lease.phase, next));
  lease.phase = next;
  return snapshot_lease(lease);
}

CoordResult<std::optional<CaptureLease>> capture_status(Guarded<CaptureCoordinator>& coordinator) {
  auto g = lock_capture_coordinator(coordinator);
  if (!g) return err(g.error());
  return snapshot_lease(**g);
}

// ---- command bodies ----

Result<std::shared_ptr<Guarded<CaptureCoordinator>>, json> coordinator_of(
    core::CommandContext& ctx) {
  auto c = capture_coordinator_state(ctx.app);
  if (!c) return err(CE::internal("capture coordinator is not registered").to_json());
  return c;
}

// Errors have two shapes: an action that cannot be read gives its message as a JSON value, while
// coordinator errors go through to_json. Finding the lease taken is not an error but a status in
// the result.
PIXMARON_COMMAND(acquire_capture) {
  auto coordinator = coordinator_of(ctx);
  if (!coordinator) return err(coordinator.error());
  auto action = read_capture_action(ctx.record("action"));
  if (!action) return err(json(action.error()));
  auto r = acquire_capture(ctx.app, **coordinator, ctx.uuid("requestId"), *action);
  if (!r) return err(r.error().to_json());
  return to_json(*r);
}

PIXMARON_COMMAND(transition_capture) {
  auto coordinator = coordinator_of(ctx);
  if (!coordinator) return err(coordinator.error());
  auto next = read_capture_phase(ctx.record("next"));
  if (!next) return err(json(next.error()));
  auto r = transition_capture(**coordinator, ctx.uuid("requestId"), *next);
  if (!r) return err(r.error().to_json());
  return to_json(*r);
}

PIXMARON_COMMAND(capture_status) {
  auto coordinator = coordinator_of(ctx);
  if (!coordinator) return err(coordinator.error());
  auto r = capture_status(**coordinator);
  if (!r) return err(r.error().to_json());
  // No lease is a normal answer and is sent as JSON null.
  if (!*r) return json(nullptr);
  return to_json(**r);
}

}  // namespace pixmaron::capture
