#include "clipboard/exit_drain.hpp"

#include <chrono>
#include <thread>

#include "capture/capture_worker.hpp"

namespace pixmaron::clipboard {

// No clipboard helper can run before clipboard delivery lands.
bool sweep_clipboard_helpers() { return true; }

void exit_drain_task(shell::App& app, int32_t code) {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    bool helpers = sweep_clipboard_helpers();
    int workers = capture::stop_all_capture_workers();
    if (helpers && workers == 1) break;
  }
  exit_app_with_code(app, code);
}

void exit_app_with_code(shell::App& app, int32_t code) {
  if (!app.request_exit(code).ok()) shell::App::exit_now(code);
}

}  // namespace pixmaron::clipboard
