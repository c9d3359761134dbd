// The screen-grab library: monitors and windows by numeric id, each grabbed as an RGBA image.
// Every operation can fail on its own with a text. The X11 implementation lives in x11_grab.cpp;
// tests may install another one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "screenshot/image.hpp"

namespace pixmaron::screenshot {

template <class T>
using GrabResult = Result<T, std::string>;

class GrabLibrary {
 public:
  virtual ~GrabLibrary() = default;

  // Active monitors in the server's order; a monitor is listed once per output.
  virtual GrabResult<std::vector<uint32_t>> list_monitors() = 0;
  // Geometry in desktop pixels (the physical rectangle divided by Xft.dpi / 96).
  virtual GrabResult<int32_t> monitor_x(uint32_t id) = 0;
  virtual GrabResult<int32_t> monitor_y(uint32_t id) = 0;
  virtual GrabResult<uint32_t> monitor_width(uint32_t id) = 0;
  virtual GrabResult<uint32_t> monitor_height(uint32_t id) = 0;
  virtual GrabResult<std::string> monitor_name(uint32_t id) = 0;
  virtual GrabResult<bool> monitor_is_primary(uint32_t id) = 0;
  // The monitor's area at full (physical) resolution.
  virtual GrabResult<RgbaImage> grab_monitor(uint32_t id) = 0;
  // The monitor's scale factor where the library knows it itself (a Wayland compositor's output
  // scale); none where the toolkit's monitors tell it (X11).
  virtual std::optional<double> monitor_scale(uint32_t id) { return std::nullopt; }
  // The part of the monitor's image that the crop rule (crop_rect) picks for the rectangle, in
  // the coordinates of that image: the same pixels as grab_monitor followed by crop. An empty
  // crop, or a grab whose buffer is short, gives a 0 × 0 image. This default does exactly
  // that; the X11 library asks the server for the rectangle alone.
  virtual GrabResult<RgbaImage> grab_monitor_region(uint32_t id, int32_t x, int32_t y,
                                                    uint32_t width, uint32_t height);

  // Client windows, topmost first.
  virtual GrabResult<std::vector<uint32_t>> list_windows() = 0;
  virtual GrabResult<std::string> window_title(uint32_t id) = 0;
  virtual GrabResult<int32_t> window_x(uint32_t id) = 0;
  virtual GrabResult<int32_t> window_y(uint32_t id) = 0;
  virtual GrabResult<uint32_t> window_width(uint32_t id) = 0;
  virtual GrabResult<uint32_t> window_height(uint32_t id) = 0;
  virtual GrabResult<std::vector<uint8_t>> window_property(uint32_t id, uint32_t property,
                                                           uint32_t type) = 0;
  virtual GrabResult<RgbaImage> grab_window(uint32_t id) = 0;
};

// A fresh grab library for one command or job: unless a test installed a factory, the Wayland
// one on a Wayland session whose compositor answers, else the X11 one.
std::unique_ptr<GrabLibrary> open_grab_library();
// Test hook: replaces the factory; an empty function restores the X11 library.
void set_grab_library_factory(std::function<std::unique_ptr<GrabLibrary>()> factory);
std::unique_ptr<GrabLibrary> open_x11_grab_library();
// Null when no Wayland compositor answers.
std::unique_ptr<GrabLibrary> open_wayland_grab_library();

// Reads with the subsystem's rule: an attribute that cannot be read counts as 0, "" or false.
template <class T>
T or_default(GrabResult<T> r) {
  return r.ok() ? std::move(r).value() : T{};
}

}  // namespace pixmaron::screenshot
