// The GIF recorder: its record rules, the frame worker on a stand-in screen, and start, status,
// stop and cancel through the dispatcher with a real capture lease.
#include "recording/gif_recorder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <sstream>
#include <thread>

#include "app/dispatcher.hpp"
#include "capture/capture_coordinator.hpp"
#include "common/base64.hpp"
#include "recording/scroll_capture.hpp"
#include "screenshot/grab.hpp"
#include "shell/app.hpp"
#include "test_support.hpp"

namespace pixmaron::recording {
namespace {

using capture::CaptureAction;
using capture::CapturePhase;
using capture::LegacyCaptureAction;
using capture::LegacyCaptureContinuation;
using namespace std::chrono_literals;

// ---- a stand-in screen: monitors of given geometry whose content moves with every grab ----

struct FakeMonitor {
  // The id also picks the background tint in grab_monitor, and id 0 is reported as the primary
  // monitor. The offsets x and y place the monitor on a desktop shared with the others.
  uint32_t id;
  int32_t x, y;
  uint32_t w, h;
};

// Shared by the factory and the FakeGrab objects it makes, so the grab count runs on when a new
// library object is created. The count is atomic because grabs come from the recorder's worker
// thread rather than the test's own.
struct FakeScreen {
  std::vector<FakeMonitor> monitors;
  std::atomic<uint32_t> grabs{0};
  std::string list_error;
};

class FakeGrab : public screenshot::GrabLibrary {
 public:
  explicit FakeGrab(std::shared_ptr<FakeScreen> s) : s_(std::move(s)) {}
  screenshot::GrabResult<std::vector<uint32_t>> list_monitors() override {
    if (!s_->list_error.empty()) return err(s_->list_error);
    std::vector<uint32_t> ids;
    for (auto& m : s_->monitors) ids.push_back(m.id);
    return ids;
  }
  // Yields null for an unknown id. The geometry methods and grab_monitor use the pointer straight
  // away, so callers must pass ids taken from list_monitors; the recorder has to notice a missing
  // monitor by itself.
  const FakeMonitor* find(uint32_t id) {
    for (auto& m : s_->monitors)
      if (m.id == id) return &m;
    return nullptr;
  }
  screenshot::GrabResult<int32_t> monitor_x(uint32_t id) override { return find(id)->x; }
  screenshot::GrabResult<int32_t> monitor_y(uint32_t id) override { return find(id)->y; }
  screenshot::GrabResult<uint32_t> monitor_width(uint32_t id) override { return find(id)->w; }
  screenshot::GrabResult<uint32_t> monitor_height(uint32_t id) override { return find(id)->h; }
  screenshot::GrabResult<std::string> monitor_name(uint32_t) override { return std::string("m"); }
  screenshot::GrabResult<bool> monitor_is_primary(uint32_t id) override { return id == 0; }
  // A bar that moves right by 4 pixels per grab over a grey background; monitor id tints it.
  screenshot::GrabResult<screenshot::RgbaImage> grab_monitor(uint32_t id) override {
    const FakeMonitor* m = find(id);
    // fetch_add returns the count before the increment, so the first grab draws with n = 0. The
    // monitors share the counter: with two of them, one grab of each moves the bar on by two
    // steps.
    uint32_t n = s_->grabs.fetch_add(1);
    auto img = screenshot::RgbaImage::blank(m->w, m->h);
    for (uint32_t y = 0; y < m->h; ++y)
      for (uint32_t x = 0; x < m->w; ++x) {
        uint8_t* p = &img.pixels[(size_t(y) * m->w + x) * 4];
        // Distance of x from the bar's left edge, wrapped around the monitor width; below 16 is
        // bar. For w = 100 and n = 24 the edge is at 96, so x = 2 gives (2 + 100 - 96) % 100 = 6
        // and is red: the bar covers 96 to 99 and 0 to 11. Adding the width first keeps the
        // unsigned subtraction from going below zero.
        bool bar = (x + m->w - (n * 4) % m->w) % m->w < 16;
        // Red alone carries the tint: 60 for monitor 0, 100 for monitor 1. Blue is 60 on the
        // background and 30 on the bar for both, which lets the composition test tell them from an
        // empty canvas.
        p[0] = bar ? 250 : uint8_t(60 + 40 * id);
        p[1] = bar ? 30 : 60;
        p[2] = bar ? 30 : 60;
        p[3] = 255;
      }
    return img;
  }
  screenshot::GrabResult<std::vector<uint32_t>> list_windows() override { return err("none"); }
  screenshot::GrabResult<std::string> window_title(uint32_t) override { return err("none"); }
  screenshot::GrabResult<int32_t> window_x(uint32_t) override { return err("none"); }
  screenshot::GrabResult<int32_t> window_y(uint32_t) override { return err("none"); }
  screenshot::GrabResult<uint32_t> window_width(uint32_t) override { return err("none"); }
  screenshot::GrabResult<uint32_t> window_height(uint32_t) override { return err("none"); }
  screenshot::GrabResult<std::vector<uint8_t>> window_property(uint32_t, uint32_t,
                                                               uint32_t) override {
    return err("none");
  }
  screenshot::GrabResult<screenshot::RgbaImage> grab_window(uint32_t) override {
    return err("none");
  }

 private:
  std::shared_ptr<FakeScreen> s_;
};

// Must run before a recording starts, since it replaces the factory that supplies the grab
// library. The lambda holds its own reference to the screen, so the screen stays alive even when a
// test drops the returned pointer.
std::shared_ptr<FakeScreen> install_screen(std::vector<FakeMonitor> monitors) {
  auto s = std::make_shared<FakeScreen>();
  s->monitors = std::move(monitors);
  screenshot::set_grab_library_factory([s] { return std::make_unique<FakeGrab>(s); });
  return s;
}

// ---- the lease, through the dispatcher ----

json cont_json(const LegacyCaptureContinuation& c, const char* action = "gif") {
  // The action is a free parameter so that a test can send a continuation whose ids are right but
  // whose action does not fit the lease.
  return json{
      {"requestId", c.request_id.str()}, {"sessionId", c.session_id.str()}, {"action", action}};
}

// Acquires a lease under a fresh request id and takes the session id from the reply, because a
// continuation needs both. With capturing false the lease stays in the phase that acquiring gave
// it. An action other than "gif" is recorded as Scroll. The checks are EXPECT rather than ASSERT
// because ASSERT cannot be used in a function that returns a value.
LegacyCaptureContinuation open_lease(const char* action, bool capturing = true) {
  Uuid req = Uuid::v4();
  auto r =
      app::dispatch_for_test("acquire_capture", {{"requestId", req.str()}, {"action", action}});
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().dump());
  EXPECT_EQ((*r)["status"], "acquired") << r->dump();
  LegacyCaptureContinuation c;
  c.request_id = req;
  c.session_id = *Uuid::parse((*r)["lease"]["sessionId"].get<std::string>());
  c.action = std::string(action) == "gif" ? LegacyCaptureAction::Gif : LegacyCaptureAction::Scroll;
  if (capturing) {
    auto t = app::dispatch_for_test("transition_capture",
                                    {{"requestId", req.str()}, {"next", "capturing"}});
    EXPECT_TRUE(t.ok()) << (t.ok() ? "" : t.error().dump());
  }
  return c;
}

// Reports the result as delivered, which ends the lease. Tests call it after the stop or cancel,
// so that the next test can acquire a lease of its own.
void release_lease(const LegacyCaptureContinuation& c, const char* action = "gif") {
  auto r =
      app::dispatch_for_test("acknowledge_legacy_consumer",
                             {{"continuation", cont_json(c, action)}, {"outcome", "delivered"}});
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().dump());
}

// JSON null means that no lease is held. A failing command gives the string "error" instead, so a
// check for null cannot pass by accident.
json lease_now() {
  auto r = app::dispatch_for_test("capture_status", json::object());
  return r.ok() ? json(*r) : json("error");
}

// A small 64 × 48 region at 20 fps for two seconds, with extra laid over it key by key: a known
// key such as width is replaced, a new one such as monitorId is added.
json start_args(const LegacyCaptureContinuation& c, json extra = json::object()) {
  json a = {{"continuation", cont_json(c)},
            {"x", 0},
            {"y", 0},
            {"width", 64},
            {"height", 48},
            {"fps", 20},
            {"maxSeconds", 2}};
  for (auto& [k, v] : extra.items()) a[k] = v;
  return a;
}

// Value and error share one return type, so a test can compare either directly; an error may be a
// plain string rather than an object.
json status() {
  auto r = app::dispatch_for_test("get_recording_status", json::object());
  return r.ok() ? *r : r.error();
}

// Strings come back without the quotes that dump would add, so expected messages can be written as
// they are; other values are dumped as JSON.
std::string text_of(const core::CommandResult& r) {
  if (r.ok()) return r->is_string() ? r->get<std::string>() : r->dump();
  return r.error().is_string() ? r.error().get<std::string>() : r.error().dump();
}

class GifRecorderFlow : public ::testing::Test {
 protected:
  void TearDown() override { screenshot::set_grab_library_factory({}); }
};

// Feeds one terminal event at a time to a record built by hand, with no threads involved, and
// checks what the commit leaves behind.
TEST(GifRecorderRecord, CommitRules) {
  using K = GifWorkerTerminal::Kind;
  struct Case {
    const char* name;
    GifWorkerTerminal t;
    bool cancel;
    GifRecordingStatus::State state;
    bool frames_kept;
    bool result_kept;
  };
  // Reaching the time limit leaves the state at Recording with the frames kept, as they still wait
  // for a stop. A cancel wins over a normal stop and over a finished encoding: both end Idle
  // without a result. A failed encoding does leave a result, because the failure has to reach
  // whoever waits for the encoder.
  const Case cases[] = {
      {"capture failed",
       {K::CaptureFailed, {}, "Monitor not found"},
       false,
       GifRecordingStatus::State::Error,
       false,
       false},
      {"time limit",
       {K::CaptureCompleted, GifCaptureEnd::TimeLimitReached, {}},
       false,
       GifRecordingStatus::State::Recording,
       true,
       false},
      {"stopped under cancel",
       {K::CaptureCompleted, GifCaptureEnd::Stopped, {}},
       true,
       GifRecordingStatus::State::Idle,
       false,
       false},
      {"cancelled",
       {K::CaptureCompleted, GifCaptureEnd::Cancelled, {}},
       false,
       GifRecordingStatus::State::Idle,
       false,
       false},
      {"encoded",
       {K::EncoderSucceeded, {}, "data:image/gif;base64,AA=="},
       false,
       GifRecordingStatus::State::Done,
       true,
       true},
      {"encoding failed",
       {K::EncoderFailed, {}, "boom"},
       false,
       GifRecordingStatus::State::Error,
       true,
       true},
      {"encoded after cancel",
       {K::EncoderSucceeded, {}, "data:..."},
       true,
       GifRecordingStatus::State::Idle,
       true,
       false},
  };
  for (const auto& c : cases) {
    // A new record per case, so that flags and results cannot carry over. It starts as if
    // mid-recording, with one 1 × 1 frame, to make a discarded frame list visible.
    GifRecorderInner r;
    r.frames.push_back(GifFrame{{1, 2, 3, 4}, 1, 1});
    r.status = GifRecordingStatus::recording(500, 1);
    r.encoding_frames = std::make_shared<const std::vector<GifFrame>>();
    r.cancel_requested->store(c.cancel);
    r.stop_requested->store(true);
    commit_gif_worker_terminal(r, c.t);
    EXPECT_EQ(r.status.state, c.state) << c.name;
    EXPECT_EQ(!r.frames.empty(), c.frames_kept) << c.name;
    EXPECT_EQ(r.encoding_result.has_value(), c.result_kept) << c.name;
    // A result just committed must be unclaimed, or the waiting stop could not take it.
    if (c.result_kept) EXPECT_FALSE(r.result_claimed) << c.name;
    // The commit uses up the cancel request; if it stayed set, the next recording on this record
    // would be cancelled too.
    if (c.cancel) EXPECT_FALSE(r.cancel_requested->load()) << c.name;
  }
}

TEST(GifRecorderRecord, ClampCropAndScale) {
  // A missing value becomes 10, zero is raised to 1 and values above the maximum are cut to it, so
  // neither the frame rate nor the duration can be zero.
  const std::pair<std::optional<uint32_t>, uint32_t> fps[] = {
      {std::nullopt, 10}, {0, 1}, {20, 20}, {21, 20}, {1000, 20}};
  for (auto [v, want] : fps) EXPECT_EQ(clamp_recording_value(v, 20), want);
  EXPECT_EQ(clamp_recording_value(31, 30), 30u);
  EXPECT_EQ(clamp_recording_value(0, 30), 1u);

  struct Case {
    uint32_t iw, ih;
    int32_t x, y;
    uint32_t w, h;
    uint32_t ow, oh;  // 0: failure
  };
  // Width is capped at 960 and height follows in proportion, rounded: 961 × 10 gives 10 · 960 /
  // 961 = 9.99, so 10. A height that would round to nothing stays 1, as for 2000 × 1. Height has
  // no part in triggering the scaling. A negative origin moves to 0 while the size is kept: x =
  // -100 with width 200 still yields 200, not 100. An origin at or beyond the right or bottom edge
  // is a failure.
  const Case cases[] = {
      {1920, 1080, 0, 0, 1920, 1080, 960, 540}, {1000, 20, 0, 0, 961, 10, 960, 10},
      {2000, 4, 0, 0, 2000, 1, 960, 1},         {960, 960, 0, 0, 960, 960, 960, 960},
      {300, 100, -100, 0, 500, 50, 300, 50},    {400, 100, -100, -5, 200, 50, 200, 50},
      {100, 100, 100, 0, 10, 10, 0, 0},         {100, 100, 0, 150, 10, 10, 0, 0},
  };
  for (const auto& c : cases) {
    // One value in all bytes makes the first output byte predictable even after scaling.
    std::vector<uint8_t> img(size_t(c.iw) * c.ih * 4, 9);
    auto f = crop_and_scale_frame(img.data(), c.iw, c.ih, c.x, c.y, c.w, c.h);
    if (c.ow == 0) {
      ASSERT_FALSE(f.ok());
      EXPECT_EQ(f.error(), "Invalid crop region while capturing GIF frame");
      continue;
    }
    ASSERT_TRUE(f.ok()) << c.iw << "x" << c.ih;
    EXPECT_EQ(f->width, c.ow);
    EXPECT_EQ(f->height, c.oh);
    EXPECT_EQ(f->rgba.size(), size_t(c.ow) * c.oh * 4);
    EXPECT_EQ(f->rgba[0], 9);
  }
  // Memory handed in for the frame changes nothing but where the pixels live: the same pixels
  // for a scaled and an unscaled frame, whether it is missing, of the frame's size and full of
  // other bytes, or of another size (not kept, so the frame holds no more than its pixels).
  std::vector<uint8_t> screen(size_t(1400) * 800 * 4);
  // Varied but repeatable bytes, so that a shifted row, a wrong stride or a leftover 0xA5 would
  // show up in the comparison; a uniform image would hide them.
  for (size_t i = 0; i < screen.size(); ++i) screen[i] = uint8_t(i * 2654435761u >> 11);
  // The first region is wider than 960 and comes out as 960 × 540, the second stays 300 × 200, so
  // both the scaling and the plain copy path are covered.
  const std::pair<uint32_t, uint32_t> regions[] = {{1280, 720}, {300, 200}};
  for (auto [rw, rh] : regions) {
    auto plain = crop_and_scale_frame(screen.data(), 1400, 800, 40, 30, rw, rh);
    ASSERT_TRUE(plain.ok());
    const size_t bytes = plain->rgba.size();
    for (size_t given : {bytes, bytes + 4096, size_t(16)}) {
      auto f = crop_and_scale_frame(screen.data(), 1400, 800, 40, 30, rw, rh,
                                    std::vector<uint8_t>(given, 0xA5));
      ASSERT_TRUE(f.ok());
      EXPECT_EQ(f->width, plain->width);
      EXPECT_EQ(f->height, plain->height);
      EXPECT_TRUE(f->rgba == plain->rgba) << rw << "x" << rh << " given " << given;
      // Capacity is compared as well as content, because a larger buffer that was merely shrunk
      // would pass the pixel check and still hold its extra 4096 bytes for as long as the frame
      // lives.
      EXPECT_EQ(f->rgba.capacity(), bytes) << rw << "x" << rh << " given " << given;
    }
  }
  // With a null image the size check has to come before any pixel is read.
  auto none = crop_and_scale_frame(nullptr, 0, 10, 0, 0, 5, 5);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "Captured frame has invalid dimensions");
}

TEST_F(GifRecorderFlow, RecordStopEncodeAndDecode) {
  auto screen = install_screen({{0, 0, 0, 320, 200}});
  EXPECT_EQ(status(), json({{"state", "idle"}}));
  auto c = open_lease("gif");
  std::vector<json> ticks;
  std::mutex ticks_mu;
  // Starts through the function rather than the dispatcher in order to pass a callback for the
  // progress ticks. Both work on the same recorder state, as the refused second start shows. Five
  // seconds is far more than the test records, so the stop ends the capture and not the limit.
  GifStartArgs a;
  a.continuation = c;
  a.x = 10;
  a.y = 20;
  a.width = 100;
  a.height = 60;
  a.fps = 10;
  a.max_seconds = 5;
  auto start =
      start_gif_capture(nullptr, gif_recorder_state(nullptr), scroll_capture_state(nullptr),
                        capture::capture_coordinator_state(nullptr), a, [&](const json& t) {
                          // The ticks arrive on another thread while the test may be reading the
                          // list, hence the mutex.
                          std::lock_guard lk(ticks_mu);
                          ticks.push_back(t);
                        });
  ASSERT_TRUE(start.ok()) << start.error();
  // A second start while recording is refused.
  EXPECT_EQ(text_of(app::dispatch_for_test("start_gif_recording", start_args(c))),
            "GIF recording is already in progress");
  // Long enough for about twelve frames at 10 fps and for the tick due after one second. The check
  // below asks for 8, which leaves room for a slow machine.
  std::this_thread::sleep_for(1200ms);
  json s = status();
  EXPECT_EQ(s["state"], "recording");
  EXPECT_GE(s["frame_count"].get<int>(), 8);
  // Frames are encoded while the recording runs: the record holds their blocks, not their
  // pixels, for all but the last few.
  {
    size_t encoded = 0, with_pixels = 0, total = 0;
    // Gives the encoder up to 400 · 5 ms = 2 s to catch up. The recording is still running, so the
    // total is read again on each pass along with the other counts.
    for (int tries = 0; tries < 400; ++tries) {
      auto g = gif_recorder_state(nullptr)->lock();
      total = g->frames.size();
      encoded = with_pixels = 0;
      for (const auto& f : g->frames) {
        encoded += !f.block.empty();
        with_pixels += !f.rgba.empty();
        // A frame moves from pixels to block. In between it may have neither, while the encoder
        // holds the pixels, but it must not have both, or a long recording would keep all its raw
        // images in memory.
        EXPECT_FALSE(!f.block.empty() && !f.rgba.empty()) << "an encoded frame keeps its pixels";
        EXPECT_EQ(f.width, 100u);
        EXPECT_EQ(f.height, 60u);
      }
      if (encoded + 3 >= total) break;
      // Unlocked before the sleep, so that the capture and the encoder can reach the record;
      // sleeping with the lock held would stall the progress being waited for.
      g.unlock();
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_GE(encoded + 3, total) << "frames encoded " << encoded << " of " << total;
    EXPECT_EQ(with_pixels, 0u) << "frames waiting for the encoder are held by it, not the record";
  }

  auto stopped = app::dispatch_for_test("stop_gif_recording", {{"continuation", cont_json(c)}});
  ASSERT_TRUE(stopped.ok()) << text_of(stopped);
  std::string url = stopped->get<std::string>();
  ASSERT_EQ(url.rfind("data:image/gif;base64,R0lGODlh", 0), 0u);
  EXPECT_EQ(status(), json({{"state", "done"}}));
  {
    std::lock_guard lk(ticks_mu);
    // The first tick comes with the first frame, the second no earlier than one second in, so
    // ticks follow the clock and not the frame count.
    ASSERT_GE(ticks.size(), 2u);
    EXPECT_EQ(ticks[0]["frame_count"], 1);
    EXPECT_LT(ticks[0]["elapsed_ms"].get<int>(), 200);
    EXPECT_GE(ticks[1]["elapsed_ms"].get<int>(), 1000);
  }
  // A second stop finds nothing to encode.
  EXPECT_EQ(text_of(app::dispatch_for_test("stop_gif_recording", {{"continuation", cont_json(c)}})),
            "GIF recording is not active");

  // 22 is the length of "data:image/gif;base64,"; the rest is the encoded file.
  auto bytes = base64_decode(url.substr(22));
  ASSERT_TRUE(bytes);
  auto path = test::write_temp_file("recorded.gif", *bytes);
  // Prints one line per frame with width, height and delay. GIF delays are in hundredths of a
  // second, so 10 fps must read as 10.
  auto id = test::run_program({"identify", "-format", "%w %h %T\n", path.string()});
  std::istringstream in(id.out);
  int frames = 0;
  for (std::string l; std::getline(in, l); ++frames) EXPECT_EQ(l, "100 60 10");
  EXPECT_GE(frames, 10);
  EXPECT_LE(frames, 14);
  // The moving bar is visible: the red column of the first frame is not that of the last.
  auto first = test::run_program({"convert", path.string() + "[0]", "-depth", "8", "rgba:-"});
  auto last = test::run_program(
      {"convert", path.string() + "[" + std::to_string(frames - 1) + "]", "-depth", "8", "rgba:-"});
  // Scans the top row, which is enough because the bar spans the full height. The cast matters
  // where char is signed: 250 would turn negative and fail the test for red. At one grab per
  // frame, the first frame has the bar at 0 to 15, so the crop from x = 10 starts red at column 0;
  // in a thirteenth frame it starts at 48, column 38.
  auto red_column = [](const std::string& px) {
    for (int x = 0; x < 100; ++x)
      if (uint8_t(px[x * 4]) > 200 && uint8_t(px[x * 4 + 1]) < 80) return x;
    return -1;
  };
  EXPECT_NE(red_column(first.out), -1);
  EXPECT_NE(red_column(first.out), red_column(last.out));

  release_lease(c);
  EXPECT_TRUE(lease_now().is_null()) << lease_now().dump();
}

TEST_F(GifRecorderFlow, CancelDuringRecordingLeavesIdleAndNextStartWorks) {
  install_screen({{0, 0, 0, 200, 100}});
  auto c = open_lease("gif");
  ASSERT_TRUE(app::dispatch_for_test("start_gif_recording", start_args(c)).ok());
  std::this_thread::sleep_for(300ms);
  auto cancelled = app::dispatch_for_test("cancel_gif_recording", {{"continuation", cont_json(c)}});
  ASSERT_TRUE(cancelled.ok()) << text_of(cancelled);
  EXPECT_TRUE(cancelled->is_null());
  // Read right after the cancel returns, with no wait: the cancel must not come back before the
  // state is idle.
  EXPECT_EQ(status(), json({{"state", "idle"}}));
  // A repeated cancel while the lease stands succeeds again.
  EXPECT_TRUE(
      app::dispatch_for_test("cancel_gif_recording", {{"continuation", cont_json(c)}}).ok());
  // The lease holds no worker any more: a new recording on it is accepted and can be cancelled.
  ASSERT_TRUE(app::dispatch_for_test("start_gif_recording", start_args(c)).ok());
  EXPECT_TRUE(
      app::dispatch_for_test("cancel_gif_recording", {{"continuation", cont_json(c)}}).ok());
  release_lease(c);
  EXPECT_TRUE(lease_now().is_null());
  // Once the lease is gone the status poll reports the stale request.
  EXPECT_EQ(status().get<std::string>().rfind("StaleRequest", 0), 0u) << status().dump();
}

// What the page receives: the status and the lease with their keys in their written order.
TEST_F(GifRecorderFlow, StatusAndLeaseRepliesKeepTheirKeyOrder) {
  install_screen({{0, 0, 0, 200, 100}});
  auto reply = [](const char* command) {
    // Goes through the same reply text as the page gets, because the order of the keys can only be
    // judged on the serialised form.
    auto r = app::dispatch_for_test(command, json::object());
    return shell::reply_text(r.ok(), r.ok() ? *r : r.error());
  };
  auto c = open_lease("gif");
  EXPECT_EQ(reply("capture_status"), R"({"ok":true,"value":{"requestId":")" + c.request_id.str() +
                                         R"(","sessionId":")" + c.session_id.str() +
                                         R"(","action":"gif","phase":"capturing",)" +
                                         R"("activeWindowLabel":null}})");
  ASSERT_TRUE(app::dispatch_for_test("start_gif_recording", start_args(c)).ok());
  // The frame count must not be 0, so the loop below polls until the first frame has arrived, for
  // at most 200 · 10 ms = 2 s. The text starts empty and cannot match, which guarantees at least
  // one poll.
  const std::regex recording(
      R"(\{"ok":true,"value":\{"state":"recording","elapsed_ms":\d+,"frame_count":[1-9]\d*\}\})");
  std::string text;
  for (int i = 0; i < 200 && !std::regex_match(text, recording); ++i) {
    std::this_thread::sleep_for(10ms);
    text = reply("get_recording_status");
  }
  EXPECT_TRUE(std::regex_match(text, recording)) << text;
  ASSERT_TRUE(
      app::dispatch_for_test("cancel_gif_recording", {{"continuation", cont_json(c)}}).ok());
  release_lease(c);
}

TEST_F(GifRecorderFlow, TimeLimitFrameFailureAndRefusals) {
  auto screen = install_screen({{0, 0, 0, 200, 100}});
  auto c = open_lease("gif");
  // Refusals before anything starts.
  EXPECT_EQ(text_of(app::dispatch_for_test(
                "start_gif_recording", start_args(LegacyCaptureContinuation{}, {{"width", 0}}))),
            "Invalid capture region dimensions");
  EXPECT_EQ(text_of(app::dispatch_for_test("stop_gif_recording",
                                           {{"continuation", cont_json(c, "screen")}})),
            kGifContinuationMismatch);
  {
    // A scroll result that nobody has claimed yet blocks a GIF recording even though no scroll
    // worker is running. The block ends the lock before the dispatch, which needs the same state.
    auto g = scroll_capture_state(nullptr)->lock();
    g->stitch_result = ScrollStitchResult{};
    g->result_claimed = false;
  }
  EXPECT_EQ(text_of(app::dispatch_for_test("start_gif_recording", start_args(c))),
            "Scroll capture is in progress");
  {
    // Puts the scroll state back to having nothing outstanding; without this the starts below
    // would be refused as well.
    auto g = scroll_capture_state(nullptr)->lock();
    g->stitch_result.reset();
    g->result_claimed = true;
  }

  // maxSeconds 1: the status rests at exactly 1000 ms until the stop.
  ASSERT_TRUE(
      app::dispatch_for_test("start_gif_recording", start_args(c, {{"maxSeconds", 1}})).ok());
  // Waits past the one second limit. The capture has ended by then, yet the recorder stays taken
  // and its frames remain available until the stop fetches them.
  std::this_thread::sleep_for(1400ms);
  json s = status();
  EXPECT_EQ(s["state"], "recording");
  EXPECT_EQ(s["elapsed_ms"], 1000);
  EXPECT_EQ(text_of(app::dispatch_for_test("start_gif_recording", start_args(c))),
            "GIF recording is already in progress");
  auto url = app::dispatch_for_test("stop_gif_recording", {{"continuation", cont_json(c)}});
  ASSERT_TRUE(url.ok()) << text_of(url);

  // A monitor that does not exist fails the first frame; the next poll shows it.
  ASSERT_TRUE(
      app::dispatch_for_test("start_gif_recording", start_args(c, {{"monitorId", 7}})).ok());
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(status(), json({{"state", "error"}, {"message", "Monitor not found"}}));
  // The stop hands out the failure stored by the worker instead of a GIF.
  EXPECT_EQ(text_of(app::dispatch_for_test("stop_gif_recording", {{"continuation", cont_json(c)}})),
            "Monitor not found");
  release_lease(c);

  // A lease still selecting is refused with the transition error.
  auto sel = open_lease("gif", false);
  // Goes to capturing and back, which leaves the lease in the selecting phase that the start has
  // to refuse.
  ASSERT_TRUE(app::dispatch_for_test("transition_capture",
                                     {{"requestId", sel.request_id.str()}, {"next", "capturing"}})
                  .ok());
  ASSERT_TRUE(app::dispatch_for_test("transition_capture",
                                     {{"requestId", sel.request_id.str()}, {"next", "selecting"}})
                  .ok());
  EXPECT_EQ(text_of(app::dispatch_for_test("start_gif_recording", start_args(sel))),
            "InvalidTransition { from: Selecting, next: Capturing }");
  // No recording ran on this lease, so it is cancelled rather than acknowledged as delivered.
  app::dispatch_for_test("cancel_capture", {{"requestId", sel.request_id.str()}});
  EXPECT_TRUE(lease_now().is_null());
}

TEST_F(GifRecorderFlow, AllMonitorsAreComposedIntoOneCanvas) {
  // Two monitors, the second lower: the region spans both, the part below the first is empty.
  install_screen({{0, 0, 0, 100, 50}, {1, 100, 20, 100, 50}});
  auto c = open_lease("gif");
  ASSERT_TRUE(app::dispatch_for_test(
                  "start_gif_recording",
                  start_args(c, {{"width", 200}, {"height", 70}, {"fps", 5}, {"maxSeconds", 1}}))
                  .ok());
  std::this_thread::sleep_for(400ms);
  auto url = app::dispatch_for_test("stop_gif_recording", {{"continuation", cont_json(c)}});
  ASSERT_TRUE(url.ok()) << text_of(url);
  auto bytes = base64_decode(url->get<std::string>().substr(22));
  auto path = test::write_temp_file("composed.gif", *bytes);
  auto px = test::run_program({"convert", path.string() + "[0]", "-depth", "8", "rgba:-"}).out;
  ASSERT_EQ(px.size(), 200u * 70 * 4);
  // Reads the blue channel, where background is 60, the bar 30 and an unpainted area near 0. Above
  // 40 therefore means background, and below 15 rules out both painted colours while allowing for
  // palette rounding. The point (150, 40) is (50, 20) on the second monitor, clear of the bar in
  // the first frame.
  auto at = [&](int x, int y) { return uint8_t(px[(size_t(y) * 200 + x) * 4 + 2]); };
  EXPECT_GT(at(150, 40), 40);  // second monitor's background
  EXPECT_LT(at(50, 60), 15);   // below the first monitor: nothing
  EXPECT_LT(at(150, 5), 15);   // above the second monitor: nothing
  release_lease(c);
}

}  // namespace
}  // namespace pixmaron::recording
