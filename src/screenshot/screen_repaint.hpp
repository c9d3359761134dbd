// Waiting until a rectangle of the screen shows what lies there again after windows above it
// went away. Without a compositing manager the X server fills what a closed window uncovers with
// the background of the windows below (or leaves the closed window's last pixels where they have
// none), and each of those windows repaints it only when its program gets to it; a grab taken
// before then holds the closed window's remains.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace pixmaron::screenshot {

struct RepaintTiming {
  // How often `covered` is asked, and the longest wait for it to answer false.
  std::chrono::milliseconds poll{10};
  std::chrono::milliseconds cover_limit{2000};
  // Once uncovered: the rectangle counts as repainted when the painting that follows has
  // covered all of it, or when nothing in it has been painted for `quiet` (a rectangle whose
  // windows painted at once, before the wait began, gets no more painting), at the latest after
  // `limit`.
  std::chrono::milliseconds quiet{80};
  std::chrono::milliseconds limit{600};
};

// Waits while `covered()` answers true (the windows above the rectangle are still there; the
// function also makes sure the server has taken their removal when it answers false), then
// until the rectangle (screen pixels) has been repainted as described above. On a display
// without the Damage extension, or on Wayland, only the first wait is made.
void wait_for_repaint(const std::function<bool()>& covered, int32_t x, int32_t y, uint32_t width,
                      uint32_t height, const RepaintTiming& timing = {});

}  // namespace pixmaron::screenshot
