// The main window "main": showing it, hiding it to the tray and the close-to-tray flag.
#pragma once
#include <atomic>

#include "common/result.hpp"
#include "shell/app.hpp"

namespace pixmaron::app {

inline constexpr const char* kMainWindowLabel = "main";
inline constexpr const char* kMainWindowNotFound = "Main window not found";

// Managed state: whether closing "main" hides it instead. One atomic flag, initially on; the main
// page sends its own setting when it loads it.
struct CloseToTrayState {
  std::atomic<bool> enabled{true};
};

// Main thread. Unminimises, shows and focuses "main"; "Main window not found" when it is gone.
Status show_main_window(shell::App& app);

// Main thread. Hides the window, and minimises it when the window manager still reports it
// visible afterwards.
Status hide_main_window(shell::Window& window);

}  // namespace pixmaron::app
