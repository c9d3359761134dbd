// What the benchmarks share: the screen they capture and a shell that opens no window of its own.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "../tests/common/x_server.hpp"
#include "config/app_config.hpp"
#include "screenshot/image.hpp"
#include "shell/app.hpp"

namespace pixmaron::bench {

// The bench screen kept in the repository (bench/screen-1080p.png), by its path in the source tree.
inline const char* const kBenchScreen = PIXMARON_BENCH_SCREEN;

// Whether an argument is a count (digits alone) rather than a path.
inline bool is_count(const char* arg) {
  if (!arg || !*arg) return false;
  for (const char* c = arg; *c; ++c)
    if (*c < '0' || *c > '9') return false;
  return true;
}

// The arguments [screen.png] [count]: a first argument of digits alone is the count, and the
// screen is then the default one.
inline const char* screen_arg(int argc, char** argv) {
  return argc > 1 && !is_count(argv[1]) ? argv[1] : kBenchScreen;
}

inline int count_arg(int argc, char** argv, int fallback) {
  const char* arg = argc > 1 && is_count(argv[1]) ? argv[1] : argc > 2 ? argv[2] : nullptr;
  return arg ? std::max(1, std::atoi(arg)) : fallback;
}

// The screen image named by the first argument (the repository's bench screen by default); a
// message on stderr and nothing when it cannot be read.
inline std::optional<screenshot::RgbaImage> load_screen(int argc, char** argv) {
  const std::string path = screen_arg(argc, argv);
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
  auto screen = screenshot::decode_png(bytes);
  if (!screen) {
    std::fprintf(stderr, "cannot read %s: %s\n", path.c_str(), screen.error().c_str());
    return std::nullopt;
  }
  return std::move(*screen);
}

// An Xvfb of the given size whose root shows the screen image, tiled when the display is larger;
// a message on stdout and false when the server does not start.
inline bool start_screen_display(test::XvfbServer& server, const screenshot::RgbaImage& screen,
                                 int width, int height) {
  if (!server.start(width, height)) {
    std::printf("%dx%d: cannot start Xvfb\n", width, height);
    return false;
  }
  server.paint_root(0, 0, width, height, [&](int x, int y) {
    const uint8_t* p = &screen.pixels[(size_t(y % screen.height) * screen.width +
                                       size_t(x % screen.width)) * 4];
    return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
  });
  return true;
}

// The shell with the application's configuration but none of its windows, and no single-instance
// claim, so that a benchmark can run beside a running program. The shell keeps a pointer to the
// configuration, so it lives as long as the process.
inline shell::App* build_headless_app(const char* who) {
  static config::AppConfig cfg = [] {
    auto c = config::build_context_on_thread();
    c.windows.clear();
    return c;
  }();
  shell::ShellOptions o;
  o.single_instance = false;
  auto built = shell::App::build(cfg, o);
  if (!built.ok()) {
    std::fprintf(stderr, "%s: %s\n", who, built.error().c_str());
    return nullptr;
  }
  return *built;
}

}  // namespace pixmaron::bench
