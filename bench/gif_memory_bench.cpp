// A long GIF recording through the real commands: the whole 1920 × 1080 screen of a private Xvfb
// showing the bench screen, at 20 fps for 30 s (the frames are scaled to 960 × 540). Prints the
// process's peak memory while recording and while the stop encodes (private dirty from
// /proc/self/smaps_rollup, sampled every 20 ms, and the kernel's high-water mark of resident
// memory), and the time from the stop command to the finished GIF's data URL, beside the goals.
// The page's preview (the data URL handed over and decoded) comes after that.
//
//   cmake --build build --target gif_memory_bench
//   dbus-run-session -- build/gif_memory_bench [path/to/screen.png] [seconds]
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "../tests/common/x_server.hpp"
#include "app/dispatcher.hpp"
#include "bench_support.hpp"
#include "common/base64.hpp"
#include "common/uuid.hpp"

using namespace pixmaron;
using Clock = std::chrono::steady_clock;

namespace {

// A "Name:   123 kB" field of a /proc/self file, in MB.
double field_mb(const char* file, const char* name) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(name, 0) != 0) continue;
    std::istringstream s(line.substr(std::string(name).size()));
    double kb = 0;
    s >> kb;
    return kb / 1024.0;
  }
  return 0;
}

double load_average() {
  double l[3] = {0, 0, 0};
  return getloadavg(l, 3) > 0 ? l[0] : -1;
}

// Samples private dirty memory until stopped and keeps the peak.
class PeakSampler {
 public:
  PeakSampler()
      : thread_([this] {
          while (!stop_) {
            const double now = field_mb("/proc/self/smaps_rollup", "Private_Dirty:");
            if (now > peak_) peak_ = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  ~PeakSampler() { finish(); }
  double finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return peak_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<double> peak_{0};
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 30;
  auto screen = bench::load_screen(argc, argv);
  if (!screen) return 1;
  unsetenv("WAYLAND_DISPLAY");
  test::XvfbServer server;
  if (!bench::start_screen_display(server, *screen, 1920, 1080)) return 1;

  const Uuid req = Uuid::v4();
  auto lease = app::dispatch_for_test("acquire_capture", {{"requestId", req.str()}, {"action", "gif"}});
  if (!lease || !lease->contains("lease")) {
    std::printf("no lease: %s\n", lease ? lease->dump().c_str() : lease.error().dump().c_str());
    return 1;
  }
  const json cont = {{"requestId", req.str()},
                     {"sessionId", (*lease)["lease"]["sessionId"]},
                     {"action", "gif"}};
  (void)app::dispatch_for_test("transition_capture", {{"requestId", req.str()}, {"next", "capturing"}});
  const double before = field_mb("/proc/self/smaps_rollup", "Private_Dirty:");
  const double load_before = load_average();
  PeakSampler recording;
  auto start = app::dispatch_for_test(
      "start_gif_recording", {{"continuation", cont}, {"x", 0}, {"y", 0}, {"width", 1920},
                              {"height", 1080}, {"fps", 20}, {"maxSeconds", seconds}});
  if (!start) {
    std::printf("start failed: %s\n", start.error().dump().c_str());
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(seconds * 1000 + 300));
  auto status = app::dispatch_for_test("get_recording_status", json::object());
  const double recording_peak = recording.finish();
  PeakSampler encoding;
  const auto t0 = Clock::now();
  auto url = app::dispatch_for_test("stop_gif_recording", {{"continuation", cont}});
  const double stop_s = std::chrono::duration<double>(Clock::now() - t0).count();
  const double encoding_peak = encoding.finish();
  (void)app::dispatch_for_test("acknowledge_legacy_consumer",
                               {{"continuation", cont}, {"outcome", "delivered"}});
  if (!url || !url->is_string()) {
    std::printf("stop failed: %s\n", url ? url->dump().c_str() : url.error().dump().c_str());
    return 1;
  }
  const std::string& text = url->get_ref<const std::string&>();
  const double peak = std::max(recording_peak, encoding_peak);
  std::printf(
      "1920x1080 screen at 20 fps for %d s (%s): GIF %.1f MB, data URL %.1f MB\n"
      "  private dirty: %.0f MB before, peak %.0f MB while recording, %.0f MB while the stop "
      "encodes; high-water mark of resident memory %.0f MB\n"
      "  peak memory %.0f MB (goal <= 600 MB: %s)\n"
      "  stop -> finished data URL %.2f s (goal for stop -> preview <= 1 s: %s)\n"
      "  load average %.1f before, %.1f after\n",
      seconds, status ? status->dump().c_str() : "?", double(text.size() - 22) * 3 / 4 / 1e6,
      double(text.size()) / 1e6, before, recording_peak, encoding_peak,
      field_mb("/proc/self/status", "VmHWM:"), peak, peak <= 600 ? "met" : "NOT met", stop_s,
      stop_s <= 1.0 ? "met" : "NOT met", load_before, load_average());
  return 0;
}
