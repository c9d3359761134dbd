// The clipboard helper sweep at exit and the exit drain that holds an exit back until clipboard
// helpers and capture workers have settled.
#pragma once
#include <cstdint>

#include "shell/app.hpp"

namespace pixmaron::clipboard {

// One pass over the running clipboard helpers; true when every helper has settled.
bool sweep_clipboard_helpers();
// Runs on the blocking pool: once a second, sweeps helpers and stops capture workers until both
// are settled, then asks the application to exit with `code`.
void exit_drain_task(shell::App& app, int32_t code);
// Posts an exit request with the code; when posting fails, ends the process at once.
void exit_app_with_code(shell::App& app, int32_t code);

}  // namespace pixmaron::clipboard
