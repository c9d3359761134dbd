// The GIF encoder, checked against ImageMagick as an independent decoder.
#include "recording/gif_encoder.hpp"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <thread>
#include <algorithm>

#include "common/base64.hpp"
#include "test_support.hpp"

namespace pixmaron::recording {
namespace {

using test::run_program;
using test::write_temp_file;

GifFrame solid(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
  GifFrame f;
  f.width = w;
  f.height = h;
  for (uint32_t i = 0; i < w * h; ++i) f.rgba.insert(f.rgba.end(), {r, g, b, 255});
  return f;
}

// Four coloured quadrants; `shift` moves the boundary so that frames differ.
GifFrame quadrants(uint32_t w, uint32_t h, uint32_t shift) {
  GifFrame f;
  f.width = w;
  f.height = h;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      bool right = (x + shift) % w >= w / 2, low = y >= h / 2;
      uint8_t r = right ? 230 : 20, g = low ? 200 : 40, b = (right != low) ? 180 : 10;
      f.rgba.insert(f.rgba.end(), {r, g, b, 255});
    }
  return f;
}

// Decodes every frame to raw RGBA with ImageMagick (coalesced to the logical screen).
std::vector<uint8_t> decode_frame(const std::filesystem::path& gif, int index) {
  auto r = run_program(
      {"convert", gif.string() + "[" + std::to_string(index) + "]", "-depth", "8", "rgba:-"});
  EXPECT_EQ(r.exit_status, 0);
  return std::vector<uint8_t>(r.out.begin(), r.out.end());
}

std::vector<std::string> identify_lines(const std::filesystem::path& gif, const std::string& fmt) {
  auto r = run_program({"identify", "-format", fmt, gif.string()});
  EXPECT_EQ(r.exit_status, 0);
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// A screen-like frame: a title bar, a text column of stripes and a gradient, moving with `t`.
GifFrame screen_like(uint32_t w, uint32_t h, uint32_t t) {
  GifFrame f;
  f.width = w;
  f.height = h;
  f.rgba.resize(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &f.rgba[(size_t(y) * w + x) * 4];
      const uint32_t xs = x + t * 8;
      if (y < 12) {
        p[0] = 45, p[1] = 48, p[2] = 56;
      } else if (x < w / 4) {
        p[0] = p[1] = 240, p[2] = 245;
        if ((y / 6) % 3 == 0 && (xs / 3) % 5 != 0) p[0] = p[1] = p[2] = 30;
      } else {
        p[0] = uint8_t(xs * 255 / w), p[1] = uint8_t(y * 255 / h), p[2] = uint8_t(128 + t * 9);
      }
      p[3] = 255;
    }
  return f;
}

// Random bytes in every channel, alpha too.
GifFrame random_bytes(uint32_t w, uint32_t h, uint32_t seed) {
  std::mt19937 rng(seed);
  GifFrame f;
  f.width = w;
  f.height = h;
  f.rgba.resize(size_t(w) * h * 4);
  for (auto& b : f.rgba) b = uint8_t(rng());
  return f;
}

std::string sha256(const std::vector<uint8_t>& bytes) {
  gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256, bytes.data(), bytes.size());
  std::string out(hex);
  g_free(hex);
  return out;
}

TEST(GifEncoder, FileDecodesWithFramesDelaysLoopAndColours) {
  std::vector<GifFrame> frames;
  for (uint32_t i = 0; i < 5; ++i) frames.push_back(quadrants(64, 48, i * 7));
  auto file = encode_gif_file(frames, 10);
  auto path = write_temp_file("anim.gif", file);

  auto lines = identify_lines(path, "%w %h %T %g\n");
  ASSERT_EQ(lines.size(), 5u);
  for (const auto& l : lines) EXPECT_EQ(l, "64 48 10 64x48+0+0");

  auto verbose = run_program({"identify", "-verbose", path.string() + "[0]"});
  EXPECT_NE(verbose.out.find("Iterations: 0"), std::string::npos) << "loop forever";

  // Four flat colours survive quantisation within a couple of levels.
  for (int i = 0; i < 5; ++i) {
    auto px = decode_frame(path, i);
    ASSERT_EQ(px.size(), frames[i].rgba.size());
    int worst = 0;
    for (size_t k = 0; k < px.size(); ++k)
      worst = std::max(worst, std::abs(int(px[k]) - int(frames[i].rgba[k])));
    EXPECT_LE(worst, 3) << "frame " << i;
  }
}

TEST(GifEncoder, ExactBytesOfHeaderAndFrameBlocks) {
  auto file = encode_gif_file({solid(3, 2, 10, 20, 30)}, 7);
  const uint8_t head[] = {'G', 'I', 'F', '8', '9', 'a', 3, 0, 2, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0,
                          0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0',
                          0x03, 0x01, 0x00, 0x00, 0x00,
                          // graphic control: disposal 1, delay 14, no transparency
                          0x21, 0xF9, 0x04, 0x04, 14, 0, 0, 0,
                          // image descriptor with a 256-entry local table
                          0x2C, 0, 0, 0, 0, 3, 0, 2, 0, 0x87};
  ASSERT_GT(file.size(), sizeof head + 768 + 3);
  EXPECT_TRUE(std::equal(std::begin(head), std::end(head), file.begin()));
  EXPECT_EQ(file.back(), 0x3B);
  // One colour → all indices equal one palette entry → minimum code size at least 2.
  EXPECT_GE(file[sizeof head + 768], 2);
}

TEST(GifEncoder, LzwStreamIsExactForNoiseAndLongRuns) {
  // Random colours overflow the 4096-entry table many times (clear codes); a long flat run grows
  // long strings. The decoded pixels must be exactly the palette colours of our own indices.
  std::mt19937 rng(7);
  GifFrame noise;
  noise.width = 300;
  noise.height = 200;
  for (uint32_t i = 0; i < noise.width * noise.height; ++i) {
    uint32_t v = rng();
    noise.rgba.insert(noise.rgba.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), 255});
  }
  GifFrame flat = solid(500, 400, 90, 90, 90);
  for (const GifFrame* f : {&noise, &flat}) {
    auto q = neuquant_quantize(f->rgba.data(), f->rgba.size(), 10);
    auto path = write_temp_file("lzw.gif", encode_gif_file({*f}, 10));
    auto px = decode_frame(path, 0);
    ASSERT_EQ(px.size(), f->rgba.size());
    size_t mismatches = 0;
    for (size_t i = 0; i < q.indices.size(); ++i)
      for (int c = 0; c < 3; ++c)
        if (px[i * 4 + c] != q.palette[q.indices[i] * 3 + c]) ++mismatches;
    EXPECT_EQ(mismatches, 0u) << f->width;
  }
}

TEST(GifEncoder, FramesOfDifferentSizesStayInsideTheLogicalScreen) {
  // The second frame is larger than the first: the screen must cover it.
  auto file = encode_gif_file({solid(20, 10, 255, 0, 0), solid(40, 30, 0, 0, 255)}, 20);
  EXPECT_EQ(file[6] | file[7] << 8, 40);
  EXPECT_EQ(file[8] | file[9] << 8, 30);
  auto path = write_temp_file("sizes.gif", file);
  auto lines = identify_lines(path, "%W %H %w %h %T\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "40 30 20 10 5");
  EXPECT_EQ(lines[1], "40 30 40 30 5");
}

TEST(GifEncoder, DelayAndMinimumCodeSizeTables) {
  const std::pair<uint32_t, uint16_t> delays[] = {{0, 100}, {1, 100}, {3, 33},  {7, 14},
                                                  {10, 10}, {20, 5},  {101, 1}, {1000, 1}};
  for (auto [fps, d] : delays) EXPECT_EQ(gif_frame_delay(fps), d) << fps;

  const std::pair<std::vector<uint8_t>, uint8_t> sizes[] = {
      {{}, 2},   {{0, 1}, 2}, {{3}, 2},   {{4}, 3},        {{7, 1}, 3},     {{15}, 4},
      {{16}, 5}, {{127}, 7},  {{200}, 8}, {{128, 255}, 8}, {{1, 130, 2}, 8}};
  for (const auto& [idx, bits] : sizes) EXPECT_EQ(lzw_min_code_size(idx), bits);
}

TEST(GifEncoder, SubBlocksOf255AndNoEmptyBlockBeforeTheTerminator) {
  // Walk the image data of many frame sizes and check the sub-block framing directly.
  for (uint32_t w : {1u, 16u, 37u, 120u, 333u}) {
    auto file = encode_gif_file({quadrants(w, w / 2 + 1, 3)}, 10);
    size_t pos = 6 + 7 + 6 + 19 + 8 + 10 + 768;
    ASSERT_LT(pos, file.size());
    ++pos;  // minimum code size
    size_t last = 0;
    while (file[pos] != 0) {
      size_t n = file[pos];
      if (last != 0) EXPECT_EQ(last, 255u) << "only the final sub-block may be short";
      last = n;
      pos += 1 + n;
      ASSERT_LT(pos, file.size());
    }
    EXPECT_EQ(file[pos + 1], 0x3B);
  }
}

TEST(GifEncoder, DataUrlAndJobFailures) {
  auto ok = run_gif_encoding_job({solid(4, 4, 1, 2, 3)}, 10);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->rfind("data:image/gif;base64,R0lGODlh", 0), 0u);
  auto bytes = base64_decode(ok->substr(22));
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->back(), 0x3B);

  auto none = run_gif_encoding_job({}, 10);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "No frames captured");

  GifFrame broken = solid(4, 4, 1, 2, 3);
  broken.rgba.resize(4 * 4 * 4 - 4);
  auto bad = run_gif_encoding_job({solid(2, 2, 0, 0, 0), broken}, 10);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), std::string("GIF encoding panic: ") + kGifPixelCountMismatch);
}

// The encoder's integer arithmetic is fixed: the same frames make the same file, byte for byte,
// whatever the machine's vector width or the code's speed. The digests were taken from the
// encoder as it was first written (one neuron at a time); a change in learning order, in a
// rounding, in the nearest-colour tie rule or in the LZW table shows here as another digest.
TEST(GifEncoder, FilesKeepTheirRecordedDigests) {
  struct Case {
    const char* name;
    std::vector<GifFrame> frames;
    uint32_t fps;
    size_t file_size;
    const char* file_sha256;
    const char* every_pixel_sha256;  // palette and indices when every pixel is learnt
  };
  std::vector<GifFrame> moving;
  for (uint32_t t = 0; t < 4; ++t) moving.push_back(screen_like(320, 180, t));
  const Case cases[] = {
      {"moving screen", std::move(moving), 20, 37891,
       "3b3d13168931598f122db16600c3cc1335e5013cc167beb072b8fdac148252bc",
       "3d3917bd8945468fa818489bedd6e127c6ef223d6aeb32b6bb846da7c21ca576"},
      {"noise with alpha", {random_bytes(211, 97, 3)}, 10, 28656,
       "9fad7fa43baa847922d61a9a8ca0ed6b6b761acc57903df68f77311a1f14aec9",
       "0ce21777c3c52b821d27c1ac4195a5fba41ad692b0590e1cbb28ff025eb4a1c6"},
      // Fewer pixels than the largest step prime: every pixel is learnt.
      {"seven pixels", {random_bytes(7, 1, 5)}, 7, 839,
       "394aa66e3a282524687d5e4929cf45bc12164dd5e09e032462ff84885f8e3939",
       "069b07f0a8187795de3078c981b3e27f10accf194818c29dc24f7c46e2fd852b"},
      // 499 * 491 pixels: the first two step primes divide the count, so the third is used.
      {"prime-divisible size", {random_bytes(499, 491, 9)}, 20, 337328,
       "6f923a22274bd1b1102ea3a827baae48d36290debf772b0891f9c7cb3adc2269",
       "668e5e356b1178d41dfebba76d85d4933f14d7e998b0d7f85ad9ba3596bcb1be"},
  };
  for (const auto& c : cases) {
    const auto file = encode_gif_file(c.frames, c.fps);
    EXPECT_EQ(file.size(), c.file_size) << c.name;
    EXPECT_EQ(sha256(file), c.file_sha256) << c.name;
    const auto& first = c.frames.front().rgba;
    auto q = neuquant_quantize(first.data(), first.size(), 1);
    std::vector<uint8_t> both = q.palette;
    both.insert(both.end(), q.indices.begin(), q.indices.end());
    EXPECT_EQ(sha256(both), c.every_pixel_sha256) << c.name;
  }
}

// Frames encoded while recording and frames encoded at the stop make the same file, byte for
// byte (so the same frames, delays and colours), however they are mixed; a frame the live
// encoder cannot encode comes back with its pixels, and the stop reports it as before.
TEST(GifEncoder, LiveEncodedFramesMakeTheSameFile) {
  std::vector<GifFrame> raw;
  std::mt19937 rng(7);
  for (uint32_t i = 0; i < 9; ++i) raw.push_back(quadrants(97, 61, i * 5));
  GifFrame noise;
  noise.width = 80;
  noise.height = 50;
  for (uint32_t i = 0; i < 80 * 50; ++i)
    noise.rgba.insert(noise.rgba.end(), {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), 255});
  raw.push_back(noise);
  for (uint32_t fps : {20u, 7u}) {
    const auto want = encode_gif_file(raw, fps);
    // Every frame handed to the live encoder, then only every other one (the rest queued
    // behind a stop, or never handed over), as a loop that stops early leaves them.
    for (size_t every : {1u, 2u}) {
      std::vector<GifFrame> frames(raw.size());
      GifFrameEncoder live(fps, 2);
      for (size_t i = 0; i < raw.size(); ++i) {
        if (i % every == 0)
          live.submit(i, raw[i]);
        else
          frames[i] = raw[i];
      }
      // Everything handed over comes back once, encoded or untouched.
      std::vector<bool> back(raw.size(), false);
      auto store = [&](std::vector<GifFrameEncoder::Numbered> done) {
        for (auto& [i, f] : done) {
          ASSERT_LT(i, frames.size());
          EXPECT_FALSE(back[i]) << i;
          back[i] = true;
          if (!f.block.empty()) EXPECT_TRUE(f.rgba.empty()) << "an encoded frame keeps its pixels";
          frames[i] = std::move(f);
        }
      };
      // Waits (bounded) until at least one frame is finished, as a recording would meet it.
      for (int tries = 0; tries < 2000; ++tries) {
        auto done = live.take_done();
        const bool any = !done.empty();
        store(std::move(done));
        if (any) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      store(live.finish());
      for (size_t i = 0; i < raw.size(); ++i)
        if (i % every == 0) EXPECT_TRUE(back[i]) << i;
      EXPECT_GE(std::count_if(frames.begin(), frames.end(),
                              [](const GifFrame& f) { return !f.block.empty(); }),
                1);
      EXPECT_TRUE(encode_gif_file(frames, fps) == want) << "fps " << fps << " every " << every;
      // The data URL is written block by block: the same text as the whole file's.
      auto url = encode_gif_data_url(frames, fps);
      ASSERT_TRUE(url.ok());
      EXPECT_TRUE(*url == kGifDataUrlPrefix + base64_encode(want)) << "fps " << fps;
    }
  }

  GifFrame broken = solid(4, 4, 1, 2, 3);
  broken.rgba.resize(4 * 4 * 4 - 4);
  GifFrameEncoder live(10, 1);
  live.submit(0, solid(2, 2, 0, 0, 0));
  live.submit(1, broken);
  std::vector<GifFrame> frames(2);
  for (auto& [i, f] : live.finish()) frames[i] = std::move(f);
  // Finished or not, frame 1 still has its pixels and no block.
  EXPECT_TRUE(frames[1].block.empty());
  EXPECT_EQ(frames[1].rgba.size(), broken.rgba.size());
  auto bad = run_gif_encoding_job(frames, 10);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), std::string("GIF encoding panic: ") + kGifPixelCountMismatch);
}

}  // namespace
}  // namespace pixmaron::recording
