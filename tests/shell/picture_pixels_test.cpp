// A picture answer's pixels: the plain PNGs the program writes (in strips, inflated side by side)
// and other plain PNGs (any filter, IDAT cut anywhere) decode to exactly what libpng decodes; any
// other PNG is left to the page; a damaged one gives no pixels.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/png_pixels.hpp"
#include "screenshot/image.hpp"
#include "shell/app_internal.hpp"

using namespace pixmaron;

namespace {

// Pixels with structure and noise, so that deflate makes both matches and literals; alpha 255
// everywhere unless `translucent`.
screenshot::RgbaImage picture(uint32_t w, uint32_t h, bool translucent) {
  screenshot::RgbaImage img;
  img.width = w;
  img.height = h;
  img.pixels.resize(size_t(w) * h * 4);
  // Unsigned arithmetic wraps, so the seed depends on the size alone and a given size gives the
  // same picture on every run.
  uint32_t seed = w * 2654435761u + h;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &img.pixels[(size_t(y) * w + x) * 4];
      seed = seed * 1103515245u + 12345u;
      // Blocks of 16 by 16 pixels along every third diagonal are noisy: on the top row x 0 to 15
      // is noise, 16 to 47 is smooth, and 48 starts noise again.
      const bool noisy = (x / 16 + y / 16) % 3 == 0;
      p[0] = noisy ? uint8_t(seed >> 24) : uint8_t(x * 3);
      p[1] = noisy ? uint8_t(seed >> 16) : uint8_t(y * 5);
      p[2] = uint8_t((x ^ y) * 7);
      // Translucent alpha runs from 255 at the top left corner down to 76 and starts over, so it
      // never reaches zero.
      p[3] = translucent ? uint8_t(255 - (x + y) % 180) : 255;
    }
  return img;
}

// The same pixels written by libpng: its own choice of filter per row (every filter type), and
// IDAT chunks of `chunk` bytes cut with no regard to the deflate stream inside.
std::vector<uint8_t> libpng_file(const screenshot::RgbaImage& img, bool rgb, size_t chunk,
                                 int interlace = PNG_INTERLACE_NONE, bool text = false) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // With no error handlers given, libpng prints its message and jumps back here. The empty result
  // then fails the callers' checks that a file is not empty.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep d, png_size_t n) {
        auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), d, d + n);
      },
      [](png_structp) {});
  // This buffer size is also the size of the IDAT chunks libpng writes. 1 << 22 is more than the
  // 300,000 raw bytes of a 300 by 250 RGBA picture, which therefore fits in one chunk.
  png_set_compression_buffer_size(png, chunk);
  png_set_filter(png, 0, PNG_ALL_FILTERS);
  png_set_IHDR(png, info, img.width, img.height, 8, rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA,
               interlace, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // The text has to be set before png_write_info, which writes it ahead of the picture data.
  if (text) {
    png_text t{};
    t.compression = PNG_TEXT_COMPRESSION_NONE;
    t.key = const_cast<char*>("Comment");
    t.text = const_cast<char*>("x");
    png_set_text(png, info, &t, 1);
  }
  png_write_info(png, info);
  // The rows in memory stay four bytes per pixel. When writing, the filler setting makes libpng
  // skip the fourth byte of each, and it has to follow png_write_info.
  if (rgb) png_set_filler(png, 0, PNG_FILLER_AFTER);
  std::vector<png_bytep> rows(img.height);
  for (uint32_t y = 0; y < img.height; ++y)
    rows[y] = const_cast<png_bytep>(img.pixels.data() + size_t(y) * img.width * 4);
  // png_write_image goes through the seven Adam7 passes itself, so interlaced files need no loop
  // here.
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// An encoder failure becomes an empty vector, which the tests check for before using the file.
std::vector<uint8_t> program_file(const screenshot::RgbaImage& img) {
  auto png = screenshot::encode_png(screenshot::RgbaView{img.width, img.height, img.pixels.data(),
                                                         img.pixels.size()},
                                    true);
  return png.ok() ? std::move(*png) : std::vector<uint8_t>{};
}

// Walks the chunks from the end of the 8-byte signature. Each is a big-endian length, a type, the
// data and a checksum, so IHDR with its 13 data bytes moves `pos` from 8 to 33.
size_t idat_chunks(const std::vector<uint8_t>& png) {
  size_t n = 0;
  for (size_t pos = 8; pos + 12 <= png.size();) {
    const uint32_t len = uint32_t(png[pos]) << 24 | uint32_t(png[pos + 1]) << 16 |
                         uint32_t(png[pos + 2]) << 8 | png[pos + 3];
    if (std::memcmp(&png[pos + 4], "IDAT", 4) == 0) ++n;
    pos += 12 + size_t(len);
  }
  return n;
}

// Gives RGBA bytes even for an RGB file. The header check comes first because it gives the buffer
// size; a refusal there or in the decoding gives an empty vector.
std::vector<uint8_t> decoded(const std::vector<uint8_t>& png) {
  auto size = plain_png_size(png.data(), png.size());
  if (!size) return {};
  std::vector<uint8_t> out(size->rgba_bytes());
  if (!decode_plain_png(png.data(), png.size(), out.data())) return {};
  return out;
}

std::vector<uint8_t> by_libpng(const std::vector<uint8_t>& png) {
  auto img = screenshot::decode_png(png);
  if (!img.ok()) return {};
  return std::vector<uint8_t>(img->pixels.begin(), img->pixels.end());
}

// The caller closes the descriptor. pwrite leaves the file position at the start, and a short
// write counts as a failure.
int memory_file(const std::vector<uint8_t>& bytes) {
  int fd = ::memfd_create("test-png", MFD_CLOEXEC);
  if (fd >= 0 && ::pwrite(fd, bytes.data(), bytes.size(), 0) != ssize_t(bytes.size())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

TEST(PicturePixels, PlainFilesDecodeAsLibpngDecodesThem) {
  struct Case {
    const char* name;
    std::vector<uint8_t> png;
    size_t min_idat;
  };
  const auto wide = picture(1000, 333, false);  // strips of unequal heights
  const auto clear = picture(300, 250, true);
  const Case cases[] = {
      {"program, opaque: RGB in strips", program_file(wide), 3},
      {"program, translucent: RGBA in strips", program_file(clear), 2},
      {"program, small: one strip", program_file(picture(7, 5, false)), 1},
      {"program, one row", program_file(picture(999, 1, true)), 1},
      {"libpng RGB, every filter, IDAT cut every 1000 bytes", libpng_file(wide, true, 1000), 3},
      {"libpng RGBA, every filter, IDAT cut every 333 bytes", libpng_file(clear, false, 333), 3},
      {"libpng RGBA, one IDAT", libpng_file(clear, false, 1 << 22), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.png.empty());
    // Without this a file in too few chunks would still pass, but would no longer test how the
    // pieces are joined.
    EXPECT_GE(idat_chunks(c.png), c.min_idat);
    auto want = by_libpng(c.png);
    ASSERT_FALSE(want.empty());
    auto got = decoded(c.png);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
  }
}

TEST(PicturePixels, OtherFilesAreLeftToThePageAndDamagedOnesGiveNone) {
  const auto img = picture(120, 90, false);
  const struct {
    const char* name;
    std::vector<uint8_t> png;
  } others[] = {
      {"interlaced", libpng_file(img, true, 8192, PNG_INTERLACE_ADAM7)},
      {"with a text chunk", libpng_file(img, true, 8192, PNG_INTERLACE_NONE, true)},
      {"not a PNG", std::vector<uint8_t>(200, 7)},
      {"cut short", [&] {
         auto v = program_file(img);
         v.resize(v.size() / 2);
         return v;
       }()},
  };
  for (const auto& o : others) {
    SCOPED_TRACE(o.name);
    ASSERT_FALSE(o.png.empty());
    // These files are refused by the size check alone, before any buffer is allocated.
    EXPECT_FALSE(plain_png_size(o.png.data(), o.png.size()).has_value());
  }

  // One byte changed inside the deflated data of a file in strips: neither the strips nor the
  // whole stream pass their checks.
  auto noisy = picture(600, 400, false);
  uint32_t seed = 11;
  for (size_t i = 0; i < noisy.pixels.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    // Alpha keeps its 255, so the picture is still opaque; only the colours become noise.
    if (i % 4 != 3) noisy.pixels[i] = uint8_t(seed >> 23);
  }
  auto damaged = program_file(noisy);
  ASSERT_GE(idat_chunks(damaged), 2u);
  // Noise hardly compresses, so nearly the whole file is picture data and its middle lies well
  // inside it. XOR with a nonzero value is sure to change the byte.
  damaged[damaged.size() / 2] ^= 0x5a;
  // The damage leaves the chunk layout intact, so the refusal below comes from the decoding.
  ASSERT_TRUE(plain_png_size(damaged.data(), damaged.size()).has_value());
  std::vector<uint8_t> out(600 * 400 * 4);
  EXPECT_FALSE(decode_plain_png(damaged.data(), damaged.size(), out.data()));
  int fd = memory_file(damaged);
  ASSERT_GE(fd, 0);
  uint32_t w = 0, h = 0;
  EXPECT_EQ(shell::pixels_file_of_png(fd, damaged.size(), &w, &h), -1);
  ::close(fd);
}

TEST(PicturePixels, TheSealedFileHoldsTheRgbaOfAPoorlyCompressedPicture) {
  // A picture that compresses well is left to the page, which decodes it sooner.
  {
    const auto png = program_file(picture(640, 360, false));
    int fd = memory_file(png);
    ASSERT_GE(fd, 0);
    uint32_t w = 0, h = 0;
    EXPECT_EQ(shell::pixels_file_of_png(fd, png.size(), &w, &h), -1);
    ::close(fd);
  }
  auto img = picture(640, 360, false);
  uint32_t seed = 7;
  for (size_t i = 0; i < img.pixels.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    if (i % 4 != 3) img.pixels[i] = uint8_t(seed >> 23);
  }
  const auto png = program_file(img);
  // The file must be at least three fifths of the RGBA size: 552,960 of 921,600 bytes here. Random
  // RGB takes about 691,200, which is enough.
  ASSERT_GE(png.size() * 5, img.pixels.size() * 3);
  int fd = memory_file(png);
  ASSERT_GE(fd, 0);
  uint32_t w = 0, h = 0;
  int pixels = shell::pixels_file_of_png(fd, png.size(), &w, &h);
  ::close(fd);
  // The pixels are read after the PNG's descriptor is closed, so they must not depend on it.
  ASSERT_GE(pixels, 0);
  EXPECT_EQ(w, 640u);
  EXPECT_EQ(h, 360u);
  // One byte more than expected: a file that is too long would make pread return 921,601 instead
  // of 921,600.
  std::vector<uint8_t> back(img.pixels.size() + 1);
  EXPECT_EQ(::pread(pixels, back.data(), back.size(), 0), ssize_t(img.pixels.size()));
  back.pop_back();
  EXPECT_TRUE(std::equal(back.begin(), back.end(), img.pixels.begin(), img.pixels.end()));
  EXPECT_NE(::pwrite(pixels, "x", 1, 0), 1);  // sealed
  ::close(pixels);
}
