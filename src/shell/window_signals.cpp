// What a window and its view hear from GTK and WebKit: close requests, moves and sizes, focus,
// their end, page loads, crashes of the web process and navigations.

#include <string>

#include "config/app_config.hpp"
#include "shell/app_internal.hpp"

namespace pixmaron::shell {

gboolean AppInternals::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  WindowEvent ev;
  ev.kind = WindowEventKind::CloseRequested;
  w->app_.handle_window_event(*w, ev);
  if (!ev.close_prevented) w->destroy();
  return TRUE;  // GTK never destroys on its own; destroy() above does it
}

gboolean AppInternals::on_configure(GtkWidget* widget, GdkEventConfigure* e, gpointer data) {
  auto* w = static_cast<Window*>(data);
  int scale = gtk_widget_get_scale_factor(widget);
  auto* last = static_cast<int*>(g_object_get_data(G_OBJECT(widget), "pixmaron-geom"));
  if (!last) {
    last = g_new0(int, 5);
    g_object_set_data_full(G_OBJECT(widget), "pixmaron-geom", last, g_free);
  }
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  if (!last[4] || last[0] != x || last[1] != y) {
    WindowEvent ev;
    ev.kind = WindowEventKind::Moved;
    ev.x = x * scale;
    ev.y = y * scale;
    w->app_.handle_window_event(*w, ev);
  }
  if (!last[4] || last[2] != e->width || last[3] != e->height) {
    WindowEvent ev;
    ev.kind = WindowEventKind::Resized;
    ev.width = static_cast<uint32_t>(e->width * scale);
    ev.height = static_cast<uint32_t>(e->height * scale);
    w->app_.handle_window_event(*w, ev);
  }
  last[0] = x;
  last[1] = y;
  last[2] = e->width;
  last[3] = e->height;
  last[4] = 1;
  return FALSE;
}

gboolean AppInternals::on_state(GtkWidget*, GdkEventWindowState* e, gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->minimized_ = (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  w->focused_ = (e->new_window_state & GDK_WINDOW_STATE_FOCUSED) != 0;
  return FALSE;
}

gboolean AppInternals::on_focus(GtkWidget*, GdkEventFocus* e, gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->focused_ = e->in != 0;
  WindowEvent ev;
  ev.kind = WindowEventKind::Focused;
  ev.focused = w->focused_;
  w->app_.handle_window_event(*w, ev);
  return FALSE;
}

void AppInternals::on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->release_paint();
  w->destroyed_ = true;
  w->window_ = nullptr;
  w->view_ = nullptr;
  w->first_paint_handler_ = 0;
  w->first_paint_ = nullptr;
  if (w->spare_) {
    w->held_.clear();
    return;  // never a window of the application's: nobody hears of it
  }
  trim_heap_soon();
  WindowEvent ev;
  ev.kind = WindowEventKind::Destroyed;
  w->app_.handle_window_event(*w, ev);
  w->app_.forget_window(w);
}

void AppInternals::on_view_close(WebKitWebView*, gpointer data) {
  static_cast<Window*>(data)->destroy();
}

void AppInternals::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<Window*>(data);
  // A new document starts without listeners.
  if (event == WEBKIT_LOAD_COMMITTED) w->listened_events.clear();
  if (event == WEBKIT_LOAD_STARTED) w->hold_paint();
  if (event == WEBKIT_LOAD_FINISHED) w->release_paint();
}

gboolean AppInternals::on_view_draw(GtkWidget*, cairo_t*, gpointer data) {
  return static_cast<Window*>(data)->paint_held_;  // true: the view's own drawing is skipped
}

gboolean AppInternals::on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                             gpointer) {
  // Every view shares one web process: reload them all. Each view reports the crash; the
  // handler hears of it once.
  if (g_app) {
    // The hidden host view too: views created later are related to it and share its process.
    if (auto* host = static_cast<WebKitWebView*>(g_app->host_view_))
      if (view != host) webkit_web_view_load_uri(host, "about:blank");
    for (const auto& label : g_app->window_labels())
      if (auto* w = g_app->window(label); w && w->web_view()) webkit_web_view_reload(w->web_view());
    (void)g_app->post([] {
      if (g_app) g_app->discard_prepared_windows();
    });
    if (!g_app->web_process_report_pending_) {
      g_app->web_process_report_pending_ = true;
      (void)g_app->post([] {
        if (!g_app) return;
        g_app->web_process_report_pending_ = false;
        if (g_app->web_process_) g_app->web_process_(*g_app);
      });
    }
  }
  (void)view;
  return FALSE;
}

// A window of ours never leaves the application's own pages: any other address is refused, and
// a link to one that the URL opener may open goes to the opener instead.
gboolean AppInternals::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (!w->app_window_ || (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                          type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION))
    return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  std::string address = uri ? uri : "";
  if (address.rfind(std::string(kAppOrigin) + "/", 0) == 0 ||
      address.rfind(std::string("blob:") + kAppOrigin + "/", 0) == 0 ||
      address.rfind("about:", 0) == 0)
    return FALSE;
  webkit_policy_decision_ignore(decision);
  if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
      g_app) {
    char* scheme = g_uri_parse_scheme(address.c_str());
    std::string sc = scheme ? scheme : "";
    g_free(scheme);
    for (auto& c : sc) c = static_cast<char>(g_ascii_tolower(c));
    bool allowed = false;
    for (const auto& o : g_app->config().capabilities.opener_schemes) allowed |= o == sc;
    if (allowed) (void)g_app_info_launch_default_for_uri(address.c_str(), nullptr, nullptr);
  }
  return TRUE;
}

GtkWidget* AppInternals::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;  // pages never open windows of their own
}

gboolean AppInternals::on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                       WebKitHitTestResult*, gpointer) {
  return !g_getenv("PIXMARON_DEVTOOLS");
}

}  // namespace pixmaron::shell
