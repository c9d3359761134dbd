// Monitors and windows as pages see them, the monitor under the pointer, the Wayland checks and
// the window list and preview jobs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "screenshot/grab.hpp"

namespace pixmaron::shell {
class App;
}

namespace pixmaron::screenshot {

struct MonitorInfo {
  uint32_t id = 0;
  std::string name;
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t x = 0;
  int32_t y = 0;
  bool is_primary = false;
  double scale_factor = 1.0;
};
ordered_json to_json(const MonitorInfo& m);

struct WindowInfo {
  uint32_t id = 0;
  std::string app_name;
  std::string title;
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};
ordered_json to_json(const WindowInfo& w);

// The toolkit's monitors: physical position (logical position × integer scale) and scale.
struct ToolkitMonitor {
  int64_t x = 0, y = 0;
  double scale_factor = 1.0;
  bool is_primary = false;
};
// Read on the main thread (posted there from other threads when an application runs).
std::vector<ToolkitMonitor> read_toolkit_monitors(shell::App* app);
// Test hook: replaces the toolkit's list; an empty function restores it.
void set_toolkit_monitor_source(std::function<std::vector<ToolkitMonitor>()> source);

// MonitorInfo of one listed monitor, unreadable attributes as 0 / "" / false.
MonitorInfo read_monitor_info(GrabLibrary& lib, uint32_t id);

Result<std::vector<MonitorInfo>, std::string> get_monitors();
Result<std::vector<MonitorInfo>, std::string> list_monitors_with_geometry(shell::App* app);
Result<MonitorInfo, std::string> find_cursor_monitor(shell::App* app);
// Null when grim is not needed or present, else the install text.
std::optional<std::string> check_wayland();

inline constexpr const char* kGrimInstallText =
    "Wayland detected. Install 'grim' for screenshot support: sudo apt install grim "
    "(Debian/Ubuntu) or sudo pacman -S grim (Arch)";

// The class name (second NUL-separated field) of WM_CLASS bytes, empty when unusable.
std::string wm_class_name(const std::vector<uint8_t>& bytes);

Result<std::vector<WindowInfo>, std::string> list_windows_job();
Result<std::string, std::string> window_thumbnail_job(uint32_t window_id, uint32_t max_size);

inline constexpr uint32_t kMaxThumbnailSize = 16384;

}  // namespace pixmaron::screenshot
