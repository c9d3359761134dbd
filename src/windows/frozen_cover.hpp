// The overlay's native cover: the frozen screen, painted by the toolkit in a plain window of its
// own over an overlay window's place until that window's page has been drawn, so that the screen
// looks frozen from the first moment. It takes a drag of the first button at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "shell/app.hpp"

namespace pixmaron::windows {

// A drag of the first button on a cover, in logical pixels of the cover.
struct CoverGesture {
  uint64_t seq = 0;  // raised by every press, move and release
  double start_x = 0, start_y = 0, end_x = 0, end_y = 0;
  bool pressed = false;  // the button is still down
};

// A picture that covers a window's place on the screen: 32-bit pixels as cairo's RGB24 format
// reads them (B, G, R and an unused byte in memory), `stride` bytes a row, with black laid over
// it at the opacity `dim`. `owner` keeps the memory alive.
struct CoverPicture {
  int width = 0, height = 0, stride = 0;
  const uint8_t* pixels = nullptr;
  double dim = 0;
  std::shared_ptr<const void> owner;
  // When set, the cover takes drags of the first button from the moment it shows: it draws the
  // rectangle being dragged (the rest dimmed at `drag_dim`, a `drag_border` px border of
  // `drag_rgb` inside it, its size above it) and reports every press, move and release here, on
  // the main thread. A cover that is being dragged on stays until the button is released, even
  // once its window has been drawn.
  std::function<void(const CoverGesture&)> on_gesture;
  double drag_dim = 0.4;
  uint32_t drag_rgb = 0x0078d4;
  int drag_border = 2;
};

// Main thread. Shows `picture` at once, stretched over the logical rectangle, in a plain window
// of its own above the others: the toolkit draws it without a page or the window manager in
// between. It replaces an earlier cover of `w` and stays until `w` has been drawn after its next
// show() (so the two never leave a gap on the screen) or goes. False, and nothing shown, for an
// unusable picture or size.
bool show_cover_over(shell::Window& w, std::shared_ptr<const CoverPicture> picture, double x,
                     double y, double width, double height);

}  // namespace pixmaron::windows
