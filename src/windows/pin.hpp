// Pin windows "pin-0" to "pin-4" and their stored images.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/guarded.hpp"
#include "common/result.hpp"
#include "shell/app.hpp"

namespace pixmaron::windows {

struct PinData {
  std::string image_base64;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Managed state behind one mutex (registered as Guarded<PinState>).
struct PinState {
  std::map<std::string, PinData> pins;
  std::vector<std::string> open_labels;
};

std::optional<PinData> remove_pin_data(PinState& state, const std::string& label);
// Takes every open pin label, empties the state and closes each pin window that still exists.
Status close_all_pin_windows(shell::App& app, Guarded<PinState>& state);

}  // namespace pixmaron::windows
