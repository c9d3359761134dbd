#include "capture/capture_cleanup.hpp"

namespace pixmaron::capture {

// The recorders hold no worker until recording lands.
bool settle_gif_recorder_worker(shell::App&) { return true; }
bool settle_scroll_capture_worker(shell::App&) { return true; }

}  // namespace pixmaron::capture
