// Pin windows "pin-0" to "pin-4" and their stored images.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/guarded.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "shell/app.hpp"

namespace pixmaron::windows {

inline constexpr const char* kPoisonedPinLock = "poisoned lock: another task failed inside";
inline constexpr size_t kPinSlots = 5;
inline constexpr double kPinMinWidth = 150, kPinMinHeight = 120;

struct PinData {
  std::string image_base64;
  uint32_t width = 0;
  uint32_t height = 0;
  friend bool operator==(const PinData&, const PinData&) = default;
};
// {"image_base64", "width", "height"} in that order.
ordered_json to_json(const PinData& d);

// Managed state behind one mutex (registered as Guarded<PinState>). A label is in `open_labels`
// (oldest first) exactly when `pins` holds its image.
struct PinState {
  std::map<std::string, PinData> pins;
  std::vector<std::string> open_labels;
};

std::shared_ptr<Guarded<PinState>> get_pin_state(shell::App& app);
void insert_pin_data(PinState& state, const std::string& label, PinData data);
std::optional<PinData> remove_pin_data(PinState& state, const std::string& label);
void remove_pin_label(PinState& state, const std::string& label);

// The window size of an image of width × height pixels on a display of `scale` device pixels
// per logical pixel, so that one image pixel covers one screen pixel: at most 800 wide, at least
// 150 × 120 (logical pixels).
std::pair<double, double> pin_window_size(uint32_t width, uint32_t height, double scale = 1.0);
// The window of a new pin with `open` pins already open.
shell::WindowConfig pin_window_config(const std::string& label, uint32_t width, uint32_t height,
                                      size_t open, double scale = 1.0);

// Worker thread: claims a slot (evicting the oldest pin when all five are open), stores the image
// and builds the window; answers the label.
Result<std::string, std::string> show_pin_window(shell::App& app, Guarded<PinState>& state,
                                                 std::string image_base64, uint32_t width,
                                                 uint32_t height);
// Main thread.
std::optional<PinData> get_pin_data(Guarded<PinState>& state, const std::string& label);
Status close_pin_window(shell::App& app, Guarded<PinState>& state, const std::string& label);
// Takes every open pin label, empties the state and closes each pin window that still exists.
Status close_all_pin_windows(shell::App& app, Guarded<PinState>& state);

}  // namespace pixmaron::windows
