// The tray icon "main-tray" with its localised menu.
#pragma once
#include "common/result.hpp"
#include "shell/app.hpp"

namespace pixmaron::app {

// Builds the tray icon, its menu and its handlers. An error aborts start-up.
Status create_main_tray(shell::App& app);

}  // namespace pixmaron::app
