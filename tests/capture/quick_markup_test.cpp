// Quick Markup sessions through the dispatcher's table: the caller check, the finalisation state
// machine, completion by save and copy, cancel, the window-destroyed clean-up, the markup worker
// reservation and the promotion of an overlay selection.
#include "capture/quick_markup.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <functional>
#include <thread>

#include "capture/capture_cleanup.hpp"
#include "capture_flow/quick_markup_completion.hpp"
#include "capture_flow/quick_markup_promotion.hpp"
#include "capture_test_support.hpp"
#include "common/base64.hpp"
#include "screenshot/image.hpp"
#include "windows/overlay.hpp"

namespace pixmaron::capture {
namespace {

using namespace testing;
using P = CapturePhase;

// The window that hosts the session in these tests. The helpers below call as this window, so a
// test of the caller check has to name another label itself.
constexpr const char* kWin = "region-overlay-1";

// The ids of one prepared lease. They are random, so a command that carries ids from an earlier
// lease cannot match the present one by accident.
struct Session {
  Uuid request = Uuid::v4();
  Uuid session = Uuid::v4();
  std::string sid() const { return session.str(); }
};

// A markup lease in `phase`, with a promoted session hosted by kWin unless `with_session` is off.
Session markup_lease(P phase = P::Annotating, bool with_session = true) {
  // All tests share one coordinator. Resetting it first drops whatever lease, or poisoned lock, an
  // earlier test or loop round left behind.
  reset_test_coordinator();
  Session s;
  auto g = test_coordinator().lock();
  ActiveLease l;
  l.request_id = s.request;
  l.session_id = s.session;
  l.action = CaptureAction::Markup;
  // The session is installed while the lease is Selecting, the phase a promotion starts from. The
  // phase asked for is written last, so it holds whatever the install did to it, and combinations
  // the commands would not produce can be set up too.
  l.phase = P::Selecting;
  g->lease = l;
  if (with_session) {
    QuickMarkupSessionInput in;
    // Three arbitrary bytes are enough, since the session hands its source back unchanged and
    // these tests never decode it.
    in.source_png = {1, 2, 3};
    in.window_label = kWin;
    in.source_bounds = {40, 30};
    in.crop = PixelRect{1, 2, 10, 5};
    EXPECT_TRUE(
        install_quick_markup_session(*g, {s.request, s.session, CaptureAction::Markup}, in).ok());
  }
  g->lease->phase = phase;
  return s;
}

// Copies the lease under the lock and releases it at once, so a test can inspect the state and
// then issue commands that take the same lock.
std::optional<ActiveLease> lease_now() { return test_coordinator().lock()->lease; }

// PNG bytes travel in the command arguments as a JSON array of numbers, not as base64 text.
json png_bytes(std::vector<int> v) { return json(v); }

// Opens a finalisation of the given kind. The kind matters later: a save cannot complete one
// opened for copy, nor the other way round.
Answer begin(const Session& s, const Uuid& op, const char* kind = "save") {
  return call("begin_finalize", {{"sessionId", s.sid()}, {"operationId", op.str()}, {"kind", kind}},
              kWin);
}
// The default bytes are no complete PNG. Installation checks that there are bytes and whose
// operation they belong to, not that they form an image.
Answer install(const Session& s, const Uuid& op, json png = json::array({137, 80, 78})) {
  return call("install_finalized_png",
              {{"sessionId", s.sid()}, {"operationId", op.str()}, {"png", png}}, kWin);
}
Answer recover(const Session& s, const Uuid& op) {
  return call("recover_finalize", {{"sessionId", s.sid()}, {"operationId", op.str()}}, kWin);
}

TEST(QuickMarkupSession, ViewAndCallerCheck) {
  auto s = markup_lease();
  auto view = call("capture_session_view", {{"sessionId", s.sid()}}, kWin);
  ASSERT_TRUE(view.ok) << view.value;
  // Compares the whole object, so an additional or missing field fails the test as well as a wrong
  // value.
  EXPECT_EQ(view.value, (json{{"sessionId", s.sid()},
                              {"png", {1, 2, 3}},
                              {"sourceBounds", {{"width", 40}, {"height", 30}}},
                              {"crop", {{"x", 1}, {"y", 2}, {"width", 10}, {"height", 5}}},
                              {"activeWindowLabel", kWin}}));

  // Even another overlay of the same kind is refused. The answer names both labels, the one that
  // owns the session and the one that called.
  auto other = call("capture_session_view", {{"sessionId", s.sid()}}, "region-overlay-0");
  EXPECT_FALSE(other.ok);
  EXPECT_EQ(other.value, (json{{"code", "unauthorizedWindow"},
                               {"activeWindowLabel", kWin},
                               {"callerWindowLabel", "region-overlay-0"}}));

  auto stale = call("capture_session_view", {{"sessionId", Uuid::v4().str()}}, kWin);
  EXPECT_EQ(stale.value["code"], "staleSession");

  // The session id matches the lease but nothing has been promoted yet, which is told apart from
  // an id that does not match at all (staleSession).
  auto bare = markup_lease(P::Selecting, false);
  auto not_ready = call("capture_session_view", {{"sessionId", bare.sid()}}, kWin);
  EXPECT_EQ(not_ready.value, (json{{"code", "sessionNotReady"}, {"sessionId", bare.sid()}}));

  // Any phase while the session exists, "finalizing" included.
  auto f = markup_lease(P::Annotating);
  ASSERT_TRUE(begin(f, Uuid::v4()).ok);
  EXPECT_TRUE(call("capture_session_view", {{"sessionId", f.sid()}}, kWin).ok);
}

TEST(QuickMarkupSession, BeginFinalizeByPhase) {
  struct Case {
    P phase;
    bool open;         // a finalisation is open beforehand
    const char* code;  // nullptr: accepted
  };
  const Case cases[] = {
      {P::Annotating, false, nullptr},
      {P::Finalizing, true, "finalizationInProgress"},
      {P::Finalizing, false, "finalizationNotActive"},
      {P::PendingIndeterminate, true, "finalizationInProgress"},
      {P::PendingIndeterminate, false, "finalizationNotActive"},
      {P::Selecting, false, "finalizationNotActive"},
      {P::Capturing, false, "finalizationNotActive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(json_name(c.phase)) + (c.open ? " open" : ""));
    // Starts in Annotating because begin_finalize is accepted there, and an open finalisation may
    // have to be made first. The phase is then forced, which gives pairs such as Finalizing with
    // nothing open.
    auto s = markup_lease(P::Annotating);
    Uuid open = Uuid::v4();
    if (c.open) ASSERT_TRUE(begin(s, open).ok);
    test_coordinator().lock()->lease->phase = c.phase;
    // Uses a new operation id, so a refusal comes from the state and not from a repeated id.
    auto r = begin(s, Uuid::v4(), "copy");
    if (!c.code) {
      EXPECT_TRUE(r.ok) << r.value;
      EXPECT_EQ(lease_now()->phase, P::Finalizing);
      continue;
    }
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value["code"], c.code);
    // The id reported is that of the finalisation already open, not the one just sent.
    if (c.open) EXPECT_EQ(r.value["operationId"], open.str());
    // A refusal must leave the phase as it was.
    EXPECT_EQ(lease_now()->phase, c.phase);
  }

  // The same operation id twice.
  auto s = markup_lease();
  Uuid op = Uuid::v4();
  ASSERT_TRUE(begin(s, op).ok);
  // Opening is not repeatable, unlike installing the same PNG: a second begin is refused even with
  // its own id.
  EXPECT_EQ(begin(s, op).value,
            (json{{"code", "finalizationInProgress"}, {"operationId", op.str()}}));
  // Wrong window and after a terminal event.
  EXPECT_EQ(
      call("begin_finalize", {{"sessionId", s.sid()}, {"operationId", op.str()}, {"kind", "copy"}},
           "quick-markup")
          .value["code"],
      "unauthorizedWindow");
  auto t = markup_lease();
  {
    // The guard needs its own scope, as begin() below takes the same lock. The phase stays
    // Annotating here, so the recorded terminal event alone causes the refusal.
    auto g = test_coordinator().lock();
    reserve_cleanup(*g->lease, TerminalOutcome::cancelled(t.request));
  }
  EXPECT_EQ(begin(t, Uuid::v4()).value["code"], "conflictingTerminal");
  // An unknown kind is an argument error.
  EXPECT_TRUE(begin(t, Uuid::v4(), "print").value.is_string());
}

TEST(QuickMarkupSession, InstallFinalizedPng) {
  auto s = markup_lease();
  Uuid op = Uuid::v4();
  // Empty bytes are refused before the phase is looked at.
  EXPECT_EQ(install(s, op, json::array()).value, (json{{"code", "emptyFinalizedPng"}}));
  // With bytes present the check gets as far as the phase, and no finalisation has been opened
  // yet.
  EXPECT_EQ(install(s, op).value["code"], "finalizationNotActive");

  ASSERT_TRUE(begin(s, op).ok);
  Uuid stale = Uuid::v4();
  // `expected` is the open operation and `actual` the one sent. Nothing is stored for the stale
  // id.
  EXPECT_EQ(install(s, stale).value, (json{{"code", "finalizationOperationMismatch"},
                                           {"expected", op.str()},
                                           {"actual", stale.str()}}));
  EXPECT_TRUE(install(s, op, png_bytes({9, 8, 7})).ok);
  EXPECT_TRUE(install(s, op, png_bytes({9, 8, 7})).ok);  // identical bytes: no change
  // Same length with one byte changed, then the same start with one byte more: both count as
  // different content, and the bytes installed first are kept.
  EXPECT_EQ(install(s, op, png_bytes({9, 8, 6})).value,
            (json{{"code", "finalizedPngAlreadyInstalled"}, {"operationId", op.str()}}));
  EXPECT_EQ(install(s, op, png_bytes({9, 8, 7, 0})).value["code"], "finalizedPngAlreadyInstalled");
  EXPECT_EQ(lease_now()->quick_markup_session->installed_pngs.at(op),
            (std::vector<uint8_t>{9, 8, 7}));
  EXPECT_FALSE(call("install_finalized_png",
                    {{"sessionId", s.sid()}, {"operationId", op.str()}, {"png", {1}}},
                    "region-overlay")
                   .ok);
}

TEST(QuickMarkupSession, RecoverFinalize) {
  auto s = markup_lease();
  Uuid op = Uuid::v4();
  EXPECT_EQ(recover(s, op).value["code"], "finalizationNotActive");
  ASSERT_TRUE(begin(s, op).ok);
  ASSERT_TRUE(install(s, op).ok);

  Uuid other = Uuid::v4();
  EXPECT_EQ(recover(s, other).value, (json{{"code", "finalizationOperationMismatch"},
                                           {"expected", op.str()},
                                           {"actual", other.str()}}));
  // A recovery with the wrong id must not close the finalisation that is open.
  EXPECT_TRUE(lease_now()->quick_markup_session->finalization.has_value());

  // Recovery undoes the whole attempt: the phase returns to Annotating, and both the open
  // operation and its installed bytes are dropped.
  ASSERT_TRUE(recover(s, op).ok);
  auto l = lease_now();
  EXPECT_EQ(l->phase, P::Annotating);
  EXPECT_FALSE(l->quick_markup_session->finalization);
  EXPECT_TRUE(l->quick_markup_session->installed_pngs.empty());
  // The same operation id may open a finalisation again once its PNG is gone.
  EXPECT_TRUE(begin(s, op).ok);

  // After a completion recorded its terminal event.
  ASSERT_TRUE(install(s, op).ok);
  {
    // Calls the completion step directly under the lock, so the terminal event is recorded but the
    // lease stays. The save command would go on to release the lease, and the recovery below would
    // then meet no session at all.
    auto g = test_coordinator().lock();
    ASSERT_TRUE(
        complete_quick_markup_finalization(*g, s.session, op, FinalizeKind::Save, kWin).ok());
  }
  EXPECT_EQ(recover(s, op).value["code"], "finalizationNotActive");
}

TEST(QuickMarkupSession, PoisonedLockAnswersInternal) {
  auto s = markup_lease();
  try {
    auto g = test_coordinator().lock();
    // Leaving by an exception while the guard is held is what poisons the lock. The empty handler
    // only keeps the test running.
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(call("capture_session_view", {{"sessionId", s.sid()}}, kWin).value,
            (json{{"code", "internal"}, {"message", kCoordinatorLockPoisoned}}));
  // The completion commands have their own error record, so the same poisoned lock appears here as
  // category "session" with the session locked, not as "internal".
  auto save = call("complete_quick_markup_save",
                   {{"sessionId", s.sid()}, {"operationId", Uuid::nil().str()}}, kWin);
  EXPECT_EQ(save.value["category"], "session");
  EXPECT_EQ(save.value["sessionLocked"], true);
  // Removes the poisoned lock so that it does not reach the next test.
  reset_test_coordinator();
}

// ---- completion and cancel ----

json finalize_error(const char* category, std::optional<Uuid> op, bool retryable, bool locked) {
  // Builds the expected record through the payload's own serialisation, so comparisons cover all
  // its fields. The two flags are, in order, retryable and session locked.
  return to_json(QuickMarkupFinalizeErrorPayload{category, op, retryable, locked});
}

// Sends only the ids: the bytes to be saved must already have been installed under this operation.
Answer save(const Session& s, const Uuid& op) {
  return call("complete_quick_markup_save", {{"sessionId", s.sid()}, {"operationId", op.str()}},
              kWin);
}
// The copy counterpart of save(). It goes through the default clipboard delivery; tests that need
// a chosen outcome call complete_quick_markup_copy themselves.
Answer copy(const Session& s, const Uuid& op) {
  return call("complete_quick_markup_copy", {{"sessionId", s.sid()}, {"operationId", op.str()}},
              kWin);
}

TEST(QuickMarkupCompletion, SaveReleasesTheLeaseAndARepeatIsRefused) {
  TraceCapture trace;
  auto s = markup_lease();
  Uuid op = Uuid::v4();
  // Before the PNG is installed.
  ASSERT_TRUE(begin(s, op).ok);
  // A save without a PNG is refused but leaves the finalisation open, so the install that follows
  // can still go into the same operation.
  EXPECT_EQ(save(s, op).value, finalize_error("session", op, false, true));
  ASSERT_TRUE(install(s, op).ok);

  auto done = save(s, op);
  ASSERT_TRUE(done.ok) << done.value;
  EXPECT_EQ(done.value, (json{{"status", "released"}}));
  EXPECT_FALSE(lease_now());
  // The trace names the command that led to the clean-up, which tells this release apart from one
  // by copy, cancel or a destroyed window.
  EXPECT_NE(trace.text().find("\tcapture.cleanup.started\torigin=quick-markup-save action=Markup"),
            std::string::npos);
  // The lease is gone: staleSession, mapped.
  EXPECT_EQ(save(s, op).value, finalize_error("session", op, false, true));

  // A save while a copy finalisation is open changes nothing.
  auto c = markup_lease();
  Uuid cop = Uuid::v4();
  ASSERT_TRUE(begin(c, cop, "copy").ok);
  ASSERT_TRUE(install(c, cop).ok);
  // The operation id and the bytes are right and only the kind differs. No terminal event may be
  // recorded, or the copy could no longer complete.
  EXPECT_EQ(save(c, cop).value, finalize_error("session", cop, false, true));
  EXPECT_FALSE(lease_now()->terminal);
}

TEST(QuickMarkupCompletion, CopyWithoutAClipboardOwnerAnswersUnsupportedAndPutsTheSessionBack) {
  // Without an X display the application cannot own the clipboard itself.
  std::optional<std::string> display;
  // Copies the text, because the pointer from getenv may no longer be valid once the variable is
  // removed.
  if (const char* d = std::getenv("DISPLAY")) display = d;
  ::unsetenv("DISPLAY");
  // Puts the variable back from a destructor, because a failing ASSERT leaves the test early and
  // the rest of the process would otherwise run without a display.
  struct Restore {
    std::optional<std::string>& d;
    ~Restore() {
      if (d) ::setenv("DISPLAY", d->c_str(), 1);
    }
  } restore{display};
  TraceCapture trace;
  auto s = markup_lease();
  Uuid op = Uuid::v4();
  // Trace entries are looked up by kind and operation id together, so an entry of another
  // operation cannot satisfy the check.
  const std::string detail = "kind=copy operation_id=" + op.str();

  // Not finalising yet: refused before delivery, traced all the same.
  EXPECT_EQ(copy(s, op).value, finalize_error("session", op, false, false));
  EXPECT_TRUE(trace.has("quick-markup.finalization.started", detail));
  ASSERT_TRUE(begin(s, op, "copy").ok);
  // Refused for want of a PNG, with the finalisation left open: the install right after it
  // succeeds.
  EXPECT_EQ(copy(s, op).value, finalize_error("session", op, false, false));  // no PNG yet
  ASSERT_TRUE(install(s, op).ok);

  auto r = copy(s, op);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, finalize_error("unsupported", op, false, false));
  auto l = lease_now();
  ASSERT_TRUE(l);
  // The failed delivery has already done what a recovery would do: Annotating again, no open
  // operation, no bytes. That is why the page's own recovery is then refused as not active.
  EXPECT_EQ(l->phase, P::Annotating);
  EXPECT_FALSE(l->quick_markup_session->finalization);
  EXPECT_TRUE(l->quick_markup_session->installed_pngs.empty());
  // A failed delivery leaves its start in the trace but no finish.
  EXPECT_FALSE(trace.has("quick-markup.finalization.delivery_finished", detail));
  // The page's own recovery that follows is refused.
  EXPECT_EQ(recover(s, op).value["code"], "finalizationNotActive");

  // A save finalisation cannot be copied.
  Uuid sop = Uuid::v4();
  // The session is usable again after the failure, so a new operation can be opened on the same
  // lease.
  ASSERT_TRUE(begin(s, sop, "save").ok);
  ASSERT_TRUE(install(s, sop).ok);
  EXPECT_EQ(copy(s, sop).value, finalize_error("session", sop, false, false));
}

TEST(QuickMarkupCompletion, DeliveryOutcomes) {
  using clipboard::Category;
  using clipboard::ClipboardErrorPayload;
  // One clipboard outcome and what must follow from it: either the lease is released, or an error
  // is returned and `phase_after` and `png_kept` tell whether the session was put back or stays
  // locked.
  struct Case {
    const char* name;
    clipboard::ClipboardOutcome outcome;
    bool released;
    json expected;  // error record when not released
    P phase_after;
    bool png_kept;
  };
  Uuid op = Uuid::v4();
  // Differs from `op` on purpose: the expected errors show that the id comes from the clipboard's
  // payload, not from the command.
  Uuid carried = Uuid::v4();
  // The flags are, in order, retryable and acknowledged. An acknowledged failure counts as
  // delivered, so that row releases the lease just as success does.
  auto fail = [&](Category c, bool retry, bool ack) {
    return clipboard::ClipboardOutcome(err(ClipboardErrorPayload{c, carried, retry, ack}));
  };
  // The answer's flags are not simply passed on. "reap failed" arrives as retryable but leaves as
  // not retryable and locked, with the phase still Finalizing and the PNG kept; "timed out" stays
  // retryable and the session returns to Annotating.
  const Case cases[] = {
      {"timed out, retryable", fail(Category::TimedOut, true, false), false,
       finalize_error("timedOut", carried, true, false), P::Annotating, false},
      {"reap failed", fail(Category::ReapFailed, true, false), false,
       finalize_error("reapFailed", carried, false, true), P::Finalizing, true},
      {"internal", fail(Category::Internal, false, false), false,
       finalize_error("internal", carried, false, true), P::Finalizing, true},
      {"acknowledged failure", fail(Category::NativeFailure, false, true), true, json(),
       P::Annotating, false},
      {"success", clipboard::ClipboardOutcome(clipboard::ClipboardCopyResult{}), true, json(),
       P::Annotating, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TraceCapture trace;
    auto s = markup_lease();
    ASSERT_TRUE(begin(s, op, "copy").ok);
    ASSERT_TRUE(install(s, op, png_bytes({1, 2, 3, 4})).ok);
    std::string seen;
    // Takes the place of the clipboard. It notes what it was given and, while the outer copy is
    // still waiting for it, tries a second copy of the same operation, which must be refused
    // without disturbing the first.
    auto deliver = [&](shell::App*, std::string b64, const Uuid& id, bool ack) {
      seen = b64;
      EXPECT_EQ(id, op);
      EXPECT_TRUE(ack);
      // A second copy of the same finalisation is refused while this one delivers.
      auto again = complete_quick_markup_copy(nullptr, capture_coordinator_state(nullptr),
                                              s.session, op, kWin, default_clipboard_delivery());
      EXPECT_EQ(to_json(again.error()), finalize_error("session", op, false, false));
      return c.outcome;
    };
    auto r = complete_quick_markup_copy(nullptr, capture_coordinator_state(nullptr), s.session, op,
                                        kWin, deliver);
    // The bytes reach the clipboard as base64 of exactly what was installed.
    EXPECT_EQ(seen, base64_encode(std::vector<uint8_t>{1, 2, 3, 4}));
    const std::string detail = "kind=copy operation_id=" + op.str();
    if (c.released) {
      ASSERT_TRUE(r.ok()) << to_json(r.error());
      EXPECT_FALSE(lease_now());
      EXPECT_TRUE(trace.has("quick-markup.finalization.delivery_finished", detail));
      EXPECT_NE(trace.text().find("origin=quick-markup-copy"), std::string::npos);
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(to_json(r.error()), c.expected);
    auto l = lease_now();
    EXPECT_EQ(l->phase, c.phase_after);
    EXPECT_EQ(l->quick_markup_session->installed_pngs.contains(op), c.png_kept);
    // The delivery mark stays set on a session that remains locked.
    if (c.png_kept) EXPECT_TRUE(l->quick_markup_session->finalization->delivery_started);
    EXPECT_FALSE(trace.has("quick-markup.finalization.delivery_finished", detail));
  }
}

TEST(QuickMarkupCompletion, FailedCleanUpRunIsLockedAndRetried) {
  TraceCapture trace;
  // A reference to the service shared by the whole process, so assigning to it changes the
  // clean-up for everyone. The old function is saved to be put back at the end.
  auto& hook = capture_cleanup_services().cleanup_operation_payload;
  auto saved = hook;
  // Atomic because the background retry may call the hook on another thread while the test changes
  // the flag.
  std::atomic<bool> fail{true};
  hook = [&](const Uuid&) -> Result<bool, std::string> {
    if (fail) return err(std::string("payload still held"));
    return true;
  };
  auto s = markup_lease();
  Uuid op = Uuid::v4();
  ASSERT_TRUE(begin(s, op, "copy").ok);
  ASSERT_TRUE(install(s, op).ok);
  // Acknowledged, so the copy counts as delivered and goes on to the clean-up, which the hook then
  // makes fail.
  auto acknowledged = [&](shell::App*, std::string, const Uuid&, bool) {
    return clipboard::ClipboardOutcome(
        err(clipboard::ClipboardErrorPayload{clipboard::Category::TimedOut, op, true, true}));
  };
  auto r = complete_quick_markup_copy(nullptr, capture_coordinator_state(nullptr), s.session, op,
                                      kWin, acknowledged);
  ASSERT_FALSE(r.ok());
  // The answer reports the failed clean-up and not the clipboard's time-out: category "session",
  // not retryable and locked. The lease stays, with its terminal event recorded, for the retry to
  // finish.
  EXPECT_EQ(to_json(r.error()), finalize_error("session", op, false, true));
  EXPECT_TRUE(lease_now() && lease_now()->terminal);
  // The background retry finishes the clean-up once the payload can go.
  fail = false;
  // The retry has a schedule of its own, so the test polls for up to ten seconds instead of
  // expecting a fixed delay.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (lease_now() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(lease_now());
  // Put back after the wait for the retry, because the hook refers to a local variable of this
  // test.
  hook = saved;
}

TEST(QuickMarkupCompletion, Cancel) {
  TraceCapture trace;
  auto s = markup_lease();
  Uuid op = Uuid::v4();
  ASSERT_TRUE(begin(s, op).ok);
  // A session that is finalising cannot be cancelled. The error carries no operation id, since the
  // command names none.
  auto refused = call("cancel_quick_markup_session", {{"sessionId", s.sid()}}, kWin);
  EXPECT_EQ(refused.value, finalize_error("session", std::nullopt, false, true));
  EXPECT_EQ(lease_now()->phase, P::Finalizing);
  // Recovery leads back to Annotating, the state from which the cancel below is accepted.
  ASSERT_TRUE(recover(s, op).ok);

  EXPECT_EQ(call("cancel_quick_markup_session", {{"sessionId", s.sid()}}, "region-overlay-0").value,
            finalize_error("session", std::nullopt, false, true));
  auto done = call("cancel_quick_markup_session", {{"sessionId", s.sid()}}, kWin);
  ASSERT_TRUE(done.ok) << done.value;
  EXPECT_FALSE(lease_now());
  EXPECT_NE(trace.text().find("origin=quick-markup-cancel"), std::string::npos);
}

// ---- window-destroyed clean-up and worker reservation ----

TEST(QuickMarkupWindowDestroyed, CancelsOnlyAnAbandonedSession) {
  // `destroyed` is the label of the window that went away, and `cancelled` tells whether this must
  // end the capture. An open finalisation prevents it even outside the Finalizing phase.
  struct Case {
    const char* name;
    P phase;
    bool open_finalization;
    const char* destroyed;
    bool cancelled;
  };
  const Case cases[] = {
      {"annotating, its window", P::Annotating, false, kWin, true},
      {"selecting before promotion", P::Selecting, false, kWin, true},
      {"finalizing", P::Finalizing, true, kWin, false},
      {"open finalisation in another phase", P::PendingIndeterminate, true, kWin, false},
      {"another overlay window", P::Annotating, false, "region-overlay-0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TraceCapture trace;
    auto s = markup_lease(P::Annotating);
    if (c.open_finalization) ASSERT_TRUE(begin(s, Uuid::v4()).ok);
    // Forced after begin(), which would refuse to open a finalisation in most of these phases.
    test_coordinator().lock()->lease->phase = c.phase;
    quick_markup_window_destroyed_cleanup(nullptr, capture_coordinator_state(nullptr), c.destroyed);
    // The clean-up returns nothing, so its effect is read from the lease and the trace, and the
    // two must agree.
    EXPECT_EQ(!lease_now().has_value(), c.cancelled);
    EXPECT_EQ(trace.text().find("origin=quick-markup-window-destroyed") != std::string::npos,
              c.cancelled);
  }
}

TEST(QuickMarkupWorker, ReserveMarkupPendingWorker) {
  auto s = markup_lease(P::Capturing, false);
  CaptureContinuation cont{s.request, s.session, CaptureAction::Markup};
  auto& coord = test_coordinator();
  Uuid w = Uuid::v4();
  EXPECT_TRUE(reserve_markup_pending_worker(coord, cont, w).ok());
  // Reserving again with the same worker id is accepted, so a repeated call does no harm. A
  // different id is refused, and the answer names the worker already reserved.
  EXPECT_TRUE(reserve_markup_pending_worker(coord, cont, w).ok());
  Uuid other = Uuid::v4();
  auto mismatch = reserve_markup_pending_worker(coord, cont, other);
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(
      mismatch.error().to_json(),
      (json{{"code", "pendingWorkerMismatch"}, {"expected", w.str()}, {"actual", other.str()}}));

  struct Case {
    const char* name;
    CaptureContinuation cont;
    P phase;
    const char* code;
  };
  // Each row changes one thing from the accepted call above: the action, the request, the session
  // or the phase.
  const Case cases[] = {
      {"region continuation",
       {s.request, s.session, CaptureAction::Region},
       P::Capturing,
       "invalidAction"},
      {"other request",
       {Uuid::v4(), s.session, CaptureAction::Markup},
       P::Capturing,
       "staleRequest"},
      {"other session",
       {s.request, Uuid::v4(), CaptureAction::Markup},
       P::Capturing,
       "staleSession"},
      {"delayed", cont, P::Delayed, "invalidTransition"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Creates a lease without a pending worker, but with new ids. These are replaced by the ids of
    // `s`, from which the continuations in the table were built.
    markup_lease(P::Capturing, false);
    auto g = coord.lock();
    g->lease->request_id = s.request;
    g->lease->session_id = s.session;
    g->lease->phase = c.phase;
    // Unlocked by hand, because the reservation takes the same lock.
    g.unlock();
    auto r = reserve_markup_pending_worker(coord, c.cont, w);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_json()["code"], c.code);
    // A refused transition reports where it started and where it was to go. Both are the current
    // phase here, as a reservation does not move the lease.
    if (c.phase == P::Delayed) {
      EXPECT_EQ(r.error().to_json()["from"], "delayed");
      EXPECT_EQ(r.error().to_json()["next"], "delayed");
    }
    EXPECT_FALSE(lease_now()->pending_worker);
  }
}

// ---- promotion ----

std::string png_data_url(uint32_t w, uint32_t h) {
  // A real encoded image, since promotion decodes it and checks the crop against its size.
  auto png = screenshot::encode_png(screenshot::RgbaImage::blank(w, h));
  return std::string("data:image/png;base64,") + base64_encode(*png);
}

// Three overlay windows that belong to one Selecting lease with no session yet, ready for a
// promotion. `action` goes into the overlay entries only; the lease itself is always Markup.
struct Overlays {
  Session s = markup_lease(P::Selecting, false);
  explicit Overlays(CaptureAction action = CaptureAction::Markup) {
    // The registry is shared by the process, so it is emptied before filling and again on
    // destruction. A test then sees exactly its own three entries.
    windows::clear_overlay_registry();
    auto reg = windows::lock_overlay_registry();
    auto labels = windows::lock_overlay_labels();
    for (const char* l : {"region-overlay-0", "region-overlay-1", "region-overlay-2"}) {
      (*reg)[l] =
          windows::OverlayEntry{png_data_url(6, 4), std::nullopt, {s.request, s.session, action}};
      labels->push_back(l);
    }
  }
  ~Overlays() { windows::clear_overlay_registry(); }
  size_t entries() { return windows::lock_overlay_registry()->size(); }
};

// Passes the caller and the label separately, because promotion must refuse a window that names an
// overlay other than itself.
Result<QuickMarkupSessionView, std::string> promote(const Overlays& o, const std::string& caller,
                                                    const std::string& label, PixelRect crop) {
  return promote_overlay_to_quick_markup(nullptr, capture_coordinator_state(nullptr), caller,
                                         o.s.session, label, crop);
}

TEST(QuickMarkupPromotion, RefusalsChangeNothing) {
  struct Case {
    const char* name;
    std::function<void(Overlays&)> setup;
    std::string caller, label;
    PixelRect crop;
    std::string error;
  };
  // The whole 6 by 4 image, the largest crop that fits. The crop {6, 0, 1, 1} in the table starts
  // at the right edge and would end at 7, one past the width.
  const PixelRect ok{0, 0, 6, 4};
  const Case cases[] = {
      {"another window's label", nullptr, "region-overlay-1", "region-overlay-0", ok,
       "Only the exact overlay window can promote its capture"},
      {"no entry", nullptr, "region-overlay-5", "region-overlay-5", ok,
       "Overlay screenshot data is unavailable"},
      {"foreign entry",
       [](Overlays& o) {
         (*windows::lock_overlay_registry())["region-overlay-2"].continuation.request_id =
             Uuid::v4();
       },
       "region-overlay-1", "region-overlay-1", ok,
       "Overlay registry contains data outside the promoted capture"},
      {"screenshot already taken",
       [](Overlays&) {
         (*windows::lock_overlay_registry())["region-overlay-1"].screenshot.clear();
       },
       "region-overlay-1", "region-overlay-1", ok, "Overlay screenshot is not a PNG data URL"},
      {"crop past the right edge",
       nullptr,
       "region-overlay-1",
       "region-overlay-1",
       {6, 0, 1, 1},
       "InvalidCrop"},
      {"empty crop", nullptr, "region-overlay-1", "region-overlay-1", {0, 0, 0, 4}, "InvalidCrop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, as a setup step changes the shared registry.
    Overlays o;
    if (c.setup) c.setup(o);
    auto r = promote(o, c.caller, c.label, c.crop);
    ASSERT_FALSE(r.ok());
    // rfind with position 0 can match only at the start, so this compares a prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
    // All three entries, the phase and the missing session are checked, so a refusal that came
    // after a partial change would be noticed.
    EXPECT_EQ(o.entries(), 3u);
    EXPECT_EQ(lease_now()->phase, P::Selecting);
    EXPECT_FALSE(lease_now()->quick_markup_session);
  }
  // The lease is still a Markup one; only the overlay entries carry Region. Matching ids are not
  // enough when the action differs.
  Overlays region(CaptureAction::Region);
  EXPECT_EQ(promote(region, "region-overlay-1", "region-overlay-1", ok).error(),
            "Overlay continuation does not own this Quick Markup session");
}

TEST(QuickMarkupPromotion, BadDataUrls) {
  // Three characters do not make a full base64 group, so this fails before any image is looked at.
  // The next input is proper base64 but no PNG, and fails one step later with a different prefix.
  EXPECT_EQ(decode_overlay_png_data_url("data:image/png;base64,AAA")
                .error()
                .rfind("Overlay PNG base64 decode failed: ", 0),
            0u);
  EXPECT_EQ(decode_overlay_png_data_url("data:image/png;base64," + base64_encode("not a png"))
                .error()
                .rfind("Overlay PNG decode failed: ", 0),
            0u);
  // Width and height differ, so swapping them would be noticed.
  auto good = decode_overlay_png_data_url(png_data_url(7, 3));
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good->width, 7u);
  EXPECT_EQ(good->height, 3u);
}

TEST(QuickMarkupPromotion, WindowWorkFailureCancelsTheCommittedCapture) {
  // Without an application the main-thread step cannot run: the install is committed, then the
  // capture is cancelled.
  Overlays o;
  auto r = promote(o, "region-overlay-1", "region-overlay-1", {0, 0, 6, 4});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "Quick Markup promotion committed but window cleanup failed: Main thread operation did "
            "not complete");
  // The message speaks of a failure, but the promotion itself was committed: the overlay entries
  // are used up and cannot be promoted again.
  EXPECT_EQ(o.entries(), 0u);
  // The labels of the other two overlays are gone and that of the promoted window remains.
  EXPECT_EQ(*windows::lock_overlay_labels(), std::vector<std::string>{"region-overlay-1"});
  // The cancel that follows the failed window step also releases the lease, so the capture does
  // not block a later one.
  EXPECT_FALSE(lease_now());
  // The registry is empty now: a second promotion finds nothing.
  EXPECT_EQ(promote(o, "region-overlay-1", "region-overlay-1", {0, 0, 6, 4}).error(),
            "Overlay screenshot data is unavailable");
}

}  // namespace
}  // namespace pixmaron::capture
