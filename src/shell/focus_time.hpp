// The time stamp of a request to bring a window forward.
#pragma once

#include <gtk/gtk.h>

namespace pixmaron::shell {

// Windows that the program brings forward by itself (after a global shortcut, a tray click or a
// page's request) must pass the window manager's focus-stealing check. GTK stamps them with the
// time of the last input event that it saw itself, which is older than what the user did since
// in other programs: global shortcuts arrive on a connection of their own. On X11 the server's
// current time becomes the window's user time and is answered as the request's time; elsewhere
// the answer is GDK_CURRENT_TIME. The window must be realized.
guint32 stamp_request_time(GtkWidget* window);

}  // namespace pixmaron::shell
