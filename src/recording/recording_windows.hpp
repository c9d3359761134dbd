// The windows that accompany a recording: the toolbar next to the recorded region ("recording-toolbar"
// for a GIF, "scrolling-toolbar" for a scrolling capture) and the four red bars that frame the region.
// Placement is computed from the monitor list alone, so it is testable without a display.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "screenshot/monitors.hpp"
#include "shell/app.hpp"

namespace pixmaron::recording {

inline constexpr const char* kRecordingToolbarLabel = "recording-toolbar";
inline constexpr const char* kScrollingToolbarLabel = "scrolling-toolbar";
inline constexpr double kRecordingToolbarWidth = 320;
inline constexpr double kScrollingToolbarWidth = 400;
inline constexpr double kToolbarHeight = 52;
inline constexpr double kToolbarGap = 12;
inline constexpr double kMonitorMargin = 8;
inline constexpr double kBorderThickness = 2;

inline constexpr std::array<const char*, 4> kBorderLabels = {
    "recording-border-top", "recording-border-bottom", "recording-border-left",
    "recording-border-right"};

struct Region {
  double x = 0, y = 0, width = 0, height = 0;
};

// A scale factor that may divide a position: finite, above zero and not subnormal.
bool usable_scale(double s);

// The monitor that holds the centre point (right and bottom edges exclusive), else the primary
// one, else the first; none for an empty list.
std::optional<screenshot::MonitorInfo> monitor_for_point(
    const std::vector<screenshot::MonitorInfo>& monitors, double cx, double cy);

struct Placement {
  double x = 0, y = 0, width = 0, height = 0;  // logical pixels
};

// Top-left corner of a toolbar of `width` × 52 for the region on `monitor`, with the scale `s`
// already chosen (see toolbar_scale).
Placement toolbar_placement(const screenshot::MonitorInfo& monitor, double s, const Region& region,
                            double width);
// The chosen monitor's scale when usable, else the primary's when usable, else 1.
double toolbar_scale(const screenshot::MonitorInfo& monitor, std::optional<double> primary_scale);

struct Bar {
  const char* label;
  Placement place;
};
// The four bars, in creation order, just outside the region (logical pixels at scale `s`).
std::array<Bar, 4> border_bars(const Region& region, double s);

// Main thread. Bodies of the commands; errors are the texts the pages show.
Status show_recording_toolbar_window(shell::App& app, int32_t x, int32_t y, uint32_t w, uint32_t h);
Status show_scrolling_toolbar_window(shell::App& app, const Region& region);
Status show_recording_border_windows(shell::App& app, const Region& region);
void close_recording_border_windows(shell::App& app);

}  // namespace pixmaron::recording
