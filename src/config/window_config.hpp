// The properties of one window as the configuration lists them, in logical pixels. The shell
// builds its windows from these records; they hold no shell types, so the configuration stands
// below the shell.
#pragma once

#include <optional>
#include <string>

namespace pixmaron::config {

// Window properties, logical pixels. Mirrors the keys of the configuration's window list.
struct WindowConfig {
  std::string label;
  std::string url;  // an embedded page path with optional query, e.g. "overlay.html?x=1"
  std::string title = "Pixmaron";
  double width = 800, height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<double> x, y;
  bool center = false;
  bool visible = true;
  bool resizable = true;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool transparent = false;
  bool focus = true;
  bool focusable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool shadow = true;
  bool drag_drop_enabled = true;
  bool background_throttling = true;
};

}  // namespace pixmaron::config
