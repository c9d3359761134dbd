// The tray icon image, embedded in the executable.
#pragma once
#include <span>

namespace pixmaron::app {

// The PNG bytes of the 32 x 32 tray icon.
std::span<const unsigned char> tray_icon_png();

}  // namespace pixmaron::app
