// A GIF recording of a 1280 × 720 region through the real commands, on a private Xvfb showing
// the bench screen (tiled on the larger screen): 10 fps on 3840 × 2160 and 20 fps on
// 1920 × 1080, four seconds each. Prints the frames of the decoded GIF (ImageMagick) against
// the recording's length, that is the rate the recording kept, and the GIF's own duration.
//
//   cmake --build build --target benchmarks
//   build/gif_record_bench [path/to/screen-1080p.png] [seconds]
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../tests/common/x_server.hpp"
#include "bench_support.hpp"
#include "app/dispatcher.hpp"
#include "common/base64.hpp"
#include "common/uuid.hpp"
#include "screenshot/image.hpp"

using namespace pixmaron;
using Clock = std::chrono::steady_clock;

namespace {

// Runs a program and answers its standard output.
std::string output_of(const std::vector<std::string>& argv) {
  int fds[2];
  // If the pipe cannot be made the answer is an empty string, which the caller's parsing turns
  // into zero frames.
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    // The child's standard output becomes the pipe's write end. Both original descriptors can then
    // be closed, since descriptor 1 keeps the pipe open across the exec.
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp fails. `_exit` skips the exit handlers and stdio buffers copied
    // from the parent, which would otherwise print pending output twice.
    _exit(127);
  }
  // While the parent still held a write end, the read loop below would never see end of file.
  close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  close(fds[0]);
  // Reaped only after the output is drained: a child blocked on a full pipe would never exit if
  // the wait came first.
  waitpid(pid, nullptr, 0);
  return out;
}

void run(const screenshot::RgbaImage& screen, int width, int height, uint32_t fps, int seconds) {
  test::XvfbServer server;
  if (!bench::start_screen_display(server, screen, width, height)) return;

  const Uuid req = Uuid::v4();
  auto lease = app::dispatch_for_test("acquire_capture", {{"requestId", req.str()}, {"action", "gif"}});
  if (!lease || !lease->contains("lease")) {
    std::printf("no lease: %s\n", lease ? lease->dump().c_str() : lease.error().dump().c_str());
    return;
  }
  const json cont = {{"requestId", req.str()},
                     {"sessionId", (*lease)["lease"]["sessionId"]},
                     {"action", "gif"}};
  (void)app::dispatch_for_test("transition_capture", {{"requestId", req.str()}, {"next", "capturing"}});
  // The region spans x 200 to 1480 and y 150 to 870, so it fits inside both display sizes used by
  // main.
  auto start = app::dispatch_for_test("start_gif_recording", {{"continuation", cont},
                                                              {"x", 200},
                                                              {"y", 150},
                                                              {"width", 1280},
                                                              {"height", 720},
                                                              {"fps", fps},
                                                              {"maxSeconds", seconds}});
  if (!start) {
    std::printf("start failed: %s\n", start.error().dump().c_str());
    return;
  }
  // Sleeps 300 ms past `maxSeconds` (4 s gives 4300 ms), so the requested length has gone by
  // before the status is read and the stop is timed.
  std::this_thread::sleep_for(std::chrono::milliseconds(seconds * 1000 + 300));
  auto status = app::dispatch_for_test("get_recording_status", json::object());
  const auto t0 = Clock::now();
  auto url = app::dispatch_for_test("stop_gif_recording", {{"continuation", cont}});
  const double encode_s = std::chrono::duration<double>(Clock::now() - t0).count();
  (void)app::dispatch_for_test("acknowledge_legacy_consumer",
                               {{"continuation", cont}, {"outcome", "delivered"}});
  if (!url || !url->is_string()) {
    std::printf("stop failed: %s\n", url ? url->dump().c_str() : url.error().dump().c_str());
    return;
  }
  const std::string text = url->get<std::string>();
  // Drops the data URL's header up to and including the first comma, leaving the base64 text.
  auto bytes = base64_decode(text.substr(text.find(',') + 1));
  const std::string file = "/tmp/pixmaron-gif-bench-" + std::to_string(getpid()) + ".gif";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before `identify` opens it.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()),
                                              std::streamsize(bytes->size()));
  // One line per frame: its delay in hundredths of a second and its size.
  std::istringstream frames(output_of({"identify", "-format", "%T %wx%h\n", file}));
  int count = 0, centis = 0;
  std::string size;
  std::map<int, int> delays;  // frame delay in hundredths → frames
  // Each pass takes one pair such as "10 1280x720" and stops at the end of the output. `size`
  // keeps the last frame's value.
  for (int delay; frames >> delay >> size;) {
    ++count;
    centis += delay;
    ++delays[delay];
  }
  std::string delay_text;
  // The map is ordered, so shorter delays come first; 38 frames of 10 hundredths and one of 20
  // give "38 x 100 ms, 1 x 200 ms".
  for (const auto& [d, n] : delays)
    delay_text += (delay_text.empty() ? "" : ", ") + std::to_string(n) + " x " + std::to_string(d * 10) + " ms";
  std::remove(file.c_str());
  // The rate is taken over the requested length, without the extra 300 ms: 38 frames in 4 s at 10
  // fps are 9.5 frames/s, or 95% of the rate.
  const double recorded_s = double(seconds);
  std::printf(
      "%dx%d, 1280x720 region at %u fps for %d s: %d frames (%s) in the decoded GIF = %.1f "
      "frames/s kept (%.0f%% of the rate); the GIF plays %.2f s (delays: %s); status %s; stop + "
      "encode %.1f s\n",
      width, height, fps, seconds, count, size.c_str(), count / recorded_s,
      100.0 * count / (recorded_s * fps), centis / 100.0, delay_text.c_str(),
      status ? status->dump().c_str() : "?", encode_s);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = bench::count_arg(argc, argv, 4);
  auto screen = bench::load_screen(argc, argv);
  if (!screen) return 1;
  // Done before either run, so that neither this process nor the programs it starts find the
  // desktop's Wayland display through the environment.
  unsetenv("WAYLAND_DISPLAY");
  run(*screen, 3840, 2160, 10, seconds);
  run(*screen, 1920, 1080, 20, seconds);
  return 0;
}
