// Pixels from a page encoded natively: every format decodes to the image that went in (exactly
// for PNG, closely for JPEG and WebP), and the save command writes what save_file would.
#include "app/image_export.hpp"

#include <gtest/gtest.h>
#include <unistd.h>
#include <webp/decode.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <jpeglib.h>

#include "app/webp_encoder.hpp"
#include "app/dispatcher.hpp"
#include "screenshot/image.hpp"

namespace fs = std::filesystem;
using namespace pixmaron;
using namespace pixmaron::app;

namespace {

// Smooth colours with a hard edge and, in the bottom rows, alpha from 0 to 255.
std::vector<uint8_t> test_pixels(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t(y) * w + x) * 4];
      p[0] = uint8_t(x * 255 / (w - 1));
      p[1] = uint8_t(y * 255 / (h - 1));
      p[2] = x < w / 2 ? 40 : 220;
      p[3] = y < h - 4 ? 255 : uint8_t(x * 255 / (w - 1));
    }
  return px;
}

std::vector<uint8_t> decode_jpeg_rgb(const std::vector<uint8_t>& file, uint32_t& w, uint32_t& h) {
  jpeg_decompress_struct d;
  jpeg_error_mgr e;
  d.err = jpeg_std_error(&e);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, file.data(), file.size());
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  w = d.output_width;
  h = d.output_height;
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  while (d.output_scanline < h) {
    JSAMPROW row = rgb.data() + size_t(d.output_scanline) * w * 3;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return rgb;
}

// Mean absolute difference of the colour channels over the opaque pixels.
double mean_colour_error(const std::vector<uint8_t>& rgba, const uint8_t* got, int got_channels,
                         uint32_t w, uint32_t h) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = 0; i < size_t(w) * h; ++i) {
    if (rgba[i * 4 + 3] != 255) continue;
    for (int c = 0; c < 3; ++c) sum += std::abs(int(rgba[i * 4 + c]) - int(got[i * got_channels + c]));
    n += 3;
  }
  return sum / double(n);
}

std::vector<uint8_t> read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

TEST(PixelEncoding, EveryFormatDecodesToThePixelsThatWentIn) {
  const uint32_t w = 97, h = 61;  // odd sizes: no row or block lines up by chance
  const auto px = test_pixels(w, h);
  const PixelImage image{w, h, px.data(), px.size()};

  auto png = encode_pixels(image, PixelFormat::Png, std::nullopt);
  ASSERT_TRUE(png.ok()) << png.error();
  auto back = screenshot::decode_png(*png);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->width, w);
  EXPECT_EQ(back->height, h);
  EXPECT_TRUE(std::equal(px.begin(), px.end(), back->pixels.begin())) << "PNG must be lossless, alpha too";

  auto jpeg = encode_pixels(image, PixelFormat::Jpeg, 0.9);
  ASSERT_TRUE(jpeg.ok()) << jpeg.error();
  uint32_t jw = 0, jh = 0;
  auto rgb = decode_jpeg_rgb(*jpeg, jw, jh);
  EXPECT_EQ(jw, w);
  EXPECT_EQ(jh, h);
  EXPECT_LT(mean_colour_error(px, rgb.data(), 3, w, h), 3.0);

  auto webp = encode_pixels(image, PixelFormat::Webp, 0.9);
  ASSERT_TRUE(webp.ok()) << webp.error();
  int ww = 0, wh = 0;
  uint8_t* decoded = WebPDecodeRGBA(webp->data(), webp->size(), &ww, &wh);
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(uint32_t(ww), w);
  EXPECT_EQ(uint32_t(wh), h);
  EXPECT_LT(mean_colour_error(px, decoded, 4, w, h), 4.0);
  // Alpha survives the lossy encoding: the bottom-left pixel stays (nearly) transparent and
  // the bottom-right one opaque.
  EXPECT_LT(decoded[(size_t(h - 1) * w) * 4 + 3], 16);
  EXPECT_GT(decoded[(size_t(h - 1) * w + w - 1) * 4 + 3], 240);
  WebPFree(decoded);
}

// The same settings as the encoder in one pass over the whole image, for comparison.
static std::vector<uint8_t> single_pass_jpeg(const std::vector<uint8_t>& px, uint32_t w, uint32_t h,
                                      int quality) {
  jpeg_compress_struct c;
  jpeg_error_mgr e;
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 4;
  c.in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < h) {
    JSAMPROW row = const_cast<JSAMPROW>(px.data() + size_t(c.next_scanline) * w * 4);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> bytes(out, out + size);
  std::free(out);
  return bytes;
}

// Large images are encoded in bands on several threads: the file must decode to exactly what one
// pass over the whole image gives, whatever the size (bands that end inside an MCU row, a last
// band shorter than the others, images too small to split).
TEST(PixelEncoding, JpegOfLargeImagesDecodesAsOnePassWould) {
  const std::pair<uint32_t, uint32_t> sizes[] = {{97, 61}, {1030, 1111}, {2040, 1200}, {640, 4001}};
  for (const auto& [w, h] : sizes) {
    auto px = test_pixels(w, h);
    // Some texture, so that every block carries detail of its own.
    for (size_t i = 0; i < px.size(); i += 4) px[i + 2] = uint8_t(px[i + 2] ^ uint8_t(i * 2654435761u >> 24));
    auto got = encode_jpeg({w, h, px.data(), px.size()}, 85);
    ASSERT_TRUE(got.ok()) << got.error();
    uint32_t gw = 0, gh = 0, ow = 0, oh = 0;
    const auto decoded = decode_jpeg_rgb(*got, gw, gh);
    const auto want = decode_jpeg_rgb(single_pass_jpeg(px, w, h, 85), ow, oh);
    EXPECT_EQ(gw, w);
    EXPECT_EQ(gh, h);
    EXPECT_TRUE(decoded == want) << w << " x " << h;
  }
}

// An opaque image is written as RGB (colour type 2) and decodes to the very same pixels; one
// pixel that is not quite opaque keeps the file RGBA.
TEST(PixelEncoding, OpaquePngLeavesAlphaOutAndKeepsThePixels) {
  const uint32_t w = 301, h = 257;
  auto px = test_pixels(w, h);
  for (size_t i = 3; i < px.size(); i += 4) px[i] = 255;
  for (bool one_translucent : {false, true}) {
    if (one_translucent) px[(size_t(h / 2) * w + w / 3) * 4 + 3] = 254;
    auto png = encode_pixels({w, h, px.data(), px.size()}, PixelFormat::Png, std::nullopt);
    ASSERT_TRUE(png.ok()) << png.error();
    EXPECT_EQ((*png)[25], one_translucent ? 6 : 2) << "colour type";
    auto back = screenshot::decode_png(*png);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_TRUE(std::equal(px.begin(), px.end(), back->pixels.begin())) << one_translucent;
  }
}

// Converting a large opaque image to the encoder's planes in bands on several threads gives the
// very file that one conversion gives; an image with transparency keeps its alpha that way too.
TEST(PixelEncoding, WebpImportedInBandsIsTheSameFile) {
  const uint32_t w = 1031, h = 613;  // odd: the last band ends on a single row
  auto px = test_pixels(w, h);
  for (size_t i = 3; i < px.size(); i += 4) px[i] = 255;
  auto one = encode_webp(px.data(), w, h, 90.f, 0, 1);
  auto banded = encode_webp(px.data(), w, h, 90.f, 0, 8);
  ASSERT_TRUE(one.ok() && banded.ok());
  EXPECT_TRUE(*one == *banded);
  // An encoding nobody wants any more (its prepared image was replaced) stops without a file;
  // one that is still wanted is the same file.
  std::atomic<bool> wanted_no_more{true}, still_wanted{false};
  EXPECT_FALSE(encode_webp(px.data(), w, h, 90.f, 0, 8, &wanted_no_more).ok());
  auto kept = encode_webp(px.data(), w, h, 90.f, 0, 8, &still_wanted);
  ASSERT_TRUE(kept.ok());
  EXPECT_TRUE(*kept == *one);

  px[(size_t(h - 1) * w) * 4 + 3] = 0;  // one transparent pixel in the last band
  auto with_alpha = encode_webp(px.data(), w, h, 90.f, 0, 8);
  ASSERT_TRUE(with_alpha.ok()) << with_alpha.error();
  int dw = 0, dh = 0;
  uint8_t* decoded = WebPDecodeRGBA(with_alpha->data(), with_alpha->size(), &dw, &dh);
  ASSERT_NE(decoded, nullptr);
  EXPECT_LT(decoded[(size_t(h - 1) * w) * 4 + 3], 16);
  EXPECT_EQ(decoded[3], 255);
  WebPFree(decoded);
}

TEST(PixelEncoding, LowerQualityGivesSmallerLossyFiles) {
  const uint32_t w = 160, h = 120;
  const auto px = test_pixels(w, h);
  const PixelImage image{w, h, px.data(), px.size()};
  for (auto format : {PixelFormat::Jpeg, PixelFormat::Webp}) {
    auto low = encode_pixels(image, format, 0.2);
    auto high = encode_pixels(image, format, 1.0);
    ASSERT_TRUE(low.ok() && high.ok());
    EXPECT_LT(low->size(), high->size()) << int(format);
  }
}

TEST(PixelEncoding, QualityOfThePagesValue) {
  const std::pair<std::optional<double>, int> rows[] = {
      {std::nullopt, 92}, {0.9, 90}, {0.554, 55}, {1.0, 100}, {0.1, 10},
      {75.0, 75},         {0.0, 1},  {250.0, 100}, {std::nan(""), 92},
  };
  for (const auto& [in, want] : rows) EXPECT_EQ(jpeg_quality(in), want) << (in ? *in : -1);
}

TEST(PixelEncoding, PixelsThatDoNotFitTheSizeAreRefused) {
  const std::vector<uint8_t> px(4 * 10 * 10 - 1);
  for (auto format : {PixelFormat::Png, PixelFormat::Jpeg, PixelFormat::Webp}) {
    auto r = encode_pixels({10, 10, px.data(), px.size()}, format, std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
              "Pixel data of 399 bytes does not fit an image of 10 x 10 pixels (400 bytes)");
  }
  EXPECT_FALSE(encode_pixels({0, 10, px.data(), 0}, PixelFormat::Png, std::nullopt).ok());
  EXPECT_EQ(pixel_format_of("gif"), std::nullopt);
  EXPECT_EQ(pixel_format_of("jpg"), PixelFormat::Jpeg);
}

TEST(SaveImagePixels, WritesTheEncodedFileAndKeepsAnExistingOneWithoutOverwrite) {
  const fs::path dir = fs::temp_directory_path() / ("pixmaron-pixels-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const uint32_t w = 33, h = 17;
  const auto px = test_pixels(w, h);
  const auto target = (dir / "shot.png").string();

  auto r = dispatch_for_test("save_image_pixels", {{"path", target},
                                                  {"pixels", json::binary(px)},
                                                  {"width", w},
                                                  {"height", h},
                                                  {"format", "png"}});
  ASSERT_TRUE(r.ok()) << r.error().dump();
  EXPECT_EQ(r->get<std::string>(), fs::canonical(target).string());
  auto back = screenshot::decode_png(read_bytes(target));
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(std::equal(px.begin(), px.end(), back->pixels.begin()));

  // The same rule as save_file: without overwrite the file there stays as it was.
  const auto before = read_bytes(target);
  r = dispatch_for_test("save_image_pixels", {{"path", target},
                                             {"pixels", json::binary(px)},
                                             {"width", w},
                                             {"height", h},
                                             {"format", "jpeg"},
                                             {"quality", 0.8},
                                             {"overwrite", false}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().get<std::string>(), "Failed to save file: File already exists");
  EXPECT_EQ(read_bytes(target), before);

  // A format the encoder does not know and a wrong size write nothing.
  const auto other = (dir / "other.gif").string();
  r = dispatch_for_test("save_image_pixels", {{"path", other},
                                             {"pixels", json::binary(px)},
                                             {"width", w},
                                             {"height", h},
                                             {"format", "gif"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().get<std::string>(), "Unsupported image format: gif");
  r = dispatch_for_test("save_image_pixels", {{"path", other},
                                             {"pixels", json::binary(px)},
                                             {"width", w + 1},
                                             {"height", h},
                                             {"format", "png"}});
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(fs::exists(other));
  fs::remove_all(dir);
}

// An image composed ahead is written, per format, as the same file that encoding it at the save
// would give; only the newest prepared image is known, in the formats it was prepared in.
TEST(PreparedImage, SavesTheFileAFreshEncodingGivesAndForgetsReplacedImages) {
  const fs::path dir = fs::temp_directory_path() / ("pixmaron-prepared-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const uint32_t w = 57, h = 31;
  const auto px = test_pixels(w, h);
  const PixelImage image{w, h, px.data(), px.size()};
  auto prepare = [&](const char* id, const char* format) {
    return dispatch_for_test("prepare_image_pixels", {{"id", id},
                                                     {"pixels", json::binary(px)},
                                                     {"width", w},
                                                     {"height", h},
                                                     {"format", format},
                                                     {"quality", 0.8}});
  };
  auto save = [&](const char* id, const char* format, const std::string& path,
                  std::optional<double> quality = 0.8) {
    json args = {{"id", id}, {"path", path}, {"format", format}};
    if (quality) args["quality"] = *quality;
    return dispatch_for_test("save_prepared_image", args);
  };

  ASSERT_TRUE(prepare("a1", "webp").ok());
  const auto png_path = (dir / "a.png").string(), webp_path = (dir / "a.webp").string();
  auto r = save("a1", "png", png_path, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().dump();
  EXPECT_EQ(r->get<std::string>(), fs::canonical(png_path).string());
  EXPECT_EQ(read_bytes(png_path), *encode_pixels(image, PixelFormat::Png, std::nullopt));
  ASSERT_TRUE(save("a1", "webp", webp_path).ok());
  EXPECT_EQ(read_bytes(webp_path), *encode_pixels(image, PixelFormat::Webp, 0.8));
  // Saved twice: the image stays prepared, and the rule of save_file on existing files holds.
  r = dispatch_for_test("save_prepared_image",
                        {{"id", "a1"}, {"path", png_path}, {"format", "png"}, {"overwrite", false}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().get<std::string>(), "Failed to save file: File already exists");

  struct Refused {
    const char* id;
    const char* format;
    std::optional<double> quality;
    const char* why;
  };
  ASSERT_TRUE(prepare("a2", "jpeg").ok());
  for (const Refused& c : {Refused{"a1", "png", std::nullopt, "replaced by a newer image"},
                           Refused{"b7", "png", std::nullopt, "never prepared"},
                           Refused{"a2", "webp", 0.8, "prepared for another format"},
                           Refused{"a2", "jpeg", 0.5, "prepared at another quality"}}) {
    const auto path = (dir / "refused").string();
    r = save(c.id, c.format, path, c.quality);
    EXPECT_FALSE(r.ok()) << c.why;
    EXPECT_FALSE(fs::exists(path)) << c.why;
  }
  const auto jpeg_path = (dir / "a.jpg").string();
  ASSERT_TRUE(save("a2", "jpeg", jpeg_path).ok());
  EXPECT_EQ(read_bytes(jpeg_path), *encode_pixels(image, PixelFormat::Jpeg, 0.8));

  // Pixels that do not fit their size are refused at once, and the image before stays.
  r = dispatch_for_test("prepare_image_pixels", {{"id", "a3"},
                                                {"pixels", json::binary(px)},
                                                {"width", w + 1},
                                                {"height", h},
                                                {"format", "png"}});
  EXPECT_FALSE(r.ok());
  EXPECT_TRUE(save("a2", "png", (dir / "b.png").string(), std::nullopt).ok());
  discard_prepared_image();
  fs::remove_all(dir);
}
