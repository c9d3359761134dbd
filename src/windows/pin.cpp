#include "windows/pin.hpp"

namespace pixmaron::windows {

std::optional<PinData> remove_pin_data(PinState& state, const std::string& label) {
  auto it = state.pins.find(label);
  if (it == state.pins.end()) return std::nullopt;
  PinData d = std::move(it->second);
  state.pins.erase(it);
  return d;
}

Status close_all_pin_windows(shell::App& app, Guarded<PinState>& state) {
  std::vector<std::string> labels;
  {
    auto g = state.lock();
    if (g.poisoned()) return err("poisoned lock: another task failed inside");
    labels = std::move(g->open_labels);
    g->open_labels.clear();
    g->pins.clear();
  }
  for (const auto& label : labels) {
    if (auto* w = app.window(label)) w->request_close();
  }
  return Ok{};
}

}  // namespace pixmaron::windows
