#include "app/tray.hpp"

namespace pixmaron::app {

// The tray arrives with its own module; until then start-up runs without one.
Status create_main_tray(shell::App&) { return Ok{}; }

}  // namespace pixmaron::app
