// PNG round trips, the crop rule, the Lanczos3 resize and every pixel/scale conversion.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <zlib.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <thread>

#include "common/base64.hpp"
#include "screenshot/backends.hpp"
#include "screenshot/geometry.hpp"
#include "screenshot/image.hpp"
#include "screenshot/monitors.hpp"

namespace pixmaron::screenshot {
namespace {

RgbaImage gradient(uint32_t w, uint32_t h) {
  RgbaImage img = RgbaImage::blank(w, h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &img.pixels[(size_t(y) * w + x) * 4];
      p[0] = uint8_t(x * 7);
      p[1] = uint8_t(y * 13);
      p[2] = uint8_t(x ^ y);
      p[3] = uint8_t(255 - (x + y) % 200);
    }
  return img;
}

// Walks the chunks of a PNG as a strict reader would: every CRC, the IDAT data inflated as one
// zlib stream (which checks its Adler-32) to exactly the filtered rows of an RGBA image.
// Answers what is wrong, or "" for a sound file.
std::string png_structure_fault(const std::vector<uint8_t>& png, uint32_t w, uint32_t h) {
  auto be32 = [&](size_t at) {
    return uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 |
           png[at + 3];
  };
  if (png.size() < 8 || !has_png_signature(png.data(), png.size())) return "no signature";
  std::vector<uint8_t> idat;
  bool end = false;
  for (size_t at = 8; !end;) {
    if (at + 12 > png.size()) return "file ends inside a chunk";
    const uint32_t n = be32(at);
    if (at + 12 + n > png.size()) return "chunk longer than the file";
    const std::string type(reinterpret_cast<const char*>(&png[at + 4]), 4);
    if (uint32_t(crc32(0, &png[at + 4], n + 4)) != be32(at + 8 + n)) return "bad CRC in " + type;
    if (type == "IHDR" && (be32(at + 8) != w || be32(at + 12) != h || png[at + 16] != 8 ||
                           png[at + 17] != 6))
      return "IHDR is not 8-bit RGBA of the image's size";
    if (type == "IDAT") idat.insert(idat.end(), &png[at + 8], &png[at + 8 + n]);
    end = type == "IEND";
    at += 12 + n;
    if (end && at != png.size()) return "bytes after IEND";
  }
  std::vector<uint8_t> raw((size_t(w) * 4 + 1) * h + 1);
  uLongf len = uLongf(raw.size());
  const int rc = uncompress(raw.data(), &len, idat.data(), uLong(idat.size()));
  if (rc != Z_OK) return "IDAT does not inflate: zlib error " + std::to_string(rc);
  if (len != raw.size() - 1) return "IDAT inflates to " + std::to_string(len) + " bytes";
  return "";
}

TEST(PngEncoding, Base64PngDecodesToTheSamePixels) {
  const RgbaImage img = gradient(37, 21);
  auto b64 = encode_png_base64(img);
  ASSERT_TRUE(b64.ok()) << b64.error();
  EXPECT_EQ(b64->find('\n'), std::string::npos);
  auto bytes = base64_decode(*b64);
  ASSERT_TRUE(bytes.has_value());
  ASSERT_TRUE(has_png_signature(bytes->data(), bytes->size()));
  auto back = decode_png(*bytes);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->width, 37u);
  EXPECT_EQ(back->height, 21u);
  EXPECT_EQ(back->pixels, img.pixels);
  EXPECT_EQ(png_data_url("QUJD"), "data:image/png;base64,QUJD");
}

TEST(PngEncoding, RefusesEmptyOrShortImagesAndBrokenInput) {
  EXPECT_FALSE(encode_png(RgbaImage::blank(0, 10)).ok());
  RgbaImage short_buf = RgbaImage::blank(4, 4);
  short_buf.pixels.resize(10);
  EXPECT_FALSE(encode_png(short_buf).ok());

  auto png = encode_png(gradient(8, 8));
  ASSERT_TRUE(png.ok());
  std::vector<uint8_t> truncated(png->begin(), png->begin() + png->size() / 2);
  EXPECT_FALSE(decode_png(truncated).ok());
  EXPECT_FALSE(decode_png(std::vector<uint8_t>{}).ok());
  const std::string text = "GIF89a not a png";
  EXPECT_FALSE(decode_png(reinterpret_cast<const uint8_t*>(text.data()), text.size()).ok());
}

// Images big enough to be deflated in several strips on several threads, opaque and not,
// with noise (nothing to compress) and flat areas (long matches across strip borders).
TEST(PngEncoding, LargeImagesDecodeToTheSamePixelsWithLibpng) {
  struct Case {
    uint32_t w, h;
    bool opaque, noise;
  };
  const Case cases[] = {{1920, 1080, true, false}, {1000, 1300, false, true}, {3, 2000, false, true},
                        {1, 1, true, false},       {2500, 1, false, true}};
  uint32_t seed = 12345;
  for (const auto& c : cases) {
    RgbaImage img = gradient(c.w, c.h);
    for (size_t i = 0; i < img.pixels.size(); ++i) {
      seed = seed * 1103515245u + 12345u;
      if (c.noise) img.pixels[i] = uint8_t(seed >> 16);
      if (c.opaque && i % 4 == 3) img.pixels[i] = 255;
    }
    auto png = encode_png(img);
    ASSERT_TRUE(png.ok()) << png.error();
    EXPECT_EQ(png_structure_fault(*png, c.w, c.h), "") << c.w << "x" << c.h;
    auto back = decode_png(*png);
    ASSERT_TRUE(back.ok()) << c.w << "x" << c.h << ": " << back.error();
    EXPECT_EQ(back->width, c.w);
    EXPECT_EQ(back->height, c.h);
    EXPECT_TRUE(back->pixels == img.pixels) << c.w << "x" << c.h;
  }
}

// Rows written and announced while the encoder runs, in steps that do not match its strips: the
// helpers must read only announced rows (the unwritten ones hold other bytes), and the pieces
// form the very file that encode_png makes of the finished image.
TEST(PngEncoding, StreamedRowsGiveTheFileOfTheWholeImage) {
  struct Case {
    uint32_t w, h, step;
  };
  const Case cases[] = {{1920, 1080, 136}, {700, 333, 1}, {5, 4000, 997}, {3000, 90, 89}, {1, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const RgbaImage want = gradient(c.w, c.h);
    RgbaImage img = RgbaImage::blank(c.w, c.h);
    std::fill(img.pixels.begin(), img.pixels.end(), 0xAA);
    PngStreamEncoder enc(img);
    const size_t stride = size_t(c.w) * 4;
    std::thread producer([&] {
      for (uint32_t y = 0; y < c.h;) {
        const uint32_t n = std::min(c.step, c.h - y);
        std::memcpy(img.pixels.data() + stride * y, want.pixels.data() + stride * y, stride * n);
        y += n;
        enc.rows_ready(y);
        enc.rows_ready(y - 1);  // an older count changes nothing
        if (y % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
      }
    });
    producer.join();
    auto pieces = enc.finish();
    ASSERT_TRUE(pieces.ok()) << pieces.error();
    std::vector<uint8_t> file;
    for (const auto& p : *pieces) file.insert(file.end(), p.data, p.data + p.size);
    EXPECT_EQ(png_structure_fault(file, c.w, c.h), "");
    auto whole = encode_png(want);
    ASSERT_TRUE(whole.ok());
    EXPECT_TRUE(file == *whole);
    auto back = decode_png(file);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_TRUE(back->pixels == want.pixels);
  }
}

// The encoder's refusals end in an error, never in a wait: rows missing at finish(), a second
// finish(), an image that cannot be encoded (with encode_png's texts), and an encoder given up
// while its helpers wait for rows.
TEST(PngEncoding, StreamEncoderRefusesMissingRowsAndASecondFinishWithoutWaiting) {
  const RgbaImage big = gradient(1000, 1000);
  {
    PngStreamEncoder enc(big);
    enc.rows_ready(500);
    auto r = enc.finish();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "PNG encoder error: rows were not all written");
  }
  {
    PngStreamEncoder enc(big);
    enc.rows_ready(5000);  // past the bottom: the whole image
    ASSERT_TRUE(enc.finish().ok());
    auto again = enc.finish();
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "PNG encoder error: the file was already taken");
  }
  RgbaImage short_buf = RgbaImage::blank(4, 4);
  short_buf.pixels.resize(10);
  for (const RgbaImage& bad : {short_buf, RgbaImage::blank(0, 10)}) {
    PngStreamEncoder enc(bad);
    enc.rows_ready(4);
    auto r = enc.finish();
    auto whole = encode_png(bad);
    ASSERT_FALSE(r.ok() || whole.ok());
    EXPECT_EQ(r.error(), whole.error());
  }
  for (uint32_t announced : {0u, 300u}) {
    PngStreamEncoder enc(big);
    enc.rows_ready(announced);
  }  // destroyed here with helpers waiting for rows
}

// The text forms are built from the encoder's pieces, whose borders fall anywhere in a group of
// three bytes; they must be the base64 of the very file encode_png makes (one strip and many).
TEST(PngEncoding, DataUrlIsThePrefixAndTheBase64Png) {
  for (const auto& [w, h] : {std::pair{40u, 30u}, {1u, 1u}, {1000u, 301u}, {777u, 555u}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const RgbaImage img = gradient(w, h);
    auto url = encode_png_data_url(img);
    auto b64 = encode_png_base64(img);
    // RGB where every pixel is opaque (the 1 x 1 gradient), RGBA elsewhere.
    auto png = encode_png(RgbaView{img.width, img.height, img.pixels.data(), img.pixels.size()}, true);
    ASSERT_TRUE(url.ok() && b64.ok() && png.ok());
    EXPECT_EQ((*png)[25], w * h == 1 ? 2 : 6) << "colour type";
    EXPECT_EQ(*b64, base64_encode(*png));
    EXPECT_EQ(*url, png_data_url(*b64));
  }
  EXPECT_FALSE(encode_png_data_url(RgbaImage::blank(0, 3)).ok());
  EXPECT_FALSE(encode_png_base64(RgbaImage::blank(3, 0)).ok());
}

// Pixel buffers on both sides of the large-buffer size: contents survive writes, growth across
// the size, shrinking, copies and moves; large ones are aligned to it and their whole rounded
// span is unmapped when they are freed.
TEST(PixelBuffers, KeepTheirBytesAcrossResizesAndMovesAndGiveLargeSpansBack) {
  constexpr size_t kLarge = detail::kLargeBufferBytes;
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  auto fill = [](PixelBuffer& b, size_t from, uint8_t tag) {
    for (size_t i = from; i < b.size(); ++i) b[i] = uint8_t(i * 31 + (i >> 12) + tag);
  };
  auto holds = [](const PixelBuffer& b, size_t n, uint8_t tag) {
    for (size_t i = 0; i < n; ++i)
      if (b[i] != uint8_t(i * 31 + (i >> 12) + tag)) return false;
    return true;
  };
  auto span = [&](size_t n) { return (n + kLarge - 1) / kLarge * kLarge; };
  auto mapped = [&](const void* p, size_t n) {
    std::vector<unsigned char> vec(n / page + 1);
    return mincore(const_cast<void*>(p), n, vec.data()) == 0;
  };
  const size_t sizes[] = {1, page, kLarge - 1, kLarge, kLarge + 1, 3 * kLarge + 4097};
  for (size_t n : sizes) {
    SCOPED_TRACE(n);
    const uint8_t* where = nullptr;
    {
      PixelBuffer b(n);
      fill(b, 0, 7);
      where = b.data();
      if (n >= kLarge) {
        EXPECT_EQ(uintptr_t(where) % kLarge, 0u);
        EXPECT_TRUE(mapped(where, span(n)));
      }
      PixelBuffer copy = b;
      EXPECT_NE(copy.data(), b.data());
      EXPECT_TRUE(copy == b);
      PixelBuffer moved = std::move(b);
      EXPECT_EQ(moved.data(), where);
      EXPECT_TRUE(holds(moved, n, 7));

      // Growing past the large size and back keeps what was there.
      moved.resize(n + kLarge + 1);
      fill(moved, n, 7);
      EXPECT_TRUE(holds(moved, n + kLarge + 1, 7));
      moved.resize(n);
      moved.shrink_to_fit();
      EXPECT_TRUE(holds(moved, n, 7));
      moved.swap(copy);
      EXPECT_TRUE(holds(copy, n, 7) && holds(moved, n, 7));
      moved.assign(n, 0);
      EXPECT_EQ(std::count(moved.begin(), moved.end(), 0), std::ptrdiff_t(n));
    }
    if (n >= kLarge) {
      // Nothing else maps memory here, so the span must be gone up to its last page.
      for (const uint8_t* p : {where, where + span(n) - page}) {
        errno = 0;
        EXPECT_FALSE(mapped(p, page));
        EXPECT_EQ(errno, ENOMEM);
      }
    }
  }
  // A size no mapping can hold is refused with bad_alloc, not a short buffer.
  PixelBuffer none;
  EXPECT_THROW(none.reserve(size_t(1) << 62), std::bad_alloc);
  EXPECT_THROW(detail::allocate_buffer(std::numeric_limits<size_t>::max() - kLarge),
               std::bad_alloc);
  EXPECT_THROW(detail::allocate_buffer(size_t(1) << 62), std::bad_alloc);
}

// X server pixels to RGBA: both byte orders, alpha kept or set, and lengths around the
// four-pixel steps of the vector loop.
TEST(PixelConversion, BothByteOrdersAndEveryLength) {
  for (size_t count = 0; count <= 11; ++count)
    for (bool msb : {false, true})
      for (bool keep : {false, true}) {
        std::vector<uint8_t> src(count * 4), dst(count * 4, 0xEE);
        for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 37 + 11);
        convert_x_pixels(src.data(), dst.data(), count, msb, keep);
        for (size_t p = 0; p < count; ++p) {
          const uint8_t* s = &src[p * 4];
          const uint8_t want[4] = {msb ? s[1] : s[2], msb ? s[2] : s[1], msb ? s[3] : s[0],
                                   keep ? (msb ? s[0] : s[3]) : uint8_t(255)};
          for (int k = 0; k < 4; ++k)
            ASSERT_EQ(dst[p * 4 + k], want[k])
                << "count " << count << " msb " << msb << " keep " << keep << " pixel " << p;
        }
      }
}

TEST(Base64, EncodesEveryTailLengthAndAppendsAfterAPrefix) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
      {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00", 3), "//4A"}};
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(base64_encode(in), out) << in;
    auto back = base64_decode(out);
    ASSERT_TRUE(back) << out;
    EXPECT_EQ(std::string(back->begin(), back->end()), in) << out;
  }
  // Strict decoding: padding only at the very end, the alphabet only, canonical tail bits.
  for (const char* bad : {"Zg=", "Zg==Zm9v", "Z===", "Zm=v", "Zm9v!A==", "Zm9vYh==", "Zm9=", "Zm 9"})
    EXPECT_FALSE(base64_decode(bad)) << bad;
  std::string s = "data:";
  base64_append(s, reinterpret_cast<const uint8_t*>("foob"), 4);
  EXPECT_EQ(s, "data:Zm9vYg==");
}

TEST(CropRule, Cases) {
  struct Case {
    uint32_t W, H;
    int32_t x, y;
    uint32_t w, h;
    std::optional<CropRect> want;
  };
  const Case cases[] = {
      {200, 100, 10, 20, 50, 30, CropRect{10, 20, 50, 30}},
      // A negative origin starts at the edge with the full requested size.
      {200, 100, -10, 0, 100, 50, CropRect{0, 0, 100, 50}},
      {200, 100, 0, -5, 20, 10, CropRect{0, 0, 20, 10}},
      // Past the right or bottom edge: cut there.
      {200, 100, 150, 80, 100, 100, CropRect{150, 80, 50, 20}},
      // Empty results.
      {200, 100, 10, 10, 0, 10, std::nullopt},
      {200, 100, 200, 0, 10, 10, std::nullopt},
      {200, 100, 0, 100, 10, 10, std::nullopt},
      {0, 0, 0, 0, 10, 10, std::nullopt},
      // Extremes stay in range.
      {200, 100, INT32_MIN, INT32_MIN, UINT32_MAX, UINT32_MAX, CropRect{0, 0, 200, 100}},
      {200, 100, INT32_MAX, 0, UINT32_MAX, 10, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = crop_rect(c.W, c.H, c.x, c.y, c.w, c.h);
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " " + std::to_string(c.w) +
                 "x" + std::to_string(c.h));
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->x, c.want->x);
      EXPECT_EQ(got->y, c.want->y);
      EXPECT_EQ(got->width, c.want->width);
      EXPECT_EQ(got->height, c.want->height);
    }
  }
  const RgbaImage img = gradient(20, 10);
  RgbaImage part = crop(img, CropRect{3, 2, 4, 5});
  ASSERT_EQ(part.pixels.size(), 4u * 5u * 4u);
  EXPECT_EQ(0, std::memcmp(&part.pixels[0], &img.pixels[(2 * 20 + 3) * 4], 16));
  EXPECT_EQ(0, std::memcmp(&part.pixels[(4 * 4) * 4], &img.pixels[(6 * 20 + 3) * 4], 16));
}

TEST(Lanczos3, KeepsFlatColoursAndMapsEdgesToTheRightPlace) {
  // Left half red, right half blue: a shrink keeps the split in the middle and flat areas exact.
  RgbaImage img = RgbaImage::blank(400, 200);
  for (uint32_t y = 0; y < 200; ++y)
    for (uint32_t x = 0; x < 400; ++x) {
      uint8_t* p = &img.pixels[(size_t(y) * 400 + x) * 4];
      p[0] = x < 200 ? 255 : 0;
      p[2] = x < 200 ? 0 : 255;
      p[3] = 255;
    }
  for (auto [w, h] : {std::pair{80u, 40u}, std::pair{800u, 400u}, std::pair{7u, 3u}}) {
    RgbaImage out = resize_lanczos3(img, w, h);
    ASSERT_EQ(out.width, w);
    ASSERT_EQ(out.height, h);
    const uint8_t* left = &out.pixels[(size_t(h / 2) * w + 0) * 4];
    const uint8_t* right = &out.pixels[(size_t(h / 2) * w + (w - 1)) * 4];
    EXPECT_EQ(left[0], 255);
    EXPECT_EQ(left[2], 0);
    EXPECT_EQ(right[0], 0);
    EXPECT_EQ(right[2], 255);
    EXPECT_EQ(left[3], 255);
  }
}

TEST(Geometry, XftDpiParsingAndDesktopScale) {
  EXPECT_EQ(geometry::parse_xft_dpi("Xft.dpi:\t192\nXft.antialias:\t1\n"), 192.0f);
  EXPECT_EQ(geometry::parse_xft_dpi("Xcursor.size:\t24\nXft.dpi: 144\n"), 144.0f);
  EXPECT_EQ(geometry::parse_xft_dpi("Xft.dpix:\t192\n"), std::nullopt);
  EXPECT_EQ(geometry::parse_xft_dpi("Xft.dpi:\tbig\n"), std::nullopt);
  EXPECT_EQ(geometry::parse_xft_dpi(""), std::nullopt);
  EXPECT_FLOAT_EQ(geometry::desktop_scale(192.0f), 2.0f);
  EXPECT_FLOAT_EQ(geometry::desktop_scale(std::nullopt), 1.0f);

  // Xft.dpi 192: a 3840 × 2160 monitor at (3840, 0) reports 1920 × 1080 at (1920, 0).
  const float s = geometry::desktop_scale(192.0f);
  EXPECT_EQ(geometry::to_desktop(uint32_t(3840), s), 1920u);
  EXPECT_EQ(geometry::to_desktop(int32_t(3840), s), 1920);
  // Truncation toward zero at 1.5 (Xft.dpi 144) and for negative positions.
  const float s15 = geometry::desktop_scale(144.0f);
  EXPECT_EQ(geometry::to_desktop(uint32_t(1001), s15), 667u);
  EXPECT_EQ(geometry::to_desktop(int32_t(-1001), s15), -667);
}

TEST(Geometry, ToolkitMatchPointerRectAndLogicalRect) {
  // Toolkit scale 2: logical (960, 0) is physical (1920, 0).
  EXPECT_EQ(geometry::toolkit_physical(960, 2), 1920);
  EXPECT_TRUE(geometry::toolkit_position_matches(1920, 0, 1929, 0));
  EXPECT_FALSE(geometry::toolkit_position_matches(1920, 0, 1930, 0));
  EXPECT_TRUE(geometry::toolkit_position_matches(0, 0, -9, 9));
  EXPECT_FALSE(geometry::toolkit_position_matches(0, 0, 0, -10));

  // Primary at scale 2: a monitor at x 1920, width 1920 covers pointer x 960..1919.
  auto r = geometry::pointer_test_rect(1920, 0, 1920, 1080, 2.0);
  EXPECT_TRUE(r.contains(960, 0));
  EXPECT_TRUE(r.contains(1919, 539));
  EXPECT_FALSE(r.contains(959, 0));
  EXPECT_FALSE(r.contains(1920, 0));
  // Odd sizes: floor for the position, ceil for the size.
  auto odd = geometry::pointer_test_rect(-3, 5, 5, 5, 2.0);
  EXPECT_EQ(odd.x, -2);
  EXPECT_EQ(odd.y, 2);
  EXPECT_EQ(odd.width, 3);
  EXPECT_EQ(odd.height, 3);

  EXPECT_EQ(geometry::usable_scale(2.0), 2.0);
  for (double bad : {0.0, -1.0, double(NAN), double(INFINITY), 1e-310}) EXPECT_EQ(geometry::usable_scale(bad), 1.0);
  auto l = geometry::logical_rect(2560, 0, 2560, 1440, 2.0);
  EXPECT_DOUBLE_EQ(l.x, 1280);
  EXPECT_DOUBLE_EQ(l.width, 1280);
  EXPECT_DOUBLE_EQ(l.height, 720);
  EXPECT_EQ(geometry::saturate_i32(1e12), INT32_MAX);
  EXPECT_EQ(geometry::saturate_i32(NAN), 0);
}

TEST(Geometry, ThumbnailSizes) {
  struct Case {
    uint32_t w, h, max, want_w, want_h;
  };
  for (const auto& c : {Case{1000, 500, 200, 200, 100}, Case{500, 1000, 200, 100, 200},
                        Case{50, 50, 200, 200, 200}, Case{3, 1000, 200, 0, 200},
                        Case{1920, 1080, 300, 300, 168}}) {
    auto [w, h] = geometry::thumbnail_size(c.w, c.h, c.max);
    EXPECT_EQ(w, c.want_w) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.want_h) << c.w << "x" << c.h;
  }
}

TEST(WindowClass, SecondNulSeparatedField) {
  auto bytes = [](std::string s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  EXPECT_EQ(wm_class_name(bytes(std::string("xterm\0XTerm\0", 12))), "XTerm");
  EXPECT_EQ(wm_class_name(bytes(std::string("xterm\0", 6))), "");
  EXPECT_EQ(wm_class_name(bytes("xterm")), "");
  EXPECT_EQ(wm_class_name(bytes(std::string("a\0B\0c", 5))), "B");
  EXPECT_EQ(wm_class_name(bytes(std::string("a\0\xff\xfe\0", 5))), "");
}

TEST(GrimGeometry, NegativeCoordinatesAreWrittenAsGiven) {
  EXPECT_EQ(grim_geometry(-10, 0, 100, 50), "-10,0 100x50");
  EXPECT_EQ(grim_geometry(1920, 200, 1, 2), "1920,200 1x2");
}

}  // namespace
}  // namespace pixmaron::screenshot
