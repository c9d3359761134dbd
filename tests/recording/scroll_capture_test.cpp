// Scroll capture: the start refusal, status, stop with stitching and export, cancel and the
// clean-up of result files. No scroll capture can start here, so the tests bind a session and
// feed frames through the state directly, as the capture loop would.
#include "recording/scroll_capture.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "app/dispatcher.hpp"
#include "capture/capture_coordinator.hpp"
#include "capture/lease_checks.hpp"
#include "common/base64.hpp"
#include "common/paths.hpp"
#include "test_support.hpp"

namespace pixmaron::recording {
namespace {

using capture::LegacyCaptureAction;
using capture::LegacyCaptureContinuation;

// Drives scroll capture through the app's commands and, where no command can reach, through its
// shared state. A test opens a capture lease, binds a session with made-up frames to it, then
// stops or cancels and looks at the answer, the status and the files left behind. The lease and
// the scroll state outlive a single test, so each test that binds a session unbinds it, and each
// lease opened is ended again. The state's lock is held in short scopes, because the commands need
// it too. The last test works on states of its own.
json cont_json(const LegacyCaptureContinuation& c, const char* action) {
  return json{
      {"requestId", c.request_id.str()}, {"sessionId", c.session_id.str()}, {"action", action}};
}

// Gives a result as plain text whether it succeeded or failed, so one comparison covers both.
// Strings come back without JSON quotes, other values as their JSON dump.
std::string text_of(const core::CommandResult& r) {
  if (r.ok()) return r->is_string() ? r->get<std::string>() : r->dump();
  return r.error().is_string() ? r.error().get<std::string>() : r.error().dump();
}

// Acquires a lease and moves it to the wanted phase. The session id is issued by the acquire, so
// it has to be read from the answer, while the request id is chosen here. The caller must pass the
// result to end_lease, or the next acquire meets a lease still held.
LegacyCaptureContinuation open_lease(const char* action, const char* phase = "capturing") {
  Uuid req = Uuid::v4();
  auto r =
      app::dispatch_for_test("acquire_capture", {{"requestId", req.str()}, {"action", action}});
  EXPECT_TRUE(r.ok());
  LegacyCaptureContinuation c{
      req, *Uuid::parse((*r)["lease"]["sessionId"].get<std::string>()),
      std::string(action) == "gif" ? LegacyCaptureAction::Gif : LegacyCaptureAction::Scroll};
  // This step is taken for both phases; a lease wanted in "selecting" is moved on from "capturing"
  // afterwards.
  EXPECT_TRUE(app::dispatch_for_test("transition_capture",
                                     {{"requestId", req.str()}, {"next", "capturing"}})
                  .ok());
  if (std::string(phase) == "selecting")
    EXPECT_TRUE(app::dispatch_for_test("transition_capture",
                                       {{"requestId", req.str()}, {"next", "selecting"}})
                    .ok());
  return c;
}

// The cancel's own answer is ignored; what counts is that the status is null afterwards, meaning
// no lease is left for the next test.
void end_lease(const LegacyCaptureContinuation& c) {
  app::dispatch_for_test("cancel_capture", {{"requestId", c.request_id.str()}});
  auto s = app::dispatch_for_test("capture_status", json::object());
  EXPECT_TRUE(s.ok() && s->is_null()) << text_of(s);
}

// Arguments for a start command with a valid region by default; passing a width of 0 gives the one
// that the size check refuses.
json scroll_start(const LegacyCaptureContinuation& c, const char* action, uint32_t w = 100) {
  return {{"continuation", cont_json(c, action)},
          {"monitorId", nullptr},
          {"x", 0},
          {"y", 0},
          {"width", w},
          {"height", 50}};
}

// Binds a scroll session to the lease as a started capture would, with these frames.
void bind_session(const LegacyCaptureContinuation& c, std::vector<ScrollFrame> frames) {
  // The guard lives until the function returns, so no command can see the new ids with the old
  // frames.
  auto g = scroll_capture_state(nullptr)->lock();
  g->request_id = c.request_id;
  g->session_id = c.session_id;
  g->session_generation += 1;
  g->frames = std::move(frames);
  // A fresh status replaces the old one whole, so no message or progress from an earlier session
  // is carried over.
  ScrollCaptureStatus s;
  s.state = ScrollCaptureStatus::State::Capturing;
  g->status = s;
}

// Ends what bind_session began: the content is cleared and the ids dropped under one lock, so that
// a later test finds no session bound.
void unbind_session() {
  auto g = scroll_capture_state(nullptr)->lock();
  (void)clear_scroll_state(*g);
  g->request_id.reset();
  g->session_id = Uuid::nil();
}

// Pixels are stored row by row from the top, four bytes each, with no padding between rows.
struct Page {
  uint32_t w, h;
  std::vector<uint8_t> rgba;
};
// Fills the page with 4 x 4 blocks of random colour, so that a band of rows looks like no other
// and the stitcher can find just one offset for it. The fixed seed gives the same page on every
// run.
Page make_page(uint32_t w, uint32_t h) {
  Page p{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
  std::mt19937 rng(42);
  for (uint32_t y = 0; y < h; y += 4)
    for (uint32_t x = 0; x < w; x += 4) {
      uint32_t v = rng();
      // The bounds cut off the last block where the size is no multiple of 4; without them the
      // writes would run past the row or the buffer.
      for (uint32_t yy = y; yy < std::min(h, y + 4); ++yy)
        for (uint32_t xx = x; xx < std::min(w, x + 4); ++xx) {
          uint8_t* px = &p.rgba[(size_t(yy) * w + xx) * 4];
          // Opaque alpha keeps the colours exact when the PNG is decoded and compared byte for
          // byte.
          px[0] = uint8_t(v), px[1] = uint8_t(v >> 8), px[2] = uint8_t(v >> 16), px[3] = 255;
        }
    }
  return p;
}
// Copies h full rows starting at top, as one captured frame. The caller keeps top + h within the
// page height, since nothing here checks it.
ScrollFrame strip(const Page& p, uint32_t top, uint32_t h) {
  return {std::vector<uint8_t>(p.rgba.begin() + size_t(top) * p.w * 4,
                               p.rgba.begin() + size_t(top + h) * p.w * 4),
          p.w, h};
}

TEST(ScrollCaptureStart, RefusedAfterItsChecks) {
  EXPECT_EQ(app::dispatch_for_test("get_scroll_capture_status", json::object()).value(),
            json({{"state", "idle"}}));
  // The size is checked before the lease.
  EXPECT_EQ(text_of(app::dispatch_for_test("start_scroll_capture",
                                           scroll_start(LegacyCaptureContinuation{}, "scroll", 0))),
            "Invalid capture region dimensions");
  // A genuine lease in the wrong phase: the start fails on the phase change, before it gets to the
  // general refusal.
  auto sel = open_lease("scroll", "selecting");
  EXPECT_EQ(text_of(app::dispatch_for_test("start_scroll_capture", scroll_start(sel, "scroll"))),
            "InvalidTransition { from: Selecting, next: Capturing }");
  end_lease(sel);
  // Leases of both kinds pass the lease check and reach the same refusal.
  for (const char* action : {"scroll", "gif"}) {
    auto c = open_lease(action);
    EXPECT_EQ(text_of(app::dispatch_for_test("start_scroll_capture", scroll_start(c, action))),
              kScrollStartUnsupported);
    auto lease = app::dispatch_for_test("capture_status", json::object());
    EXPECT_EQ((*lease)["phase"], "capturing") << "the lease is left as it was";
    end_lease(c);
  }
  // With no session bound, stop and cancel refuse at their session check.
  auto c = open_lease("scroll");
  // The lease is valid here, so the mismatch comes from the scroll state, which holds no session
  // to compare with.
  for (const char* cmd : {"stop_scroll_capture", "cancel_scroll_capture"})
    EXPECT_EQ(text_of(app::dispatch_for_test(cmd, {{"continuation", cont_json(c, "scroll")}})),
              kScrollContinuationMismatch);
  end_lease(c);
}

TEST(ScrollCaptureStop, StitchesKnownStripsAndExportsADataUrl) {
  Page page = make_page(240, 320);
  auto c = open_lease("scroll");
  // Neighbouring strips share 60, 50 and 50 rows, and the last ends at 200 + 120 = 320, the page's
  // height. A correct stitch therefore gives back the whole page with no row lost or doubled.
  bind_session(
      c, {strip(page, 0, 120), strip(page, 60, 120), strip(page, 130, 120), strip(page, 200, 120)});
  // The lease holds the capture loop's worker reserved; the stop hands it over to the stitcher.
  ASSERT_TRUE(capture::reserve_legacy_pending_worker(*capture::capture_coordinator_state(nullptr),
                                                     c, Uuid::v4()));
  auto r =
      app::dispatch_for_test("stop_scroll_capture", {{"continuation", cont_json(c, "scroll")}});
  ASSERT_TRUE(r.ok()) << text_of(r);
  std::string url = r->get<std::string>();
  // Has to hold before going on, since the prefix's 22 characters are cut off below.
  ASSERT_EQ(url.rfind("data:image/png;base64,", 0), 0u);
  EXPECT_EQ(app::dispatch_for_test("get_scroll_capture_status", json::object()).value(),
            json({{"state", "done"}}));
  auto png = base64_decode(url.substr(22));
  ASSERT_TRUE(png);
  // The file is read back by an outside program, so an error in the encoder cannot be hidden by a
  // matching one in a decoder of our own.
  auto path = test::write_temp_file("scroll.png", *png);
  auto px = test::run_program({"convert", path.string(), "-depth", "8", "rgba:-"});
  auto size = test::run_program({"identify", "-format", "%w %h", path.string()});
  EXPECT_EQ(size.out, "240 320");
  // Compared inside EXPECT_TRUE, so that a failure does not print 240 * 320 * 4 = 307200 bytes.
  EXPECT_TRUE(std::vector<uint8_t>(px.out.begin(), px.out.end()) == page.rgba);
  // The stitcher was settled against the lease; nothing is left to stop.
  EXPECT_EQ(text_of(app::dispatch_for_test("stop_scroll_capture",
                                           {{"continuation", cont_json(c, "scroll")}})),
            "Scroll capture is not active");
  unbind_session();
  end_lease(c);
}

TEST(ScrollCaptureStop, FailuresBeforeTheStitch) {
  auto c = open_lease("scroll");
  // No frames: idle afterwards.
  bind_session(c, {});
  EXPECT_EQ(text_of(app::dispatch_for_test("stop_scroll_capture",
                                           {{"continuation", cont_json(c, "scroll")}})),
            "No frames were captured");
  EXPECT_EQ(app::dispatch_for_test("get_scroll_capture_status", json::object()).value(),
            json({{"state", "idle"}}));
  // The lease holds no worker for the hand-over: the reservation is undone, so that cancel can
  // still clear the session.
  Page page = make_page(100, 100);
  // The same lease is bound again, now with a frame, so the stop gets past the empty check and
  // fails at the hand-over instead.
  bind_session(c, {strip(page, 0, 60)});
  auto r = text_of(
      app::dispatch_for_test("stop_scroll_capture", {{"continuation", cont_json(c, "scroll")}}));
  // Just the start is compared, as more text may follow the error's name.
  EXPECT_EQ(r.rfind("PendingWorkerMismatch", 0), 0u) << r;
  {
    // The scope releases the lock before the cancel below, which needs it to clear the session.
    auto g = scroll_capture_state(nullptr)->lock();
    EXPECT_FALSE(g->stitch_reservation);
    EXPECT_FALSE(g->stitch_frames);
    // Unlike the stop without frames, this failure leaves an error status, which stays until the
    // cancel resets it to idle.
    EXPECT_EQ(g->status.state, ScrollCaptureStatus::State::Error);
  }
  EXPECT_TRUE(
      app::dispatch_for_test("cancel_scroll_capture", {{"continuation", cont_json(c, "scroll")}})
          .ok());
  EXPECT_EQ(app::dispatch_for_test("get_scroll_capture_status", json::object()).value(),
            json({{"state", "idle"}}));
  unbind_session();
  end_lease(c);
}

TEST(ScrollCaptureExport, DataUrlBelowTheLimitAndPrivateFileFromIt) {
  auto state = scroll_capture_state(nullptr);
  // Stands in for a finished stitch of n bytes. The bytes are no real PNG, which does not matter
  // because the export passes them on undecoded. Resetting result_claimed is needed each time,
  // since an export claims the result and a second one is refused.
  auto put = [&](size_t n) {
    auto g = state->lock();
    g->stitch_result = ScrollStitchResult{true, std::vector<uint8_t>(n, 7), {}};
    g->result_claimed = false;
  };
  // The limit counts the PNG's raw bytes, not the longer base64 text. One byte below it still
  // gives a data URL; exactly the limit gives a file.
  put(kScrollDataUrlLimit - 1);
  auto small = write_scroll_result_for_ui(*state);
  ASSERT_TRUE(small.ok()) << small.error();
  EXPECT_EQ(small->rfind("data:image/png;base64,", 0), 0u);
  EXPECT_EQ(write_scroll_result_for_ui(*state).error(), "Scroll stitch result was already claimed");

  put(kScrollDataUrlLimit);
  auto big = write_scroll_result_for_ui(*state);
  ASSERT_TRUE(big.ok()) << big.error();
  // The next line drops these 10 characters to get the bare path.
  ASSERT_EQ(big->rfind("file_path:", 0), 0u);
  std::string path = big->substr(10);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask removes the file type bits, leaving read and write for the owner and nothing for
  // others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(uint64_t(st.st_size), kScrollDataUrlLimit);
  EXPECT_TRUE(is_managed_scroll_result_path(path));
  {
    auto g = state->lock();
    // The path is recorded so that a later clean-up or cancel can find the file and forget it.
    EXPECT_EQ(g->result_temp_file, path);
    EXPECT_EQ(g->status.state, ScrollCaptureStatus::State::Done);
  }
  // The page deletes it through the clean-up command, with or without the prefix.
  EXPECT_TRUE(app::dispatch_for_test("cleanup_scroll_capture_result", {{"path", *big}}).ok());
  EXPECT_FALSE(std::filesystem::exists(path));
  // The temporary guard is gone at the end of the statement, so the command on the next line can
  // take the lock.
  EXPECT_FALSE(state->lock()->result_temp_file.has_value());
  // The file is already gone by now, and deleting it once more still succeeds.
  EXPECT_TRUE(app::dispatch_for_test("cleanup_scroll_capture_result", {{"path", path}}).ok());

  // A stitch failure is handed out as its text and stays the status.
  {
    auto g = state->lock();
    // A failed stitch is a result too: it is claimed in the same way, but its text comes back as
    // the error.
    g->stitch_result = ScrollStitchResult{false, {}, "PNG encode error: zero"};
    g->result_claimed = false;
  }
  EXPECT_EQ(write_scroll_result_for_ui(*state).error(), "PNG encode error: zero");
  EXPECT_EQ(state->lock()->status.message, "PNG encode error: zero");
  unbind_session();
}

TEST(ScrollCaptureCleanup, OnlyManagedFilesAreDeleted) {
  const std::string tmp = temp_dir().string();
  const std::string name = "pixmaron-scroll-capture-1-2.png";
  // The right name alone is not enough: the path must be absolute and lie in the temp folder, and
  // one going through ".." is refused whatever it would resolve to.
  const char* refused[] = {"", "relative.png", "pixmaron-scroll-capture-1-2.png",
                           "/etc/pixmaron-scroll-capture-1-2.png",
                           "/nonexistent/../tmp/pixmaron-scroll-capture-1-2.png"};
  for (const char* p : refused)
    EXPECT_EQ(text_of(app::dispatch_for_test("cleanup_scroll_capture_result", {{"path", p}})),
              "Refusing to delete unmanaged scroll capture temp file")
        << p;
  // Even below the temp folder a file is refused if it sits in a subfolder, has another prefix or
  // does not end in lower-case ".png".
  for (const std::string& p : {tmp + "/sub/" + name, tmp + "/../" + name, tmp + "/" + name + ".txt",
                               tmp + "/other-1-2.png", tmp + "/pixmaron-scroll-capture-1-2.PNG"})
    EXPECT_EQ(text_of(app::dispatch_for_test("cleanup_scroll_capture_result", {{"path", p}})),
              "Refusing to delete unmanaged scroll capture temp file")
        << p;

  // A managed file named differently from the record is deleted, the record kept.
  const std::string path = tmp + "/" + name;
  std::ofstream(path) << "x";
  {
    auto g = scroll_capture_state(nullptr)->lock();
    g->result_temp_file = path;
  }
  // The extra "//./" leads to the same file but differs as text from the recorded path.
  EXPECT_TRUE(app::dispatch_for_test("cleanup_scroll_capture_result",
                                     {{"path", "file_path:" + tmp + "//./" + name}})
                  .ok());
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(scroll_capture_state(nullptr)->lock()->result_temp_file, path);
  // The cancel's clearing step deletes a recorded file and forgets it; a missing file is fine.
  auto c = open_lease("scroll");
  bind_session(c, {ScrollFrame{{0, 0, 0, 0}, 1, 1}});
  // Created again because the clean-up above deleted it; the record still names it, and binding a
  // session leaves that record alone, so the cancel finds a file to delete.
  std::ofstream(path) << "y";
  EXPECT_TRUE(
      app::dispatch_for_test("cancel_scroll_capture", {{"continuation", cont_json(c, "scroll")}})
          .ok());
  EXPECT_FALSE(std::filesystem::exists(path));
  {
    auto g = scroll_capture_state(nullptr)->lock();
    EXPECT_FALSE(g->result_temp_file);
    EXPECT_TRUE(g->frames.empty());
  }
  unbind_session();
  end_lease(c);
}

TEST(ScrollCaptureRecord, CommitRulesAndPoisonedCleanupLock) {
  using K = ScrollTerminalOutcome::Kind;
  using St = ScrollCaptureStatus::State;
  struct Case {
    const char* name;
    ScrollTerminalOutcome t;
    bool cancel;
    St state;
    bool frames_kept, result_kept;
  };
  // A set cancel flag turns even a success into idle and keeps no result. A capture's end drops
  // the frames unless it succeeded and is neither discarded nor cancelled, while a stitch's end
  // leaves them. A failed stitch keeps its result, so that the export can hand out the error.
  const Case cases[] = {
      {"capture failed", {K::CaptureFailed, false, {}, "lost"}, false, St::Error, false, false},
      {"capture ok", {K::CaptureSucceeded, false, {}, {}}, false, St::Capturing, true, false},
      {"capture discarded", {K::CaptureSucceeded, true, {}, {}}, false, St::Idle, false, false},
      {"capture under cancel", {K::CaptureSucceeded, false, {}, {}}, true, St::Idle, false, false},
      {"stitched", {K::StitchSucceeded, false, {1, 2}, {}}, false, St::Stitching, true, true},
      {"stitch failed", {K::StitchFailed, false, {}, "bad"}, false, St::Error, true, true},
      {"stitched under cancel", {K::StitchSucceeded, false, {1}, {}}, true, St::Idle, true, false},
  };
  for (const auto& c : cases) {
    // Each row gets its own state, apart from the shared one, so no outcome affects the next.
    ScrollCaptureInner s;
    // One frame to start with, or frames_kept could not tell kept from dropped.
    s.frames.push_back(ScrollFrame{{0, 0, 0, 0}, 1, 1});
    s.status.state = St::Capturing;
    s.stitch_frames = std::make_shared<const std::vector<ScrollFrame>>();
    s.cancel_requested->store(c.cancel);
    commit_scroll_terminal_outcome(s, c.t);
    EXPECT_EQ(s.status.state, c.state) << c.name;
    EXPECT_EQ(!s.frames.empty(), c.frames_kept) << c.name;
    EXPECT_EQ(s.stitch_result.has_value(), c.result_kept) << c.name;
    // A stored result must be open to claim, or the export would refuse it.
    if (c.result_kept) EXPECT_FALSE(s.result_claimed) << c.name;
    // The stitch alone does not finish the job: the status waits at 90 percent, and the export
    // sets it to done.
    if (c.state == St::Stitching) EXPECT_EQ(s.status.progress_pct, 90u);
  }

  // A holder that failed inside the scroll lock: the clean-up reports it.
  ScrollCaptureState state;
  try {
    // The exception leaves the block while the guard is alive, so the lock is released by
    // unwinding and marked as poisoned. This state is local, which keeps the shared one usable.
    auto g = state.lock();
    throw std::runtime_error("failed inside");
  } catch (const std::runtime_error&) {
  }
  // The path has the managed form and a missing file is no error, so the failure can come from the
  // lock alone.
  auto r = cleanup_scroll_capture_result(state,
                                         (temp_dir() / "pixmaron-scroll-capture-9-9.png").string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace pixmaron::recording
