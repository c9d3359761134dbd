// Prints the time from copy_image_to_clipboard to its acknowledged answer for screen-sized PNGs
// (1920 × 1080 and 3840 × 2160), through the real helper process on the current X display.
// The benchmark binary is its own helper executable.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "clipboard/clipboard_backend.hpp"
#include "clipboard/clipboard_commands.hpp"
#include "clipboard/helper_process.hpp"
#include "common/base64.hpp"

using namespace pixmaron;

namespace {

// Screen-like content: a title bar, text-like stripes on a light panel and a photo-like
// gradient with noise.
std::vector<uint8_t> screen(uint32_t w, uint32_t h) {
  std::vector<uint8_t> v(size_t(w) * h * 4);
  uint32_t seed = 7;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &v[(size_t(y) * w + x) * 4];
      if (y < h / 27) {
        p[0] = 45, p[1] = 48, p[2] = 56;
      } else if (x < w / 3) {
        p[0] = p[1] = p[2] = ((y / 7) % 3 == 0 && (x / 4) % 6 != 0) ? 30 : 240;
      } else {
        seed = seed * 1103515245 + 12345;
        uint8_t n = uint8_t((seed >> 16) & 15);
        p[0] = uint8_t(x * 255 / w + n), p[1] = uint8_t(y * 255 / h + n), p[2] = uint8_t(128 + n);
      }
      p[3] = 255;
    }
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (clipboard::is_helper_invocation(argc, argv))
    return clipboard::run_clipboard_helper(argc, argv);
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "clipboard_bench: needs an X display (DISPLAY)\n");
    return 1;
  }
  const int kRuns = 5;
  for (auto [w, h] : {std::pair<uint32_t, uint32_t>{1920, 1080}, {3840, 2160}}) {
    auto png = clipboard::encode_png_rgba(screen(w, h), w, h);
    std::string b64 = base64_encode(png);
    double total = 0, best = 1e9;
    for (int i = 0; i < kRuns; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      auto r = clipboard::copy_image_to_clipboard(nullptr, b64, false, std::nullopt);
      double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      if (!r.ok()) {
        std::fprintf(stderr, "copy failed: %s\n", r.error().dump().c_str());
        return 1;
      }
      total += ms;
      best = std::min(best, ms);
    }
    std::printf("copy_image_to_clipboard %ux%u (%zu KiB PNG): mean %.1f ms, best %.1f ms over %d\n",
                w, h, png.size() / 1024, total / kRuns, best, kRuns);
  }
  return 0;
}
