/*
 * Takes and releases a GDK seat grab around a drag, finding the seat through the device of the
 * event passed in.
 */
#include "shell/pointer_grab.hpp"

#include <gtk/gtk.h>

namespace pixmaron::shell {

void grab_pointer_for_drag(GtkWidget* widget, GdkEvent* press) {
  GdkWindow* gw = gtk_widget_get_window(widget);
  GdkDevice* device = gdk_event_get_device(press);
  // A widget has no GdkWindow before it is realized; then nothing is grabbed.
  if (!gw || !device) return;
  GdkSeat* seat = gdk_device_get_seat(device);
  if (!seat) return;
  (void)gdk_seat_grab(seat, gw, GDK_SEAT_CAPABILITY_ALL_POINTING, FALSE, nullptr, press, nullptr,
                      nullptr);
}

void release_pointer_for_drag(GdkEvent* release) {
  GdkDevice* device = gdk_event_get_device(release);
  if (GdkSeat* seat = device ? gdk_device_get_seat(device) : nullptr) gdk_seat_ungrab(seat);
}

}  // namespace pixmaron::shell
