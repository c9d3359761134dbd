// Captures through the real dispatcher on a private 1920 × 1080 Xvfb with a known pattern on
// the root window; the lease stays held and has no pending worker afterwards.
#include <gtest/gtest.h>

#include "app/dispatcher.hpp"
#include "capture/capture_coordinator.hpp"
#include "png_check.hpp"
#include "common/base64.hpp"
#include "common/uuid.hpp"
#include "screenshot/grab.hpp"
#include "screenshot/image.hpp"
#include "../common/x_server.hpp"

namespace pixmaron::screenshot {
namespace {

// Paints a screen whose pixels encode their own position, captures it through the dispatcher's
// commands and checks pixels and lease state afterwards. Red and green hold the low bytes of x and
// y, and blue holds the high parts, so no two pixels of 1920 × 1080 share a colour: (1700, 300)
// gives 0xa42c61. A test first gets a continuation from capturing_lease, passes it to the capture
// commands and decodes the PNG they answer. The X server is shared by the suite and the lease by
// the whole process, so a lease left by one test must be released before the next acquires its
// own.
uint32_t pattern(int x, int y) {
  return (uint32_t(x & 0xff) << 16) | (uint32_t(y & 0xff) << 8) | uint32_t(((x >> 8) * 16 + (y >> 8)) & 0xff);
}

class X11Capture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // This must come before the first capture, so that a Wayland desktop running the tests is not
    // what the code under test finds in its environment.
    unsetenv("WAYLAND_DISPLAY");
    server_ = new test::XvfbServer;
    ASSERT_TRUE(server_->start(1920, 1080));
    server_->paint_root(0, 0, 1920, 1080, pattern);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // Acquires a lease of `action` and moves it to "capturing"; answers the continuation.
  json capturing_lease(const std::string& action) {
    // A test that stopped at a failed assertion may have left its lease behind.
    release_any_lease();
    const std::string request = Uuid::v4().str();
    auto acquired =
        app::dispatch_for_test("acquire_capture", {{"requestId", request}, {"action", action}});
    EXPECT_TRUE(acquired.ok()) << (acquired.ok() ? "" : acquired.error().dump());
    // An answer without an error can still carry another status than "acquired", so both are
    // checked. gtest's ASSERT macros need a void function; this one records the failure and
    // returns an empty object.
    if (!acquired.ok() || acquired->value("status", "") != "acquired") {
      ADD_FAILURE() << (acquired.ok() ? acquired->dump() : acquired.error().dump());
      return json::object();
    }
    const json lease = acquired->at("lease");
    auto moved = app::dispatch_for_test("transition_capture",
                                        {{"requestId", request}, {"next", "capturing"}});
    EXPECT_TRUE(moved.ok()) << (moved.ok() ? "" : moved.error().dump());
    // The session id is known only from the granted lease, so the continuation is built from the
    // answer and not from the request.
    return {{"requestId", lease.at("requestId")},
            {"sessionId", lease.at("sessionId")},
            {"action", lease.at("action")}};
  }

  // Cancels by the request id that capture_status reports, so it needs no knowledge of who
  // acquired the lease. A null status means no lease is held. A failed assertion here ends only
  // this helper, not the calling test.
  void release_any_lease() {
    auto status = app::dispatch_for_test("capture_status", json::object());
    if (!status.ok() || status->is_null()) return;
    auto cancel = app::dispatch_for_test("cancel_capture", {{"requestId", status->at("requestId")}});
    ASSERT_TRUE(cancel.ok()) << cancel.error().dump();
  }

  // The lease is still in "capturing" and records no pending worker.
  void expect_lease_untouched(const json& cont) {
    auto status = app::dispatch_for_test("capture_status", json::object());
    ASSERT_TRUE(status.ok());
    ASSERT_FALSE(status->is_null());
    EXPECT_EQ(status->at("requestId"), cont.at("requestId"));
    EXPECT_EQ(status->at("phase"), "capturing");
    // The pending worker is read from the coordinator's own state, under its lock. The dispatcher
    // call above is finished before the lock is taken.
    auto coordinator = capture::capture_coordinator_state(nullptr);
    auto guard = coordinator->lock();
    ASSERT_TRUE(guard->lease.has_value());
    EXPECT_FALSE(guard->lease->pending_worker.has_value());
  }

  static RgbaImage decode(const json& value) {
    EXPECT_TRUE(value.is_string());
    return value.is_string() ? test::decode_png_base64(value.get<std::string>()) : RgbaImage{};
  }

  // (ox, oy) is the screen position of the image's top left pixel. With (1700, 300), image pixel
  // (5, 7) must equal pattern(1705, 307), which is 0xa93361. Only a grid of pixels is sampled, and
  // mismatches are counted so that a shifted image gives one failure instead of thousands. The
  // image size is not checked here.
  static void expect_pattern(const RgbaImage& img, int ox, int oy) {
    int wrong = 0;
    for (uint32_t y = 0; y < img.height; y += 7)
      for (uint32_t x = 0; x < img.width; x += 5) {
        const uint32_t want = pattern(int(x) + ox, int(y) + oy);
        const uint8_t* p = &img.pixels[(size_t(y) * img.width + x) * 4];
        // The red comparison needs no mask because pattern() sets nothing above bit 23. Alpha must
        // be opaque although the pattern has none.
        if (p[0] != (want >> 16) || p[1] != ((want >> 8) & 0xff) || p[2] != (want & 0xff) ||
            p[3] != 255)
          ++wrong;
      }
    EXPECT_EQ(wrong, 0);
  }

  static test::XvfbServer* server_;
};
test::XvfbServer* X11Capture::server_ = nullptr;

TEST_F(X11Capture, FullscreenRegionAndMonitorMatchTheScreen) {
  // One lease serves all four captures below, which works only if each leaves it in "capturing"
  // with no worker pending; hence the check after each.
  json cont = capturing_lease("screen");
  auto full = app::dispatch_for_test("capture_fullscreen", {{"continuation", cont}});
  ASSERT_TRUE(full.ok()) << full.error().dump();
  RgbaImage img = decode(*full);
  ASSERT_EQ(img.width, 1920u);
  ASSERT_EQ(img.height, 1080u);
  expect_pattern(img, 0, 0);
  expect_lease_untouched(cont);

  auto monitors = app::dispatch_for_test("get_monitors", json::object());
  ASSERT_TRUE(monitors.ok());
  ASSERT_EQ(monitors->size(), 1u);
  const json& m = (*monitors)[0];
  EXPECT_EQ(m.at("name"), "screen");
  EXPECT_EQ(m.at("width"), 1920);
  EXPECT_EQ(m.at("is_primary"), true);
  auto mon = app::dispatch_for_test("capture_monitor",
                                    {{"continuation", cont}, {"monitorId", m.at("id")}});
  ASSERT_TRUE(mon.ok()) << mon.error().dump();
  expect_pattern(decode(*mon), 0, 0);
  expect_lease_untouched(cont);

  // The request reaches x = 2100, which is 180 columns past the screen, so 400 - 180 = 220 columns
  // remain. The rows end at 390 and stay whole.
  auto region = app::dispatch_for_test(
      "capture_region",
      {{"continuation", cont}, {"x", 1700}, {"y", 300}, {"width", 400}, {"height", 90}});
  ASSERT_TRUE(region.ok()) << region.error().dump();
  img = decode(*region);
  EXPECT_EQ(img.width, 220u);  // cut at the right edge
  EXPECT_EQ(img.height, 90u);
  expect_pattern(img, 1700, 300);
  expect_lease_untouched(cont);

  auto all = app::dispatch_for_test("capture_all_monitors_combined", {{"continuation", cont}});
  ASSERT_TRUE(all.ok()) << all.error().dump();
  EXPECT_EQ(decode(*all).width, 1920u);
  expect_lease_untouched(cont);
  release_any_lease();
}

// Rectangles read from the server are the very pixels of the whole monitor cropped, for every
// shape of the crop rule; an empty crop is a 0 × 0 image. Grabs one after another reuse the
// library's connection and shared memory, also when the size changes.
TEST_F(X11Capture, MonitorRegionsEqualTheWholeMonitorCropped) {
  auto lib = open_x11_grab_library();
  auto ids = lib->list_monitors();
  ASSERT_TRUE(ids.ok() && !ids->empty());
  auto whole = lib->grab_monitor(ids->front());
  ASSERT_TRUE(whole.ok()) << whole.error();
  struct Rect {
    int32_t x, y;
    uint32_t w, h;
  };
  // The shapes are the full monitor, an inner part, a start left of and above the origin, an
  // overrun to the right, the last pixel with excess, a single pixel, a start just past the edge,
  // no width, and extreme values. In the last, INT32_MIN + UINT32_MAX is 2147483647 in 64 bits,
  // but the width alone does not fit a signed 32-bit integer.
  const Rect rects[] = {{0, 0, 1920, 1080}, {100, 50, 640, 360},  {-10, -20, 100, 50},
                        {1700, 300, 400, 90}, {1919, 1079, 5, 5}, {0, 0, 1, 1},
                        {1920, 0, 10, 10},    {5, 5, 0, 10},      {INT32_MIN, 0, UINT32_MAX, 7}};
  for (const auto& r : rects) {
    auto part = open_x11_grab_library()->grab_monitor_region(ids->front(), r.x, r.y, r.w, r.h);
    ASSERT_TRUE(part.ok()) << part.error();
    const auto crop_to = crop_rect(whole->width, whole->height, r.x, r.y, r.w, r.h);
    // Having nothing to crop is a success with an empty image at this level, whereas the
    // capture_region command answers a width of 0 with an error.
    if (!crop_to) {
      EXPECT_EQ(part->width, 0u) << r.x << "," << r.y;
      EXPECT_EQ(part->height, 0u);
      continue;
    }
    const RgbaImage want = crop(*whole, *crop_to);
    EXPECT_EQ(part->width, want.width);
    EXPECT_EQ(part->height, want.height);
    EXPECT_TRUE(part->pixels == want.pixels) << r.x << "," << r.y << " " << r.w << "x" << r.h;
  }
  // After grabs as small as 1 × 1, the full size must come back byte for byte, so nothing may
  // depend on the size of the previous grab.
  auto again = lib->grab_monitor(ids->front());
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->pixels == whole->pixels);
  expect_pattern(*again, 0, 0);
}

TEST_F(X11Capture, FailuresReachThePageAsText) {
  json cont = capturing_lease("region");
  auto empty = app::dispatch_for_test(
      "capture_region", {{"continuation", cont}, {"x", -5}, {"y", 0}, {"width", 0}, {"height", 5}});
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(*empty.error().get_ptr<const std::string*>(), "Invalid region dimensions");
  auto missing = app::dispatch_for_test("capture_monitor",
                                        {{"continuation", cont}, {"monitorId", 12345}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), json("Monitor not found"));
  // The failed captures settled their workers: the lease records none.
  expect_lease_untouched(cont);

  // Neither value is a valid unsigned integer, so the argument itself is refused by name. A
  // negative x is different: the -5 above got as far as the check of the dimensions.
  for (const json& width : {json(-5), json(1.5)}) {
    auto bad = app::dispatch_for_test(
        "capture_region",
        {{"continuation", cont}, {"x", 0}, {"y", 0}, {"width", width}, {"height", 5}});
    ASSERT_FALSE(bad.ok());
    EXPECT_NE(bad.error().get<std::string>().find("invalid args `width`"), std::string::npos)
        << bad.error().dump();
  }

  release_any_lease();

  // A lease still "delayed" refuses the worker before the job runs.
  const std::string request = Uuid::v4().str();
  auto acquired =
      app::dispatch_for_test("acquire_capture", {{"requestId", request}, {"action", "screen"}});
  ASSERT_TRUE(acquired.ok());
  ASSERT_EQ(acquired->value("status", ""), "acquired") << acquired->dump();
  // Built by hand because capturing_lease would already have moved the lease on to "capturing".
  // The ids are the right ones, which leaves the phase as the reason for the refusal.
  json delayed = {{"requestId", request},
                  {"sessionId", acquired->at("lease").at("sessionId")},
                  {"action", "screen"}};
  auto refused = app::dispatch_for_test("capture_fullscreen", {{"continuation", delayed}});
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().get<std::string>().find("could not pass its start gate"),
            std::string::npos)
      << refused.error().dump();
  release_any_lease();
}

// A continuation of another session of the same request: no worker is reserved on the lease,
// no image is taken, and the lease can still be cancelled and released.
TEST_F(X11Capture, StaleSessionDropsTheImageAndLeavesTheLeaseFree) {
  json cont = capturing_lease("screen");
  // Only the session differs; request and action still match the lease, so the refusal must come
  // from comparing sessions.
  json stale = cont;
  stale["sessionId"] = Uuid::v4().str();
  auto r = app::dispatch_for_test("capture_fullscreen", {{"continuation", stale}});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().get<std::string>().find("could not pass its start gate"), std::string::npos)
      << r.error().dump();
  auto cancel = app::dispatch_for_test("cancel_capture", {{"requestId", cont["requestId"]}});
  ASSERT_TRUE(cancel.ok()) << cancel.error().dump();
  // The whole object is compared. "released" means the cancel finished at once, without a worker
  // to wait for.
  EXPECT_EQ(*cancel, (json{{"status", "released"}}));
}

}  // namespace
}  // namespace pixmaron::screenshot
