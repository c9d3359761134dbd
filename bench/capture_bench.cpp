// Full-screen capture speed: the X11 grab alone and grab + PNG encode + base64, on a private
// Xvfb showing a mixed UI/photo screen, at 1920 × 1080 and 3840 × 2160; then whole processes
// writing a full-screen PNG file, run in turns on the same display: `capture_file` (the
// product's grab and encoder in a small program, built beside this one), `scrot` and
// ImageMagick's `import -window root`.
//
//   cmake --build build --target benchmarks
//   build/capture_bench [path/to/screen-1080p.png] [rounds]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../tests/common/x_server.hpp"
#include "bench_support.hpp"
#include "screenshot/grab.hpp"
#include "screenshot/image.hpp"

using namespace pixmaron;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// A program built beside this one.
std::string tool_path(const std::string& name) {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string self = n > 0 ? std::string(buf, size_t(n)) : std::string();
  const auto slash = self.rfind('/');
  return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/" + name;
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
  if (!bench::start_screen_display(server, screen, width, height)) return;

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

  // Whole processes in turns, so that a busy machine slows each of them alike.
  const std::string out = "/tmp/pixmaron-bench-" + std::to_string(getpid()) + ".png";
  struct Program {
    std::string name;
    std::vector<std::string> argv;
    std::vector<double> runs;
    bool failed = false;
  };
  std::vector<Program> programs{
      {"capture_file", {tool_path("capture_file"), out}},
      {"scrot", {"scrot", "-o", out}},
      {"import", {"import", "-display", server.display(), "-window", "root", out}}};
  for (int i = 0; i < rounds; ++i)
    for (auto& p : programs) {
      if (p.failed || (p.name == "import" && i >= 5)) continue;
      const double t = time_process(p.argv);
      if (t < 0) {
        p.failed = true;
        continue;
      }
      p.runs.push_back(t);
      if (p.name == "capture_file" && i == 0) {
        // The file holds the screen's pixels.
        std::ifstream f(out, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
        auto decoded = screenshot::decode_png(bytes);
        auto lib = screenshot::open_x11_grab_library();
        auto ids = lib->list_monitors();
        auto img = lib->grab_monitor(ids->front());
        std::printf("  capture_file's PNG %s the screen's pixels (%zu KiB)\n",
                    decoded && img && decoded->pixels == img->pixels ? "holds" : "DIFFERS from",
                    bytes.size() / 1024);
      }
    }
  const double ours = programs[0].runs.empty() ? 0 : median(programs[0].runs);
  for (const auto& p : programs) {
    if (p.runs.empty()) {
      std::printf("  %-12s not available\n", p.name.c_str());
      continue;
    }
    std::vector<double> sorted = p.runs;
    std::sort(sorted.begin(), sorted.end());
    std::printf("  %-12s %.1f ms as a whole process (min %.1f, max %.1f, %zu runs)", p.name.c_str(),
                median(p.runs), sorted.front(), sorted.back(), p.runs.size());
    if (&p != &programs[0] && ours > 0) std::printf("; %.1fx capture_file's time", median(p.runs) / ours);
    std::printf("\n");
  }
  std::remove(out.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = bench::count_arg(argc, argv, 15);
  auto screen = bench::load_screen(argc, argv);
  if (!screen) return 1;
  unsetenv("WAYLAND_DISPLAY");
  run(*screen, 1920, 1080, rounds);
  run(*screen, 3840, 2160, rounds);
  return 0;
}
