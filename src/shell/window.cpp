// The shell's window: a GTK window with one web view, shown, moved and painted on request.

#include <string>

#include "shell/app_internal.hpp"
#include "shell/focus_time.hpp"
#include "shell/pointer_grab.hpp"

namespace pixmaron::shell {

GtkWindow* Window::gtk_window() const { return window_ ? GTK_WINDOW(window_) : nullptr; }
void Window::show() {
  if (!window_) return;
  gtk_widget_show_all(window_);
  // Showing the window again while a handler is waiting must not connect a second one.
  if (first_paint_ && !first_paint_handler_) {
    first_paint_handler_ = g_signal_connect_after(
        window_, "draw", G_CALLBACK(+[](GtkWidget* win, cairo_t*, gpointer d) -> gboolean {
          auto* self = static_cast<Window*>(d);
          // The handler stays connected during a hold; the draw that release_paint queues gives it
          // another turn.
          if (self->paint_held_) return FALSE;  // the page is not drawn yet
          g_signal_handler_disconnect(win, self->first_paint_handler_);
          self->first_paint_handler_ = 0;
          // Taken out before the call, so the hook runs once and may itself set a new one without
          // losing it.
          auto hook = std::move(self->first_paint_);
          self->first_paint_ = nullptr;
          if (hook) hook();
          return FALSE;
        }),
        this);
  }
}

// Needs to be set before show(), which connects the handler only if a hook is there.
void Window::after_first_paint(std::function<void()> hook) { first_paint_ = std::move(hook); }

void Window::hide() {
  if (!window_) return;
  gtk_widget_hide(window_);
  trim_heap_soon();
}
void Window::focus() {
  if (!window_) return;
  // Creates the GDK window if the widget has none yet, so that the focus request below has
  // something to act on.
  gtk_widget_realize(window_);
  const guint32 when = stamp_request_time(window_);
  gtk_window_present_with_time(GTK_WINDOW(window_), when);
  if (GdkWindow* gw = gtk_widget_get_window(window_)) gdk_window_focus(gw, when);
}
void Window::unminimize() {
  if (window_) gtk_window_deiconify(GTK_WINDOW(window_));
}
void Window::minimize() {
  if (window_) gtk_window_iconify(GTK_WINDOW(window_));
}
bool Window::is_visible() const { return window_ && gtk_widget_get_visible(window_); }
bool Window::is_minimized() const { return minimized_; }
bool Window::is_focused() const {
  return window_ && (focused_ || gtk_window_is_active(GTK_WINDOW(window_)));
}
void Window::destroy() {
  // Destruction leads to on_destroy, which clears window_, so a later call does nothing.
  if (window_ && !destroyed_) gtk_widget_destroy(window_);
}
void Window::request_close() {
  if (!window_) return;
  // Takes the same path as a close by the user: the application may prevent it, otherwise the
  // window is destroyed.
  AppInternals::on_delete(window_, nullptr, this);
}
double Window::scale_factor() const {
  return window_ ? static_cast<double>(gtk_widget_get_scale_factor(window_)) : 1.0;
}
void Window::set_always_on_top(bool on) {
  if (window_) gtk_window_set_keep_above(GTK_WINDOW(window_), on);
}
void Window::set_title(const std::string& title) {
  if (window_) gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
}
std::pair<double, double> Window::position() const {
  int x = 0, y = 0;
  if (window_) gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  return {x, y};
}
std::pair<double, double> Window::size() const {
  int w = 0, h = 0;
  if (window_) gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
  return {w, h};
}

void Window::keep_pointer_during_drags() {
  // The mark on the view makes a second call harmless; the handlers would otherwise be connected
  // twice.
  if (!view_ || g_object_get_data(G_OBJECT(view_), "pixmaron-drag-grab")) return;
  g_object_set_data(G_OBJECT(view_), "pixmaron-drag-grab", GINT_TO_POINTER(1));
  // Connected before the view's own handlers run: the view still takes every press and release.
  g_signal_connect(view_, "button-press-event",
                   G_CALLBACK(+[](GtkWidget* v, GdkEventButton* e, gpointer) -> gboolean {
                     // GDK reports a double click with an extra event of another type, which is
                     // left out here so that only plain presses grab.
                     if (e->type == GDK_BUTTON_PRESS && e->button == 1)
                       grab_pointer_for_drag(v, reinterpret_cast<GdkEvent*>(e));
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(view_, "button-release-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer) -> gboolean {
                     if (e->button == 1) release_pointer_for_drag(reinterpret_cast<GdkEvent*>(e));
                     return FALSE;
                   }),
                   nullptr);
}

namespace {
// The longest the view of a loading page paints nothing.
constexpr guint kPaintHoldMs = 1000;
}  // namespace

void Window::hold_paint() {
  paint_held_ = true;
  // A running hold keeps its first deadline: held at 0 ms and again at 600 ms, painting resumes at
  // 1000 ms, not 1600.
  if (paint_deadline_) return;
  paint_deadline_ = g_timeout_add(
      kPaintHoldMs,
      [](gpointer d) -> gboolean {
        auto* w = static_cast<Window*>(d);
        // Cleared first because returning G_SOURCE_REMOVE already ends this source; release_paint
        // would otherwise remove it as well.
        w->paint_deadline_ = 0;
        w->release_paint();
        return G_SOURCE_REMOVE;
      },
      this);
}

// Reached from the end of a load, the deadline and the window's destruction, whichever comes
// first; without a hold it only clears the timer.
void Window::release_paint() {
  if (paint_deadline_) g_source_remove(paint_deadline_);
  paint_deadline_ = 0;
  if (!paint_held_) return;
  paint_held_ = false;
  // Drawing was skipped during the hold, so a new draw has to be requested or the view could stay
  // blank.
  if (view_) gtk_widget_queue_draw(GTK_WIDGET(view_));
}

void Window::load_page(const std::string& url) {
  if (!view_) return;
  std::string u = url;
  // The prefix below ends in a slash, so one leading slash is dropped: "/a.html" and "a.html" load
  // the same page.
  if (!u.empty() && u[0] == '/') u = u.substr(1);
  // Held from here: the web process starts on the page before the load reports its start.
  hold_paint();
  webkit_web_view_load_uri(view_, ("pixmaron://localhost/" + u).c_str());
}

}  // namespace pixmaron::shell
