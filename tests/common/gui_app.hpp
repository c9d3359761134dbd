// A real application for GUI tests under the test's X display. One application per process:
// ctest runs each test in its own process, and the second call in one process answers nullptr.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "app/startup.hpp"
#include "config/app_config.hpp"
#include "windows/main_thread.hpp"

namespace pixmaron::testing {

inline shell::App* live_app() {
  static bool built_once = false;
  if (built_once) return nullptr;
  built_once = true;
  static config::AppConfig cfg = config::build_context_on_thread();
  cfg.windows.clear();
  shell::ShellOptions o;
  o.single_instance = false;
  auto app = shell::App::build(cfg, o);
  if (!app.ok()) {
    ADD_FAILURE() << app.error();
    return nullptr;
  }
  app::register_managed_state((*app)->state());
  (*app)->set_window_event_handler(app::on_window_event);
  return *app;
}

// Runs `body` on a worker thread once the loop is ready; the worker then ends the loop. The
// application's exit handling (helper sweeps, worker drain) is left out: these tests leave capture
// workers recorded on hand-made leases.
inline void run_with_worker(shell::App& app, std::function<void()> body) {
  std::thread t;
  auto res = app.run([&](shell::App& a, shell::RunEvent& ev) {
    if (ev.kind == shell::RunEventKind::Ready) {
      t = std::thread([&a, body] {
        body();
        (void)a.request_exit(0);
      });
    }
  });
  if (t.joinable()) t.join();
  EXPECT_TRUE(res.ok());
}

// Runs `f` on the main thread and answers its value (a default value when the runner failed).
template <class T>
T on_main(shell::App& app, std::function<T()> f) {
  auto r =
      windows::run_on_main_thread_and_wait<T>(app, [&]() -> Result<T, std::string> { return f(); });
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? *r : T{};
}

}  // namespace pixmaron::testing
