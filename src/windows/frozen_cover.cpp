#include "windows/frozen_cover.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "shell/pointer_grab.hpp"

namespace pixmaron::windows {

namespace {

void remove_cover_when_free(GtkWidget* cover);

struct CoverState {
  std::shared_ptr<const CoverPicture> picture;
  CoverGesture gesture;
  bool dragging = false;             // pressed on the cover and not yet released
  bool leave_when_released = false;  // its window has been drawn meanwhile
};

constexpr const char* kCoverStateKey = "pixmaron-cover-state";

CoverState* cover_state(GtkWidget* cover) {
  return static_cast<CoverState*>(g_object_get_data(G_OBJECT(cover), kCoverStateKey));
}

// The drag's rectangle, corners in any order.
void drag_box(const CoverGesture& g, double& x, double& y, double& w, double& h) {
  x = std::min(g.start_x, g.end_x);
  y = std::min(g.start_y, g.end_y);
  w = std::abs(g.end_x - g.start_x);
  h = std::abs(g.end_y - g.start_y);
}

void draw_drag(cairo_t* cr, const CoverPicture& p, const CoverGesture& g, int w, int h) {
  double bx, by, bw, bh;
  drag_box(g, bx, by, bw, bh);
  // Everything outside the rectangle is dimmed.
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_rectangle(cr, 0, 0, w, h);
  cairo_rectangle(cr, bx, by, bw, bh);
  cairo_set_source_rgba(cr, 0, 0, 0, std::min(1.0, p.drag_dim));
  cairo_fill(cr);
  const double r = ((p.drag_rgb >> 16) & 0xff) / 255.0, gr = ((p.drag_rgb >> 8) & 0xff) / 255.0,
               b = (p.drag_rgb & 0xff) / 255.0;
  const double border = p.drag_border;
  if (bw > 0 && bh > 0 && border > 0) {
    // The border lies inside the rectangle.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_rectangle(cr, bx, by, bw, bh);
    if (bw > 2 * border && bh > 2 * border)
      cairo_rectangle(cr, bx + border, by + border, bw - 2 * border, bh - 2 * border);
    cairo_set_source_rgb(cr, r, gr, b);
    cairo_fill(cr);
  }
  // Its size above it.
  const std::string text =
      std::to_string(std::lround(bw)) + " x " + std::to_string(std::lround(bh));
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 12);
  cairo_font_extents_t fe;
  cairo_font_extents(cr, &fe);
  cairo_text_extents_t te;
  cairo_text_extents(cr, text.c_str(), &te);
  const double lx = bx, ly = std::max(0.0, by - 28);
  const double lw = te.x_advance + 12, lh = fe.height + 4;
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  cairo_rectangle(cr, lx, ly, lw, lh);
  cairo_set_source_rgba(cr, r, gr, b, 0.9);
  cairo_fill(cr);
  cairo_move_to(cr, lx + 6, ly + 2 + fe.ascent);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_show_text(cr, text.c_str());
}

gboolean draw_cover(GtkWidget* widget, cairo_t* cr, gpointer) {
  const CoverState* st = cover_state(widget);
  if (!st) return FALSE;
  const CoverPicture& p = *st->picture;
  const int w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      const_cast<uint8_t*>(p.pixels), CAIRO_FORMAT_RGB24, p.width, p.height, p.stride);
  cairo_save(cr);
  // On a scaled display the picture's pixels are the device's pixels.
  cairo_scale(cr, double(w) / p.width, double(h) / p.height);
  cairo_set_source_surface(cr, surface, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_FAST);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_surface_destroy(surface);
  if (st->gesture.seq > 0) {
    draw_drag(cr, p, st->gesture, w, h);
  } else if (p.dim > 0) {
    cairo_set_source_rgba(cr, 0, 0, 0, std::min(1.0, p.dim));
    cairo_paint(cr);
  }
  return TRUE;
}

// A press, move or release of the first button on a cover: the grab taken at the press keeps
// the moves and the release on the cover wherever the pointer goes.
gboolean on_cover_pointer(GtkWidget* cover, GdkEvent* e, gpointer) {
  CoverState* st = cover_state(cover);
  if (!st || !st->picture->on_gesture) return FALSE;
  double x = 0, y = 0;
  if (!gdk_event_get_coords(e, &x, &y)) return FALSE;
  x = std::clamp(x, 0.0, double(gtk_widget_get_allocated_width(cover)));
  y = std::clamp(y, 0.0, double(gtk_widget_get_allocated_height(cover)));
  CoverGesture& g = st->gesture;
  const GdkEventType type = gdk_event_get_event_type(e);
  guint button = 0;
  gdk_event_get_button(e, &button);
  if (type == GDK_BUTTON_PRESS && button == 1 && !st->dragging) {
    shell::grab_pointer_for_drag(cover, e);
    st->dragging = true;
    g.start_x = g.end_x = x;
    g.start_y = g.end_y = y;
    g.pressed = true;
  } else if (type == GDK_MOTION_NOTIFY && st->dragging) {
    g.end_x = x;
    g.end_y = y;
  } else if (type == GDK_BUTTON_RELEASE && button == 1 && st->dragging) {
    shell::release_pointer_for_drag(e);
    st->dragging = false;
    g.end_x = x;
    g.end_y = y;
    g.pressed = false;
  } else {
    return FALSE;
  }
  ++g.seq;
  gtk_widget_queue_draw(cover);
  const CoverGesture copy = g;
  const bool leave = !st->dragging && st->leave_when_released;
  st->picture->on_gesture(copy);  // may destroy the cover
  if (leave) remove_cover_when_free(cover);
  return TRUE;
}

// Destroys a cover, or, while it is being dragged on, once the button is released.
void remove_cover_when_free(GtkWidget* cover) {
  CoverState* st = cover_state(cover);
  if (st && st->dragging) {
    st->leave_when_released = true;
    return;
  }
  gtk_widget_destroy(cover);
}

// The cover of an overlay window, kept on the window's toolkit object.
constexpr const char* kWindowCoverKey = "pixmaron-window-cover";
constexpr const char* kWindowWatchedKey = "pixmaron-window-cover-watched";

GtkWidget* cover_of(GtkWidget* window) {
  return static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window), kWindowCoverKey));
}

void destroy_cover_of(GtkWidget* window, GtkWidget* cover) {
  g_object_set_data(G_OBJECT(window), kWindowCoverKey, nullptr);
  g_signal_handlers_disconnect_by_data(cover, window);
  gtk_widget_destroy(cover);
}

}  // namespace

bool show_cover_over(shell::Window& w, std::shared_ptr<const CoverPicture> picture, double x,
                     double y, double width, double height) {
  GtkWidget* window = w.gtk_window() ? GTK_WIDGET(w.gtk_window()) : nullptr;
  if (!window || !picture || !picture->pixels || picture->width <= 0 || picture->height <= 0 ||
      picture->stride < picture->width * 4 || !(width >= 1 && height >= 1))
    return false;
  if (GtkWidget* old = cover_of(window)) destroy_cover_of(window, old);
  // A popup: the window manager neither places nor frames it, so it is on the screen as soon as
  // the toolkit has drawn it; it takes no focus.
  GtkWidget* cover = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_set_default_size(GTK_WINDOW(cover), int(std::lround(width)), int(std::lround(height)));
  gtk_window_move(GTK_WINDOW(cover), int(std::lround(x)), int(std::lround(y)));
  gtk_widget_set_app_paintable(cover, TRUE);
  const bool takes_drags = bool(picture->on_gesture);
  g_object_set_data_full(G_OBJECT(cover), kCoverStateKey, new CoverState{std::move(picture)},
                         [](gpointer d) { delete static_cast<CoverState*>(d); });
  g_signal_connect(cover, "draw", G_CALLBACK(draw_cover), nullptr);
  if (takes_drags) {
    // Selected before the window exists, so that a press is taken as soon as it is mapped.
    gtk_widget_add_events(
        cover, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK);
    for (const char* signal : {"button-press-event", "motion-notify-event", "button-release-event"})
      g_signal_connect(cover, signal, G_CALLBACK(on_cover_pointer), nullptr);
    g_signal_connect(cover, "realize", G_CALLBACK(+[](GtkWidget* c, gpointer) {
                       GdkWindow* gw = gtk_widget_get_window(c);
                       if (GdkCursor* cursor =
                               gdk_cursor_new_from_name(gdk_window_get_display(gw), "crosshair")) {
                         gdk_window_set_cursor(gw, cursor);
                         g_object_unref(cursor);
                       }
                     }),
                     nullptr);
  }
  g_object_set_data(G_OBJECT(window), kWindowCoverKey, cover);
  g_signal_connect(cover, "destroy", G_CALLBACK(+[](GtkWidget* c, gpointer win) {
                     if (cover_of(GTK_WIDGET(win)) == c)
                       g_object_set_data(G_OBJECT(win), kWindowCoverKey, nullptr);
                   }),
                   window);
  // The window's end takes its cover along.
  if (!g_object_get_data(G_OBJECT(window), kWindowWatchedKey)) {
    g_object_set_data(G_OBJECT(window), kWindowWatchedKey, GINT_TO_POINTER(1));
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* win, gpointer) {
                       if (GtkWidget* c = cover_of(win)) destroy_cover_of(win, c);
                     }),
                     nullptr);
  }
  // The cover goes once the window's first frame with its page has been drawn, a moment later
  // from the loop, so that the toolkit has sent the window's pixels before the cover is unmapped.
  w.after_first_paint([window] {
    if (GtkWidget* c = cover_of(window)) {
      g_timeout_add(
          20,
          [](gpointer c) -> gboolean {
            remove_cover_when_free(GTK_WIDGET(c));
            g_object_unref(c);
            return G_SOURCE_REMOVE;
          },
          g_object_ref(c));
    }
  });
  gtk_widget_show(cover);
  return true;
}
}  // namespace pixmaron::windows
