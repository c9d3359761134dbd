// The main window: its close-to-tray flag and hiding it to the tray.
#pragma once
#include <atomic>

#include "common/result.hpp"
#include "shell/app.hpp"

namespace pixmaron::app {

// Managed state: whether closing "main" hides it instead. One atomic flag, initially on.
struct CloseToTrayState {
  std::atomic<bool> enabled{true};
};

// Hides the main window (and minimises it when hiding leaves it visible).
Status hide_main_window(shell::Window& window);

}  // namespace pixmaron::app
