/*
 * Places and opens the small windows around a recorded region: a toolbar near it and four bars
 * framing it. Each show call closes the windows it is about to replace, picks the monitor holding
 * the region's centre, and divides pixel coordinates by a scale to get window coordinates. The
 * geometry functions touch no windows; the commands at the end only unpack arguments and turn the
 * status into JSON.
 */
#include "recording/recording_windows.hpp"

#include <algorithm>
#include <cmath>

#include "core/command.hpp"
#include "core/main_thread.hpp"

namespace pixmaron::recording {

using screenshot::MonitorInfo;

// Rejects zero, negative, infinite, NaN and subnormal values, since the placement code divides by
// the scale.
bool usable_scale(double s) { return std::isnormal(s) && s > 0; }

// Right and bottom edges are exclusive, so neighbours never both claim a point: with monitors
// covering x 0 to 1920 and 1920 to 3840, x 1920 belongs to the second. A point outside every
// monitor falls back to the primary, then to the first listed; only an empty list gives no result.
std::optional<MonitorInfo> monitor_for_point(const std::vector<MonitorInfo>& monitors, double cx,
                                             double cy) {
  for (const auto& m : monitors) {
    const double l = m.x, t = m.y;
    if (l <= cx && cx < l + m.width && t <= cy && cy < t + m.height) return m;
  }
  for (const auto& m : monitors)
    if (m.is_primary) return m;
  if (!monitors.empty()) return monitors.front();
  return std::nullopt;
}

double toolbar_scale(const MonitorInfo& monitor, std::optional<double> primary_scale) {
  if (usable_scale(monitor.scale_factor)) return monitor.scale_factor;
  if (primary_scale && usable_scale(*primary_scale)) return *primary_scale;
  return 1.0;
}

// `s` must be usable, as every coordinate is divided by it. The toolbar is centred under the
// region: with scale 2, a region at x 100 and 200 wide has its centre at 50 + 50 = 100, and half
// the toolbar width is taken off that.
Placement toolbar_placement(const MonitorInfo& m, double s, const Region& r, double w) {
  const double h = kToolbarHeight;
  const double left = m.x / s, top = m.y / s;
  const double right = left + m.width / s, bottom = top + m.height / s;
  const double min_x = left + kMonitorMargin;
  // On a monitor narrower than the toolbar plus its margins the upper bound would drop below the
  // lower one, which std::clamp does not allow; the toolbar then sits at the left margin. The
  // vertical bounds are guarded in the same way.
  const double max_x = std::max(right - w - kMonitorMargin, min_x);
  const double min_y = top + kMonitorMargin;
  const double max_y = std::max(bottom - h - kMonitorMargin, min_y);

  const double px = (r.width / s) * 0.5 + r.x / s - w / 2;
  const double below = r.y / s + r.height / s + kToolbarGap;
  const double above = r.y / s - h - kToolbarGap;
  double py;
  // Below the region is preferred, then above. When neither fits, as with a full-screen region,
  // the toolbar lies over the region at the bottom of the monitor.
  if (below + h <= bottom - kMonitorMargin)
    py = below;
  else if (above >= min_y)
    py = above;
  else
    py = bottom - h - kMonitorMargin;
  return {std::clamp(px, min_x, max_x), std::clamp(py, min_y, max_y), w, h};
}

// The bars lie wholly outside the region, so they do not cover its pixels. The top and bottom bars
// are longer by one thickness at each end and fill the corners, while the side bars span only the
// region's height, so no two overlap. At scale 2 a 100-pixel-wide region gives w = 50 and a top
// bar of 50 + 2t.
std::array<Bar, 4> border_bars(const Region& r, double s) {
  const double x = r.x / s, y = r.y / s, w = r.width / s, h = r.height / s;
  const double t = kBorderThickness;
  return {{
      {kBorderLabels[0], {x - t, y - t, w + 2 * t, t}},
      {kBorderLabels[1], {x - t, y + h, w + 2 * t, t}},
      {kBorderLabels[2], {x - t, y, t, h}},
      {kBorderLabels[3], {x + w, y, t, h}},
  }};
}

namespace {

std::optional<double> primary_scale(shell::App& app) {
  auto m = core::primary_monitor(app);
  if (!m) return std::nullopt;
  return m->scale_factor;
}

// A small, undecorated, always-on-top window that never takes the keyboard focus. GTK sizes a
// non-resizable window to at least its webview's natural size (far taller than a 2-pixel bar or a
// 52-pixel toolbar); equal minimum and maximum size hints hold the exact size instead.
shell::WindowConfig strip_window(const char* label, const char* page, const Placement& p) {
  shell::WindowConfig b = core::new_webview_window_builder(label, page);
  core::set_empty_window_title(b);
  b.width = p.width;
  b.height = p.height;
  core::set_min_inner_size(b, p.width, p.height);
  b.max_width = p.width;
  b.max_height = p.height;
  b.x = p.x;
  b.y = p.y;
  b.resizable = true;  // fixed by the size hints above
  b.decorations = false;
  b.always_on_top = true;
  b.focus = false;
  b.skip_taskbar = true;
  b.drag_drop_enabled = false;
  return b;
}

// The old toolbar is closed before anything can fail, so an error leaves no toolbar open. The
// centre is passed in separately because the two callers round it differently.
Status show_toolbar(shell::App& app, const char* label, const char* page, double width,
                    const Region& region, double cx, double cy) {
  core::close_window_by_label(app, label);
  auto monitors = screenshot::list_monitors_with_geometry(&app);
  if (!monitors) return err(monitors.error());
  auto monitor = monitor_for_point(*monitors, cx, cy);
  if (!monitor) return err(std::string("No monitor found for recording toolbar"));
  const double s = toolbar_scale(*monitor, primary_scale(app));
  auto cfg = strip_window(label, page, toolbar_placement(*monitor, s, region, width));
  cfg.transparent = true;
  auto w = app.create_window(cfg);
  if (!w) return err(w.error());
  return Ok{};
}

}  // namespace

Status show_recording_toolbar_window(shell::App& app, int32_t x, int32_t y, uint32_t w,
                                     uint32_t h) {
  // The centre of an integer region is whole, each half rounded toward zero.
  const int64_t cx = static_cast<int64_t>(x) + static_cast<int64_t>(w / 2);
  // Widened to 64 bits before adding, since a large offset plus half an unsigned size can exceed
  // 32 bits. A height of 5 at y 10 gives 10 + 2 = 12.
  const int64_t cy = static_cast<int64_t>(y) + static_cast<int64_t>(h / 2);
  const Region region{static_cast<double>(x), static_cast<double>(y), static_cast<double>(w),
                      static_cast<double>(h)};
  return show_toolbar(app, kRecordingToolbarLabel, "recording-toolbar.html",
                      kRecordingToolbarWidth, region, static_cast<double>(cx),
                      static_cast<double>(cy));
}

Status show_scrolling_toolbar_window(shell::App& app, const Region& r) {
  return show_toolbar(app, kScrollingToolbarLabel, "scrolling-toolbar.html",
                      kScrollingToolbarWidth, r, r.x + r.width * 0.5, r.y + r.height * 0.5);
}

void close_recording_border_windows(shell::App& app) {
  for (const char* label : kBorderLabels) core::close_window_by_label(app, label);
}

// Opens either all four bars or none. Bars of an earlier region are closed first because the new
// ones use the same labels.
Status show_recording_border_windows(shell::App& app, const Region& r) {
  close_recording_border_windows(app);
  auto monitors = screenshot::list_monitors_with_geometry(&app);
  if (!monitors) return err(monitors.error());
  auto monitor = monitor_for_point(*monitors, r.x + r.width * 0.5, r.y + r.height * 0.5);
  if (!monitor) return err(std::string("No monitor found for recording border"));
  double s = monitor->scale_factor;
  if (!usable_scale(s)) {
    // A primary monitor's scale is taken as it comes, but never a value that cannot divide.
    s = primary_scale(app).value_or(1.0);
    if (!usable_scale(s)) s = 1.0;
  }
  std::vector<std::string> built;
  for (const Bar& bar : border_bars(r, s)) {
    auto w = app.create_window(strip_window(bar.label, "recording-border.html", bar.place));
    if (!w) {
      // Bars already opened are closed again so that a partial frame does not stay on screen.
      for (const auto& label : built) core::close_window_by_label(app, label);
      return err("Failed to create recording border window '" + std::string(bar.label) +
                 "': " + w.error());
    }
    built.emplace_back(bar.label);
  }
  return Ok{};
}

namespace {

Region region_of(const core::CommandContext& ctx) {
  return {ctx.f64("regionX"), ctx.f64("regionY"), ctx.f64("regionWidth"), ctx.f64("regionHeight")};
}

// A failed status becomes a JSON error text, and success becomes JSON null because there is no
// value to return.
core::CommandResult answer(const Status& s) {
  if (!s) return err(json(s.error()));
  return json(nullptr);
}

}  // namespace

PIXMARON_COMMAND(show_recording_toolbar) {
  if (!ctx.app) return err(json("Failed to run command: no application"));
  return answer(show_recording_toolbar_window(*ctx.app, ctx.i32("regionX"), ctx.i32("regionY"),
                                              ctx.u32("regionWidth"), ctx.u32("regionHeight")));
}

PIXMARON_COMMAND(show_scrolling_toolbar) {
  if (!ctx.app) return err(json("Failed to run command: no application"));
  return answer(show_scrolling_toolbar_window(*ctx.app, region_of(ctx)));
}

PIXMARON_COMMAND(close_recording_toolbar) {
  // Closing without an application succeeds with nothing to do, whereas the show commands report
  // an error in that case.
  if (ctx.app) core::close_window_by_label(*ctx.app, kRecordingToolbarLabel);
  return json(nullptr);
}

PIXMARON_COMMAND(close_scrolling_toolbar) {
  if (ctx.app) core::close_window_by_label(*ctx.app, kScrollingToolbarLabel);
  return json(nullptr);
}

PIXMARON_COMMAND(show_recording_border) {
  if (!ctx.app) return err(json("Failed to run command: no application"));
  return answer(show_recording_border_windows(*ctx.app, region_of(ctx)));
}

PIXMARON_COMMAND(close_recording_border) {
  if (ctx.app) close_recording_border_windows(*ctx.app);
  return json(nullptr);
}

}  // namespace pixmaron::recording
