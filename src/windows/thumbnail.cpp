#include "windows/thumbnail.hpp"

#include "core/command.hpp"
#include "core/main_thread.hpp"

namespace pixmaron::windows {

// The main-thread runner and the window helpers of the core floor.
using core::new_webview_window_builder;
using core::primary_monitor;
using core::set_empty_window_title;
using core::set_min_inner_size;

std::pair<double, double> thumbnail_position(int32_t x, int32_t y, uint32_t w, uint32_t h,
                                             double s) {
  const double lx = static_cast<double>(w) / s + static_cast<double>(x) / s - kThumbnailWidth - 16;
  const double ly = static_cast<double>(h) / s + static_cast<double>(y) / s - kThumbnailHeight - 64;
  return {lx, ly};
}

shell::WindowConfig thumbnail_window_config(double x, double y) {
  shell::WindowConfig b = new_webview_window_builder(kThumbnailLabel, "thumbnail.html");
  set_empty_window_title(b);
  b.width = kThumbnailWidth;
  b.height = kThumbnailHeight;
  // GTK sizes a non-resizable window to at least its webview's natural height (200), taller than
  // the card; equal minimum and maximum size hints fix the size instead.
  set_min_inner_size(b, kThumbnailWidth, kThumbnailHeight);
  b.max_width = kThumbnailWidth;
  b.max_height = kThumbnailHeight;
  b.x = x;
  b.y = y;
  b.visible = false;
  b.resizable = true;  // fixed by the size hints above
  b.decorations = false;
  b.transparent = true;
  b.always_on_top = true;
  b.focus = false;
  b.skip_taskbar = true;
  return b;
}

Status show_thumbnail_window(shell::App& app) {
  if (auto* old = app.window(kThumbnailLabel)) old->request_close();
  auto primary = primary_monitor(app);
  if (!primary) return err(std::string("No monitor found"));
  const double s = primary->scale_factor;
  const auto [x, y] =
      thumbnail_position(primary->x, primary->y, primary->width, primary->height, s);
  auto w = app.create_window(thumbnail_window_config(x, y));
  if (!w) return err(w.error());
  (*w)->show();
  return Ok{};
}

PIXMARON_COMMAND(show_thumbnail_window) {
  if (!ctx.app) return err(json("Failed to run command: no application"));
  auto r = show_thumbnail_window(*ctx.app);
  if (!r) return err(json(r.error()));
  return json(nullptr);
}

}  // namespace pixmaron::windows
