// Capture clean-up steps used by the exit path.
#pragma once
#include "shell/app.hpp"

namespace pixmaron::capture {

// Stops and settles the GIF recorder's and the scroll capture's workers; true when settled.
bool settle_gif_recorder_worker(shell::App& app);
bool settle_scroll_capture_worker(shell::App& app);

}  // namespace pixmaron::capture
