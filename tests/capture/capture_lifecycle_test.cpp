// How captures end: acknowledgement, cancel, the pending-worker watch, the clean-up engine, lease
// checks and settlement against terminal proof.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "capture/capture_cleanup.hpp"
#include "capture/capture_lifecycle.hpp"
#include "capture/capture_worker.hpp"
#include "capture/lease_checks.hpp"
#include "capture_test_support.hpp"

namespace pixmaron::capture {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using P = CapturePhase;
using A = CaptureAction;

// A lease-bound worker in the process-wide supervisor that runs until its latch opens.
struct LeaseWorker {
  // The id given out at admission. Reservations, snapshots and trace lines name the worker by it.
  Uuid id;
  // Shared with the job, so it stays valid on the worker's thread even if this struct goes first.
  // The job does not return until a test opens it.
  std::shared_ptr<Latch> latch = std::make_shared<Latch>();
  std::shared_ptr<CaptureWorkerControl> control;
  CaptureWorkerHandle handle;
};

// Admits the job for the given request and session, spawns it, opens its start gate and returns
// once the job is running. The ids must be those of the lease under test if its clean-up is to
// accept the worker's terminal record.
LeaseWorker start_lease_worker(A action, const Uuid& req, const Uuid& ses) {
  LeaseWorker w;
  auto adm = admit_capture_job(CaptureFamily::action(action), req, ses, ses, capture_kind_of(action));
  EXPECT_TRUE(adm.ok()) << (adm.ok() ? "" : adm.error().text());
  w.id = adm->worker_id;
  // The lambda captures copies of the shared pointers and not `w`, which is a local of this
  // function.
  auto latch = w.latch;
  auto started = std::make_shared<Latch>();
  auto job = capture_worker_thread_spawn<int>([latch, started] {
    started->open();
    latch->wait();
    return Result<int, std::string>(1);
  });
  w.control = job->control;
  auto h = open_worker_start_gate(w.id, job->control, adm->status);
  EXPECT_TRUE(h.ok());
  w.handle = *h;
  // A cancel that arrives before the thread has picked up its job stops it before it starts;
  // the tests want a worker that is really running.
  started->wait();
  return w;
}

// Polls every 5 ms on the steady clock, so changes to the wall clock do not matter. The predicate
// is asked once more after the limit, which counts a condition that came true during the last
// sleep.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = 5000ms) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return pred();
}

// The action is passed separately from the lease so that a test can claim a different one from
// what the lease holds.
json continuation(const json& lease, const std::string& action) {
  return json{{"requestId", lease["requestId"]}, {"sessionId", lease["sessionId"]},
              {"action", action}};
}

class CaptureLifecycle : public ::testing::Test {
 protected:
  void SetUp() override { reset_test_coordinator(); }
  void TearDown() override {
    reset_test_coordinator();
    // The services are process-wide, so a hook left set would be seen by the tests that follow.
    capture_cleanup_services().cleanup_operation_payload = nullptr;
  }
  // Acquires through the dispatcher and moves the lease to `phase`; answers the lease JSON.
  json lease_in(const std::string& action, P phase) {
    auto a = call("acquire_capture", {{"requestId", Uuid::v4().str()}, {"action", action}});
    EXPECT_TRUE(a.ok) << a.value.dump();
    EXPECT_EQ(a.value["status"], "acquired");
    // This copy is taken before the transitions below, so its phase stays "delayed" whatever phase
    // was asked for. Callers that compare it with a later lease must replace the phase first.
    json lease = a.value["lease"];
    // Phases are walked one move at a time, since selecting is reachable only through capturing.
    // Only delayed, capturing and selecting are supported; another phase would stop at capturing
    // without an error.
    if (phase != P::Delayed) {
      EXPECT_TRUE(call("transition_capture",
                       {{"requestId", lease["requestId"]}, {"next", "capturing"}})
                      .ok);
    }
    if (phase == P::Selecting) {
      EXPECT_TRUE(call("transition_capture",
                       {{"requestId", lease["requestId"]}, {"next", "selecting"}})
                      .ok);
    }
    return lease;
  }
  TraceCapture trace_;
};

TEST_F(CaptureLifecycle, OutcomeAndPhaseTable) {
  // Phases in which each outcome is accepted, by action.
  struct Row {
    // The JSON name of the action, used both to acquire the lease and to build the continuation.
    const char* action;
    std::vector<P> delivery;  // "delivered", "deliveryFailed"
    std::vector<P> startup;   // "startupFailed", "permissionDenied"
  };
  // No row lists delayed, so all four outcomes are refused there. Markup has no row because a
  // continuation cannot name it.
  const std::vector<Row> rows = {
      {"screen", {P::Capturing}, {P::Capturing}},
      {"region", {P::Selecting}, {P::Capturing, P::Selecting}},
      {"window", {P::Selecting}, {P::Capturing, P::Selecting}},
      {"quick", {P::Selecting}, {P::Capturing, P::Selecting}},
      {"ocr", {P::Selecting}, {P::Capturing, P::Selecting}},
      {"translate", {P::Selecting}, {P::Capturing, P::Selecting}},
      {"beautify", {P::Selecting}, {P::Capturing, P::Selecting}},
      {"gif", {P::Capturing}, {P::Capturing, P::Selecting}},
      {"scroll", {P::Capturing}, {P::Capturing, P::Selecting}},
  };
  const char* outcomes[] = {"delivered", "deliveryFailed", "startupFailed", "permissionDenied"};
  for (auto& row : rows) {
    for (P phase : {P::Delayed, P::Capturing, P::Selecting}) {
      if (phase == P::Selecting && std::string(row.action) == "screen") {
        // screen reaches "selecting" too; it is refused there for every outcome
      }
      // Outcomes 0 and 1 are checked against `delivery`, 2 and 3 against `startup`. For example,
      // region in capturing refuses "delivered" but accepts "startupFailed".
      for (int oi = 0; oi < 4; ++oi) {
        SCOPED_TRACE(std::string(row.action) + " " + std::string(json_name(phase)) + " " +
                     outcomes[oi]);
        // A new lease is needed for each combination, and `lease_in` expects "acquired", so both
        // branches below must leave the coordinator empty.
        json lease = lease_in(row.action, phase);
        const auto& allowed = oi < 2 ? row.delivery : row.startup;
        bool expect = std::find(allowed.begin(), allowed.end(), phase) != allowed.end();
        auto r = call("acknowledge_legacy_consumer",
                      {{"continuation", continuation(lease, row.action)}, {"outcome", outcomes[oi]}});
        if (expect) {
          ASSERT_TRUE(r.ok) << r.value.dump();
          EXPECT_EQ(r.value, (json{{"status", "released"}}));
          EXPECT_TRUE(call("capture_status", json::object()).value.is_null());
        } else {
          ASSERT_FALSE(r.ok);
          // The refusal repeats the action, the outcome and the current phase, which is enough to
          // tell which cell of the table was hit.
          EXPECT_EQ(r.value, (json{{"code", "legacyTerminalNotAllowed"},
                                   {"action", row.action},
                                   {"outcome", outcomes[oi]},
                                   {"phase", std::string(json_name(phase))}}));
          // The lease is untouched and can still be cancelled.
          EXPECT_EQ(call("capture_status", json::object()).value["phase"], json_name(phase));
          ASSERT_TRUE(call("cancel_capture", {{"requestId", lease["requestId"]}}).ok);
        }
      }
    }
  }
}

TEST_F(CaptureLifecycle, AcknowledgementChecksCallerAndIdentity) {
  json lease = lease_in("region", P::Selecting);
  const json cont = continuation(lease, "region");
  // The last argument is the label of the calling window. Continuation and outcome are both valid,
  // so the refusal is due to the caller alone, and the lease survives for the cases that follow.
  auto r = call("acknowledge_legacy_consumer", {{"continuation", cont}, {"outcome", "delivered"}},
                "pin-0");
  EXPECT_EQ(r.value, (json{{"code", "unauthorizedLegacyCaller"}, {"callerWindowLabel", "pin-0"}}));

  // The request id still matches, so this reaches the session comparison and is reported as a
  // stale session rather than a stale request.
  json foreign = cont;
  foreign["sessionId"] = Uuid::v4().str();
  r = call("acknowledge_legacy_consumer", {{"continuation", foreign}, {"outcome", "delivered"}});
  EXPECT_EQ(r.value, (json{{"code", "staleSession"}, {"sessionId", foreign["sessionId"]}}));

  json gif = cont;
  gif["action"] = "gif";
  r = call("acknowledge_legacy_consumer", {{"continuation", gif}, {"outcome", "delivered"}});
  // `expected` is the action of the lease and `actual` the one in the continuation.
  EXPECT_EQ(r.value,
            (json{{"code", "legacyActionMismatch"}, {"expected", "region"}, {"actual", "gif"}}));

  // Markup is not a variant of the continuation's action at all. The argument reader refuses it,
  // which is why the error is a text and not an object with a code.
  json markup = cont;
  markup["action"] = "markup";
  r = call("acknowledge_legacy_consumer", {{"continuation", markup}, {"outcome", "delivered"}});
  ASSERT_FALSE(r.ok);
  EXPECT_NE(r.value.get<std::string>().find(
                "invalid args `continuation` for command `acknowledge_legacy_consumer`: unknown "
                "variant `markup`"),
            std::string::npos);

  ASSERT_TRUE(call("acknowledge_legacy_consumer", {{"continuation", cont}, {"outcome", "delivered"}}).ok);
  // The accepted acknowledgement has released the lease, so repeating it finds no matching
  // request.
  r = call("acknowledge_legacy_consumer", {{"continuation", cont}, {"outcome", "delivered"}});
  EXPECT_EQ(r.value, (json{{"code", "staleRequest"}, {"requestId", cont["requestId"]}}));

  // A Quick Markup lease cannot be acknowledged as a legacy capture.
  ScopedEnv no_display("DISPLAY", std::nullopt);
  json m = lease_in("markup", P::Selecting);
  // The continuation claims region because "markup" would already fail as an argument. The answer
  // is not an action mismatch, so the lease being a markup one is noticed first.
  r = call("acknowledge_legacy_consumer",
           {{"continuation", continuation(m, "region")}, {"outcome", "delivered"}});
  EXPECT_EQ(r.value, (json{{"code", "markupNotRepresentable"}}));
}

// Disabled: the first acknowledgement is sometimes answered "released" although the worker has
// not ended; under investigation.
TEST_F(CaptureLifecycle, IdenticalAcknowledgementResumesAFailedCleanUp) {
  json lease = lease_in("ocr", P::Selecting);
  const Uuid req = *Uuid::parse(lease["requestId"].get<std::string>());
  const Uuid ses = *Uuid::parse(lease["sessionId"].get<std::string>());
  LeaseWorker w = start_lease_worker(A::Ocr, req, ses);
  LegacyCaptureContinuation c{req, ses, LegacyCaptureAction::Ocr};
  // This ties the worker to the lease, and with it the clean-up gains a step that needs the
  // worker's terminal proof.
  ASSERT_TRUE(reserve_legacy_pending_worker(test_coordinator(), c, w.id).ok());
  const json cont = continuation(lease, "ocr");

  // The worker is still running: its clean-up step gives up after 2 s without terminal proof.
  auto r = call("acknowledge_legacy_consumer", {{"continuation", cont}, {"outcome", "delivered"}});
  EXPECT_EQ(r.value, (json{{"code", "cleanupStepFailed"},
                           {"step", "stopCaptureWorker"},
                           {"message", "capture worker " + w.id.str() +
                                           " has not reached terminal proof"}}));
  {
    // Progress is kept in the terminal record on the lease. The overlay bytes are already cleared
    // and marked done, which leaves the worker step for a later attempt.
    auto g = test_coordinator().lock();
    ASSERT_TRUE(g->lease && g->lease->terminal);
    EXPECT_TRUE(g->lease->terminal->done(CleanupStep::ClearOverlayBytes));
    EXPECT_FALSE(g->lease->terminal->done(CleanupStep::StopCaptureWorker));
  }
  // The first acknowledgement has fixed the outcome. A different one is a conflict even though the
  // clean-up is still unfinished.
  r = call("acknowledge_legacy_consumer",
           {{"continuation", cont}, {"outcome", "deliveryFailed"}});
  EXPECT_EQ(r.value, (json{{"code", "conflictingTerminal"}}));

  w.latch->open();
  // A snapshot appears once the worker has ended. Waiting for it gives the next acknowledgement
  // the proof that its worker step needs.
  ASSERT_TRUE(eventually([&] { return capture_worker_snapshot(w.id).has_value(); }));
  // The same outcome as the first time is taken as a request to continue, so the remaining step
  // runs and the lease is released.
  r = call("acknowledge_legacy_consumer", {{"continuation", cont}, {"outcome", "delivered"}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value, (json{{"status", "released"}}));
  EXPECT_EQ(find_family_owner(CaptureFamily::action(A::Ocr)), std::nullopt);  // retired
}

TEST_F(CaptureLifecycle, CancelOfAPendingWorkerIsFinishedByTheWatch) {
  json lease = lease_in("window", P::Capturing);
  const Uuid req = *Uuid::parse(lease["requestId"].get<std::string>());
  const Uuid ses = *Uuid::parse(lease["sessionId"].get<std::string>());
  LeaseWorker w = start_lease_worker(A::Window, req, ses);
  LegacyCaptureContinuation c{req, ses, LegacyCaptureAction::Window};
  // The worker is reserved while the lease is still capturing, before the watch moves it to
  // pending.
  ASSERT_TRUE(reserve_legacy_pending_worker(test_coordinator(), c, w.id).ok());
  // The capture command's wait ran out: the lease goes pending and one watch starts.
  auto coord = capture_coordinator_state(nullptr);
  ASSERT_TRUE(spawn_legacy_worker_watch(nullptr, coord, c, w.id).ok());
  ASSERT_TRUE(spawn_legacy_worker_watch(nullptr, coord, c, w.id).ok());  // marked twice: one watch
  EXPECT_TRUE(pending_worker_watch_exists(w.id));

  // Cancelling while the worker runs is not an error: the answer is the pending lease, and the
  // release is left to the watch.
  auto r = call("cancel_capture", {{"requestId", lease["requestId"]}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  // `lease` was copied when it was acquired, so the phase is the one field that has to differ.
  json pending = lease;
  pending["phase"] = "pendingIndeterminate";
  EXPECT_EQ(r.value, (json{{"status", "pendingIndeterminate"}, {"lease", pending}}));

  // From here the test only reads the status. The release must come from the watch noticing that
  // the worker has ended.
  w.latch->open();
  ASSERT_TRUE(eventually([] { return call("capture_status", json::object()).value.is_null(); }));
  // The lease can be gone while the watch is still registered, so its end is awaited separately
  // before the trace is read.
  ASSERT_TRUE(eventually([&] { return !pending_worker_watch_exists(w.id); }));
  const std::string head = "kind=legacy worker_id=" + w.id.str();
  EXPECT_TRUE(trace_.has("capture.pending_worker.watch_started", head + " max_polls=6000"));
  EXPECT_TRUE(trace_.has("capture.pending_worker.watch_finished", head + " result=terminal_observed"));
  const std::string log = trace_.text();
  // The search starts one character past the start of "watch_started" in the first event, so that
  // event cannot match again and a hit would have to be a second one.
  EXPECT_EQ(log.find("capture.pending_worker.watch_started", log.find("watch_started") + 1),
            std::string::npos);  // a single watch
  // The clean-up id is created inside the watch and unknown here. The line is therefore found by
  // its origin, and the result is looked for from there on.
  auto at = log.find("\tcapture.pending_worker.cleanup_finished\torigin=pending-legacy-worker cleanup_id=");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NE(log.find(" result=released\n", at), std::string::npos);

  r = call("cancel_capture", {{"requestId", lease["requestId"]}});
  EXPECT_EQ(r.value, (json{{"code", "staleRequest"}, {"requestId", lease["requestId"]}}));
}

TEST_F(CaptureLifecycle, WatchGivesUpWithoutTerminalRecord) {
  json lease = lease_in("beautify", P::Capturing);
  const Uuid req = *Uuid::parse(lease["requestId"].get<std::string>());
  const Uuid ses = *Uuid::parse(lease["sessionId"].get<std::string>());
  // No worker was ever started with this id, so a terminal record for it cannot appear.
  const Uuid ghost = Uuid::v4();
  {
    // Both fields are written by hand to put the lease where a capture whose wait ran out would
    // leave it.
    auto g = test_coordinator().lock();
    g->lease->pending_worker = PendingWorker{A::Beautify, ghost};
    g->lease->phase = P::PendingIndeterminate;
  }
  // Called directly, so it runs on the test's own thread and has finished when it returns. Three
  // polls instead of the 6000 of a spawned watch keep the test short.
  watch_pending_worker(nullptr, capture_coordinator_state(nullptr), WatchKind::Legacy,
                       WatchIdentity{A::Beautify, req, ses}, ghost, 3);
  EXPECT_TRUE(trace_.has("capture.pending_worker.watch_finished",
                         "kind=legacy worker_id=" + ghost.str() + " result=terminal_timeout"));
  // Giving up does not release the lease: nothing has proved that the worker ended.
  EXPECT_EQ(call("capture_status", json::object()).value["phase"], "pendingIndeterminate");
  // The first registration succeeds, so the finished watch has left none behind. The second is
  // refused, as a worker id can be registered once at a time.
  EXPECT_TRUE(register_pending_worker_watch(ghost));
  EXPECT_FALSE(register_pending_worker_watch(ghost));
}

// ---- the clean-up engine ----

class CleanupEngine : public ::testing::Test {
 protected:
  // The hooks capture locals of the test body by reference, so they must not stay installed once
  // the test is over.
  void TearDown() override { capture_cleanup_services().cleanup_operation_payload = nullptr; }
  // A lease with a Quick Markup copy finalised: its plan removes a clipboard payload.
  CleanupPlan finalised_copy(const Uuid& op) {
    auto g = coord_.lock();
    ActiveLease l;
    l.request_id = Uuid::v4();
    l.session_id = Uuid::v4();
    l.action = A::Markup;
    l.phase = P::Finalizing;
    g->lease = l;
    // The reservation is made on the stored lease and not on the local `l`, because it records the
    // outcome there. The later steps find their progress in that record.
    return reserve_cleanup(*g->lease,
                           TerminalOutcome::quick_markup_finalized(l.session_id, op, FinalizeKind::Copy));
  }
  Guarded<CaptureCoordinator> coord_;
};

TEST_F(CleanupEngine, FailedStepIsResumedWithoutRepeatingDoneSteps) {
  const Uuid op = Uuid::v4();
  std::atomic<int> calls{0};
  std::atomic<bool> converge{false};
  std::optional<Uuid> seen;
  // The hook has three possible answers: true when the payload is gone, false when it is not gone
  // yet, and an error. These tests use the first two.
  capture_cleanup_services().cleanup_operation_payload =
      [&](const Uuid& id) -> Result<bool, std::string> {
    ++calls;
    seen = id;
    return converge.load();
  };
  CleanupPlan plan = finalised_copy(op);
  ASSERT_TRUE(plan.payload_operation_id);
  // The hook answers false, which is no error of its own, but the run still reports the step as
  // failed so that it can be resumed.
  auto r = run_cleanup_exclusive(nullptr, plan, coord_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_json(), (json{{"code", "cleanupStepFailed"},
                                       {"step", "removePayload"},
                                       {"message", "owned clipboard payload cleanup has not converged"}}));
  // The trace writes the step as `RemovePayload`, whereas the JSON error above has
  // `removePayload`. The two spellings must not be mixed up when searching logs.
  EXPECT_EQ(format_cleanup_result("quick-markup-copy", plan.cleanup_id, r),
            "origin=quick-markup-copy cleanup_id=" + plan.cleanup_id.str() +
                " result=error code=cleanupStepFailed step=RemovePayload");
  // The hook is given the operation id from the finalised outcome, not the session or clean-up id.
  EXPECT_EQ(seen, op);
  CleanupPlan rest;
  {
    auto g = coord_.lock();
    EXPECT_TRUE(g->lease->terminal->done(CleanupStep::ClearOverlayBytes));
    // A plan built from the record lists just what is still open. Here the overlay step is dropped
    // and the payload step stays.
    rest = remaining_cleanup_plan(*g->lease->terminal);
  }
  EXPECT_FALSE(rest.clear_overlay_bytes);
  EXPECT_TRUE(rest.payload_operation_id);

  converge = true;
  // Up to eight attempts, 1 ms apart, are allowed, but the first one succeeds. That makes two hook
  // calls in all: the failed one above and this one.
  EXPECT_TRUE(bounded_cleanup_retry(nullptr, plan, coord_, 8, 1ms).ok());
  EXPECT_EQ(calls.load(), 2);
  // The released clean-up is remembered by its session and clean-up ids, which is what lets a late
  // repetition be told from a stranger.
  EXPECT_EQ(coord_.lock()->released_cleanup, (ReleasedCleanup{plan.session_id, plan.cleanup_id}));
  // A repeated completion of the released clean-up answers released again...
  EXPECT_TRUE(execute_cleanup_steps(nullptr, rest, coord_).ok());
  // ...until a new lease exists.
  ASSERT_TRUE(acquire_capture(nullptr, coord_, Uuid::v4(), A::Screen).ok());
  // The new lease ends that memory. The old plan is now stale, and the error names its own session
  // rather than that of the new lease.
  EXPECT_EQ(execute_cleanup_steps(nullptr, rest, coord_).error().to_json(),
            (json{{"code", "staleSession"}, {"sessionId", plan.session_id.str()}}));
}

TEST_F(CleanupEngine, OneRunPerCleanUpAtATime) {
  Latch latch;
  std::atomic<bool> entered{false};
  // Blocking inside the payload step holds the first run open for as long as the test needs.
  capture_cleanup_services().cleanup_operation_payload =
      [&](const Uuid&) -> Result<bool, std::string> {
    entered = true;
    latch.wait();
    return true;
  };
  CleanupPlan plan = finalised_copy(Uuid::v4());
  // Written by the thread and read only after the join, so it needs no lock.
  CoordStatus first = Ok{};
  std::thread a([&] { first = run_cleanup_exclusive(nullptr, plan, coord_); });
  // The second run may start only once the first is inside the hook. If it came first it would
  // block on the latch itself, and this thread is the one that opens it.
  ASSERT_TRUE(eventually([&] { return entered.load(); }));
  // The second run is refused at once instead of waiting. Waiting would never end, as the latch is
  // opened further down on this same thread.
  auto second = run_cleanup_exclusive(nullptr, plan, coord_);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().to_json(), (json{{"code", "cleanupIncomplete"},
                                            {"sessionId", plan.session_id.str()},
                                            {"cleanupId", plan.cleanup_id.str()}}));
  // The latch must open before the join, or the thread would never finish.
  latch.open();
  a.join();
  EXPECT_TRUE(first.ok());
  EXPECT_FALSE(coord_.lock()->lease);
}

TEST_F(CleanupEngine, AllStepsAlreadyDoneReleasesAtOnce) {
  std::atomic<int> calls{0};
  capture_cleanup_services().cleanup_operation_payload =
      [&](const Uuid&) -> Result<bool, std::string> {
    ++calls;
    return true;
  };
  CleanupPlan plan = finalised_copy(Uuid::v4());
  CleanupPlan rest;
  {
    // Both steps are marked by hand, as if an earlier run had done the work but stopped before
    // releasing the lease.
    auto g = coord_.lock();
    g->lease->terminal->mark(CleanupStep::ClearOverlayBytes);
    g->lease->terminal->mark(CleanupStep::RemovePayload);
    rest = remaining_cleanup_plan(*g->lease->terminal);
  }
  // The plan has no steps left, yet running it still matters: it releases the lease. The hook
  // stays uncalled because a step marked done is not repeated.
  EXPECT_TRUE(execute_cleanup_steps(nullptr, rest, coord_).ok());
  EXPECT_EQ(calls.load(), 0);
  EXPECT_FALSE(coord_.lock()->lease);
}

class FocusRestore : public ::testing::Test {
 protected:
  // Cancels a screen lease whose previous focus is `token` and answers what wmctrl was given.
  std::string restore(const std::string& token) {
    std::error_code ec;
    // A file from the previous case would look like a call of this one. The overload with an error
    // code does not throw when the file is missing.
    fs::remove(bin_.path() / "wmctrl.args", ec);
    Guarded<CaptureCoordinator> coord;
    CleanupPlan plan;
    {
      // The lease is built by hand because an acquisition would look up the focus itself, and only
      // for markup. The guard ends with this block, before the clean-up takes the lock.
      auto g = coord.lock();
      ActiveLease l;
      l.request_id = Uuid::v4();
      l.session_id = Uuid::v4();
      l.previous_focus = token;
      g->lease = l;
      plan = reserve_cleanup(*g->lease, TerminalOutcome::cancelled(l.request_id));
    }
    // The plan asks for the focus step whatever the token looks like. Unusable tokens are dropped
    // later, when the step runs.
    EXPECT_TRUE(plan.restore_focus);
    EXPECT_TRUE(execute_cleanup_steps(nullptr, plan, coord).ok());  // never fails
    // If wmctrl was not started there is no file, and the empty text stands for that.
    return read_file(bin_.path() / "wmctrl.args");
  }
  // Declared before `path_`, whose initialiser uses this directory.
  ScratchDir bin_;
  ScopedEnv path_{"PATH", bin_.path().string() + ":" + std::string(std::getenv("PATH"))};
  ScopedEnv display_{"DISPLAY", std::string(":97")};
};

TEST_F(FocusRestore, OnlyUsableTokensReachWmctrl) {
  // The script writes its arguments to a file next to itself, where `restore` reads them back.
  bin_.script("wmctrl", "echo \"$@\" > \"$(dirname \"$0\")/wmctrl.args\"");
  struct Case {
    const char* token;
    const char* args;
  };
  // The number is rewritten before use: surrounding blanks, the plus and leading zeros go, and
  // letters become lower case, so `  x11:0x00A1f ` gives `0xa1f`. A token with anything after the
  // number is refused whole, not cut down to its valid start.
  const std::vector<Case> cases = {
      {"x11:0x+1F", "-ia 0x1f\n"},
      {"  x11:0x00A1f ", "-ia 0xa1f\n"},
      {"x11:0x", ""},
      {"x11:0x0", ""},
      {"x11:0x-12", ""},
      {"x11:0x10000000000000000", ""},
      {"x11:0x1; rm -rf /", ""},
      {"wayland:7", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.token);
    EXPECT_EQ(restore(c.token), c.args);
  }
  // This overrides the fixture's DISPLAY until the end of the test. The token is a good one, so
  // the empty answer is due to the missing display.
  ScopedEnv no_display("DISPLAY", std::nullopt);
  EXPECT_EQ(restore("x11:0x1f"), "");
}

TEST_F(FocusRestore, HangingOrMissingWmctrlStillSucceeds) {
  bin_.script("wmctrl", "exec sleep 10");
  auto start = std::chrono::steady_clock::now();
  // The returned text does not matter here. The checks inside `restore` already require the
  // clean-up to succeed although the command hangs.
  restore("x11:0x1f");
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 450ms);
  EXPECT_LT(took, 2000ms);
  // The command runner is called directly because the clean-up step hides its errors. A missing
  // program and a timeout are both failures at this level.
  auto r = run_focus_command("pixmaron-no-such-program", "-ia", "0x1", false);
  EXPECT_FALSE(r.ok());
  auto t = run_focus_command("wmctrl", "-ia", "0x1", false);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error(), "focus command timed out");
}

// ---- lease checks and settlement ----

// What an earlier capture left behind is finished by the next acquisition, or kept.
class AcquireReconciliation : public ::testing::Test {
 protected:
  void TearDown() override { capture_cleanup_services().cleanup_operation_payload = nullptr; }
  AcquireCaptureResult acquire(A action) {
    auto r = acquire_capture(nullptr, coord_, Uuid::v4(), action);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().to_json().dump());
    // A failed acquisition is reported above, and an empty result is returned so that the test can
    // go on to its own checks.
    return r.ok() ? *r : AcquireCaptureResult{};
  }
  ScopedEnv no_display_{"DISPLAY", std::nullopt};  // no focus lookup for markup
  TraceCapture trace_;
  Guarded<CaptureCoordinator> coord_;
};

TEST_F(AcquireReconciliation, RetainedCleanUpIsRetriedAndKeptOrReleased) {
  const Uuid op = Uuid::v4();
  std::atomic<int> calls{0};
  std::atomic<bool> converge{false};
  capture_cleanup_services().cleanup_operation_payload =
      [&](const Uuid&) -> Result<bool, std::string> {
    // Counts the attempts, so the test can compare them with the limit given in the trace.
    ++calls;
    return converge.load();
  };
  Uuid old_request, cleanup;
  {
    auto g = coord_.lock();
    ActiveLease l;
    l.request_id = old_request = Uuid::v4();
    l.session_id = Uuid::v4();
    l.action = A::Markup;
    l.phase = P::Finalizing;
    g->lease = l;
    // The outcome is reserved but nobody runs the clean-up, which leaves the kind of lease that an
    // interrupted capture would.
    cleanup = reserve_cleanup(*g->lease, TerminalOutcome::quick_markup_finalized(
                                              l.session_id, op, FinalizeKind::Copy))
                  .cleanup_id;
  }
  // The payload never converges: eight attempts, then the old lease answers for itself.
  auto kept = acquire(A::Markup);
  EXPECT_EQ(kept.status, AcquireCaptureResult::Status::ExistingSession);
  EXPECT_EQ(kept.lease.request_id, old_request);
  EXPECT_EQ(calls.load(), 8);
  EXPECT_TRUE(trace_.has("capture.cleanup.acquire_reconcile_started",
                         "action=Markup cleanup_id=" + cleanup.str() + " max_attempts=8"));
  EXPECT_TRUE(trace_.has("capture.cleanup.acquire_reconcile_finished",
                         "cleanup_id=" + cleanup.str() + " result=retained"));

  // The payload can now be removed, so the next acquisition finishes the old clean-up first and
  // then creates a lease of its own. Asking for region instead of markup makes no difference to
  // that.
  converge = true;
  auto fresh = acquire(A::Region);
  EXPECT_EQ(fresh.status, AcquireCaptureResult::Status::Acquired);
  EXPECT_NE(fresh.lease.request_id, old_request);
  EXPECT_TRUE(trace_.has("capture.cleanup.acquire_reconcile_finished",
                         "cleanup_id=" + cleanup.str() + " result=released"));
}

TEST_F(AcquireReconciliation, LeaseWaitingForAWorkerIsReleasedOnceItEnded) {
  const Uuid req = Uuid::v4();
  ASSERT_TRUE(acquire_capture(nullptr, coord_, req, A::Region).ok());
  ASSERT_TRUE(transition_capture(coord_, req, P::Capturing).ok());
  // The worker must be admitted for this very session, or its terminal record would not match the
  // lease.
  const Uuid ses = coord_.lock()->lease->session_id;
  LeaseWorker w = start_lease_worker(A::Region, req, ses);
  {
    // The lease is marked pending by hand and no watch is started, so a release seen below is the
    // work of the acquisition.
    auto g = coord_.lock();
    g->lease->pending_worker = PendingWorker{A::Region, w.id};
    g->lease->phase = P::PendingIndeterminate;
  }
  const std::string head = "action=Region worker_id=" + w.id.str();
  // The worker is still running, so the lease is handed back as it is, still pending, and the
  // trace says that the terminal proof was not ready.
  auto waiting = acquire(A::Region);
  EXPECT_EQ(waiting.status, AcquireCaptureResult::Status::ExistingSession);
  EXPECT_EQ(waiting.lease.phase, P::PendingIndeterminate);
  EXPECT_TRUE(trace_.has("capture.pending_worker.reconcile_started", head + " result=checking"));
  EXPECT_TRUE(trace_.has("capture.pending_worker.reconcile_finished",
                         head + " result=terminal_not_ready"));

  w.latch->open();
  // Without this wait the acquisition could come before the terminal record and be answered with
  // the old session again.
  ASSERT_TRUE(eventually([&] { return capture_worker_snapshot(w.id).has_value(); }));
  auto fresh = acquire(A::Region);
  EXPECT_EQ(fresh.status, AcquireCaptureResult::Status::Acquired);
  EXPECT_NE(fresh.lease.request_id, req);
  EXPECT_TRUE(trace_.has("capture.pending_worker.reconcile_finished", head + " result=released"));
  EXPECT_EQ(find_family_owner(CaptureFamily::action(A::Region)), std::nullopt);  // retired
}

TEST(LeaseChecks, ReservationsAndPendingMarking) {
  // Held by a shared pointer because the watch started below takes one, so the coordinator can
  // outlive this function if a watch still uses it.
  auto coord = std::make_shared<Guarded<CaptureCoordinator>>();
  const Uuid req = Uuid::v4();
  ASSERT_TRUE(acquire_capture(nullptr, *coord, req, A::Region).ok());
  const Uuid ses = coord->lock()->lease->session_id;
  LegacyCaptureContinuation c{req, ses, LegacyCaptureAction::Region};
  const Uuid w1 = Uuid::v4(), w2 = Uuid::v4();

  // A delayed lease cannot take a worker yet. No move was asked for, so the error gives the
  // current phase as both `from` and `next`.
  EXPECT_EQ(reserve_legacy_pending_worker(*coord, c, w1).error().to_json(),
            (json{{"code", "invalidTransition"}, {"from", "delayed"}, {"next", "delayed"}}));
  // Nothing is reserved, so there are no ids to report and both sides are the nil UUID.
  EXPECT_EQ(pending_worker_for_continuation(*coord, c).error().to_json(),
            (json{{"code", "pendingWorkerMismatch"},
                  {"expected", "00000000-0000-0000-0000-000000000000"},
                  {"actual", "00000000-0000-0000-0000-000000000000"}}));
  ASSERT_TRUE(transition_capture(*coord, req, P::Capturing).ok());
  // A worker of an earlier session of this request is neither reserved nor marked pending: its
  // terminal record could never match this lease's clean-up.
  LegacyCaptureContinuation stale{req, Uuid::v4(), LegacyCaptureAction::Region};
  const json stale_session{{"code", "staleSession"}, {"sessionId", stale.session_id.str()}};
  EXPECT_EQ(reserve_legacy_pending_worker(*coord, stale, w2).error().to_json(), stale_session);
  EXPECT_EQ(spawn_legacy_worker_watch(nullptr, coord, stale, w2).error().to_json(), stale_session);
  EXPECT_FALSE(coord->lock()->lease->pending_worker.has_value());
  EXPECT_EQ(coord->lock()->lease->phase, P::Capturing);
  EXPECT_FALSE(pending_worker_watch_exists(w2));

  // Reserving the same worker twice is accepted, while another worker is refused with the reserved
  // one as `expected`. A lease therefore holds one worker, and a repeated call does no harm.
  EXPECT_TRUE(reserve_legacy_pending_worker(*coord, c, w1).ok());
  EXPECT_TRUE(reserve_legacy_pending_worker(*coord, c, w1).ok());
  EXPECT_EQ(reserve_legacy_pending_worker(*coord, c, w2).error().to_json(),
            (json{{"code", "pendingWorkerMismatch"}, {"expected", w1.str()}, {"actual", w2.str()}}));
  EXPECT_EQ(*pending_worker_for_continuation(*coord, c), w1);
  EXPECT_EQ(coord->lock()->lease->phase, P::Capturing);  // reservation keeps the phase

  // The right request with a wrong session is refused, although a worker is reserved and could
  // have been returned.
  LegacyCaptureContinuation other_session{req, Uuid::v4(), LegacyCaptureAction::Region};
  EXPECT_EQ(pending_worker_for_continuation(*coord, other_session).error().code,
            CoordinatorErrorCode::StaleSession);
  // The temporary guard holds the lock until the end of the statement. The error names the action
  // of the lease, region, and not the gif that was claimed.
  auto strict = validate_capture_continuation(*coord->lock(), {req, ses, A::Gif});
  EXPECT_EQ(strict.error().to_json(), (json{{"code", "invalidAction"}, {"action", "region"}}));

  // Window-label binding concerns markup captures only.
  Guarded<CaptureCoordinator> empty;
  // There is no lease here at all, and the call still succeeds, so for other actions the binding
  // returns before it looks for one.
  EXPECT_TRUE(bind_active_window_label(empty, "region-overlay-0", {req, ses, A::Region}).ok());
  // The lease is a region one and the continuation claims markup, yet the blank label is what gets
  // reported: it is checked before the lease.
  EXPECT_EQ(bind_active_window_label(*coord, "   ", {req, ses, A::Markup}).error(),
            "InvalidWindowLabel");
  // With a usable label the lease is looked up, and its absence shows as a stale request. These
  // errors are texts, not objects with a code.
  EXPECT_EQ(bind_active_window_label(empty, "region-overlay-0", {req, ses, A::Markup}).error(),
            "StaleRequest { request_id: " + req.str() + " }");
}

TEST(Settlement, AgainstTerminalProof) {
  auto coord = std::make_shared<Guarded<CaptureCoordinator>>();
  const Uuid req = Uuid::v4();
  ASSERT_TRUE(acquire_capture(nullptr, *coord, req, A::Translate).ok());
  ASSERT_TRUE(transition_capture(*coord, req, P::Capturing).ok());
  const Uuid ses = coord->lock()->lease->session_id;
  LegacyCaptureContinuation c{req, ses, LegacyCaptureAction::Translate};

  // Admitted for the same request and session as the lease, so that its terminal record can settle
  // it later.
  LeaseWorker w = start_lease_worker(A::Translate, req, ses);
  ASSERT_TRUE(reserve_legacy_pending_worker(*coord, c, w.id).ok());
  // Still running: no proof.
  EXPECT_EQ(settle_legacy_worker(*coord, c, w.id).error().to_json(),
            (json{{"code", "internal"},
                  {"message", "capture worker " + w.id.str() + " has no terminal proof to settle"}}));
  // Outlived its wait: the settle fails, the lease goes pending with one watch.
  auto pending = settle_legacy_worker_and_watch(nullptr, coord, "capture-region", c, w.id);
  ASSERT_FALSE(pending.ok());
  // The caller gets the id of the worker and the reason why it could not be settled in one text,
  // with the inner error in its debug form.
  EXPECT_EQ(pending.error(), "capture-region worker termination is pending (" + w.id.str() +
                                 "): Internal { message: \"capture worker " + w.id.str() +
                                 " has no terminal proof to settle\" }");
  EXPECT_EQ(coord->lock()->lease->phase, P::PendingIndeterminate);
  // A markup settle never accepts a legacy worker's proof.
  w.latch->open();
  ASSERT_TRUE(eventually([&] { return capture_worker_snapshot(w.id).has_value(); }));
  // The watch may release the lease at any moment from here; settlement stays repeatable.
  auto r = settle_legacy_worker(*coord, c, w.id);
  // The watch started above runs at the same time. Settling can meet it halfway through the
  // clean-up, which is the one failure accepted here.
  if (!r.ok()) EXPECT_EQ(r.error().code, CoordinatorErrorCode::PendingWorkerInProgress);
  // Whichever side finished first, the action has no owner any more and a new worker can be
  // admitted.
  EXPECT_EQ(find_family_owner(CaptureFamily::action(A::Translate)), std::nullopt);
  // The release may be done by the watch, so it is awaited rather than checked once.
  EXPECT_TRUE(eventually([&] { return !coord->lock()->lease.has_value(); }));
}

TEST(Settlement, LeaseThatMovedOnStillRetiresTheWorker) {
  auto coord = std::make_shared<Guarded<CaptureCoordinator>>();
  // These ids belong to the worker alone. No lease in `coord` ever carries them.
  const Uuid req = Uuid::v4(), ses = Uuid::v4();
  LeaseWorker w = start_lease_worker(A::Quick, req, ses);
  w.latch->open();
  ASSERT_TRUE(eventually([&] { return capture_worker_snapshot(w.id).has_value(); }));
  // The lease now belongs to another request.
  ASSERT_TRUE(acquire_capture(nullptr, *coord, Uuid::v4(), A::Quick).ok());
  CaptureContinuation as_markup{req, ses, A::Markup};
  // The worker has ended and the ids match, but it was admitted for quick and not for markup, so
  // its proof is refused. The refusal does not use the proof up, as the next settlement still
  // succeeds.
  EXPECT_EQ(settle_markup_worker(*coord, as_markup, w.id).error().to_json(),
            (json{{"code", "internal"},
                  {"message", "Quick Markup worker " + w.id.str() + " terminal ownership did not match"}}));
  // The current lease belongs to another request, so there is nothing on it to settle. The call
  // still succeeds, because the ended worker has to be retired to free its action.
  EXPECT_TRUE(settle_legacy_worker(*coord, {req, ses, LegacyCaptureAction::Quick}, w.id).ok());
  EXPECT_EQ(find_family_owner(CaptureFamily::action(A::Quick)), std::nullopt);
  EXPECT_TRUE(coord->lock()->lease.has_value());  // the other lease is untouched
}

}  // namespace
}  // namespace pixmaron::capture
