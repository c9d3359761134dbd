// Makes sure the tray icon reaches the tray host: once the host's name is there, the tray looks
// whether its indicator registered with it, and builds a fresh indicator when it did not (up to
// three times).
#pragma once
#include <glib.h>

namespace pixmaron::app {

// Starts watching the tray host's name on the session bus; the watch's id, for
// g_bus_unwatch_name.
guint watch_tray_host();

}  // namespace pixmaron::app
