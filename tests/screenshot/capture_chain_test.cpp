// The capture bodies over a scripted grab library: compositions, sizes, failures and the rule
// that X11 failures stay X11 failures without Wayland.
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/base64.hpp"
#include "fake_grab.hpp"
#include "png_check.hpp"
#include "screenshot/backends.hpp"
#include "screenshot/capture_jobs.hpp"
#include "screenshot/monitors.hpp"
#include "screenshot/overlay_capture.hpp"

namespace pixmaron::screenshot {
namespace {

using test::FakeGrab;
using test::FakeGrabScope;
using test::FakeMonitor;
using test::FakeWindow;
using test::solid;
using test::px;

// Each test starts with WAYLAND_DISPLAY unset and an empty toolkit monitor list, so the capture
// jobs see plain X11 and scales stay at 1 unless the test installs a source of its own. Both are
// process-wide state, which is why TearDown has to undo them for whatever runs next.
class CaptureChain : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied before unsetenv, because the pointer from getenv need not stay valid
    // once the environment changes. A variable that is set but empty is remembered too.
    if (const char* w = std::getenv("WAYLAND_DISPLAY")) saved_ = w;
    unsetenv("WAYLAND_DISPLAY");
    set_toolkit_monitor_source([] { return std::vector<ToolkitMonitor>{}; });
  }
  void TearDown() override {
    // If the variable was not set before the test, saved_ holds nothing and the variable stays
    // unset.
    if (saved_) setenv("WAYLAND_DISPLAY", saved_->c_str(), 1);
    set_toolkit_monitor_source(nullptr);
  }
  std::optional<std::string> saved_;
};

// A is red and primary at the origin; B is blue, to its right and 200 pixels lower. Their bounding
// box is 3840 × 1280 (200 + 1080 high), which leaves a 200 pixel strip uncovered below A and
// another above B.
FakeGrab two_monitors() {
  FakeGrab g;
  g.monitors = {{1, "A", 0, 0, 1920, 1080, true, solid(1920, 1080, 255, 0, 0)},
                {2, "B", 1920, 200, 1920, 1080, false, solid(1920, 1080, 0, 0, 255)}};
  return g;
}

TEST_F(CaptureChain, CombinedImageLeavesUncoveredAreasTransparent) {
  FakeGrabScope scope(two_monitors());
  auto b64 = capture_all_monitors_combined_job();
  ASSERT_TRUE(b64.ok()) << b64.error();
  RgbaImage img = test::decode_png_base64(*b64);
  ASSERT_EQ(img.width, 3840u);
  ASSERT_EQ(img.height, 1280u);
  EXPECT_EQ(px(img, 0, 0)[0], 255);
  EXPECT_EQ(px(img, 1919, 1079)[3], 255);
  // Row 1080 is the first one under A and row 199 the last one above B, so these probes sit right
  // at the borders of the uncovered strips.
  EXPECT_EQ(px(img, 0, 1080)[3], 0);     // below A
  EXPECT_EQ(px(img, 1919, 1279)[3], 0);
  EXPECT_EQ(px(img, 1920, 199)[3], 0);   // above B
  EXPECT_EQ(px(img, 3839, 0)[3], 0);
  EXPECT_EQ(px(img, 1920, 200)[2], 255);
  EXPECT_EQ(px(img, 3839, 1279)[2], 255);
}

TEST_F(CaptureChain, CompositionFailuresNameTheMonitor) {
  FakeGrab g = two_monitors();
  // Without an image the fake's grab answers "grab failed for 2"; the job must put the monitor's
  // name in front of that text.
  g.monitors[1].image.reset();
  {
    FakeGrabScope scope(g);
    auto r = capture_all_monitors_combined_job();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Failed to capture monitor 'B': grab failed for 2");
  }
  g = two_monitors();
  // This grab succeeds but delivers a 0 × 0 image, which counts as a missing permission and not as
  // a failed grab.
  g.monitors[0].image = RgbaImage{};
  {
    FakeGrabScope scope(g);
    EXPECT_EQ(capture_all_monitors_combined_job().error(), kPermissionNotGranted);
  }
  // Monitors far apart would need a canvas much larger than the monitors: refused.
  g = two_monitors();
  // The right edge, 2000001920, still fits in 32 bits, so the refusal has to come from comparing
  // sizes and not from an overflow.
  g.monitors[1].x = 2000000000;
  {
    FakeGrabScope scope(g);
    auto r = capture_all_monitors_combined_job();
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("larger than the monitors"), std::string::npos) << r.error();
  }
  FakeGrab none;
  FakeGrabScope scope(none);
  EXPECT_EQ(capture_all_monitors_combined_job().error(), kNoMonitorsFound);
}

TEST_F(CaptureChain, BoundingBoxUsesSixtyFourBitsAndAtLeastOnePixel) {
  FakeGrab g;
  // A's right edge lies at INT32_MAX + 90, beyond a signed 32-bit value. The width from -100 is
  // INT32_MAX + 190, which still fits an unsigned one, and the height runs from -50 to 100.
  g.monitors = {{1, "A", INT32_MAX - 10, 0, 100, 100, true, std::nullopt},
                {2, "B", -100, -50, 100, 100, false, std::nullopt}};
  auto box = monitors_bounding_box(g, {1, 2});
  ASSERT_TRUE(box.ok()) << box.error();
  EXPECT_EQ(box->x, -100);
  EXPECT_EQ(box->y, -50);
  EXPECT_EQ(box->width, uint32_t(int64_t(INT32_MAX) - 10 + 100 + 100));
  EXPECT_EQ(box->height, 150u);
  // From INT32_MIN to INT32_MAX + 90 is 4294967385 pixels, 90 more than UINT32_MAX.
  g.monitors[1].x = INT32_MIN;  // wider than 32 bits can say
  EXPECT_FALSE(monitors_bounding_box(g, {1, 2}).ok());
  EXPECT_EQ(monitors_bounding_box(g, {}).error(), kNoMonitorsFound);

  FakeGrab zero;
  // A monitor that reports no size still yields a 1 × 1 box at its own position.
  zero.monitors = {{1, "A", 5, 5, 0, 0, true, std::nullopt}};
  auto one = monitors_bounding_box(zero, {1});
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(std::tuple(one->x, one->y, one->width, one->height), std::tuple(5, 5, 1u, 1u));
}

TEST_F(CaptureChain, WithoutWaylandX11FailuresAreReturnedAsTheyAre) {
  FakeGrab g = two_monitors();
  g.monitors[0].image = RgbaImage{};  // 0 × 0 grab
  {
    FakeGrabScope scope(g);
    // Standard output is captured to prove that these failures print nothing. The capture must be
    // ended by GetCapturedStdout before another one can begin.
    testing::internal::CaptureStdout();
    EXPECT_EQ(capture_fullscreen_job().error(), kPermissionNotGranted);
    EXPECT_EQ(capture_monitor_job(1).error(), kPermissionNotGranted);
    EXPECT_EQ(capture_monitor_job(7).error(), kMonitorNotFound);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
  g = two_monitors();
  // Both monitors are still listed, but neither is primary now. The fullscreen and region jobs
  // word this differently, and both texts are pinned.
  g.monitors[0].primary = false;
  {
    FakeGrabScope scope(g);
    EXPECT_EQ(capture_fullscreen_job().error(), "No primary monitor found");
    EXPECT_EQ(capture_region_job(0, 0, 10, 10).error(), "No primary monitor");
  }
  g.list_error = "cannot list";
  // The scope takes a copy of g, so a change to the script only counts if it is made before the
  // scope is built.
  FakeGrabScope scope(g);
  EXPECT_EQ(capture_fullscreen_job().error(), "cannot list");
  EXPECT_EQ(capture_monitor_job(1).error(), "cannot list");
}

TEST_F(CaptureChain, RegionsCropInTheMonitorsOwnImage) {
  FakeGrab g = two_monitors();
  // Mark A's top-left 100 × 50 green to see where a crop comes from.
  for (uint32_t y = 0; y < 50; ++y)
    for (uint32_t x = 0; x < 100; ++x) g.monitors[0].image->pixels[(y * 1920 + x) * 4 + 1] = 255;
  FakeGrabScope scope(g);
  // A negative x starts at the edge and keeps the full width of 100. Pixel (99, 49) of the result
  // is therefore the last one of the green patch; cutting the width to 90 would fail the size
  // check.
  auto r = capture_region_job(-10, 0, 100, 50);
  ASSERT_TRUE(r.ok()) << r.error();
  RgbaImage img = test::decode_png_base64(*r);
  EXPECT_EQ(img.width, 100u);
  EXPECT_EQ(img.height, 50u);
  EXPECT_EQ(px(img, 99, 49)[1], 255);

  // A zero width, an x equal to the monitor's width and a y equal to its height all leave nothing
  // to crop. The same values fail for B, which begins at desktop x 1920, because coordinates count
  // from the monitor's own corner.
  for (auto [x, y, w, h] : {std::tuple{0, 0, 0u, 10u}, std::tuple{1920, 0, 10u, 10u},
                            std::tuple{0, 1080, 10u, 10u}}) {
    EXPECT_EQ(capture_region_job(x, y, w, h).error(), kInvalidRegionDimensions);
    EXPECT_EQ(capture_region_from_monitor_job(x, y, w, h, 2).error(), kInvalidRegionDimensions);
  }
  // The request runs past the right and bottom edges of B's 1920 × 1080 image, so 20 columns and
  // 10 rows remain.
  auto from_b = capture_region_from_monitor_job(1900, 1070, 100, 100, 2);
  ASSERT_TRUE(from_b.ok());
  img = test::decode_png_base64(*from_b);
  EXPECT_EQ(img.width, 20u);
  EXPECT_EQ(img.height, 10u);
  EXPECT_EQ(px(img, 0, 0)[2], 255);
  EXPECT_EQ(capture_region_from_monitor_job(0, 0, 5, 5, 9).error(), kMonitorNotFound);
}

TEST_F(CaptureChain, OverlayMonitorsCarryLogicalRectanglesAndLabels) {
  FakeGrab g;
  // The images are only 8 × 8 while the geometry is full size, so the checks can tell which values
  // come from the geometry and which from the grab.
  g.monitors = {{10, "A", 0, 0, 2560, 1440, true, solid(8, 8, 1, 2, 3)},
                {11, "B", 2560, 0, 1920, 1080, false, solid(8, 8, 4, 5, 6)}};
  FakeGrabScope scope(g);
  // The toolkit positions equal the monitors' positions, so A gets scale 2 and B scale 1: A's 2560
  // × 1440 becomes 1280 × 720 logical, and B's numbers stay as they are.
  set_toolkit_monitor_source([] {
    return std::vector<ToolkitMonitor>{{0, 0, 2.0, true}, {2560, 0, 1.0, false}};
  });
  auto surfaces = capture_overlay_monitors(nullptr);
  ASSERT_TRUE(surfaces.ok()) << surfaces.error();
  ASSERT_EQ(surfaces->size(), 2u);
  const auto& a = (*surfaces)[0];
  const auto& b = (*surfaces)[1];
  EXPECT_EQ(a.label, "region-overlay-0");
  EXPECT_EQ(b.label, "region-overlay-1");
  EXPECT_EQ(std::tuple(a.logical_x, a.logical_y, a.logical_width, a.logical_height),
            std::tuple(0.0, 0.0, 1280.0, 720.0));
  EXPECT_EQ(std::tuple(b.logical_x, b.logical_y, b.logical_width, b.logical_height),
            std::tuple(2560.0, 0.0, 1920.0, 1080.0));
  EXPECT_EQ(std::tuple(a.width, a.height, a.x, a.y, a.id), std::tuple(2560u, 1440u, 0, 0, 10u));
  // The grab comes back as its frozen picture: shown as B, G, R, X at once, and its PNG (encoded
  // meanwhile) holds the grabbed pixels.
  ASSERT_TRUE(a.picture);
  EXPECT_TRUE(a.screenshot.empty());
  EXPECT_EQ(std::tuple(a.picture->width(), a.picture->height()), std::tuple(8u, 8u));
  // This is the last pixel, row 7 and column 7, at four bytes per pixel.
  const uint8_t* shown = a.picture->shown_pixels() + (8 * 7 + 7) * 4;
  EXPECT_EQ(std::vector<int>(shown, shown + 4), (std::vector<int>{3, 2, 1, 255}));
  auto url = surface_screenshot(a);
  ASSERT_TRUE(url.ok()) << url.error();
  ASSERT_EQ(url->rfind("data:image/png;base64,", 0), 0u);
  // The data URL prefix is 22 characters long; the base64 text follows it.
  auto png = test::decode_png_base64(url->substr(22));
  ASSERT_EQ(std::tuple(png.width, png.height), std::tuple(8u, 8u));
  EXPECT_EQ(std::vector<int>(test::px(png, 7, 7), test::px(png, 7, 7) + 4),
            (std::vector<int>{1, 2, 3, 255}));

  // A monitor whose toolkit scale cannot be matched keeps scale 1; single-monitor overlays too.
  set_toolkit_monitor_source([] { return std::vector<ToolkitMonitor>{{5000, 0, 2.0, true}}; });
  auto single = capture_overlay_single_monitor(nullptr, 10);
  ASSERT_TRUE(single.ok()) << single.error();
  // The single-monitor overlay has a label without an index.
  EXPECT_EQ(single->label, "region-overlay");
  EXPECT_EQ(single->logical_width, 2560.0);
  EXPECT_EQ(capture_overlay_single_monitor(nullptr, 99).error(), kMonitorNotFound);

  // The spanning box is the monitors' bounding box in physical pixels, at the primary monitor's
  // scale (the overlay window divides by it again).
  for (auto [scale, w, h] : {std::tuple{1.0, 4480u, 1440u}, std::tuple{2.0, 8960u, 2880u}}) {
    // At scale 1 the box is 2560 + 1920 wide and 1440 high; at scale 2 both sizes double.
    set_toolkit_monitor_source([scale] { return std::vector<ToolkitMonitor>{{0, 0, scale, true}}; });
    auto spanning = capture_overlay_spanning();
    ASSERT_TRUE(spanning.ok()) << spanning.error();
    EXPECT_EQ(std::tuple(spanning->x, spanning->y, spanning->width, spanning->height),
              std::tuple(0, 0, w, h));
  }
}

TEST_F(CaptureChain, OverlayMonitorFailures) {
  FakeGrab nine;
  int grabs = 0;
  // The library is copied for use, but the copies share this pointer, so their grabs are all
  // counted in the local variable, which must outlive the scope.
  nine.grabs = &grabs;
  for (uint32_t i = 0; i < 9; ++i)
    nine.monitors.push_back({i + 1, "M", int32_t(i * 100), 0, 100, 100, i == 0, solid(4, 4, 0, 0, 0)});
  {
    FakeGrabScope scope(nine);
    EXPECT_EQ(capture_overlay_monitors(nullptr).error(), "Too many monitors (9). Max supported is 8");
  }
  // The limit is checked on the list of monitors, before the first grab.
  EXPECT_EQ(grabs, 0);

  FakeGrab three;
  for (uint32_t i = 0; i < 3; ++i)
    three.monitors.push_back({i + 1, "M", int32_t(i * 100), 0, 100, 100, i == 0, solid(4, 4, 0, 0, 0)});
  // One failed grab fails the whole call, with the grab's own text and no monitor name in front,
  // unlike the combined image.
  three.monitors[1].image.reset();
  FakeGrabScope scope(three);
  EXPECT_EQ(capture_overlay_monitors(nullptr).error(), "grab failed for 2");
}

TEST_F(CaptureChain, WindowListFilterAndThumbnails) {
  FakeGrab g;
  // The strings passed in are built with an explicit length, since a plain literal would end at
  // its first NUL.
  auto cls = [](std::string s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  // Only 1, 4 and 5 are listed: 2 is one pixel too narrow, 6 is too small, 3 and 7 have no title,
  // and 4 shows that 100 × 100 is just enough.
  g.windows = {{1, "Editor", 1000, 500, cls(std::string("ed\0Editor\0", 10)), solid(1000, 500, 9, 9, 9)},
               {2, "Narrow", 99, 300, cls(std::string("n\0N\0", 4)), solid(99, 300, 0, 0, 0)},
               {3, "", 400, 400, std::nullopt, solid(400, 400, 0, 0, 0)},
               {4, "Square", 100, 100, std::nullopt, solid(100, 100, 0, 0, 0)},
               {5, "Tall", 500, 1000, cls("nonul"), solid(500, 1000, 1, 1, 1)},
               {6, "Tiny", 50, 50, std::nullopt, solid(50, 50, 7, 7, 7)},
               // Untitled, so never listed; a thumbnail of the largest size stays small.
               {7, "", 4096, 4, std::nullopt, solid(4096, 4, 3, 3, 3)}};
  FakeGrabScope scope(g);
  auto list = list_windows_job();
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].id, 1u);
  EXPECT_EQ((*list)[0].app_name, "Editor");
  EXPECT_EQ((*list)[0].x, 5);
  EXPECT_EQ((*list)[1].id, 4u);
  EXPECT_EQ((*list)[1].app_name, "");
  EXPECT_EQ((*list)[2].id, 5u);
  EXPECT_EQ((*list)[2].app_name, "");  // WM_CLASS without any NUL
  EXPECT_EQ(to_json((*list)[0]).dump(),
            R"({"id":1,"app_name":"Editor","title":"Editor","x":5,"y":6,"width":1000,"height":500})");

  struct Case {
    uint32_t id, max, w, h;
  };
  // The longer side becomes max: 1000 × 500 gives 200 × 100. Window 6 is enlarged from 50 × 50,
  // and gets a thumbnail although the list leaves it out.
  for (auto c : {Case{1, 200, 200, 100}, Case{5, 200, 100, 200}, Case{6, 200, 200, 200}}) {
    auto t = window_thumbnail_job(c.id, c.max);
    ASSERT_TRUE(t.ok()) << t.error();
    RgbaImage img = test::decode_png_base64(*t);
    EXPECT_EQ(img.width, c.w);
    EXPECT_EQ(img.height, c.h);
  }
  EXPECT_EQ(window_thumbnail_job(77, 200).error(), kWindowNotFound);
  EXPECT_EQ(capture_window_job(77).error(), kWindowNotFound);
  for (uint32_t bad : {0u, 16385u})
    EXPECT_EQ(window_thumbnail_job(1, bad).error(),
              "Invalid thumbnail size: maxSize must be between 1 and 16384");
  // The largest size is accepted (a square window would make it a 16384 x 16384 image: a GiB
  // of pixels to scale and compress).
  auto largest = window_thumbnail_job(7, 16384);
  ASSERT_TRUE(largest.ok()) << largest.error();
  RgbaImage wide = test::decode_png_base64(*largest);
  // 4096 × 4 is scaled by four.
  EXPECT_EQ(wide.width, 16384u);
  EXPECT_EQ(wide.height, 16u);
}

TEST_F(CaptureChain, MonitorListsAndScaleMatching) {
  FakeGrab g = two_monitors();
  g.monitors[1].geometry_fails = true;  // unreadable attributes count as 0 / "" / false
  FakeGrabScope scope(g);
  // Both entries are close enough to (0, 0), and the second matches it exactly, so the scales
  // below show that list order decides and not distance.
  set_toolkit_monitor_source([] {
    return std::vector<ToolkitMonitor>{{9, -9, 2.0, true}, {0, 0, 3.0, false}};
  });
  auto plain = get_monitors();
  ASSERT_TRUE(plain.ok());
  // The plain list keeps scale 1 even though a toolkit monitor would match.
  EXPECT_EQ((*plain)[0].scale_factor, 1.0);
  EXPECT_EQ(to_json((*plain)[1]).dump(),
            R"({"id":2,"name":"","width":0,"height":0,"x":0,"y":0,"is_primary":false,"scale_factor":1.0})");
  auto dpi = list_monitors_with_geometry(nullptr);
  ASSERT_TRUE(dpi.ok());
  EXPECT_EQ((*dpi)[0].scale_factor, 2.0);  // first toolkit monitor within 9 px wins
  EXPECT_EQ((*dpi)[1].scale_factor, 2.0);  // unreadable (0, 0) matches it too
}

}  // namespace
}  // namespace pixmaron::screenshot
