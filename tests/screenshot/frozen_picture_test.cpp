// The frozen picture of an overlay: shown pixels at once, its PNG from a thread of its own.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "screenshot/frozen_picture.hpp"

using namespace pixmaron::screenshot;

TEST(FrozenPicture, PixelsAreReorderedForEveryLengthOfTheLastBlock) {
  for (size_t count = 0; count <= 9; ++count) {
    SCOPED_TRACE(count);
    std::vector<uint8_t> src(count * 4), dst(count * 4 + 4, 0xEE);
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 37 + 1);
    rgba_to_bgra(src.data(), dst.data(), count);
    for (size_t p = 0; p < count; ++p) {
      EXPECT_EQ(dst[p * 4 + 0], src[p * 4 + 2]);
      EXPECT_EQ(dst[p * 4 + 1], src[p * 4 + 1]);
      EXPECT_EQ(dst[p * 4 + 2], src[p * 4 + 0]);
      EXPECT_EQ(dst[p * 4 + 3], src[p * 4 + 3]);
    }
    // Nothing past the last pixel is written.
    EXPECT_EQ(dst[count * 4], 0xEE);
  }
}

TEST(FrozenPicture, ShownAtOnceAndEveryWaiterGetsTheSamePng) {
  RgbaImage img = RgbaImage::blank(70, 33);
  for (size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = uint8_t(i * 7);
  const std::string expected = *encode_png_data_url(img);
  auto picture = FrozenPicture::start(img);
  EXPECT_EQ(picture->width(), 70u);
  EXPECT_EQ(picture->height(), 33u);
  EXPECT_EQ(picture->shown_pixels()[0], img.pixels[2]);
  EXPECT_EQ(picture->shown_pixels()[2], img.pixels[0]);

  std::vector<std::string> seen(4);
  std::vector<std::thread> waiters;
  for (auto& s : seen) waiters.emplace_back([&s, &picture] { s = *picture->data_url(); });
  for (auto& t : waiters) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, expected);

  // The encoder's refusal is what the picture answers.
  auto empty = FrozenPicture::start(RgbaImage{});
  ASSERT_FALSE(empty->data_url().ok());
  EXPECT_EQ(empty->data_url().error(), "Invalid image dimensions: zero width or height");
}
