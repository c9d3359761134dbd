// A window's own pixels on X11, whatever covers it on the screen. With a compositing manager
// the server keeps every top-level window's contents off the screen, and the window is read from
// that copy. Without one, the window is redirected for a moment on a connection of our own: the
// server then keeps a copy for it too, asks the window to paint the parts that were covered, and
// the copy is read once the window has repainted (or a bounded wait has passed); the redirection
// is dropped again, which changes nothing on the screen.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "screenshot/image.hpp"

namespace pixmaron::screenshot {

struct WindowContentTiming {
  // The longest wait for the window's first repaint once it is redirected.
  std::chrono::milliseconds first_paint{1500};
  // The window counts as drawn when it has painted nothing more for this long.
  std::chrono::milliseconds quiet{60};
  // The longest wait overall (a window that never stops painting is read then).
  std::chrono::milliseconds limit{2500};
};

enum class WindowContentSource {
  CompositorCopy,   // the compositing manager's copy of the top-level window
  RedirectedCopy,   // our own redirection of the window
};

struct WindowContent {
  RgbaImage image;
  WindowContentSource source = WindowContentSource::CompositorCopy;
};

// None when the X server cannot keep a window's contents (no Composite or Damage extension, or
// no connection): the caller then reads the window's place on the screen. An error when the
// window cannot be read (it is gone or not viewable).
std::optional<Result<WindowContent, std::string>> grab_window_content(
    uint32_t window, const WindowContentTiming& timing = {});

}  // namespace pixmaron::screenshot
