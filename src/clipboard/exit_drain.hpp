// The clipboard helper sweep at exit and the exit drain that holds an exit back until clipboard
// helpers and capture workers have settled.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>

#include "clipboard/helper_cleanup.hpp"
#include "shell/app.hpp"

namespace pixmaron::clipboard {

// (sweep_clipboard_helpers is declared in helper_cleanup.hpp: one exit sweep over the running
// clipboard helpers; true when every helper has settled.)

// Runs on the blocking pool: once a second, sweeps helpers and stops capture workers until both
// are settled, then asks the application to exit with `code`.
void exit_drain_task(shell::App& app, int32_t code);
// Posts an exit request with the code; when posting fails, ends the process at once.
void exit_app_with_code(shell::App& app, int32_t code);

// The drain's cycle with its parts replaceable, for tests: sleeps `interval`, runs both checks
// every cycle, and returns once `helpers_settled` is true and `workers` answers 1.
void drain_until_settled(std::chrono::milliseconds interval,
                         const std::function<bool()>& helpers_settled,
                         const std::function<int()>& workers);

}  // namespace pixmaron::clipboard
