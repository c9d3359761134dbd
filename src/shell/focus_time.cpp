// Kept apart from the rest of the shell: the X11 headers define macros (Status, None, Bool) that
// clash with the program's own names.
#include "shell/focus_time.hpp"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace pixmaron::shell {

guint32 stamp_request_time(GtkWidget* window) {
#ifdef GDK_WINDOWING_X11
  GdkWindow* gw = window ? gtk_widget_get_window(window) : nullptr;
  if (gw && GDK_IS_X11_WINDOW(gw)) {
    const guint32 now = gdk_x11_get_server_time(gw);
    gdk_x11_window_set_user_time(gw, now);
    return now;
  }
#endif
  return GDK_CURRENT_TIME;
}

}  // namespace pixmaron::shell
