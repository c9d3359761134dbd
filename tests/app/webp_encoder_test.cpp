// WebP conversion, whose output is checked by Debian's own WebP tools.
#include "app/webp_encoder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/dispatcher.hpp"
#include "common/base64.hpp"
#include "../common/read_file.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace pixmaron;
using namespace pixmaron::app;

namespace {

using pixmaron::testing::read_file;

// Runs a program with an argument vector, standard output to `out_file`; answers the exit status.
int run(const std::vector<std::string>& argv, const fs::path& out_file) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string png_of(uint32_t w, uint32_t h, const std::vector<uint8_t>& rgba) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = w;
  img.height = h;
  img.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&img, nullptr, &size, 0, rgba.data(), 0, nullptr);
  std::string out(size, '\0');
  EXPECT_TRUE(png_image_write_to_memory(&img, out.data(), &size, 0, rgba.data(), 0, nullptr));
  out.resize(size);
  return out;
}

// A 37 x 23 image: a colour gradient with noise on the left, fully transparent on the right.
std::vector<uint8_t> test_pixels(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t(w) * h * 4);
  uint32_t seed = 12345;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      seed = seed * 1103515245 + 12345;
      uint8_t* p = &px[(size_t(y) * w + x) * 4];
      p[0] = uint8_t(x * 6 + (seed >> 24) % 16);
      p[1] = uint8_t(y * 10);
      p[2] = uint8_t((seed >> 16) & 0xff);
      p[3] = x < w / 2 ? 255 : 0;
    }
  }
  return px;
}

class WebpTempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "pixmaron-webp-test-XXXXXX").string();
    root_ = mkdtemp(tmpl.data());
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST(WebpQuality, MappingAndClamp) {
  struct Case {
    std::optional<double> in;
    float out;
  };
  const Case cases[] = {{0.8, 80.0f},    {1.0, 100.0f}, {1.5, 1.5f},
                        {150.0, 100.0f}, {-0.5, 0.0f},  {std::nullopt, 90.0f},
                        {0.0, 0.0f},     {42.0, 42.0f}, {1e300, 100.0f}};
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(webp_quality(c.in), c.out) << (c.in ? std::to_string(*c.in) : "null");
  }
}

struct Pam {
  int width = 0, height = 0, depth = 0;
  std::string tupltype;
  std::string pixels;
};
Pam parse_pam(const std::string& s) {
  Pam p;
  size_t end = s.find("ENDHDR\n");
  std::istringstream hdr(s.substr(0, end));
  std::string key;
  while (hdr >> key) {
    if (key == "WIDTH")
      hdr >> p.width;
    else if (key == "HEIGHT")
      hdr >> p.height;
    else if (key == "DEPTH")
      hdr >> p.depth;
    else if (key == "TUPLTYPE")
      hdr >> p.tupltype;
  }
  if (end != std::string::npos) p.pixels = s.substr(end + 7);
  return p;
}

// For each quality the page may send: Debian's decoder reads the output at the right size with
// its alpha channel, and the bytes equal what Debian's own encoder makes at the mapped quality
// with the same defaults, which shows that the quality reached the encoder.
TEST_F(WebpTempDir, ConvertToWebpDecodesWithDebianToolsForEveryQuality) {
  const uint32_t w = 37, h = 23;
  auto px = test_pixels(w, h);
  std::string png = png_of(w, h, px);
  std::ofstream(root_ / "in.png", std::ios::binary) << png;
  std::string b64 = base64_encode(png);

  struct Case {
    json quality;
    const char* cwebp_q;
  };
  const Case cases[] = {{0.8, "80"},  {1, "100"},  {1.5, "1.5"},
                        {150, "100"}, {-0.5, "0"}, {nullptr, "90"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quality.dump());
    auto r = dispatch_for_test("convert_to_webp", {{"imageData", b64}, {"quality", c.quality}});
    ASSERT_TRUE(r.ok()) << r.error().dump();
    if (c.quality.is_null()) {
      EXPECT_EQ(*dispatch_for_test("convert_to_webp", {{"imageData", b64}}), *r)
          << "an absent quality is the same as null";
    }
    auto webp = base64_decode(r->get<std::string>());
    ASSERT_TRUE(webp);
    fs::path out = root_ / "out.webp";
    std::ofstream(out, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(webp->data()), std::streamsize(webp->size()));

    ASSERT_EQ(run({"webpinfo", out.string()}, root_ / "info.txt"), 0);
    std::string info = read_file(root_ / "info.txt");
    EXPECT_NE(info.find("Width: 37"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 23"), std::string::npos) << info;
    EXPECT_NE(info.find("Alpha: 1"), std::string::npos) << info;
    EXPECT_NE(info.find("Format: Lossy"), std::string::npos) << info;

    ASSERT_EQ(run({"dwebp", out.string(), "-pam", "-o", "-"}, root_ / "out.pam"), 0);
    Pam pam = parse_pam(read_file(root_ / "out.pam"));
    ASSERT_EQ(pam.width, 37);
    ASSERT_EQ(pam.height, 23);
    ASSERT_EQ(pam.depth, 4);
    EXPECT_EQ(pam.tupltype, "RGB_ALPHA");
    ASSERT_EQ(pam.pixels.size(), size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        uint8_t a = uint8_t(pam.pixels[(size_t(y) * w + x) * 4 + 3]);
        ASSERT_EQ(a, x < w / 2 ? 255 : 0) << x << "," << y;
      }
    }

    ASSERT_EQ(
        run({"cwebp", "-q", c.cwebp_q, (root_ / "in.png").string(), "-o", "-"}, root_ / "ref.webp"),
        0);
    std::string ref = read_file(root_ / "ref.webp");
    EXPECT_EQ(std::string(webp->begin(), webp->end()), ref);
  }
}

TEST(ConvertToWebp, UntrustedInputIsRefusedWithTheFixedTexts) {
  auto px = test_pixels(8, 8);
  std::string png = png_of(8, 8, px);
  std::string b64 = base64_encode(png);
  std::string truncated = base64_encode(png.substr(0, png.size() / 2));
  std::string not_an_image = base64_encode(std::string("GIF89a but not really"));
  std::string unpadded = b64;
  while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
  ASSERT_NE(unpadded, b64) << "the fixture must need padding";

  struct Case {
    std::string data;
    const char* prefix;
  };
  const Case cases[] = {
      {"data:image/png;base64," + b64, "Base64 decode failed: "},
      {unpadded, "Base64 decode failed: "},
      {b64.substr(0, 8) + "\n" + b64.substr(8), "Base64 decode failed: "},
      {"", "Failed to load image: "},
      {truncated, "Failed to load image: "},
      {not_an_image, "Failed to load image: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data.substr(0, 40));
    auto r = dispatch_for_test("convert_to_webp", {{"imageData", c.data}});
    ASSERT_FALSE(r.ok());
    ASSERT_TRUE(r.error().is_string());
    std::string text = r.error().get<std::string>();
    EXPECT_TRUE(text.starts_with(c.prefix)) << text;
    EXPECT_GT(text.size(), std::strlen(c.prefix)) << "the cause is named";
  }

  // A wrong type of quality is the dispatcher's argument error.
  auto bad = dispatch_for_test("convert_to_webp", {{"imageData", b64}, {"quality", "high"}});
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().get<std::string>().starts_with("invalid args `quality`"));
}

// A header that claims a huge image is refused by size before any pixel memory is taken.
TEST(ConvertToWebp, OversizedImageIsRefused) {
  std::vector<uint8_t> row(16384 * 4, 0);
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = 16384;
  img.height = 1;
  img.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&img, nullptr, &size, 0, row.data(), 0, nullptr);
  std::string png(size, '\0');
  ASSERT_TRUE(png_image_write_to_memory(&img, png.data(), &size, 0, row.data(), 0, nullptr));
  png.resize(size);
  auto r = convert_to_webp(base64_encode(png), std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("Failed to encode WebP: ")) << r.error();

  // The largest allowed width still converts.
  img.width = 16383;
  size = 0;
  png_image_write_to_memory(&img, nullptr, &size, 0, row.data(), 0, nullptr);
  png.assign(size, '\0');
  ASSERT_TRUE(png_image_write_to_memory(&img, png.data(), &size, 0, row.data(), 0, nullptr));
  png.resize(size);
  auto ok = convert_to_webp(base64_encode(png), 0.5);
  EXPECT_TRUE(ok.ok()) << ok.error();
}

}  // namespace

namespace {
// A PNG whose header names a size and whose one data chunk holds no pixels.
std::string png_header_only(uint32_t w, uint32_t h) {
  auto crc = [](const std::string& bytes) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
      c ^= b;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
  };
  auto be = [](uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    return be(static_cast<uint32_t>(data.size())) + type + data + be(crc(type + data));
  };
  std::string ihdr = be(w) + be(h) + std::string{8, 6, 0, 0, 0};
  // One data chunk with an empty zlib stream: the decoder reads the header up to it.
  const std::string no_pixels("\x78\x9c\x03\x00\x00\x00\x00\x01", 8);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", no_pixels) +
         chunk("IEND", "");
}
}  // namespace

namespace pixmaron::app {
// The conversion's pixel budget: a small upload that names a huge image is refused from its header
// alone, with a clear text, before any pixel memory is taken; up to the budget the decoder runs.
TEST(ConvertToWebp, PixelBudgetRefusesHugeImagesFromTheirHeader) {
  struct Case {
    uint32_t w, h;
    const char* prefix;
  };
  const Case cases[] = {
      {16383, 16383, "Failed to encode WebP: the image of 16383 x 16383 pixels is larger than"},
      {8192, 8193, "Failed to encode WebP: the image of 8192 x 8193 pixels is larger than"},
      {16383, 4097, "Failed to encode WebP: the image of 16383 x 4097 pixels is larger than"},
      // At the budget the header passes and the missing pixels are the decoder's fault.
      {8192, 8192, "Failed to load image: "},
      {16383, 4096, "Failed to load image: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    auto r = convert_to_webp(base64_encode(png_header_only(c.w, c.h)), std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with(c.prefix)) << r.error();
  }
}
}  // namespace pixmaron::app
