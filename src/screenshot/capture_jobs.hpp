// The capture bodies: each runs to completion on a capture worker thread and yields bare base64
// PNG text or an error text. The X11 grab comes first; on a Wayland session the full-screen,
// monitor and region captures fall back to the desktop portal and then to grim.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <tuple>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "screenshot/frozen_picture.hpp"
#include "screenshot/grab.hpp"
#include "screenshot/image.hpp"

namespace pixmaron::screenshot {

using TextResult = Result<std::string, std::string>;

// One monitor as a PNG data URL, with the monitor chain's Wayland fall-back.
TextResult capture_monitor_to_data_url(GrabLibrary& lib, const std::vector<uint32_t>& ids,
                                       uint32_t id);

// One monitor for an overlay window: the same captures and errors as
// capture_monitor_to_data_url, but a grab comes back as its frozen picture (shown at once, its PNG
// encoded meanwhile) and only the Wayland fall-back's answer as a data URL.
struct MonitorShot {
  std::string data_url;                     // the fall-back's answer; empty with a picture
  std::shared_ptr<FrozenPicture> picture;   // the grab
};
Result<MonitorShot, std::string> capture_monitor_shot(GrabLibrary& lib,
                                                      const std::vector<uint32_t>& ids, uint32_t id);

struct DesktopBox {
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;
};
// The bounding box of the monitors (at least 1 × 1).
Result<DesktopBox, std::string> monitors_bounding_box(GrabLibrary& lib,
                                                      const std::vector<uint32_t>& ids);
// All monitors on one transparent canvas of the bounding box's size, in list order.
Result<RgbaImage, std::string> compose_monitors_image(GrabLibrary& lib,
                                                      const std::vector<uint32_t>& ids);

TextResult capture_fullscreen_job();
TextResult capture_monitor_job(uint32_t monitor_id);
TextResult capture_region_job(int32_t x, int32_t y, uint32_t width, uint32_t height);
TextResult capture_region_from_monitor_job(int32_t x, int32_t y, uint32_t width, uint32_t height,
                                           uint32_t monitor_id);
TextResult capture_all_monitors_combined_job();
TextResult capture_window_job(uint32_t window_id);
TextResult native_capture_window_job();

// A monitor grab that refuses an empty image ("Screen recording permission not granted").
Result<RgbaImage, std::string> grab_monitor_checked(GrabLibrary& lib, uint32_t id);
// The first monitor whose primary flag reads true.
std::optional<uint32_t> first_primary_monitor(GrabLibrary& lib, const std::vector<uint32_t>& ids);
// A monitor rectangle in the grab library's logical geometry, as pixels of the compositor's
// whole-desktop image (portal or grim); none where the library's geometry is the image's own.
std::optional<std::tuple<int32_t, int32_t, uint32_t, uint32_t>> desktop_image_rect(
    GrabLibrary& lib, const std::vector<uint32_t>& ids, int32_t x, int32_t y, uint32_t w,
    uint32_t h);

// Writes one diagnostic line of the Wayland chain to standard output.
void write_capture_note(const std::string& line);

inline constexpr const char* kPermissionNotGranted = "Screen recording permission not granted";
inline constexpr const char* kMonitorNotFound = "Monitor not found";
inline constexpr const char* kNoMonitorsFound = "No monitors found";
inline constexpr const char* kWindowNotFound = "Window not found";

}  // namespace pixmaron::screenshot
