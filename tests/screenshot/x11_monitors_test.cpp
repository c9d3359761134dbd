// RandR monitors, Xft.dpi and the pointer on a private 2560 × 1440 Xvfb; the window list and
// previews under openbox.
#include <gtest/gtest.h>

#include "app/dispatcher.hpp"
#include "common/base64.hpp"
#include "png_check.hpp"
#include "screenshot/capture_jobs.hpp"
#include "screenshot/grab.hpp"
#include "screenshot/image.hpp"
#include "screenshot/monitors.hpp"
#include "../common/x_server.hpp"

namespace pixmaron::screenshot {
namespace {

using test::px;

// Checks monitor geometry, pointer lookup, the window list and window images against X servers
// with known contents. Two fixtures each run a private server for their whole suite: X11Monitors
// splits the screen into two monitors of different colours, and X11Windows opens three windows
// under a window manager. Tests go through the dispatcher where a command is under test and call
// the job functions directly for captures, which then need no lease. Scale comes from the X
// resources or from a replaceable toolkit source, both of which outlive a single test and so have
// to be put back.
class X11Monitors : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    unsetenv("WAYLAND_DISPLAY");
    server_ = new test::XvfbServer;
    ASSERT_TRUE(server_->start(2560, 1440));
    // Left half red, right half green.
    server_->paint_root(0, 0, 2560, 1440, [](int x, int) { return x < 1280 ? 0xff0000u : 0x00ff00u; });
    // Two monitors: "left" keeps the server's output, "right" has none.
    ASSERT_TRUE(server_->set_monitors({{"left", 0, 0, 1280, 1440, false, true},
                                       {"right", 1280, 0, 1280, 1440, true, false}}));
    // With an empty toolkit list no scale comes from that side, so geometry stays in server pixels
    // unless a test says otherwise.
    set_toolkit_monitor_source([] { return std::vector<ToolkitMonitor>{}; });
  }
  static void TearDownTestSuite() {
    set_toolkit_monitor_source(nullptr);
    delete server_;
    server_ = nullptr;
  }
  // Without this the 192 dpi set by one test would still halve the geometry in the next.
  void TearDown() override { server_->set_resources(""); }
  static test::XvfbServer* server_;
};
test::XvfbServer* X11Monitors::server_ = nullptr;

TEST_F(X11Monitors, MonitorsDefinedWithSetMonitorAreListedAndComposed) {
  auto list = app::dispatch_for_test("get_monitors", json::object());
  ASSERT_TRUE(list.ok()) << list.error().dump();
  ASSERT_EQ(list->size(), 2u) << list->dump();
  // The server lists the primary monitor first.
  const json& right = (*list)[0];
  const json& left = (*list)[1];
  EXPECT_EQ(left.at("name"), "screen");  // the output's connector name
  EXPECT_EQ(std::tuple(left.at("x"), left.at("y"), left.at("width"), left.at("height")),
            std::tuple(json(0), json(0), json(1280), json(1440)));
  EXPECT_EQ(left.at("is_primary"), false);
  EXPECT_EQ(right.at("name"), "right");
  EXPECT_EQ(right.at("x"), 1280);
  EXPECT_EQ(right.at("is_primary"), true);
  EXPECT_NE(left.at("id"), right.at("id"));

  auto combined = capture_all_monitors_combined_job();
  ASSERT_TRUE(combined.ok()) << combined.error();
  RgbaImage img = test::decode_png_base64(*combined);
  ASSERT_EQ(img.width, 2560u);
  ASSERT_EQ(img.height, 1440u);
  // (10, 10) lies in the red left monitor and (2550, 1430) in the green right one, so both were
  // placed at their own offsets in the combined image.
  EXPECT_EQ(px(img, 10, 10)[0], 255);
  EXPECT_EQ(px(img, 2550, 1430)[1], 255);

  // The full-screen capture takes the primary monitor: the green half.
  auto full = capture_fullscreen_job();
  ASSERT_TRUE(full.ok()) << full.error();
  img = test::decode_png_base64(*full);
  EXPECT_EQ(img.width, 1280u);
  // Coordinates in the image start at the monitor's corner, so its first pixel is the screen's
  // (1280, 0) and must be green without red.
  EXPECT_EQ(px(img, 0, 0)[1], 255);
  EXPECT_EQ(px(img, 0, 0)[0], 0);
}

TEST_F(X11Monitors, XftDpiDividesTheGeometryButNotTheGrab) {
  // 192 dpi is twice the usual 96, a scale of 2: the right monitor's x of 1280 becomes 640, its
  // width 640 and its height 720. The entry is put second, so it has to be found by its name and
  // not by its place.
  server_->set_resources("Xft.antialias:\t1\nXft.dpi:\t192\n");
  auto lib = open_grab_library();
  auto ids = lib->list_monitors();
  ASSERT_TRUE(ids.ok());
  ASSERT_EQ(ids->size(), 2u);
  const uint32_t right = (*ids)[0];
  ASSERT_EQ(*lib->monitor_name(right), "right");
  EXPECT_EQ(*lib->monitor_x(right), 640);
  EXPECT_EQ(*lib->monitor_width(right), 640u);
  EXPECT_EQ(*lib->monitor_height(right), 720u);
  // The image keeps the server's 1280 × 1440 pixels. Using the divided geometry for the grab would
  // give a quarter of the monitor.
  auto img = lib->grab_monitor(right);
  ASSERT_TRUE(img.ok());
  EXPECT_EQ(img->width, 1280u);
  EXPECT_EQ(img->height, 1440u);
  EXPECT_EQ(px(*img, 0, 0)[1], 255);
}

TEST_F(X11Monitors, CursorMonitorFollowsThePointer) {
  // run_wait returns after xdotool has exited, so the query that follows is not made before the
  // move was requested.
  ASSERT_EQ(test::run_wait({"xdotool", "mousemove", "100", "100"}), 0);
  auto m = app::dispatch_for_test("get_cursor_monitor", json::object());
  ASSERT_TRUE(m.ok()) << m.error().dump();
  EXPECT_EQ(m->at("x"), 0);
  ASSERT_EQ(test::run_wait({"xdotool", "mousemove", "2000", "700"}), 0);
  m = app::dispatch_for_test("get_cursor_monitor", json::object());
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->at("name"), "right");
  EXPECT_EQ(m->at("scale_factor"), 1.0);

  // A primary toolkit monitor at scale 2 halves the rectangles, not the pointer: (2000, 700) lies
  // beyond both halved monitors and the primary one answers; (700, 10) lies in the right one.
  set_toolkit_monitor_source([] { return std::vector<ToolkitMonitor>{{0, 0, 2.0, true}}; });
  // Halved, the right monitor spans x 640 to 1279 and y 0 to 719, which holds (700, 10).
  // Undivided, that point would lie in the left monitor, so the answer "right" shows that the
  // halved rectangles were searched.
  ASSERT_EQ(test::run_wait({"xdotool", "mousemove", "700", "10"}), 0);
  m = app::dispatch_for_test("get_cursor_monitor", json::object());
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->at("name"), "right");
  EXPECT_EQ(m->at("width"), 1280);  // undivided
  // The left monitor is not the primary one, so this answer comes from a real hit and not from
  // falling back to the primary.
  ASSERT_EQ(test::run_wait({"xdotool", "mousemove", "100", "10"}), 0);
  m = app::dispatch_for_test("get_cursor_monitor", json::object());
  EXPECT_EQ(m->at("name"), "screen");
  // Later tests expect undivided geometry, and TearDown resets only the X resources.
  set_toolkit_monitor_source([] { return std::vector<ToolkitMonitor>{}; });

  auto wl = app::dispatch_for_test("is_wayland_session", json::object());
  EXPECT_EQ(*wl, json(false));
  EXPECT_EQ(*app::dispatch_for_test("check_wayland", json::object()), json(nullptr));
}

// The windows are chosen around the list's filter: one of 99 × 300 is left out, while one of 100 ×
// 100 is kept. Both tests only read them, so one set serves the suite.
class X11Windows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    unsetenv("WAYLAND_DISPLAY");
    server_ = new test::XvfbServer;
    ASSERT_TRUE(server_->start(1600, 1000));
    ASSERT_TRUE(server_->start_window_manager());
    // WM_CLASS holds two strings, instance and class, each ended by a NUL. The explicit length of
    // 13 (4 + 1 + 7 + 1) keeps both; built from the literal alone, the string would stop after
    // "wide".
    wide_ = server_->open_window("Wide window", std::string("wide\0WideApp\0", 13), 1000, 500,
                                 0x3366ff);
    narrow_ = server_->open_window("Narrow", std::string("narrow\0Narrow\0", 14), 99, 300, 0);
    // This class property has no NUL and so no second string, which is why the list is expected to
    // show an empty app_name.
    square_ = server_->open_window("Square", "noclass", 100, 100, 0xff0000);
    ASSERT_TRUE(server_->wait_for_clients(3));
    // openbox has framed and mapped the windows once the list holds the two the filter keeps.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The client count above includes the narrow window and does not tell whether the windows are
    // ready to be listed. Polling every 50 ms ends as soon as the list has two entries and fails
    // the setup after 30 seconds.
    for (;;) {
      auto list = app::dispatch_for_test("get_windows", json::object());
      if (list.ok() && list->size() == 2) break;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline)
          << "openbox did not map the windows: " << (list.ok() ? list->dump() : list.error().dump());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static test::XvfbServer* server_;
  static xcb_window_t wide_, narrow_, square_;
};
test::XvfbServer* X11Windows::server_ = nullptr;
xcb_window_t X11Windows::wide_ = 0, X11Windows::narrow_ = 0, X11Windows::square_ = 0;

TEST_F(X11Windows, ListsTheWindowsTheFilterKeepsTopmostFirst) {
  auto list = app::dispatch_for_test("get_windows", json::object());
  ASSERT_TRUE(list.ok()) << list.error().dump();
  ASSERT_EQ(list->size(), 2u) << list->dump();
  // The square was mapped last, so it is on top.
  EXPECT_EQ((*list)[0].at("id"), square_);
  EXPECT_EQ((*list)[0].at("app_name"), "");
  EXPECT_EQ((*list)[0].at("title"), "Square");
  EXPECT_EQ((*list)[1].at("id"), wide_);
  EXPECT_EQ((*list)[1].at("app_name"), "WideApp");
  // The size is that of the window as it was opened; the frame openbox adds is not counted.
  EXPECT_EQ((*list)[1].at("width"), 1000);
  EXPECT_EQ((*list)[1].at("height"), 500);
}

TEST_F(X11Windows, ThumbnailAndWindowCapture) {
  // The longer side is brought to maxSize and the shape is kept: 1000 × 500 at 200 / 1000 gives
  // 200 × 100. The window has one solid colour, so scaling must leave the centre pixel exact.
  auto thumb = app::dispatch_for_test("get_window_thumbnail", {{"windowId", wide_}, {"maxSize", 200}});
  ASSERT_TRUE(thumb.ok()) << thumb.error().dump();
  RgbaImage img = test::decode_png_base64(thumb->get<std::string>());
  EXPECT_EQ(img.width, 200u);
  EXPECT_EQ(img.height, 100u);
  const uint8_t* c = px(img, 100, 50);
  EXPECT_EQ(std::tuple(int(c[0]), int(c[1]), int(c[2])), std::tuple(0x33, 0x66, 0xff));

  auto bad = app::dispatch_for_test("get_window_thumbnail", {{"windowId", wide_}, {"maxSize", 0}});
  ASSERT_FALSE(bad.ok());
  auto missing = app::dispatch_for_test("get_window_thumbnail", {{"windowId", 1}, {"maxSize", 50}});
  EXPECT_EQ(missing.error(), json("Window not found"));

  auto shot = capture_window_job(square_);
  ASSERT_TRUE(shot.ok()) << shot.error();
  img = test::decode_png_base64(*shot);
  EXPECT_EQ(img.width, 100u);
  EXPECT_EQ(px(img, 50, 50)[0], 255);
}

}  // namespace
}  // namespace pixmaron::screenshot
