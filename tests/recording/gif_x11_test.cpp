// A real recording: an Xvfb server of our own shows a moving test pattern, the X11 grab records
// a region of it for two seconds at 10 fps, and ImageMagick decodes the GIF.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <sstream>
#include <thread>

#include "app/dispatcher.hpp"
#include "common/base64.hpp"
#include "test_support.hpp"

namespace pixmaron::recording {
namespace {

using namespace std::chrono_literals;

// An X server of our own on a display number away from the ones other tests pick first.
class OwnXServer {
 public:
  // Tries up to 20 display numbers from a start that depends on the process id, so test processes
  // running side by side seldom collide: pid 1234 gives 1234 % 200 = 34 and the range 334 to 353.
  // If none works, the display name stays empty and the test has to check for that.
  OwnXServer() {
    const int base = 300 + getpid() % 200;
    for (int n = base; n < base + 20 && display_.empty(); ++n) {
      std::string name = ":" + std::to_string(n);
      pid_t pid = fork();
      if (pid == 0) {
        // With -noreset the server keeps running when its last client leaves, as happens after the
        // trial connection below. If the program cannot be started, _exit ends the child without
        // running the exit handlers inherited from the test.
        execlp("Xvfb", "Xvfb", name.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
        _exit(127);
      }
      // Waits up to 100 · 30 ms = 3 s. A successful connection is the sign that the server is
      // ready; xcb_connect returns an object even on failure, so it is disconnected either way.
      for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(30ms);
        if (waitpid(pid, nullptr, WNOHANG) == pid) break;  // display taken: next number
        xcb_connection_t* c = xcb_connect(name.c_str(), nullptr);
        bool ok = !xcb_connection_has_error(c);
        xcb_disconnect(c);
        if (ok) {
          pid_ = pid;
          display_ = name;
          break;
        }
      }
      // A result of 0 means the server is alive but did not answer in time, so it is ended and
      // reaped before the next number. A child already reaped above gives -1 here and is left
      // alone.
      if (display_.empty() && waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
      }
    }
  }
  ~OwnXServer() {
    // The check matters: kill with -1 would signal every process the user may signal.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// A window at (100, 80) of 200 × 120 whose red bar moves 10 pixels every 50 ms.
class MovingPattern {
 public:
  // On a failed connection no thread is started, and the destructor copes with that.
  explicit MovingPattern(const std::string& display) {
    conn_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(conn_)) return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    win_ = xcb_generate_id(conn_);
    // The values must follow the order of the mask bits: background pixel first, then
    // override-redirect, which keeps a window manager from moving the window off the recorded
    // region.
    uint32_t values[] = {0x202020, 1};
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, win_, screen->root, 100, 80, 200, 120, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(conn_, win_);
    gc_ = xcb_generate_id(conn_);
    xcb_create_gc(conn_, gc_, win_, 0, nullptr);
    // Requests sit in a buffer until flushed, so without this the window might not appear before
    // the thread first draws.
    xcb_flush(conn_);
    thread_ = std::thread([this] {
      for (int step = 0; !stop_.load(); ++step) {
        uint32_t bg = 0x202020, red = 0xF01010;
        xcb_change_gc(conn_, gc_, XCB_GC_FOREGROUND, &bg);
        xcb_rectangle_t all{0, 0, 200, 120};
        // Clearing and drawing the bar go out in one flush, which keeps the moment without a bar
        // short.
        xcb_poly_fill_rectangle(conn_, win_, gc_, 1, &all);
        xcb_change_gc(conn_, gc_, XCB_GC_FOREGROUND, &red);
        // Steps through 0, 10, … 170 and starts over. At 170 the bar ends at 190, so it is not
        // clipped by the window edge.
        xcb_rectangle_t bar{int16_t((step * 10) % 180), 0, 20, 120};
        xcb_poly_fill_rectangle(conn_, win_, gc_, 1, &bar);
        xcb_flush(conn_);
        std::this_thread::sleep_for(50ms);
      }
    });
  }
  ~MovingPattern() {
    // The thread uses the connection, so it is joined before the disconnect; this takes about one
    // 50 ms step at most.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (conn_) xcb_disconnect(conn_);
  }

 private:
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t win_ = 0;
  xcb_gcontext_t gc_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(GifRecordingX11, TwoSecondsAtTenFramesPerSecond) {
  // Declared before the pattern, so it is destroyed after it and the pattern's connection closes
  // while the server still runs.
  OwnXServer x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  // Copied into a string, because the pointer from getenv may no longer be valid after setenv.
  std::string old_display = getenv("DISPLAY") ? getenv("DISPLAY") : "";
  // Set before the recording starts, so that the X11 grab connects to this server and not to the
  // user's screen.
  setenv("DISPLAY", x.display().c_str(), 1);
  MovingPattern pattern(x.display());
  std::this_thread::sleep_for(200ms);

  Uuid req = Uuid::v4();
  auto lease =
      app::dispatch_for_test("acquire_capture", {{"requestId", req.str()}, {"action", "gif"}});
  ASSERT_TRUE(lease.ok());
  json cont = {
      {"requestId", req.str()}, {"sessionId", (*lease)["lease"]["sessionId"]}, {"action", "gif"}};
  ASSERT_TRUE(app::dispatch_for_test("transition_capture",
                                     {{"requestId", req.str()}, {"next", "capturing"}})
                  .ok());
  auto start = app::dispatch_for_test("start_gif_recording", {{"continuation", cont},
                                                              {"x", 100},
                                                              {"y", 80},
                                                              {"width", 200},
                                                              {"height", 120},
                                                              {"fps", 10},
                                                              {"maxSeconds", 2}});
  ASSERT_TRUE(start.ok()) << start.error().dump();
  // Past the two second limit, so the status must rest at exactly 2000 ms.
  std::this_thread::sleep_for(2300ms);
  auto s = app::dispatch_for_test("get_recording_status", json::object());
  ASSERT_TRUE(s.ok());
  EXPECT_EQ((*s)["elapsed_ms"], 2000) << s->dump();
  auto url = app::dispatch_for_test("stop_gif_recording", {{"continuation", cont}});
  ASSERT_TRUE(url.ok()) << url.error().dump();
  auto ack = app::dispatch_for_test("acknowledge_legacy_consumer",
                                    {{"continuation", cont}, {"outcome", "delivered"}});
  EXPECT_TRUE(ack.ok());
  EXPECT_TRUE(app::dispatch_for_test("capture_status", json::object())->is_null());
  if (old_display.empty())
    unsetenv("DISPLAY");
  else
    setenv("DISPLAY", old_display.c_str(), 1);

  auto bytes = base64_decode(url->get<std::string>().substr(22));
  ASSERT_TRUE(bytes);
  auto path = test::write_temp_file("x11.gif", *bytes);
  auto id = test::run_program({"identify", "-format", "%w %h %T\n", path.string()});
  std::istringstream in(id.out);
  int frames = 0;
  for (std::string l; std::getline(in, l); ++frames) EXPECT_EQ(l, "200 120 10");
  // At most 21: one frame at time zero and one every 100 ms up to two seconds.
  EXPECT_GE(frames, 15);  // about 20; a loaded machine may miss a few
  EXPECT_LE(frames, 21);
  auto verbose = test::run_program({"identify", "-verbose", path.string() + "[0]"});
  // Zero iterations means the animation loops for ever.
  EXPECT_NE(verbose.out.find("Iterations: 0"), std::string::npos);
  // The red bar is there and moves between the first and the last frame.
  auto bar_at = [&](int index) {
    auto px = test::run_program(
        {"convert", path.string() + "[" + std::to_string(index) + "]", "-depth", "8", "rgba:-"});
    for (int xx = 0; xx < 200; ++xx)
      if (uint8_t(px.out[size_t(60 * 200 + xx) * 4]) > 200 &&
          uint8_t(px.out[size_t(60 * 200 + xx) * 4 + 1]) < 60)
        return xx;
    return -1;
  };
  // The pattern repeats every 900 ms, so count the bar positions seen rather than compare two.
  std::set<int> positions;
  for (int i = 0; i < frames; ++i) positions.insert(bar_at(i));
  EXPECT_EQ(positions.count(-1), 0u) << "every frame shows the bar";
  EXPECT_GE(positions.size(), 6u);
}

}  // namespace
}  // namespace pixmaron::recording
