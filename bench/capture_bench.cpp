// Full-screen capture speed: the X11 grab alone and grab + PNG encode + base64, on a private
// Xvfb showing a mixed UI/photo screen, at 1920 × 1080 and 3840 × 2160, beside ImageMagick's
// `import -window root` (and `scrot` when installed) run as whole processes on the same display.
//
//   capture_bench [path/to/screen-1080p.png] [rounds]
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../tests/common/x_server.hpp"
#include "screenshot/grab.hpp"
#include "screenshot/image.hpp"

using namespace pixmaron;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Runs a program as a whole process; answers its wall time or -1 when it is missing or fails.
double time_process(const std::vector<std::string>& argv) {
  const auto t0 = Clock::now();
  pid_t pid = test::spawn_quiet(argv);
  if (pid <= 0) return -1;
  int st = 0;
  waitpid(pid, &st, 0);
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) return -1;
  return ms_since(t0);
}

void run(const screenshot::RgbaImage& screen, int width, int height, int rounds) {
  test::XvfbServer server;
  if (!server.start(width, height)) {
    std::printf("%dx%d: cannot start Xvfb\n", width, height);
    return;
  }
  // The screen image, tiled when the display is larger.
  server.paint_root(0, 0, width, height, [&](int x, int y) {
    const uint8_t* p = &screen.pixels[(size_t(y % screen.height) * screen.width +
                                       size_t(x % screen.width)) * 4];
    return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
  });

  std::vector<double> grab, total;
  size_t png_size = 0;
  for (int i = 0; i < rounds; ++i) {
    auto lib = screenshot::open_x11_grab_library();
    const auto t0 = Clock::now();
    auto ids = lib->list_monitors();
    auto img = lib->grab_monitor(ids->front());
    const double g = ms_since(t0);
    auto b64 = screenshot::encode_png_base64(*img);
    const double t = ms_since(t0);
    if (!b64) {
      std::printf("encode failed: %s\n", b64.error().c_str());
      return;
    }
    png_size = b64->size() * 3 / 4;
    grab.push_back(g);
    total.push_back(t);
  }
  std::printf("%dx%d  grab %.1f ms  grab+encode %.1f ms  (PNG ~%zu KiB, median of %d)\n", width,
              height, median(grab), median(total), png_size / 1024, rounds);

  const std::string out = "/tmp/pixmaron-bench-" + std::to_string(getpid()) + ".png";
  for (const auto& [name, argv] :
       std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"import", {"import", "-display", server.display(), "-window", "root", out}},
           {"scrot", {"scrot", "-o", out}}}) {
    std::vector<double> runs;
    for (int i = 0; i < std::min(rounds, 5); ++i) {
      const double t = time_process(argv);
      if (t < 0) break;
      runs.push_back(t);
    }
    if (runs.empty()) {
      std::printf("  %-7s not available\n", name.c_str());
      continue;
    }
    std::printf("  %-7s %.1f ms as a whole process; ratio %.1fx\n", name.c_str(), median(runs),
                median(runs) / median(total));
  }
  std::remove(out.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : "/work/shared/bench/screen-1080p.png";
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
  auto screen = screenshot::decode_png(bytes);
  if (!screen) {
    std::fprintf(stderr, "cannot read %s: %s\n", path.c_str(), screen.error().c_str());
    return 1;
  }
  unsetenv("WAYLAND_DISPLAY");
  run(*screen, 1920, 1080, rounds);
  run(*screen, 3840, 2160, rounds);
  return 0;
}
