// Images that a page composed, handed over as raw RGBA pixels and encoded here: written to a
// file (PNG, JPEG or WebP) or put on the clipboard as PNG. The page then spends no time in the
// webview's own image encoders, which are slow at screen sizes, nor in base64 text.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace pixmaron::app {

enum class PixelFormat { Png, Jpeg, Webp };

// "png", "jpeg" (or "jpg") and "webp"; none for anything else.
std::optional<PixelFormat> pixel_format_of(std::string_view name);

// Straight-alpha RGBA rows from the top, exactly width * height * 4 bytes, as a canvas's
// getImageData gives them.
struct PixelImage {
  uint32_t width = 0;
  uint32_t height = 0;
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// Checks the size against the pixel count: a text that names both when they differ.
std::optional<std::string> check_pixel_image(const PixelImage& image);

// The JPEG quality (1-100) for the page's value: fractions up to 1 are scaled to percent, absent
// is 92 (the webview's own default), rounded.
int jpeg_quality(std::optional<double> quality);

// Baseline JPEG with 4:2:0 chroma, as the webview's canvas writes it: colour channels are taken
// as they are and alpha is dropped.
Result<std::vector<uint8_t>> encode_jpeg(const PixelImage& image, int quality);

// The file bytes of the image in a format; `quality` as the page gives it (JPEG and WebP only).
Result<std::vector<uint8_t>> encode_pixels(const PixelImage& image, PixelFormat format,
                                           std::optional<double> quality);

}  // namespace pixmaron::app
