// The capture coordinator: acquisition, transitions, status, the poisoned lock and the focus
// token of Quick Markup captures.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "capture/capture_cleanup.hpp"
#include "capture/capture_coordinator.hpp"
#include "capture_test_support.hpp"

namespace pixmaron::capture {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// `call` takes no coordinator argument, so the tests of this fixture act on one shared
// coordinator. Resetting it on both sides of each test keeps a lease left behind by one from
// answering the next.
class CoordinatorCommands : public ::testing::Test {
 protected:
  void SetUp() override { reset_test_coordinator(); }
  void TearDown() override { reset_test_coordinator(); }
  TraceCapture trace_;
};

TEST_F(CoordinatorCommands, AcquireExistingSessionAndBusy) {
  // Upper case is deliberate: the lease answers with the same id in lower case, which shows that
  // it is parsed and written out again rather than echoed.
  const std::string first = "5A8F3C1E-2B4D-4E6F-8A9B-0C1D2E3F4A5B";
  auto a = call("acquire_capture", {{"requestId", first}, {"action", "region"}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value["status"], "acquired");
  EXPECT_EQ(a.value["lease"]["requestId"], "5a8f3c1e-2b4d-4e6f-8a9b-0c1d2e3f4a5b");
  EXPECT_EQ(a.value["lease"]["phase"], "delayed");
  EXPECT_TRUE(a.value["lease"]["activeWindowLabel"].is_null());
  ASSERT_TRUE(Uuid::parse_hyphenated(a.value["lease"]["sessionId"].get<std::string>()));

  // A fresh request id with the same action, while the lease is still delayed, gets the first
  // lease back instead of a second one.
  auto b = call("acquire_capture", {{"requestId", Uuid::v4().str()}, {"action", "region"}});
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(b.value["status"], "existingSession");
  EXPECT_EQ(b.value["lease"], a.value["lease"]);  // the first lease, unchanged

  auto status = call("capture_status", json::object());
  ASSERT_TRUE(status.ok);
  EXPECT_EQ(status.value, a.value["lease"]);

  const std::string req = a.value["lease"]["requestId"];
  // Selecting is reached in two moves because delayed may only go to capturing.
  ASSERT_TRUE(call("transition_capture", {{"requestId", req}, {"next", "capturing"}}).ok);
  ASSERT_TRUE(call("transition_capture", {{"requestId", req}, {"next", "selecting"}}).ok);
  auto busy = call("acquire_capture", {{"requestId", Uuid::v4().str()}, {"action", "gif"}});
  ASSERT_TRUE(busy.ok);
  // Being busy is a normal answer, so `ok` stays true. The action and phase describe the holder of
  // the lease: gif was asked for, but region is reported.
  EXPECT_EQ(busy.value, (json{{"status", "captureBusy"},
                              {"action", "region"},
                              {"phase", "selecting"},
                              {"windowLabel", nullptr}}));

  auto cancel = call("cancel_capture", {{"requestId", req}});
  ASSERT_TRUE(cancel.ok) << cancel.value.dump();
  EXPECT_EQ(cancel.value, (json{{"status", "released"}}));
  EXPECT_TRUE(call("capture_status", json::object()).value.is_null());
}

TEST_F(CoordinatorCommands, BusyCarriesTheMarkupWindowLabel) {
  auto a = call("acquire_capture", {{"requestId", Uuid::v4().str()}, {"action", "markup"}});
  ASSERT_TRUE(a.ok);
  {
    // No transition leads to annotating, so the record is written directly. The guard must be gone
    // before the next call, which takes the same lock.
    auto g = test_coordinator().lock();
    g->lease->phase = CapturePhase::Annotating;
    g->lease->active_window_label = "region-overlay-0";
  }
  auto busy = call("acquire_capture", {{"requestId", Uuid::v4().str()}, {"action", "gif"}});
  EXPECT_EQ(busy.value, (json{{"status", "captureBusy"},
                              {"action", "markup"},
                              {"phase", "annotating"},
                              {"windowLabel", "region-overlay-0"}}));
}

TEST_F(CoordinatorCommands, ArgumentErrorsComeFromTheRecordReaders) {
  auto r = call("acquire_capture", {{"requestId", Uuid::v4().str()}, {"action", "shot"}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value,
            "invalid args `action` for command `acquire_capture`: unknown variant `shot`, expected "
            "one of `screen`, `region`, `window`, `quick`, `ocr`, `translate`, `beautify`, `gif`, "
            "`scroll`, `markup`");
  // `next` is a number here instead of a phase name. No lease exists, yet the answer is about the
  // argument and not a stale request, so arguments are read before the coordinator is consulted.
  auto t = call("transition_capture", {{"requestId", Uuid::v4().str()}, {"next", 2}});
  ASSERT_FALSE(t.ok);
  EXPECT_NE(t.value.get<std::string>().find("invalid args `next` for command `transition_capture`"),
            std::string::npos);
  EXPECT_TRUE(call("capture_status", json::object()).value.is_null());
}

// Every move of transition_capture, for every action.
TEST(CaptureTransitions, Table) {
  using P = CapturePhase;
  using A = CaptureAction;
  // Two columns are enough because the actions fall into two groups that differ in a single move,
  // going back from selecting to capturing.
  struct Row {
    P from;
    P next;
    bool screen_gif_scroll;  // allowed for screen, gif and scroll
    bool others;             // allowed for every other action
  };
  const std::vector<Row> allowed = {
      {P::Delayed, P::Capturing, true, true},
      {P::Capturing, P::Selecting, true, true},
      {P::Selecting, P::Capturing, true, false},
  };
  // Seven phases give 49 pairs for each action, 490 over the ten actions. Staying in the same
  // phase is among the refused pairs.
  const P phases[] = {P::Delayed,    P::Capturing,           P::Selecting, P::Annotating,
                      P::Finalizing, P::PendingIndeterminate, P::Cancelled};
  // The bounds are the numeric values of the actions. An action added beyond 9 goes untested until
  // the bound is raised.
  for (uint8_t ai = 0; ai <= 9; ++ai) {
    const A action = static_cast<A>(ai);
    const bool special = action == A::Screen || action == A::Gif || action == A::Scroll;
    for (P from : phases) {
      for (P next : phases) {
        SCOPED_TRACE(std::string(json_name(action)) + " " + std::string(json_name(from)) + "->" +
                     std::string(json_name(next)));
        // Each pair gets its own coordinator, so a phase changed by one case cannot leak into the
        // next.
        Guarded<CaptureCoordinator> coord;
        const Uuid req = Uuid::v4();
        ASSERT_TRUE(acquire_capture(nullptr, coord, req, action).ok());
        // The starting phase is written directly, since most of these phases cannot be reached
        // through `transition_capture`.
        coord.lock()->lease->phase = from;
        // A pair that is missing from `allowed` keeps this false and must be refused.
        bool expect = false;
        for (auto& row : allowed)
          if (row.from == from && row.next == next) expect = special ? row.screen_gif_scroll : row.others;
        auto r = transition_capture(coord, req, next);
        ASSERT_EQ(r.ok(), expect);
        if (expect) {
          EXPECT_EQ(r->phase, next);
        } else {
          EXPECT_EQ(r.error().to_json(),
                    (json{{"code", "invalidTransition"},
                          {"from", std::string(json_name(from))},
                          {"next", std::string(json_name(next))}}));
          EXPECT_EQ(coord.lock()->lease->phase, from);  // unchanged
        }
      }
    }
  }
}

TEST(CaptureTransitions, RequestIdTerminalAndSession) {
  Guarded<CaptureCoordinator> coord;
  const Uuid req = Uuid::v4();
  const Uuid other = Uuid::v4();
  // With no lease at all the answer is the same stale request that a foreign id gets further down.
  EXPECT_EQ(transition_capture(coord, req, CapturePhase::Capturing).error().to_json(),
            (json{{"code", "staleRequest"}, {"requestId", req.str()}}));
  auto a = acquire_capture(nullptr, coord, req, CaptureAction::Region);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(transition_capture(coord, other, CapturePhase::Capturing).error().code,
            CoordinatorErrorCode::StaleRequest);
  // Only the request id is compared: the session is not part of the call.
  EXPECT_TRUE(transition_capture(coord, req, CapturePhase::Capturing).ok());
  {
    // Reserving a clean-up fixes the outcome on the lease. Capturing to selecting is otherwise
    // allowed for region, so the refusal below can only come from that reservation.
    auto g = coord.lock();
    (void)reserve_cleanup(*g->lease, TerminalOutcome::cancelled(req));
  }
  EXPECT_EQ(transition_capture(coord, req, CapturePhase::Selecting).error().code,
            CoordinatorErrorCode::ConflictingTerminal);
}

TEST(CaptureCoordinatorLock, PoisonedLockFailsEveryCommand) {
  Guarded<CaptureCoordinator> coord;
  const Uuid req = Uuid::v4();
  ASSERT_TRUE(acquire_capture(nullptr, coord, req, CaptureAction::Screen).ok());
  try {
    // The guard has to be alive when the exception leaves the block: its destruction during
    // unwinding is what poisons the lock.
    auto g = coord.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(coord.is_poisoned());
  const json poisoned{{"code", "internal"}, {"message", "capture coordinator lock poisoned"}};
  EXPECT_EQ(acquire_capture(nullptr, coord, Uuid::v4(), CaptureAction::Region).error().to_json(),
            poisoned);
  EXPECT_EQ(transition_capture(coord, req, CapturePhase::Capturing).error().to_json(), poisoned);
  EXPECT_EQ(capture_status(coord).error().to_json(), poisoned);
  // Clearing the poison makes the lock usable again without resetting what it protects. The phase
  // is still delayed because the refused transition changed nothing.
  coord.clear_poison();
  EXPECT_EQ(capture_status(coord).value()->phase, CapturePhase::Delayed);  // record untouched
}

TEST(FocusToken, FromXpropOutput) {
  struct Case {
    const char* output;
    std::optional<std::string> token;
  };
  // The number is parsed and rewritten, so `0x0A1F` becomes `0xa1f` and a leading plus disappears.
  // Zero, a sign without digits, a negative or overflowing number and trailing garbage give no
  // token. Leading zeros do not count towards overflow.
  const std::vector<Case> cases = {
      {"_NET_ACTIVE_WINDOW(WINDOW): window id # 0x0A1F\n", "x11:0xa1f"},
      {"_NET_ACTIVE_WINDOW(WINDOW): window id # 0x+1f", "x11:0x1f"},
      {"_NET_ACTIVE_WINDOW(WINDOW): window id # 0x0\n", std::nullopt},
      {"_NET_ACTIVE_WINDOW(WINDOW): window id # 0x+", std::nullopt},
      {"_NET_ACTIVE_WINDOW(WINDOW): window id # 0x-1", std::nullopt},
      {"_NET_ACTIVE_WINDOW(WINDOW): window id # 0xfffffffffffffffff", std::nullopt},
      {"_NET_ACTIVE_WINDOW(WINDOW): window id # 0x000000000000000001", "x11:0x1"},
      {"_NET_ACTIVE_WINDOW:  no such atom on any window.", std::nullopt},
      {"window id # 0x1g", std::nullopt},
      {"", std::nullopt},
      {"window id # 0x1\xff", std::nullopt},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(focus_token_from_xprop(c.output), c.token);
  }
}

class MarkupFocus : public ::testing::Test {
 protected:
  // Declared before `path_`, whose initialiser already needs this directory.
  ScratchDir bin_;
  // The scratch directory comes first, so a script placed there is found before an installed
  // program of the same name. PATH must be set, as a string cannot be built from a null pointer.
  ScopedEnv path_{"PATH", bin_.path().string() + ":" + std::string(std::getenv("PATH"))};
  ScopedEnv display_{"DISPLAY", std::string(":97")};

  std::optional<std::string> acquire_markup() {
    // A new coordinator for each call lets one test acquire several times without being answered
    // with the existing session.
    Guarded<CaptureCoordinator> coord;
    auto r = acquire_capture(nullptr, coord, Uuid::v4(), CaptureAction::Markup);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r->status, AcquireCaptureResult::Status::Acquired);
    return coord.lock()->lease->previous_focus;
  }
};

TEST_F(MarkupFocus, RecordsTheActiveWindowFromXprop) {
  // The script fails unless it is given exactly these two arguments, so the token also proves the
  // command line.
  bin_.script("xprop",
              "[ \"$1 $2\" = \"-root _NET_ACTIVE_WINDOW\" ] || exit 3\n"
              "echo '_NET_ACTIVE_WINDOW(WINDOW): window id # 0x0A1F'");
  EXPECT_EQ(acquire_markup(), "x11:0xa1f");
  // Other actions never ask.
  Guarded<CaptureCoordinator> coord;
  // The script is still in place and would answer, so an empty focus means that it was not asked.
  ASSERT_TRUE(acquire_capture(nullptr, coord, Uuid::v4(), CaptureAction::Region).ok());
  EXPECT_EQ(coord.lock()->lease->previous_focus, std::nullopt);
}

TEST_F(MarkupFocus, UnusableAnswersGiveNoToken) {
  bin_.script("xprop", "echo 'window id # 0x0'");
  EXPECT_EQ(acquire_markup(), std::nullopt);
  // The output is usable this time, but the exit status is not zero, and that alone discards it.
  bin_.script("xprop", "echo 'window id # 0x1f'; exit 1");
  EXPECT_EQ(acquire_markup(), std::nullopt);
  // The script leaves a marker file beside itself. Its absence at the end shows that without
  // DISPLAY the program is not even started.
  bin_.script("xprop", "touch \"$0.ran\"; echo 'window id # 0x1f'");
  {
    ScopedEnv no_display("DISPLAY", std::nullopt);
    EXPECT_EQ(acquire_markup(), std::nullopt);
  }
  EXPECT_FALSE(fs::exists(bin_.path() / "xprop.ran"));
}

TEST_F(MarkupFocus, HangingXpropCostsAboutHalfASecond) {
  // With `exec` the sleep replaces the shell, so the process that was started is itself the one
  // that hangs.
  bin_.script("xprop", "exec sleep 10");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(acquire_markup(), std::nullopt);
  auto took = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the answer was waited for, the upper one that the wait was cut off
  // long before the ten seconds of the script. The acquisition itself still succeeds.
  EXPECT_GE(took, 450ms);
  EXPECT_LT(took, 2000ms);
}

}  // namespace
}  // namespace pixmaron::capture
