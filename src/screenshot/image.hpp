// RGBA images as the capture code passes them around, with PNG encoding and decoding, the crop
// rule shared by the region captures and the Lanczos3 resize of window previews.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace pixmaron::screenshot {

// Pixels row by row from the top-left, 4 bytes per pixel: R, G, B, A.
struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;

  static RgbaImage blank(uint32_t w, uint32_t h) {
    RgbaImage img;
    img.width = w;
    img.height = h;
    img.pixels.assign(byte_size(w, h), 0);
    return img;
  }
  static uint64_t byte_size(uint32_t w, uint32_t h) { return uint64_t(w) * uint64_t(h) * 4u; }
  bool complete() const { return pixels.size() >= byte_size(width, height); }
};

// 8-bit RGBA PNG. Screen captures are only shown or cropped by the pages, so the encoder uses a
// low zlib level and a single cheap filter.
Result<std::vector<uint8_t>, std::string> encode_png(const RgbaImage& image);
Result<std::string, std::string> encode_png_base64(const RgbaImage& image);
inline constexpr const char* kPngDataUrlPrefix = "data:image/png;base64,";
std::string png_data_url(const std::string& base64);

// Decodes any PNG (palette, grey, 16-bit, interlaced) into RGBA.
Result<RgbaImage, std::string> decode_png(const uint8_t* data, size_t size);
inline Result<RgbaImage, std::string> decode_png(const std::vector<uint8_t>& d) {
  return decode_png(d.data(), d.size());
}
bool has_png_signature(const uint8_t* data, size_t size);

struct CropRect {
  uint32_t x = 0, y = 0, width = 0, height = 0;
};
// A negative x or y starts at the edge without shortening the requested size; a rectangle that
// reaches past the right or bottom edge is cut there. None when the result would be empty.
std::optional<CropRect> crop_rect(uint32_t image_w, uint32_t image_h, int32_t x, int32_t y,
                                  uint32_t width, uint32_t height);
RgbaImage crop(const RgbaImage& image, const CropRect& r);

// Resamples with a Lanczos filter of window 3, enlarging or shrinking.
RgbaImage resize_lanczos3(const RgbaImage& image, uint32_t new_w, uint32_t new_h);

}  // namespace pixmaron::screenshot
