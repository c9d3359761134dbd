// The compositor's outputs on a Wayland session, read over one short-lived connection: each
// output's place and size in the compositor's logical space (from xdg-output where offered, else
// from the output's position, mode, transform and integer scale), its pixel size and its scale.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace pixmaron::screenshot {

struct WaylandOutput {
  uint32_t id = 0;  // the output's global name in the compositor's registry
  std::string name;
  int32_t x = 0, y = 0;                // logical position
  uint32_t width = 0, height = 0;      // logical size
  uint32_t pixel_width = 0, pixel_height = 0;  // the current mode, turned by the transform
  double scale = 1.0;
};

// What the protocol events told about one output, before the geometry rule is applied.
struct WaylandOutputEvents {
  uint32_t id = 0;
  std::string output_name, xdg_name;
  int32_t position_x = 0, position_y = 0;  // wl_output.geometry
  int32_t transform = 0;
  int32_t mode_width = 0, mode_height = 0;  // the current mode
  int32_t integer_scale = 1;
  std::optional<int32_t> logical_x, logical_y, logical_width, logical_height;  // xdg-output
};

// The geometry rule: the logical rectangle from xdg-output when it gave one, else the position
// with the mode turned by the transform and divided by the integer scale; the scale is the pixel
// width over the logical width (fractional scales included), else the integer scale.
WaylandOutput wayland_output_geometry(const WaylandOutputEvents& e);

// Outputs in the registry's order; an error text when no compositor can be reached.
Result<std::vector<WaylandOutput>, std::string> read_wayland_outputs();

}  // namespace pixmaron::screenshot
