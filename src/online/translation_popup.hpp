// The translation popup window and its remembered logical position and size.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/guarded.hpp"
#include "common/result.hpp"
#include "screenshot/monitors.hpp"

namespace pixmaron::shell {
class App;
}

namespace pixmaron::online {

struct TranslationPopupState {
  Guarded<std::optional<std::pair<double, double>>> last_position;  // logical x, y
  Guarded<std::optional<std::pair<double, double>>> last_size;      // logical width, height
};

inline constexpr const char* kTranslationPopupLabel = "translation-popup";
inline constexpr const char* kTranslationPopupPage = "translation-popup.html";
inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

// Logical rectangle of a monitor.
struct MonitorRect {
  double left = 0, top = 0, right = 0, bottom = 0;
};

// Where and how large the popup is built, in logical pixels.
struct PopupPlacement {
  double x = 0, y = 0, width = 0, height = 0;
};

// What placement needs to ask of the desktop, lazily: the primary monitor's scale factor and the
// id of the monitor under the pointer.
struct PlacementQueries {
  std::function<std::optional<double>()> primary_scale;
  std::function<std::optional<uint32_t>()> cursor_monitor;
};

// The scale to use: the monitor's own when it is a positive normal number, else the primary
// monitor's (when usable), else 1.0.
double effective_scale_factor(double scale, const PlacementQueries& q);
MonitorRect monitor_logical_rect(const screenshot::MonitorInfo& m, const PlacementQueries& q);
std::pair<double, double> clamp_into_monitor(double x, double y, double w, double h,
                                             const MonitorRect& r);

// Places the popup for a region (physical pixels; all zero for none) given the remembered
// position and size and the listed monitors.
PopupPlacement place_translation_popup(int32_t region_x, int32_t region_y, uint32_t region_width,
                                       uint32_t region_height,
                                       std::optional<std::pair<double, double>> last_position,
                                       std::optional<std::pair<double, double>> last_size,
                                       const std::vector<screenshot::MonitorInfo>& monitors,
                                       const PlacementQueries& q);

// Main thread. Destroys an open popup and builds a new one.
Status show_translation_popup_window(shell::App& app, TranslationPopupState& state,
                                     int32_t region_x, int32_t region_y, uint32_t region_width,
                                     uint32_t region_height);
// Main thread. Destroys the popup if one is open.
void close_translation_popup(shell::App& app);

}  // namespace pixmaron::online
