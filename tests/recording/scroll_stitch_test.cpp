// Stitching of scrolled strips, the matcher's building blocks and the PNG it writes.
#include "recording/scroll_stitch.hpp"

#include <gtest/gtest.h>

#include <random>

#include "test_support.hpp"

namespace pixmaron::recording {
namespace {

using test::run_program;
using test::write_temp_file;

// A tall page of random 4 × 4 blocks: every band of rows is unique, also at half size.
struct Page {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

Page make_page(uint32_t w, uint32_t h, unsigned seed) {
  Page p{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
  std::mt19937 rng(seed);
  std::vector<uint32_t> blocks(size_t((w + 3) / 4) * ((h + 3) / 4));
  for (auto& b : blocks) b = rng();
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint32_t v = blocks[size_t(y / 4) * ((w + 3) / 4) + x / 4];
      uint8_t* px = &p.rgba[(size_t(y) * w + x) * 4];
      px[0] = uint8_t(v), px[1] = uint8_t(v >> 8), px[2] = uint8_t(v >> 16), px[3] = 255;
    }
  return p;
}

ScrollFrame window(const Page& p, uint32_t top, uint32_t h) {
  ScrollFrame f{{}, p.width, h};
  f.rgba.assign(p.rgba.begin() + size_t(top) * p.width * 4,
                p.rgba.begin() + size_t(top + h) * p.width * 4);
  return f;
}

ScrollFrame flat(uint32_t w, uint32_t h, uint8_t v) {
  ScrollFrame f{std::vector<uint8_t>(size_t(w) * h * 4, v), w, h};
  for (size_t i = 3; i < f.rgba.size(); i += 4) f.rgba[i] = 255;
  return f;
}

struct Decoded {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

Decoded decode(const std::vector<uint8_t>& png) {
  auto path = write_temp_file("stitch.png", png);
  auto size = run_program({"identify", "-format", "%w %h", path.string()});
  Decoded d;
  EXPECT_EQ(std::sscanf(size.out.c_str(), "%u %u", &d.width, &d.height), 2);
  auto px = run_program({"convert", path.string(), "-depth", "8", "rgba:-"});
  d.rgba.assign(px.out.begin(), px.out.end());
  return d;
}

TEST(ScrollStitch, ScrolledStripsJoinIntoTheExactTallImage) {
  // Full-size matching (width 200) and half-size matching (width 1000); every step scrolls by
  // at least 0.35 of the frame height and at most the height less the band.
  struct Case {
    uint32_t width, height;
    std::vector<uint32_t> tops;
  };
  const Case cases[] = {
      {200, 100, {0, 50, 100, 160, 200}},
      {1000, 200, {0, 100, 180, 300}},
  };
  for (const auto& c : cases) {
    Page page = make_page(c.width, c.tops.back() + c.height, 11);
    std::vector<ScrollFrame> frames;
    for (uint32_t t : c.tops) frames.push_back(window(page, t, c.height));
    auto png = stitch_scroll_frames(frames);
    ASSERT_TRUE(png.ok()) << png.error();
    Decoded d = decode(*png);
    EXPECT_EQ(d.width, c.width);
    ASSERT_EQ(d.height, page.height) << c.width;
    EXPECT_TRUE(d.rgba == page.rgba) << "stitched pixels differ for width " << c.width;
  }
}

TEST(ScrollStitch, PlacementRules) {
  Page page = make_page(200, 600, 5);
  const uint32_t H = 100;  // band g = 40
  auto plan_of = [&](const std::vector<ScrollFrame>& frames) {
    std::vector<const ScrollFrame*> ptrs;
    for (const auto& f : frames) ptrs.push_back(&f);
    return plan_stitch(ptrs, frames[0].height);
  };
  using P = std::vector<StitchPlacement>;
  // Identical frames: the second adds nothing.
  EXPECT_EQ(plan_of({window(page, 0, H), window(page, 0, H)}), (P{{0, 0, H}}));
  // A small scroll (20 rows < 0.35 H) that matches almost perfectly is skipped, and the next
  // frame is compared with the same previous frame.
  EXPECT_EQ(plan_of({window(page, 0, H), window(page, 20, H), window(page, 50, H)}),
            (P{{0, 0, H}, {2, 50, 50}}));
  // Content that no longer holds the band (here a blank frame) scores below 0.85: the whole
  // frame is appended and becomes the frame that the next one is matched against.
  EXPECT_EQ(plan_of({window(page, 0, H), flat(200, H, 0), window(page, 0, H)}),
            (P{{0, 0, H}, {1, 0, H}, {2, 0, H}}));
  // All-black frames score 0 everywhere: every frame is appended whole.
  EXPECT_EQ(plan_of({flat(200, H, 0), flat(200, H, 0), flat(200, H, 0)}),
            (P{{0, 0, H}, {1, 0, H}, {2, 0, H}}));
  // A uniform grey matches everywhere alike: the first row wins, each frame adds H - g rows.
  EXPECT_EQ(plan_of({flat(200, H, 128), flat(200, H, 128)}), (P{{0, 0, H}, {1, 40, 60}}));
  // A previous frame under 40 rows, or with a strip under 32 columns, is not matched.
  EXPECT_EQ(plan_of({window(page, 0, 39), window(page, 0, 39)}), (P{{0, 0, 39}, {1, 0, 39}}));
  Page narrow = make_page(37, 200, 3);
  EXPECT_EQ(plan_of({window(narrow, 0, H), window(narrow, 0, H)}), (P{{0, 0, H}, {1, 0, H}}));
}

TEST(ScrollStitch, FramesThatCannotBeUsed) {
  const struct {
    std::vector<ScrollFrame> frames;
    const char* error;
  } cases[] = {
      {{}, "No frames to stitch"},
      {{{std::vector<uint8_t>(10), 2, 2}}, "Failed to create image from frame"},
      {{{std::vector<uint8_t>(10), 2, 2}, {std::vector<uint8_t>(20), 2, 2}},
       "No valid frames after decoding"},
      {{{std::vector<uint8_t>(16 + 4), 2, 2}},
       "Scroll stitching panic: Invalid buffer length: expected 16 got 20 for 2x2 image"},
      {{{{}, 0, 5}}, nullptr},  // zero-size: the PNG encoder's error
  };
  for (const auto& c : cases) {
    auto r = run_scroll_stitch_job(c.frames);
    ASSERT_FALSE(r.ok());
    if (c.error) {
      EXPECT_EQ(r.error(), c.error);
    } else {
      EXPECT_EQ(r.error().rfind("PNG encode error: ", 0), 0u) << r.error();
    }
  }
  // Frames of unequal size reach the matcher's own check.
  Page page = make_page(200, 300, 1);
  auto small = run_scroll_stitch_job({window(page, 0, 100), window(page, 0, 30)});
  ASSERT_FALSE(small.ok());
  EXPECT_EQ(
      small.error(),
      "Scroll stitching panic: image height must be greater than or equal to template height");
}

TEST(ScrollStitch, SurvivingFrameSetsTheOutputSize) {
  // The first frame is unusable; the output is the one good frame, at its own size.
  Page page = make_page(50, 40, 2);
  auto r = stitch_scroll_frames({{std::vector<uint8_t>(7), 80, 80}, window(page, 0, 40)});
  ASSERT_TRUE(r.ok()) << r.error();
  Decoded d = decode(*r);
  EXPECT_EQ(d.width, 50u);
  EXPECT_EQ(d.height, 40u);
  EXPECT_TRUE(d.rgba == page.rgba);
}

TEST(ScrollStitch, PngHasOnlyTheThreeChunksAndRgba8) {
  Page page = make_page(30, 20, 4);
  auto png = encode_stitched_png(page.rgba.data(), page.rgba.size(), 30, 20);
  ASSERT_TRUE(png.ok());
  const auto& b = *png;
  const uint8_t sig[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  ASSERT_TRUE(std::equal(std::begin(sig), std::end(sig), b.begin()));
  std::vector<std::string> chunks;
  for (size_t pos = 8; pos + 8 <= b.size();) {
    uint32_t len = uint32_t(b[pos]) << 24 | b[pos + 1] << 16 | b[pos + 2] << 8 | b[pos + 3];
    chunks.emplace_back(b.begin() + pos + 4, b.begin() + pos + 8);
    if (chunks.back() == "IHDR") {
      EXPECT_EQ(b[pos + 16], 8) << "bit depth";
      EXPECT_EQ(b[pos + 17], 6) << "colour type";
    }
    pos += 12 + len;
  }
  ASSERT_GE(chunks.size(), 3u);
  EXPECT_EQ(chunks.front(), "IHDR");
  EXPECT_EQ(chunks.back(), "IEND");
  for (size_t i = 1; i + 1 < chunks.size(); ++i) EXPECT_EQ(chunks[i], "IDAT");
  EXPECT_TRUE(decode(b).rgba == page.rgba);
}

// The RGBA scaler against values worked out by hand, against the grey scaler run on each channel
// alone (every channel must come out exactly as a grey image of it would), and on a rectangle
// read in place out of a larger image.
TEST(ScrollStitch, RgbaTriangleScalingMatchesByHandPerChannelAndInPlace) {
  // 4 → 2 in either direction: weights 3/7, 3/7, 1/7 and 1/7, 3/7, 3/7 over 0, 100, 200, 255.
  const uint8_t line[] = {0, 100, 200, 255};
  std::vector<uint8_t> across(4 * 4), down(5 * 4 * 4);
  for (int i = 0; i < 4; ++i)
    for (int c = 0; c < 4; ++c) {
      across[size_t(i) * 4 + c] = line[i];
      for (int x = 0; x < 5; ++x) down[(size_t(i) * 5 + x) * 4 + c] = line[i];
    }
  EXPECT_EQ(resize_rgba_triangle(across.data(), 4, 1, 2, 1),
            (std::vector<uint8_t>{71, 71, 71, 71, 209, 209, 209, 209}));
  std::vector<uint8_t> want_down;
  for (uint8_t v : {71, 209})
    for (int i = 0; i < 5 * 4; ++i) want_down.push_back(v);
  EXPECT_EQ(resize_rgba_triangle(down.data(), 5, 4, 5, 2), want_down);

  struct Case {
    uint32_t w, h, nw, nh;
  };
  const Case cases[] = {{1280, 720, 960, 540}, {961, 10, 960, 10}, {2000, 3, 960, 1},
                        {7, 5, 3, 2},          {13, 9, 13, 4},     {5, 5, 9, 9}};
  std::mt19937 rng(7);
  for (const auto& c : cases) {
    std::vector<uint8_t> rgba(size_t(c.w) * c.h * 4);
    for (auto& b : rgba) b = uint8_t(rng());
    const auto scaled = resize_rgba_triangle(rgba.data(), c.w, c.h, c.nw, c.nh);
    ASSERT_EQ(scaled.size(), size_t(c.nw) * c.nh * 4);
    for (int ch = 0; ch < 4; ++ch) {
      GreyImage g{c.w, c.h, std::vector<uint8_t>(size_t(c.w) * c.h)};
      for (size_t i = 0; i < g.pixels.size(); ++i) g.pixels[i] = rgba[i * 4 + size_t(ch)];
      const GreyImage want = resize_grey_triangle(g, c.nw, c.nh);
      size_t differing = 0;
      for (size_t i = 0; i < want.pixels.size(); ++i)
        differing += scaled[i * 4 + size_t(ch)] != want.pixels[i];
      EXPECT_EQ(differing, 0u) << c.w << "x" << c.h << " -> " << c.nw << "x" << c.nh << " channel "
                               << ch;
    }
    // The same rectangle inside a wider and taller image, read with that image's row length,
    // into memory that already holds other bytes.
    const uint32_t big_w = c.w + 11, left = 6, top = 2;
    std::vector<uint8_t> big(size_t(big_w) * (c.h + 5) * 4, 0xEE);
    for (uint32_t y = 0; y < c.h; ++y)
      std::copy_n(&rgba[size_t(y) * c.w * 4], size_t(c.w) * 4,
                  &big[((size_t(top) + y) * big_w + left) * 4]);
    const auto in_place =
        resize_rgba_triangle(&big[(size_t(top) * big_w + left) * 4], c.w, c.h, c.nw, c.nh,
                             size_t(big_w) * 4, std::vector<uint8_t>(scaled.size(), 0x55));
    EXPECT_TRUE(in_place == scaled) << c.w << "x" << c.h;
  }
}

TEST(ScrollStitch, GreyWeightsHalvingAndScores) {
  const uint8_t px[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 0};
  GreyImage g = to_grey(px, 4, 1);
  EXPECT_EQ(g.pixels, (std::vector<uint8_t>{54, 182, 18, 255}));

  GreyImage even{4, 4, std::vector<uint8_t>(16, 77)};
  EXPECT_EQ(resize_grey_triangle(even, 2, 2).pixels, std::vector<uint8_t>(4, 77));

  // The template cut from row 3 of the search image scores 1 there and less elsewhere.
  GreyImage search{3, 8, {}};
  for (int i = 0; i < 24; ++i) search.pixels.push_back(uint8_t((i * 37) % 251 + 1));
  GreyImage templ{3, 2, {search.pixels.begin() + 9, search.pixels.begin() + 15}};
  auto map = ncc_score_map(search, templ);
  ASSERT_EQ(map.size(), 7u);
  EXPECT_NEAR(map[3], 1.0f, 1e-5);
  for (size_t i = 0; i < map.size(); ++i)
    if (i != 3) EXPECT_LT(map[i], map[3]);
  EXPECT_EQ(ncc_score_map(GreyImage{3, 4, std::vector<uint8_t>(12, 0)}, templ),
            std::vector<float>(3, 0.0f));
}

}  // namespace
}  // namespace pixmaron::recording
