/*
 * Detects Wayland from the environment on each call, without contacting a compositor.
 */
#include "common/session.hpp"

#include <glib.h>

#include <cstdlib>

namespace pixmaron {

bool wayland_session() {
  const char* v = std::getenv("WAYLAND_DISPLAY");
  return v != nullptr && g_utf8_validate(v, -1, nullptr);
}

}  // namespace pixmaron
