// The pixels of a plain PNG (8-bit RGB or RGBA, not interlaced, with no chunk beside IHDR, IDAT and
// IEND: what the program's own encoder writes), decoded with libdeflate, the encoder's strips
// inflated side by side. The page that shows a screenshot is handed these pixels beside the PNG,
// so that it draws them at once instead of decoding the PNG itself, which takes the webview many
// times longer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

namespace pixmaron {

struct PlainPngSize {
  uint32_t width = 0;
  uint32_t height = 0;
  // Bytes of its RGBA pixels: width * height * 4.
  uint64_t rgba_bytes() const { return uint64_t(width) * height * 4; }
};

// The size of a plain PNG, or nothing for any other file (another colour type or depth, an
// interlaced one, one with a palette, colour profile, gamma or any other chunk, a damaged one, or
// one of more than kMaxPlainPngPixels).
std::optional<PlainPngSize> plain_png_size(const uint8_t* data, size_t size);

inline constexpr uint64_t kMaxPlainPngPixels = uint64_t(1) << 28;

// Decodes a plain PNG into `rgba`, which holds plain_png_size(...)->rgba_bytes() bytes: rows top
// to bottom, four bytes a pixel, alpha 255 where the PNG has none. False when the file is not a
// plain PNG or its data is damaged (`rgba` then holds nothing of use).
bool decode_plain_png(const uint8_t* data, size_t size, uint8_t* rgba);

}  // namespace pixmaron
