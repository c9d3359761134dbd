// Prints how many frames per second the GIF encoder gets through for screen-like frames of
// 800 × 600 and 1280 × 720 (recordings capture 10 fps by default; faster than that is real time).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "recording/gif_encoder.hpp"

using pixmaron::recording::GifFrame;

namespace {

// A window-like frame: flat panels, text-like stripes and a gradient, moving with `t`.
GifFrame make_frame(uint32_t w, uint32_t h, uint32_t t) {
  GifFrame f;
  f.width = w;
  f.height = h;
  f.rgba.resize(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &f.rgba[(size_t(y) * w + x) * 4];
      uint32_t xs = x + t * 8;
      if (y < 40) {
        p[0] = 45, p[1] = 48, p[2] = 56;
      } else if (x < w / 4) {
        p[0] = 240, p[1] = 240, p[2] = 245;
        if ((y / 6) % 3 == 0 && (xs / 3) % 5 != 0) p[0] = p[1] = p[2] = 30;
      } else {
        p[0] = uint8_t((xs * 255) / w), p[1] = uint8_t((y * 255) / h), p[2] = uint8_t(128 + t);
      }
      p[3] = 255;
    }
  return f;
}

}  // namespace

int main() {
  for (auto [w, h] : {std::pair<uint32_t, uint32_t>{800, 600}, {1280, 720}}) {
    std::vector<GifFrame> frames;
    for (uint32_t t = 0; t < 20; ++t) frames.push_back(make_frame(w, h, t));
    auto start = std::chrono::steady_clock::now();
    auto url = pixmaron::recording::encode_gif_data_url(frames, 10);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "gif encode %ux%u: %zu frames in %.3f s = %.1f frames/s (%s real time at 10 fps), "
        "data URL %zu bytes\n",
        w, h, frames.size(), s, frames.size() / s,
        frames.size() / s >= 10 ? "faster than" : "slower than", url.ok() ? url->size() : 0);
  }
  return 0;
}
