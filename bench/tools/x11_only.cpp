// The capture tool reads an X server only: the session-type check and the Wayland grab library
// that the shared grab code can fall back to are answered here instead of being linked in.
#include <memory>

#include "common/session.hpp"
#include "screenshot/backends.hpp"
#include "screenshot/grab.hpp"

namespace pixmaron {
bool wayland_session() { return false; }
}  // namespace pixmaron

namespace pixmaron::screenshot {
std::unique_ptr<GrabLibrary> open_wayland_grab_library() { return nullptr; }
}  // namespace pixmaron::screenshot
