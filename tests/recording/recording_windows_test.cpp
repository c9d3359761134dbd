// Placement of the recording toolbars and the border bars around a recorded region.
#include "recording/recording_windows.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pixmaron::recording {
namespace {

using screenshot::MonitorInfo;

// Checks where the recording toolbar and the four border bars go by running hand-worked regions
// through the placement functions. A region and its monitor come in physical pixels; toolbar_scale
// picks a usable scale, and toolbar_placement and border_bars use such a scale to give logical
// coordinates. Choosing the monitor by the region's centre is tested apart from that, with whole
// lists of monitors. The tests share no state, so they can run in any order.
MonitorInfo monitor(int32_t x, int32_t y, uint32_t w, uint32_t h, double s, bool primary = false) {
  MonitorInfo m;
  m.x = x;
  m.y = y;
  m.width = w;
  m.height = h;
  m.scale_factor = s;
  m.is_primary = primary;
  return m;
}

TEST(RecordingToolbarPlacement, WorkedExamples) {
  struct Case {
    const char* name;
    MonitorInfo m;
    Region r;
    double width;
    double x, y;
  };
  const MonitorInfo hd = monitor(0, 0, 1920, 1080, 1);
  // The toolbar is centred under the region with a gap of 12: x = 100 + 800 / 2 - 320 / 2 = 340, y
  // = 100 + 600 + 12 = 712. In the second row 1092 + 52 passes 1080, so it goes above, at 500 - 12
  // - 52 = 436. With no room on either side it sits 8 from the monitor's bottom, 1080 - 52 - 8 =
  // 1020.
  const Case cases[] = {
      {"below the region", hd, {100, 100, 800, 600}, 320, 340, 712},
      {"no room below: above", hd, {0, 500, 1920, 580}, 320, 800, 436},
      {"full screen: over the bottom", hd, {0, 0, 1920, 1080}, 320, 800, 1020},
      {"scale 2 gives the same logical spot", monitor(0, 0, 3840, 2160, 2), {200, 200, 1600, 1200}, 320, 340, 712},
      {"clamped at the right margin", hd, {1700, 100, 200, 100}, 320, 1592, 212},
      {"scrolling toolbar", hd, {100, 100, 800, 600}, 400, 300, 712},
      {"tiny monitor pins to the margins", monitor(0, 0, 300, 60, 1), {0, 0, 300, 60}, 320, 8, 8},
      {"second monitor at an offset", monitor(1920, 0, 1280, 1024, 1), {2000, 100, 400, 300}, 320, 2040, 412},
  };
  for (const auto& c : cases) {
    const double s = toolbar_scale(c.m, std::nullopt);
    const Placement p = toolbar_placement(c.m, s, c.r, c.width);
    EXPECT_DOUBLE_EQ(p.x, c.x) << c.name;
    EXPECT_DOUBLE_EQ(p.y, c.y) << c.name;
    EXPECT_DOUBLE_EQ(p.width, c.width) << c.name;
    EXPECT_DOUBLE_EQ(p.height, 52) << c.name;
  }
}

TEST(RecordingToolbarPlacement, MonitorForTheCentrePoint) {
  const std::vector<MonitorInfo> two = {monitor(0, 0, 1920, 1080, 1),
                                        monitor(1920, 0, 1280, 1024, 1, true)};
  // A region straddling both belongs to the one holding its centre.
  EXPECT_EQ(monitor_for_point(two, 1700 + 300 / 2, 10)->x, 0);
  // The centre is 1950, past the shared edge at 1920; the region before it has its centre at 1850.
  EXPECT_EQ(monitor_for_point(two, 1800 + 300 / 2, 10)->x, 1920);
  // Right and bottom edges are exclusive.
  EXPECT_EQ(monitor_for_point(two, 1920, 10)->x, 1920);
  const auto stacked = std::vector<MonitorInfo>{monitor(0, 0, 100, 100, 1), monitor(0, 100, 100, 100, 1)};
  EXPECT_EQ(monitor_for_point(stacked, 50, 100)->y, 100);
  // A centre on no monitor goes to the primary, and without one to the first.
  EXPECT_EQ(monitor_for_point(two, 5000, 5000)->x, 1920);
  EXPECT_EQ(monitor_for_point({monitor(10, 0, 5, 5, 1), monitor(20, 0, 5, 5, 1)}, 500, 500)->x, 10);
  EXPECT_FALSE(monitor_for_point({}, 0, 0).has_value());
}

TEST(RecordingToolbarPlacement, UnusableScaleFactorsNeverDivide) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Positive and finite, so a check for those alone would let it through, yet dividing 100 by it
  // overflows to infinity.
  const double tiny = std::numeric_limits<double>::denorm_min();
  for (double bad : {0.0, -2.0, nan, inf, tiny}) {
    // The fallback order is the monitor's own scale, then the second argument, then 1.
    EXPECT_DOUBLE_EQ(toolbar_scale(monitor(0, 0, 100, 100, bad), 2.0), 2.0) << bad;
    EXPECT_DOUBLE_EQ(toolbar_scale(monitor(0, 0, 100, 100, bad), bad), 1.0) << bad;
    EXPECT_DOUBLE_EQ(toolbar_scale(monitor(0, 0, 100, 100, bad), std::nullopt), 1.0) << bad;
  }
  EXPECT_DOUBLE_EQ(toolbar_scale(monitor(0, 0, 100, 100, 1.5), 2.0), 1.5);
}

TEST(RecordingBorderBars, FrameTheRegionFromOutside) {
  struct Case {
    Region r;
    double s;
    Placement top, bottom, left, right;
  };
  // Bars are 2 logical units thick and lie outside the region. Top and bottom also cover the
  // corners, 800 + 2 * 2 = 804 wide, while left and right span just the region's height, so no two
  // bars overlap.
  const Case cases[] = {
      {{100, 100, 800, 600}, 1, {98, 98, 804, 2}, {98, 700, 804, 2}, {98, 100, 2, 600}, {900, 100, 2, 600}},
      {{200, 200, 1600, 1200}, 2, {98, 98, 804, 2}, {98, 700, 804, 2}, {98, 100, 2, 600}, {900, 100, 2, 600}},
      {{2000, 100, 400, 300}, 1, {1998, 98, 404, 2}, {1998, 400, 404, 2}, {1998, 100, 2, 300}, {2400, 100, 2, 300}},
      // Fractional logical edges at scale 1.5 stay unrounded.
      {{3, 3, 301, 151}, 1.5, {0, 0, 204.6666666666667, 2}, {0, 102.66666666666667, 204.6666666666667, 2},
       {0, 2, 2, 100.66666666666667}, {202.66666666666669, 2, 2, 100.66666666666667}},
  };
  for (const auto& c : cases) {
    const auto bars = border_bars(c.r, c.s);
    const Placement want[] = {c.top, c.bottom, c.left, c.right};
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_STREQ(bars[i].label, kBorderLabels[i]);
      // Thirds such as 301 / 1.5 have no exact double, hence a tolerance instead of equality.
      EXPECT_NEAR(bars[i].place.x, want[i].x, 1e-9) << bars[i].label;
      EXPECT_NEAR(bars[i].place.y, want[i].y, 1e-9) << bars[i].label;
      EXPECT_NEAR(bars[i].place.width, want[i].width, 1e-9) << bars[i].label;
      EXPECT_NEAR(bars[i].place.height, want[i].height, 1e-9) << bars[i].label;
    }
  }
}

}  // namespace
}  // namespace pixmaron::recording
