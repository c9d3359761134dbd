// The selection cut out of an overlay's screenshot by native code: the same pixels whether they
// come from the grabbed picture or from its PNG, with the page canvas's rule for a selection that
// reaches past the screenshot.
#include <gtest/gtest.h>

#include <cstring>

#include "png_check.hpp"
#include "screenshot/frozen_picture.hpp"
#include "screenshot/overlay_capture.hpp"

using namespace pixmaron;
using namespace pixmaron::screenshot;

namespace {

// 7 × 5 pixels, each different; one of them not opaque.
RgbaImage screen() {
  // Nothing wraps in the bytes: the largest values are 10 + 6 * 30 = 190, 20 + 4 * 40 = 180 and 6
  // * 4 * 9 = 216.
  RgbaImage img = RgbaImage::blank(7, 5);
  for (uint32_t y = 0; y < 5; ++y)
    for (uint32_t x = 0; x < 7; ++x) {
      uint8_t* p = &img.pixels[(size_t(y) * 7 + x) * 4];
      p[0] = uint8_t(10 + x * 30);
      p[1] = uint8_t(20 + y * 40);
      p[2] = uint8_t(x * y * 9);
      p[3] = 255;
    }
  // Pixel (3, 2) lies in the "inside" selection too, so a cut that changed alpha, or scaled colour
  // by it, would show there.
  img.pixels[(size_t(2) * 7 + 3) * 4 + 3] = 128;
  return img;
}

RgbaImage decoded(const std::string& url) {
  const std::string prefix = kPngDataUrlPrefix;
  // Searching backwards from position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(url.rfind(prefix, 0), 0u);
  return test::decode_png_base64(url.substr(prefix.size()));
}

}  // namespace

TEST(OverlayRegion, CutFromThePictureOrItsPngAsACanvasDrawsIt) {
  const RgbaImage src = screen();
  auto picture = FrozenPicture::start(src);
  const std::string url = *encode_png_data_url(src);
  struct Case {
    const char* name;
    RegionRect region;
  };
  // Each region is x, y, width, height. {5, 3, 3, 2} covers columns 5 to 7, and column 7 is
  // already outside the 7-pixel-wide picture.
  const Case cases[] = {
      {"inside", {1, 2, 3, 2}},
      {"the whole screenshot", {0, 0, 7, 5}},
      {"one pixel in a corner", {6, 4, 1, 1}},
      {"past the right and bottom edges", {5, 3, 3, 2}},
      {"wholly outside", {7, 5, 2, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RegionRect& r = c.region;
    for (bool from_png : {false, true}) {
      SCOPED_TRACE(from_png ? "from the PNG" : "from the picture");
      // Just one source is filled in per pass, so neither can stand in for the other.
      auto cut = overlay_region_data_url(from_png ? nullptr : picture.get(), from_png ? url : "", r);
      ASSERT_TRUE(cut.ok()) << cut.error();
      const RgbaImage out = decoded(*cut);
      ASSERT_EQ(out.width, r.width);
      ASSERT_EQ(out.height, r.height);
      for (uint32_t y = 0; y < r.height; ++y)
        for (uint32_t x = 0; x < r.width; ++x) {
          const uint32_t sx = r.x + x, sy = r.y + y;
          const uint8_t none[4] = {0, 0, 0, 0};
          // A selected pixel beyond the screenshot must be transparent black, all four bytes zero,
          // while the cut keeps its full requested size.
          const uint8_t* want = sx < 7 && sy < 5 ? test::px(src, sx, sy) : none;
          EXPECT_EQ(std::memcmp(test::px(out, x, y), want, 4), 0) << x << "," << y;
        }
    }
  }
}

TEST(OverlayRegion, RefusesEmptyAndOversizedSelectionsAndUnreadableScreenshots) {
  auto picture = FrozenPicture::start(screen());
  // Two sizes are empty and two exceed the 7 × 5 screenshot by one column or one row. The limit is
  // on size: the test above accepts smaller selections that lie outside.
  for (RegionRect r : {RegionRect{0, 0, 0, 3}, RegionRect{0, 0, 3, 0}, RegionRect{0, 0, 8, 5},
                       RegionRect{0, 0, 7, 6}}) {
    auto cut = overlay_region_data_url(picture.get(), "", r);
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.error(), "Captured region could not be converted to PNG");
  }
  // With no picture given, the text itself has to load, and its failure has a different message
  // from a bad selection.
  for (const char* shot : {"", "data:image/jpeg;base64,AAAA", "data:image/png;base64,!!",
                           "data:image/png;base64,iVBORw0KGgo="}) {
    auto cut = overlay_region_data_url(nullptr, shot, {0, 0, 1, 1});
    ASSERT_FALSE(cut.ok()) << shot;
    EXPECT_EQ(cut.error(), "Failed to load image for cropping");
  }
}
