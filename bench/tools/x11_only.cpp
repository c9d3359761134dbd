// The capture tool reads an X server only: the session-type check and the Wayland grab library
// that the shared grab code can fall back to are answered here instead of being linked in.
#include <memory>

#include "screenshot/backends.hpp"
#include "screenshot/grab.hpp"

namespace pixmaron::screenshot {
bool is_wayland() { return false; }
std::unique_ptr<GrabLibrary> open_wayland_grab_library() { return nullptr; }
}  // namespace pixmaron::screenshot
