/*
 * Holds an exit back by repeating the helper and worker checks until both pass in one cycle, then
 * requests the exit or ends the process directly.
 */
#include "clipboard/exit_drain.hpp"

#include <thread>

#include "capture/capture_worker.hpp"

namespace pixmaron::clipboard {

void drain_until_settled(std::chrono::milliseconds interval,
                         const std::function<bool()>& helpers_settled,
                         const std::function<int()>& workers) {
  for (;;) {
    std::this_thread::sleep_for(interval);
    bool helpers = helpers_settled();
    int live = workers();
    // Settled workers answer 1, not 0: with helpers settled and 2 live, another interval follows.
    if (helpers && live == 1) return;
  }
}

void exit_drain_task(shell::App& app, int32_t code) {
  drain_until_settled(std::chrono::seconds(1), sweep_clipboard_helpers, [] {
    (void)capture::capture_worker_registry();
    return capture::stop_all_capture_workers();
  });
  exit_app_with_code(app, code);
}

void exit_app_with_code(shell::App& app, int32_t code) {
  if (!app.request_exit(code).ok()) shell::App::exit_now(code);
}

}  // namespace pixmaron::clipboard
