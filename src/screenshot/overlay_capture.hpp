// The frozen screenshots that the region overlays show: one per monitor, one spanning all
// monitors (Wayland), or one of a chosen monitor. Each job runs on a capture worker.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "screenshot/frozen_picture.hpp"

namespace pixmaron::shell {
class App;
}

namespace pixmaron::screenshot {

inline constexpr const char* kOverlayMonitorJobName = "overlay-monitor-capture";
inline constexpr const char* kOverlaySpanningJobName = "overlay-spanning-capture";
inline constexpr const char* kOverlaySingleMonitorJobName = "overlay-single-monitor-capture";
inline constexpr size_t kMaxOverlayMonitors = 8;

struct MonitorSurface {
  std::string label;       // "region-overlay-<n>" or "region-overlay"
  std::string screenshot;  // PNG data URL, or empty with a picture
  std::shared_ptr<FrozenPicture> picture;  // a grab: shown at once, its PNG encoded meanwhile
  // Window placement: the monitor rectangle divided by its scale factor.
  double logical_x = 0, logical_y = 0, logical_width = 0, logical_height = 0;
  // The monitor as the grab library reports it.
  uint32_t id = 0;
  uint32_t width = 0, height = 0;
  int32_t x = 0, y = 0;
};

struct SpanningSurface {
  std::string screenshot;  // PNG data URL of the whole desktop
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;
};

// The surface's screenshot as a PNG data URL (waiting for its picture's PNG where there is one).
Result<std::string, std::string> surface_screenshot(const MonitorSurface& s);

// A selection on an overlay, in physical pixels of its screenshot.
struct RegionRect {
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;
};
inline constexpr const char* kRegionLoadFailed = "Failed to load image for cropping";
inline constexpr const char* kRegionEncodeFailed = "Captured region could not be converted to PNG";

// The selection cut out of an overlay's screenshot, as a PNG data URL of width × height pixels
// (transparent where it reaches past the screenshot, as a canvas draws it). The picture's pixels
// are cut when there is a picture; otherwise the PNG data URL `screenshot` is decoded first.
// A selection larger than the screenshot is refused.
Result<std::string, std::string> overlay_region_data_url(const FrozenPicture* picture,
                                                         const std::string& screenshot,
                                                         const RegionRect& region);

Result<std::vector<MonitorSurface>, std::string> capture_overlay_monitors(shell::App* app);
// The box of all monitors in physical pixels: their desktop geometry times the toolkit's
// primary scale.
Result<SpanningSurface, std::string> capture_overlay_spanning(shell::App* app = nullptr);
Result<MonitorSurface, std::string> capture_overlay_single_monitor(shell::App* app,
                                                                   uint32_t monitor_id);

}  // namespace pixmaron::screenshot
