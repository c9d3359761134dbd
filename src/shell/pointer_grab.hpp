// Holding the pointer for one window during a drag of the first button.
#pragma once

typedef struct _GtkWidget GtkWidget;
typedef union _GdkEvent GdkEvent;

namespace pixmaron::shell {

// Holds the pointer for `widget`'s window from a press of the first button: without it the
// implicit grab of the press passes moves and the release over another window of the program to
// that window, and the drag loses its end.
void grab_pointer_for_drag(GtkWidget* widget, GdkEvent* press);
// Lets the pointer go at the release.
void release_pointer_for_drag(GdkEvent* release);

}  // namespace pixmaron::shell
