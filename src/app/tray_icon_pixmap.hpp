// The tray icon's pixels offered on the item itself (its IconPixmap), beside the icon's name.
#pragma once

namespace pixmaron::app {

// Installs, once, the filter that offers the icon's pixels on the session connection the
// indicator library exports its item on. Nothing happens without a session bus.
void offer_icon_pixmap();

}  // namespace pixmaron::app
