/*
 * Converts monitor positions and sizes with pure functions that share no state. The text read by
 * parse_xft_dpi feeds desktop_scale, whose result is the divisor in to_desktop. Floating-point
 * results that become integers pass through the saturating conversions, so an oversized, infinite
 * or NaN quotient ends in range instead of in an undefined cast.
 */
#include "screenshot/geometry.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace pixmaron::screenshot::geometry {

// A line must begin with the key. One without a colon or with an unusable number is skipped and
// the search goes on, so the first usable entry wins.
std::optional<float> parse_xft_dpi(std::string_view db) {
  size_t pos = 0;
  while (pos < db.size()) {
    size_t end = db.find('\n', pos);
    if (end == std::string_view::npos) end = db.size();
    std::string_view line = db.substr(pos, end - pos);
    pos = end + 1;
    constexpr std::string_view key = "Xft.dpi";
    if (line.substr(0, key.size()) != key) continue;
    std::string_view rest = line.substr(key.size());
    size_t i = 0;
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
    if (i >= rest.size() || rest[i] != ':') continue;
    // strtof needs a terminated string, which a view into db does not give. It skips leading
    // blanks and stops at trailing text.
    std::string value(rest.substr(i + 1));
    char* stop = nullptr;
    const float dpi = std::strtof(value.c_str(), &stop);
    if (stop == value.c_str() || !std::isfinite(dpi) || dpi <= 0) continue;
    return dpi;
  }
  return std::nullopt;
}

float desktop_scale(std::optional<float> xft_dpi) {
  if (!xft_dpi || !std::isnormal(*xft_dpi) || *xft_dpi <= 0) return 1.0f;
  return *xft_dpi / 96.0f;
}

// At scale 1.5, 2560 becomes 1706 and -100 becomes -66.
int32_t to_desktop(int32_t physical, float scale) {
  return saturate_i32(std::trunc(float(physical) / scale));
}
uint32_t to_desktop(uint32_t physical, float scale) {
  return saturate_u32(std::trunc(float(physical) / scale));
}

int64_t toolkit_physical(int32_t logical, int32_t scale_factor) {
  return int64_t(logical) * int64_t(scale_factor);
}

bool toolkit_position_matches(int64_t gx, int64_t gy, int64_t tx, int64_t ty) {
  return std::llabs(gx - tx) <= 9 && std::llabs(gy - ty) <= 9;
}

double usable_scale(double s) { return (std::isnormal(s) && s > 0) ? s : 1.0; }

int32_t saturate_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (v <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return int32_t(v);
}

uint32_t saturate_u32(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= double(std::numeric_limits<uint32_t>::max())) return std::numeric_limits<uint32_t>::max();
  return uint32_t(v);
}

PointerTestRect pointer_test_rect(int32_t x, int32_t y, uint32_t width, uint32_t height,
                                  double s) {
  return {saturate_i32(std::floor(x / s)), saturate_i32(std::floor(y / s)),
          saturate_i32(std::ceil(width / s)), saturate_i32(std::ceil(height / s))};
}

LogicalRect logical_rect(int32_t x, int32_t y, uint32_t width, uint32_t height, double scale) {
  return {x / scale, y / scale, width / scale, height / scale};
}

// 1920 × 1080 with max_size 300 gives 300 × 168, since 168.75 is truncated. Equal sides take the
// second branch, and a very thin image can get a short side of 0.
std::pair<uint32_t, uint32_t> thumbnail_size(uint32_t w, uint32_t h, uint32_t max_size) {
  const float m = float(max_size);
  if (w > h) return {max_size, saturate_u32(std::trunc(float(h) * (m / float(w))))};
  return {saturate_u32(std::trunc(float(w) * (m / float(h)))), max_size};
}

}  // namespace pixmaron::screenshot::geometry
