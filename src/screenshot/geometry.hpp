// Every conversion between physical pixels, desktop (Xft.dpi-scaled) pixels, logical pixels and
// scale factors that the screen capture code makes, in one place.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace pixmaron::screenshot::geometry {

// The "Xft.dpi" entry of an X resource database text (the RESOURCE_MANAGER property), if any.
std::optional<float> parse_xft_dpi(std::string_view resources);
// Desktop scale Xft.dpi / 96; 1.0 without a usable entry.
float desktop_scale(std::optional<float> xft_dpi);
// A RandR monitor coordinate divided by the desktop scale: 32-bit float quotient truncated
// toward zero (saturating).
int32_t to_desktop(int32_t physical, float scale);
uint32_t to_desktop(uint32_t physical, float scale);

// A toolkit monitor's physical position: its logical position times its integer scale factor.
int64_t toolkit_physical(int32_t logical, int32_t scale_factor);
// A toolkit monitor gives its scale to a grab-library monitor within 9 pixels on each axis.
bool toolkit_position_matches(int64_t grab_x, int64_t grab_y, int64_t toolkit_x, int64_t toolkit_y);

// A scale factor that is positive and a normal float, else 1.0.
double usable_scale(double s);

// Saturating conversion of a double to int32 / uint32; NaN gives 0.
int32_t saturate_i32(double v);
uint32_t saturate_u32(double v);

// The rectangle against which the pointer is tested: the monitor rectangle divided by the
// primary monitor's scale (floor for the position, ceil for the size).
struct PointerTestRect {
  int32_t x = 0, y = 0, width = 0, height = 0;
  bool contains(int32_t px, int32_t py) const {
    return int64_t(x) <= px && px < int64_t(x) + width && int64_t(y) <= py &&
           py < int64_t(y) + height;
  }
};
PointerTestRect pointer_test_rect(int32_t x, int32_t y, uint32_t width, uint32_t height, double s);

// Overlay window placement: the monitor rectangle divided by its scale, without rounding.
struct LogicalRect {
  double x = 0, y = 0, width = 0, height = 0;
};
LogicalRect logical_rect(int32_t x, int32_t y, uint32_t width, uint32_t height, double scale);

// Size of a preview whose longer side is max_size (32-bit float ratios, truncated).
std::pair<uint32_t, uint32_t> thumbnail_size(uint32_t w, uint32_t h, uint32_t max_size);

}  // namespace pixmaron::screenshot::geometry
