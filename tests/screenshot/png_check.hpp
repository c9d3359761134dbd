// Decoding the base64 PNG that capture commands answer, for pixel checks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/base64.hpp"
#include "screenshot/image.hpp"

namespace pixmaron::test {

// The decoded image, or an empty one (with a test failure) when the text is not a base64 PNG.
inline screenshot::RgbaImage decode_png_base64(const std::string& b64) {
  auto bytes = base64_decode(b64);
  EXPECT_TRUE(bytes.has_value());
  if (!bytes) return {};
  auto img = screenshot::decode_png(*bytes);
  EXPECT_TRUE(img.ok()) << (img.ok() ? "" : img.error());
  return img.ok() ? *img : screenshot::RgbaImage{};
}

// The RGBA bytes of pixel (x, y).
inline const uint8_t* px(const screenshot::RgbaImage& img, uint32_t x, uint32_t y) {
  return &img.pixels[(size_t(y) * img.width + x) * 4];
}

}  // namespace pixmaron::test
