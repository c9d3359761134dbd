/*
 * Carries out the cleanup that a terminal event leaves on a capture lease. reserve_cleanup turns
 * the outcome into a plan stored on the lease, and execute_cleanup_steps runs the needed steps in
 * a fixed order, marking each one on the lease before finish_cleanup lets the lease go. The
 * coordinator lock is not held while a step runs, so each bookkeeping call checks the session and
 * cleanup ids again. A failed step leaves the lease and its marks in place, and
 * bounded_cleanup_retry resumes from them. Two process-wide id sets keep runs and background
 * retries from overlapping for one cleanup id.
 */
#include "capture/capture_cleanup.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "capture/capture_worker.hpp"
#include "common/guarded.hpp"
#include "core/main_thread.hpp"
#include "core/support_trace.hpp"
#include "shell/runtime.hpp"

// POSIX leaves the declaration of environ to the program; posix_spawnp below passes it on so that
// the child inherits this process's environment, DISPLAY included.
extern char** environ;

namespace pixmaron::capture {

using CE = CaptureCoordinatorError;
using Clock = std::chrono::steady_clock;

namespace {

// The result of the append is dropped, so a trace that cannot be written does not change the
// outcome of a cleanup.
void trace(const std::string& event, const std::string& detail) {
  (void)core::append_support_trace(event, detail);
}

// A process-wide set of ids behind a mutex.
class IdSet {
 public:
  // Answers true only for the caller that added the id. Test and insertion happen under one lock,
  // so of two threads racing with the same id exactly one wins.
  bool insert(const Uuid& id) {
    std::lock_guard lk(mu_);
    return ids_.insert(id).second;
  }
  void erase(const Uuid& id) {
    std::lock_guard lk(mu_);
    ids_.erase(id);
  }
  bool contains(const Uuid& id) {
    std::lock_guard lk(mu_);
    return ids_.count(id) != 0;
  }

 private:
  std::mutex mu_;
  std::unordered_set<Uuid> ids_;
};

// Holds the cleanup ids whose steps are being executed right now. The set is never deleted, so
// threads still running during static destruction can go on using it.
IdSet& cleanup_run_registry() {
  static auto* set = new IdSet();
  return *set;
}
// Holds the ids that already have a background retry task. It is separate from the run set because
// a retry task keeps its entry here while each of its attempts enters and leaves the run set.
IdSet& cleanup_retry_registry() {
  static auto* set = new IdSet();
  return *set;
}

// Removes an id from its set when the owner of the entry ends, however it ends.
struct IdSetEntry {
  // Does not insert. Build it only after insert() returned true, otherwise the destructor would
  // remove an entry that belongs to another owner.
  IdSetEntry(IdSet& s, const Uuid& i) : set(s), id(i) {}
  // A copy would erase the id when the first of the two objects ends, while the other still counts
  // on it.
  IdSetEntry(const IdSetEntry&) = delete;
  IdSetEntry& operator=(const IdSetEntry&) = delete;
  ~IdSetEntry() { set.erase(id); }
  IdSet& set;
  Uuid id;
};

const char* const kOverlayLabels[] = {
    "region-overlay",   "region-overlay-0", "region-overlay-1", "region-overlay-2",
    "region-overlay-3", "region-overlay-4", "region-overlay-5", "region-overlay-6",
    "region-overlay-7"};

// Uses destroy() and goes through all the labels without stopping at the first hit. The result
// says whether anything was found, not whether it is gone; callers have to look again for that.
bool shell_close_overlay_windows(shell::App& app) {
  bool existed = false;
  for (const char* label : kOverlayLabels) {
    if (auto* w = app.window(label)) {
      existed = true;
      w->destroy();
    }
  }
  return existed;
}

bool shell_any_overlay_window_open(shell::App& app) {
  for (const char* label : kOverlayLabels)
    if (app.window(label)) return true;
  return false;
}

// Blocks until the main thread has run fn and hands back its result. Because of this wait, the
// lambdas below may capture locals of the calling function by reference.
template <class T>
Result<T, std::string> on_main(shell::App& app, std::function<Result<T, std::string>()> fn) {
  return core::run_on_main_thread_and_wait<T>(app, std::move(fn));
}

std::string trim(std::string_view s) {
  const char* ws = " \t\n\r\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace

// One instance for the process, created on first use and never deleted, so static initialisers in
// other source files can fill in hooks whatever the initialisation order.
CaptureCleanupServices& capture_cleanup_services() {
  static auto* services = new CaptureCleanupServices();
  return *services;
}

// ---- recorder settles ----

namespace {
// The order matters: the flags are raised and the worker settled first, then its outcome is
// collected, and only then is at_rest asked, so that it judges the recorder after the collection.
// A reset needs a positive at_rest, so a recorder that is still busy keeps its data for the next
// attempt.
bool settle_recorder(shell::App& app, RecorderSettleHooks& hooks, bool reset_when_clean) {
  if (!hooks.wired()) return true;  // the recorder keeps no worker of its own yet
  if (auto worker = hooks.raise_flags_and_get_worker(app)) (void)settle_capture_worker(*worker);
  if (hooks.store_terminal_outcome) hooks.store_terminal_outcome(app);
  bool clean = hooks.at_rest(app);
  if (clean && reset_when_clean && hooks.reset) hooks.reset(app);
  return clean;
}
}  // namespace

bool settle_gif_recorder_worker(shell::App& app) {
  return settle_recorder(app, capture_cleanup_services().gif, false);
}

// Unlike the GIF variant this passes true, so a scroll recorder found at rest is also reset
// through its hook.
bool settle_scroll_capture_worker(shell::App& app) {
  return settle_recorder(app, capture_cleanup_services().scroll, true);
}

// ---- plans ----

CleanupPlan reserve_cleanup(ActiveLease& lease, const TerminalOutcome& outcome) {
  // A quick markup session keeps its own window label and previous focus, and these take
  // precedence over the ones on the lease.
  CleanupPlan plan;
  if (lease.quick_markup_session) {
    plan.owned_window_label = lease.quick_markup_session->active_window_label;
    plan.previous_focus = lease.quick_markup_session->previous_focus;
  } else {
    plan.owned_window_label = lease.active_window_label;
    plan.previous_focus = lease.previous_focus;
  }
  plan.request_id = lease.request_id;
  plan.lease_session_id = lease.session_id;
  // The worker id has to be copied before pending_worker is reset further down; afterwards the
  // plan is the place where this cleanup finds it.
  if (lease.pending_worker) plan.worker_id = lease.pending_worker->worker_id;
  // Only a quick markup finalized as a copy names a payload to remove. For every other outcome the
  // operation id stays empty and needs(RemovePayload) is false.
  if (outcome.kind == TerminalOutcome::Kind::QuickMarkupFinalized &&
      outcome.finalize_kind == FinalizeKind::Copy)
    plan.payload_operation_id = outcome.operation_id;
  plan.clear_overlay_bytes = true;
  plan.stop_capture_worker = plan.worker_id.has_value();
  plan.restore_focus = plan.previous_focus.has_value();
  plan.action = lease.action;
  plan.session_id = lease.session_id;
  // A fresh id for each reservation. Later calls compare it to tell this cleanup from another one
  // reserved for the same session.
  plan.cleanup_id = Uuid::v4();

  // The phase follows the outcome, except for a legacy consumer, which leaves the lease in the
  // phase it had.
  switch (outcome.kind) {
    case TerminalOutcome::Kind::Cancelled: lease.phase = CapturePhase::Cancelled; break;
    case TerminalOutcome::Kind::PendingWorkerEnded:
      lease.phase = CapturePhase::PendingIndeterminate;
      break;
    case TerminalOutcome::Kind::QuickMarkupFinalized: lease.phase = CapturePhase::Finalizing; break;
    case TerminalOutcome::Kind::LegacyConsumer: break;
  }
  lease.pending_worker.reset();
  // The stored plan and the returned one are equal copies, and no step is marked done yet. From
  // here on transition_capture refuses the lease because a terminal record exists.
  lease.terminal = TerminalRecord{outcome, plan, 0};
  return plan;
}

// Clears the switches that needs() reads and leaves the ids alone. If the windows are closed and
// the worker failed, for example, the result skips ClearOverlayBytes and still asks for
// StopCaptureWorker with the same worker id. The record itself keeps the full plan, which
// finish_cleanup checks against.
CleanupPlan remaining_cleanup_plan(const TerminalRecord& record) {
  CleanupPlan plan = record.plan;
  if (record.done(CleanupStep::ClearOverlayBytes)) plan.clear_overlay_bytes = false;
  if (record.done(CleanupStep::RemovePayload)) plan.payload_operation_id.reset();
  if (record.done(CleanupStep::StopCaptureWorker)) plan.stop_capture_worker = false;
  if (record.done(CleanupStep::RestoreFocus)) plan.restore_focus = false;
  return plan;
}

// ---- the steps ----

namespace {

Result<void, std::string> clear_overlay_bytes(shell::App* app, const CleanupPlan& plan) {
  if (!app) return Ok{};  // no application, no windows
  auto& services = capture_cleanup_services();
  auto close_overlays = [&services](shell::App& a) {
    return services.close_overlay_windows ? services.close_overlay_windows(a)
                                          : shell_close_overlay_windows(a);
  };
  auto any_overlay = [&services](shell::App& a) {
    return services.any_overlay_window_open ? services.any_overlay_window_open(a)
                                            : shell_any_overlay_window_open(a);
  };

  // Each piece of window work is its own main-thread call. An error from such a call ends the
  // step, which then stays unmarked and is repeated by a retry.
  auto countdown = on_main<bool>(*app, [app]() -> Result<bool, std::string> {
    if (auto* w = app->window("countdown")) w->destroy();
    return true;
  });
  if (!countdown) return err(countdown.error());

  // Startup is cancelled before the windows are closed, so a pending overlay start is called off
  // first. All three actions share one main-thread task, so no other main-thread task gets in
  // between them.
  auto first = on_main<bool>(*app, [app, &services, &close_overlays]() -> Result<bool, std::string> {
    if (services.cancel_overlay_startup) services.cancel_overlay_startup();
    (void)close_overlays(*app);
    if (services.clear_overlay_registry) services.clear_overlay_registry();
    return true;
  });
  if (!first) return err(first.error());

  // A second pass in a new main-thread task picks up overlays that were still there after the
  // first. Its answer decides whether the short path below can be tried.
  auto existed = on_main<bool>(*app, [app, &close_overlays]() -> Result<bool, std::string> {
    return close_overlays(*app);
  });
  if (!existed) return err(existed.error());
  auto still_open = [&]() {
    return on_main<bool>(*app, [app, &any_overlay]() -> Result<bool, std::string> {
      return any_overlay(*app);
    });
  };
  bool gone = false;
  // Only when this pass met no overlay and the separate query agrees is the wait skipped. An
  // overlay that was just closed has to be confirmed gone by the loop.
  if (!*existed) {
    auto any = still_open();
    if (!any) return err(any.error());
    gone = !*any;
  }
  if (!gone) {
    constexpr int kAttempts = 20;
    // Up to 20 rounds with a 50 ms pause each, so about one second of sleeping at most. Each round
    // looks first and closes again only if something is left.
    for (int attempt = 0; attempt < kAttempts && !gone; ++attempt) {
      auto any = still_open();
      if (!any) return err(any.error());
      if (!*any) {
        gone = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      auto again = on_main<bool>(*app, [app, &close_overlays]() -> Result<bool, std::string> {
        return close_overlays(*app);
      });
      if (!again) return err(again.error());
    }
    // The last round ends with a close that nobody has checked yet, so one more look decides
    // between success and the error.
    if (!gone) {
      auto any = still_open();
      if (!any) return err(any.error());
      if (*any)
        return err("Overlay windows still exist after " + std::to_string(kAttempts) +
                   " cleanup attempts");
    }
  }

  // The window that owns the capture (never "main"; overlays were handled above).
  const auto& owned = plan.owned_window_label;
  // rfind with position 0 is a prefix test, so "region-overlay-3" is left out here as well as
  // "region-overlay". Without an owned window the step is finished.
  if (!owned || *owned == "main" || owned->rfind("region-overlay", 0) == 0) return Ok{};
  const std::string label = *owned;
  auto asked = on_main<bool>(*app, [app, label]() -> Result<bool, std::string> {
    auto* w = app->window(label);
    if (!w) return false;
    // This is a request, in contrast to destroy() for the overlays, so the window may still exist
    // when the call returns. The loop below waits for it to disappear.
    w->request_close();
    return true;
  });
  if (!asked) return err(asked.error());
  if (!*asked) return Ok{};
  auto deadline = Clock::now() + std::chrono::seconds(1);
  for (;;) {
    // Existence is tested before the deadline, so a window that closes during the last sleep still
    // counts as closed. The poll interval is 5 ms and the limit one second.
    auto exists = on_main<bool>(*app, [app, label]() -> Result<bool, std::string> {
      return app->window(label) != nullptr;
    });
    if (!exists) return err(exists.error());
    if (!*exists) return Ok{};
    if (Clock::now() >= deadline) return err(std::string("owned capture window did not close"));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

Result<void, std::string> remove_payload(const CleanupPlan& plan) {
  auto& hook = capture_cleanup_services().cleanup_operation_payload;
  if (!hook) return Ok{};  // no clipboard delivery holds payloads yet
  // Requires a payload id; execute_cleanup_steps guarantees it, because needs(RemovePayload) is
  // true only when the id is set.
  const Uuid op = *plan.payload_operation_id;
  auto promise = std::make_shared<std::promise<Result<bool, std::string>>>();
  auto future = promise->get_future();
  // Answers "dropped" when the blocking job is destroyed without having run.
  struct Reply {
    std::shared_ptr<std::promise<Result<bool, std::string>>> p;
    bool sent = false;
    ~Reply() {
      if (!sent && p) p->set_value(err(std::string("the blocking job was dropped")));
    }
  };
  auto reply = std::make_shared<Reply>();
  reply->p = promise;
  // The job shares ownership of the reply, so copies of the lambda refer to one object and one
  // sent flag. Every path sets sent before it answers, which keeps the destructor from setting the
  // promise a second time.
  shell::spawn_blocking([reply, hook, op]() {
    Result<bool, std::string> r = false;
    try {
      r = hook(op);
    } catch (const std::exception& e) {
      reply->sent = true;
      reply->p->set_value(err(std::string("blocking job panicked: ") + e.what()));
      return;
    } catch (...) {
      reply->sent = true;
      reply->p->set_value(err(std::string("blocking job panicked")));
      return;
    }
    reply->sent = true;
    reply->p->set_value(std::move(r));
  });
  // Gives up the local reference before waiting. If it were kept, a job dropped without running
  // would not destroy the reply, and future.get() would block forever.
  reply.reset();
  auto r = future.get();
  if (!r) return err("payload cleanup worker failed: " + r.error());
  // The hook worked but something is still held. Reporting this as an error leaves the step
  // unmarked, so that a later attempt asks again.
  if (!*r) return err(std::string("owned clipboard payload cleanup has not converged"));
  return Ok{};
}

// Settles the worker's domain once; false when a recorder still holds the worker.
bool settle_domain(shell::App* app, const CleanupPlan& plan) {
  auto& services = capture_cleanup_services();
  // Both an application and a managed hook that answers true are needed to go through a recorder.
  // In other cases the worker is settled directly by its id.
  auto managed = [app](const RecorderSettleHooks& hooks) {
    return hooks.managed && hooks.managed(*app);
  };
  if (app && plan.action == CaptureAction::Gif && managed(services.gif))
    return settle_gif_recorder_worker(*app);
  if (app && plan.action == CaptureAction::Scroll && managed(services.scroll))
    return settle_scroll_capture_worker(*app);
  (void)settle_capture_worker(*plan.worker_id);
  return true;
}

// Needs plan.worker_id, which reserve_cleanup sets together with stop_capture_worker. The step
// goes from ownership check to settling, terminal proof, comparison with the plan, a last settle,
// claim and finally retirement.
Result<void, std::string> stop_capture_worker(shell::App* app, const CleanupPlan& plan) {
  const Uuid id = *plan.worker_id;
  const std::string ids = id.str();
  const CaptureKind kind = capture_kind_of(plan.action);
  const CaptureFamily family = CaptureFamily::action(kind);
  auto owner = find_family_owner(family);
  // Another worker owning the family means this plan must not touch it. With no owner at all, a
  // retained snapshot is still accepted as proof, which covers a worker that has already ended.
  if (owner && *owner != id) return err("capture worker " + ids + " is not the active family owner");
  if (!owner && !capture_worker_snapshot(id))
    return err("capture worker " + ids + " has no retained supervisor proof");
  (void)settle_domain(app, plan);
  auto deadline = Clock::now() + kWorkerGrace;
  std::optional<CaptureWorkerTerminal> t;
  // Settling is repeated in every round until a snapshot appears. The snapshot is read before the
  // deadline is tested, so proof that arrives at the last moment is still used.
  for (;;) {
    t = capture_worker_snapshot(id);
    if (t) break;
    if (Clock::now() >= deadline) return err("capture worker " + ids + " has not reached terminal proof");
    (void)settle_domain(app, plan);
    std::this_thread::sleep_for(kWorkerPollInterval);
  }
  // The snapshot must agree with the plan in worker, family, action, request and session, and the
  // plan must have a session. A mismatch returns before the claim, so a worker of another capture
  // is not retired.
  if (!t->terminal || t->worker_id != id || !(t->family == family) || t->action != kind ||
      t->request_id != plan.request_id || !plan.lease_session_id ||
      t->session_id != plan.lease_session_id || t->owner_session_id != plan.lease_session_id)
    return err("capture worker " + ids + " terminal ownership did not match cleanup");
  // Terminal proof may have arrived after the last settle, so the recorder gets one more chance to
  // collect it. If it still holds the worker, the step fails and can be retried.
  if (!settle_domain(app, plan))
    return err("capture worker " + ids + " reached terminal proof before its domain state was cleaned");
  // Retirement follows a successful claim only; an error from either leaves the step unmarked.
  if (auto r = claim_worker_terminal(id); !r) return err(r.error().text());
  if (auto r = retire_capture_worker(id); !r) return err(r.error().text());
  return Ok{};
}

// Best effort: nothing is reported, and run_step counts the step as done even if no window got the
// focus. The token is tried as a label of one of the application's own windows first and as an X11
// window second.
void restore_focus(shell::App* app, const CleanupPlan& plan) {
  if (!plan.previous_focus) return;
  const std::string token = *plan.previous_focus;
  if (app) {
    auto done = on_main<bool>(*app, [app, token]() -> Result<bool, std::string> {
      auto* w = app->window(token);
      if (!w) return false;
      w->unminimize();
      w->show();
      w->focus();
      return true;
    });
    if (done && *done) return;
  }
  // Without a DISPLAY there is no X server for wmctrl to talk to. A token that is not of the
  // "x11:0x" form ends here too.
  if (!std::getenv("DISPLAY")) return;
  auto arg = wmctrl_window_argument(token);
  if (!arg) return;
  (void)run_focus_command("wmctrl", "-ia", *arg, false);
}

Result<void, std::string> run_step(shell::App* app, const CleanupPlan& plan, CleanupStep step) {
  switch (step) {
    case CleanupStep::ClearOverlayBytes: return clear_overlay_bytes(app, plan);
    case CleanupStep::RemovePayload: return remove_payload(plan);
    case CleanupStep::StopCaptureWorker: return stop_capture_worker(app, plan);
    case CleanupStep::RestoreFocus: restore_focus(app, plan); return Ok{};
  }
  return Ok{};
}

// Bookkeeping after a successful step.
CoordStatus record_step(Guarded<CaptureCoordinator>& coordinator, const CleanupPlan& plan,
                        CleanupStep step, bool* released) {
  // The step ran without the lock, so the lease may have been released or replaced meanwhile.
  // Session, terminal record and cleanup id are all compared before the mark is set.
  auto g = lock_capture_coordinator(coordinator);
  if (!g) return err(g.error());
  auto& c = **g;
  if (!c.lease) {
    // A repetition of a clean-up that has already released its lease answers released again.
    if (c.released_cleanup == ReleasedCleanup{plan.session_id, plan.cleanup_id} && released)
      *released = true;
    else
      return err(CE::stale_session(plan.session_id));
    return Ok{};
  }
  if (c.lease->session_id != plan.session_id) return err(CE::stale_session(plan.session_id));
  if (!c.lease->terminal) return err(CE::cleanup_not_reserved(plan.session_id));
  auto& t = *c.lease->terminal;
  if (t.plan.cleanup_id != plan.cleanup_id)
    return err(CE::cleanup_id_mismatch(t.plan.cleanup_id, plan.cleanup_id));
  if (!t.plan.needs(step)) return err(CE::cleanup_step_not_required(step));
  t.mark(step);
  return Ok{};
}

CoordStatus finish_cleanup(Guarded<CaptureCoordinator>& coordinator, const CleanupPlan& plan) {
  auto g = lock_capture_coordinator(coordinator);
  if (!g) return err(g.error());
  auto& c = **g;
  const ReleasedCleanup mine{plan.session_id, plan.cleanup_id};
  // No lease is a success only if this very cleanup was the one that released it, which makes a
  // repeated finish harmless to the caller's result.
  if (!c.lease) {
    if (c.released_cleanup == mine) return Ok{};
    return err(CE::stale_session(plan.session_id));
  }
  if (c.lease->session_id != plan.session_id) return err(CE::stale_session(plan.session_id));
  if (!c.lease->terminal) return err(CE::cleanup_not_reserved(plan.session_id));
  auto& t = *c.lease->terminal;
  if (t.plan.cleanup_id != plan.cleanup_id)
    return err(CE::cleanup_id_mismatch(t.plan.cleanup_id, plan.cleanup_id));
  // Checks the full plan on the lease rather than the one passed in. A resumed run brings a
  // reduced plan, and its earlier steps count through their marks.
  for (auto step : {CleanupStep::ClearOverlayBytes, CleanupStep::RemovePayload,
                    CleanupStep::StopCaptureWorker, CleanupStep::RestoreFocus}) {
    if (t.plan.needs(step) && !t.done(step))
      return err(CE::cleanup_incomplete(plan.session_id, plan.cleanup_id));
  }
  // Both assignments happen under the same lock, so a late repetition finds either the lease or
  // the note that it was released.
  c.lease.reset();
  c.released_cleanup = mine;
  return Ok{};
}

}  // namespace

CoordStatus execute_cleanup_steps(shell::App* app, const CleanupPlan& plan,
                                  Guarded<CaptureCoordinator>& coordinator) {
  // Windows go first and the focus is given back last, once the capture windows are closed. The
  // first failure stops the sequence, and steps already marked remain marked.
  for (auto step : {CleanupStep::ClearOverlayBytes, CleanupStep::RemovePayload,
                    CleanupStep::StopCaptureWorker, CleanupStep::RestoreFocus}) {
    if (!plan.needs(step)) continue;
    auto r = run_step(app, plan, step);
    if (!r) return err(CE::cleanup_step_failed(step, r.error()));
    bool released = false;
    if (auto b = record_step(coordinator, plan, step, &released); !b) return b;
    // The lease was already released by this cleanup id, so the remaining steps and the final
    // check are skipped.
    if (released) return Ok{};
  }
  return finish_cleanup(coordinator, plan);
}

CoordStatus run_cleanup_exclusive(shell::App* app, const CleanupPlan& plan,
                                  Guarded<CaptureCoordinator>& coordinator) {
  auto& runs = cleanup_run_registry();
  // A refused caller leaves before the entry object is built, so the running owner's id stays in
  // the set. The refusal has the code cleanupIncomplete, and bounded_cleanup_retry treats it like
  // any other failure and tries again.
  if (!runs.insert(plan.cleanup_id))
    return err(CE::cleanup_incomplete(plan.session_id, plan.cleanup_id));
  IdSetEntry entry{runs, plan.cleanup_id};
  return execute_cleanup_steps(app, plan, coordinator);
}

CoordStatus bounded_cleanup_retry(shell::App* app, const CleanupPlan& first,
                                  Guarded<CaptureCoordinator>& coordinator, int attempts,
                                  std::chrono::milliseconds delay) {
  // At least one run takes place, even for zero or a negative count. With the defaults of 8
  // attempts and 100 ms there are at most 7 pauses, 700 ms in all, on top of the time the steps
  // take.
  if (attempts < 1) attempts = 1;
  CleanupPlan plan = first;
  for (int attempt = 1;; ++attempt) {
    auto r = run_cleanup_exclusive(app, plan, coordinator);
    if (r.ok() || attempt >= attempts) return r;
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    // The guard lives until the end of this loop pass, so it is released before the next run locks
    // the coordinator again. The pause comes before the lock for the same reason: others can work
    // meanwhile.
    auto g = lock_capture_coordinator(coordinator);
    if (!g) return err(g.error());
    auto& c = **g;
    if (!c.lease) {
      if (c.released_cleanup == ReleasedCleanup{plan.session_id, plan.cleanup_id}) return Ok{};
      return err(CE::stale_session(plan.session_id));
    }
    if (c.lease->session_id != plan.session_id) return err(CE::stale_session(plan.session_id));
    if (!c.lease->terminal) return err(CE::cleanup_not_reserved(plan.session_id));
    if (c.lease->terminal->plan.cleanup_id != plan.cleanup_id)
      return err(CE::cleanup_id_mismatch(c.lease->terminal->plan.cleanup_id, plan.cleanup_id));
    // The next attempt gets only the steps without a mark, under the same cleanup id. If every
    // step is marked, it goes straight to finish_cleanup.
    plan = remaining_cleanup_plan(*c.lease->terminal);
  }
}

// Produces the detail text of the finish traces, for example "origin=o cleanup_id=<id>
// result=error code=cleanupStepFailed step=<step>". Errors without a case of their own share the
// code "coordinator".
std::string format_cleanup_result(std::string_view origin, const Uuid& cleanup_id,
                                  const CoordStatus& result) {
  std::string out = "origin=" + std::string(origin) + " cleanup_id=" + cleanup_id.str();
  if (result.ok()) return out + " result=released";
  const auto& e = result.error();
  using C = CoordinatorErrorCode;
  switch (e.code) {
    case C::StaleSession: return out + " result=error code=staleSession";
    case C::CleanupIdMismatch: return out + " result=error code=cleanupIdMismatch";
    case C::CleanupIncomplete: return out + " result=error code=cleanupIncomplete";
    case C::CleanupStepFailed:
      return out + " result=error code=cleanupStepFailed step=" + std::string(text_name(e.step));
    default: return out + " result=error code=coordinator";
  }
}

// Makes a single attempt and returns its result unchanged; a failure does not start a retry here.
CoordStatus run_capture_cleanup(shell::App* app, const CleanupPlan& plan,
                                Guarded<CaptureCoordinator>& coordinator, std::string_view origin) {
  trace("capture.cleanup.started", "origin=" + std::string(origin) +
                                       " action=" + std::string(text_name(plan.action)) +
                                       " cleanup_id=" + plan.cleanup_id.str());
  auto r = run_cleanup_exclusive(app, plan, coordinator);
  trace("capture.cleanup.finished", format_cleanup_result(origin, plan.cleanup_id, r));
  return r;
}

void schedule_cleanup_retry(shell::App* app, std::shared_ptr<Guarded<CaptureCoordinator>> coordinator,
                            const CleanupPlan& plan, std::string origin) {
  auto& retries = cleanup_retry_registry();
  if (!retries.insert(plan.cleanup_id)) {
    trace("capture.cleanup.retry_not_started",
          "origin=" + origin + " cleanup_id=" + plan.cleanup_id.str() + " result=alreadyOwned");
    return;
  }
  // The entry is shared because the task may be copied. The id is freed when the last copy goes,
  // whether the task ran to its end or was discarded.
  auto entry = std::make_shared<IdSetEntry>(retries, plan.cleanup_id);
  // The plan and the origin are copied and the coordinator is kept alive by its shared pointer.
  // The application is a raw pointer and has to outlive the task.
  shell::spawn([app, coordinator, plan, origin, entry]() {
    trace("capture.cleanup.retry_started", "origin=" + origin + " cleanup_id=" +
                                               plan.cleanup_id.str() + " max_attempts=" +
                                               std::to_string(kCleanupAttempts));
    auto r = bounded_cleanup_retry(app, plan, *coordinator, kCleanupAttempts, kCleanupRetryDelay);
    trace("capture.cleanup.retry_finished", format_cleanup_result(origin, plan.cleanup_id, r));
  });
}

// ---- focus programs ----

std::optional<std::string> wmctrl_window_argument(std::string_view focus_token) {
  // For "x11:0x01F" the prefix of 6 characters is cut off, "01F" is parsed to 31, and the result
  // is "0x1f". Leading zeros and upper case disappear in this way.
  std::string t = trim(focus_token);
  if (t.empty() || t.rfind("x11:0x", 0) != 0) return std::nullopt;
  auto value = parse_nonzero_hex_window(std::string_view(t).substr(6));
  if (!value) return std::nullopt;
  static const char* digits = "0123456789abcdef";
  std::string hex;
  // Takes the lowest hex digit each time and puts it in front: 31 gives "f", then "1f". The value
  // is not zero, so at least one digit is written.
  for (uint64_t v = *value; v; v >>= 4) hex.insert(hex.begin(), digits[v & 15]);
  return "0x" + hex;
}

Result<FocusCommandOutput, std::string> run_focus_command(const std::string& program,
                                                          const std::string& arg1,
                                                          const std::string& arg2,
                                                          bool capture_output) {
  int pipe_fds[2] = {-1, -1};
  // O_CLOEXEC closes both pipe ends in the child at exec. The copy that dup2 makes on descriptor 1
  // does not inherit the flag and stays open as the child's output.
  if (capture_output && pipe2(pipe_fds, O_CLOEXEC) != 0)
    return err("Failed to run " + program + ": " + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (capture_output) {
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  // argv needs writable char pointers, so the strings are copied into locals that live until the
  // spawn call is over.
  std::string a0 = program, a1 = arg1, a2 = arg2;
  char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent gives up its write end whether or not the spawn worked, leaving the child's side as
  // the only writer.
  if (capture_output) close(pipe_fds[1]);
  // posix_spawnp returns its error number instead of setting errno, hence strerror(rc).
  if (rc != 0) {
    if (capture_output) close(pipe_fds[0]);
    return err("Failed to run " + program + ": " + std::strerror(rc));
  }
  std::string output;
  // Reads what is in the pipe now (non-blocking), so that a chatty child never stalls on a full
  // pipe while we wait for it.
  auto drain = [&]() {
    if (!capture_output) return;
    char buf[4096];
    for (;;) {
      ssize_t n = read(pipe_fds[0], buf, sizeof buf);
      if (n > 0) {
        output.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      return;
    }
  };
  // Without O_NONBLOCK, drain would block on an empty pipe while the child runs, and the time
  // limit below would not be reached.
  if (capture_output) fcntl(pipe_fds[0], F_SETFL, fcntl(pipe_fds[0], F_GETFL) | O_NONBLOCK);
  const auto start = Clock::now();
  for (;;) {
    int status = 0;
    // WNOHANG returns 0 while the child is running, so the loop can go on to empty the pipe and
    // watch the time.
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) {
      if (capture_output) {
        // The child has exited, so everything it wrote is in the pipe; a descendant that keeps
        // the pipe open cannot hold us here.
        drain();
        close(pipe_fds[0]);
      }
      return FocusCommandOutput{WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::move(output)};
    }
    drain();
    // After SIGKILL the blocking waitpid collects the child so that no zombie is left. Output read
    // so far is discarded.
    if (Clock::now() - start >= kFocusCommandLimit) {
      (void)kill(pid, SIGKILL);
      (void)waitpid(pid, &status, 0);
      if (capture_output) close(pipe_fds[0]);
      return err(std::string(kFocusCommandTimedOut));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace pixmaron::capture
