/*
 * Builds window configurations, destroys windows by label, emits events with a null payload
 * through the app, and reads the primary monitor from GDK.
 */
#include "core/main_thread.hpp"

#include <gtk/gtk.h>

namespace pixmaron::core {

shell::WindowConfig new_webview_window_builder(const std::string& label, const std::string& page) {
  shell::WindowConfig b;
  b.label = label;
  b.url = page;
  return b;
}

Status try_close_window_by_label(shell::App& app, const std::string& label) {
  shell::Window* w = app.window(label);
  // An unknown label counts as success, so callers need not check first whether the window exists.
  if (!w) return Ok{};
  w->destroy();
  return Ok{};
}

void close_window_by_label(shell::App& app, const std::string& label) {
  (void)try_close_window_by_label(app, label);
}

Status emit_window_event(shell::App& app, shell::Window&, const std::string& event) {
  return app.emit(event, nullptr);
}

std::optional<MonitorDescription> primary_monitor(shell::App&) {
  GdkDisplay* d = gdk_display_get_default();
  GdkMonitor* m = d ? gdk_display_get_primary_monitor(d) : nullptr;
  // Covers both a missing default display and a display without a primary monitor.
  if (!m) return std::nullopt;
  GdkRectangle r;
  gdk_monitor_get_geometry(m, &r);
  int scale = gdk_monitor_get_scale_factor(m);
  MonitorDescription out;
  // GDK may give no model; the name then stays unset.
  if (const char* model = gdk_monitor_get_model(m)) out.name = model;
  // GDK geometry is in application pixels, so 1920x1080 at scale 2 becomes 3840x2160; the origin
  // is scaled likewise.
  out.x = r.x * scale;
  out.y = r.y * scale;
  out.width = static_cast<uint32_t>(r.width * scale);
  out.height = static_cast<uint32_t>(r.height * scale);
  out.scale_factor = static_cast<double>(scale);
  return out;
}

}  // namespace pixmaron::core
