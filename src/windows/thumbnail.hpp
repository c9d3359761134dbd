// The thumbnail window "thumbnail" shown after a beautified capture, at the bottom right of the
// primary monitor.
#pragma once

#include <utility>

#include "common/result.hpp"
#include "shell/app.hpp"

namespace pixmaron::windows {

inline constexpr const char* kThumbnailLabel = "thumbnail";
inline constexpr double kThumbnailWidth = 560, kThumbnailHeight = 120;

// Logical top-left corner for a primary monitor's physical rectangle at scale s.
std::pair<double, double> thumbnail_position(int32_t x, int32_t y, uint32_t w, uint32_t h,
                                             double s);
shell::WindowConfig thumbnail_window_config(double x, double y);

// Main thread: replaces any earlier thumbnail window with a new one and shows it.
Status show_thumbnail_window(shell::App& app);

}  // namespace pixmaron::windows
