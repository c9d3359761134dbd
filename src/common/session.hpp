// Which kind of desktop session the program runs in.
#pragma once

namespace pixmaron {

// Whether the program runs on a Wayland session: WAYLAND_DISPLAY is set to valid UTF-8 (an empty
// value counts as set).
bool wayland_session();

}  // namespace pixmaron
