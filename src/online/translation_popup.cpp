/*
 * Works out the size and place of the translation popup in logical pixels, then builds its window
 * there. Showing closes an open popup, copies the remembered position and size out of their locks,
 * lists the monitors and passes all of it to place_translation_popup, which asks the desktop for
 * more through the two PlacementQueries callbacks. Placement takes one of three routes: the
 * remembered position, a spot next to the region, or the middle of a monitor. Regions and monitor
 * records come in physical pixels and are divided by a scale factor before they are compared with
 * logical sizes.
 */
#include "online/translation_popup.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/command.hpp"
#include "core/main_thread.hpp"
#include "shell/app.hpp"

namespace pixmaron::online {

namespace {

// Refuses NaN, infinity, zero and subnormal numbers as well as negative ones, because an accepted
// value is used as a divisor.
bool positive_normal(double s) { return std::isnormal(s) && s > 0; }

// Shrinks the size so that 8 logical pixels can stay free on every side of the monitor.
void limit_size(double& w, double& h, const MonitorRect& r) {
  // Only shrinks: on a logical 800 x 600 monitor, a popup of 440 x 900 becomes 440 x 584.
  w = std::min(w, (r.right - r.left) - 16);
  h = std::min(h, (r.bottom - r.top) - 16);
}

// The right and bottom edges are excluded, so of two monitors side by side at width 1920, x = 1920
// belongs to the second. The sums are 64-bit because x + width can exceed 32 bits.
bool contains_physical(const screenshot::MonitorInfo& m, int64_t cx, int64_t cy) {
  return m.x <= cx && cx < int64_t(m.x) + int64_t(m.width) && m.y <= cy &&
         cy < int64_t(m.y) + int64_t(m.height);
}

// The list must not be empty, since front() has no meaning then; place_translation_popup returns
// before this call when there are no monitors.
const screenshot::MonitorInfo& primary_or_first(const std::vector<screenshot::MonitorInfo>& ms) {
  for (const auto& m : ms)
    if (m.is_primary) return m;
  return ms.front();
}

}  // namespace

double effective_scale_factor(double scale, const PlacementQueries& q) {
  if (positive_normal(scale)) return scale;
  // The callback may be unset, and it is called only once the monitor's own scale has proved
  // unusable.
  if (q.primary_scale) {
    // A primary monitor whose scale is itself unusable counts as none.
    if (auto p = q.primary_scale(); p && positive_normal(*p)) return *p;
  }
  return 1.0;
}

// Origin and size are divided by the monitor's own scale: x = 3840 and width = 2560 at scale 2
// give left = 1920 and right = 3200.
MonitorRect monitor_logical_rect(const screenshot::MonitorInfo& m, const PlacementQueries& q) {
  double s = effective_scale_factor(m.scale_factor, q);
  if (!positive_normal(s)) s = 1.0;
  MonitorRect r;
  r.left = m.x / s;
  r.top = m.y / s;
  r.right = m.width / s + r.left;
  r.bottom = m.height / s + r.top;
  return r;
}

std::pair<double, double> clamp_into_monitor(double x, double y, double w, double h,
                                             const MonitorRect& r) {
  // std::clamp needs its bounds in order, so the upper one is raised to the lower when the popup
  // does not fit. A width of 1000 in a monitor from 0 to 800 gives max_x = 8 instead of -208,
  // which pins the popup to the left margin.
  double min_x = r.left + 8, max_x = std::max(r.right - w - 8, min_x);
  double min_y = r.top + 8, max_y = std::max(r.bottom - h - 8, min_y);
  return {std::clamp(x, min_x, max_x), std::clamp(y, min_y, max_y)};
}

PopupPlacement place_translation_popup(int32_t region_x, int32_t region_y, uint32_t region_width,
                                       uint32_t region_height,
                                       std::optional<std::pair<double, double>> last_position,
                                       std::optional<std::pair<double, double>> last_size,
                                       const std::vector<screenshot::MonitorInfo>& monitors,
                                       const PlacementQueries& q) {
  PopupPlacement p;
  if (last_size) {
    p.width = std::clamp(last_size->first, 300.0, 800.0);
    p.height = std::clamp(last_size->second, 200.0, 900.0);
  } else {
    p.width = 440;
    p.height = 450;
  }
  const bool region = region_x != 0 || region_y != 0 || region_width != 0 || region_height != 0;

  // The remembered position wins over the region, whose numbers then no longer matter. Without a
  // region the remembered position is left unused.
  if (region && last_position) {
    auto [px, py] = *last_position;
    if (monitors.empty()) {
      p.x = px;
      p.y = py;
      return p;
    }
    std::vector<MonitorRect> rects;
    for (const auto& m : monitors) rects.push_back(monitor_logical_rect(m, q));
    int chosen = -1;
    for (size_t i = 0; i < rects.size() && chosen < 0; i++) {
      const auto& r = rects[i];
      if (r.left <= px && px < r.right && r.top <= py && py < r.bottom) chosen = int(i);
    }
    if (chosen < 0 && rects.size() == 1) chosen = 0;
    if (chosen < 0) {
      // Compares squared distances from the point to the rectangles. An axis adds 0 while the
      // point lies within the monitor's span: (-100, 50) beside a monitor starting at (0, 0) gives
      // dx = 100, dy = 0 and d = 10000. On a tie the earlier monitor stays.
      double best = std::numeric_limits<double>::infinity();
      for (size_t i = 0; i < rects.size(); i++) {
        const auto& r = rects[i];
        double dx = px < r.left ? r.left - px : px > r.right ? px - r.right : 0;
        double dy = py < r.top ? r.top - py : py > r.bottom ? py - r.bottom : 0;
        double d = dx * dx + dy * dy;
        if (d < best) {
          best = d;
          chosen = int(i);
        }
      }
      // An infinite coordinate is infinitely far from every monitor, which is not less than the
      // starting value, so the first monitor is taken.
      if (chosen < 0) chosen = 0;
    }
    // The size is cut down first because the clamp below depends on it.
    limit_size(p.width, p.height, rects[size_t(chosen)]);
    std::tie(p.x, p.y) = clamp_into_monitor(px, py, p.width, p.height, rects[size_t(chosen)]);
    return p;
  }

  if (monitors.empty()) {
    p.x = 40;
    p.y = 40;
    return p;
  }

  if (region) {
    // The region's centre stays in physical pixels to match the monitor records, whose scale is
    // not known until one has been picked.
    int64_t cx = int64_t(region_x) + int64_t(region_width / 2);
    int64_t cy = int64_t(region_y) + int64_t(region_height / 2);
    const screenshot::MonitorInfo* m = nullptr;
    for (const auto& c : monitors) {
      if (contains_physical(c, cx, cy)) {
        m = &c;
        break;
      }
    }
    if (!m) m = &primary_or_first(monitors);
    double s = effective_scale_factor(m->scale_factor, q);
    MonitorRect r = monitor_logical_rect(*m, q);
    limit_size(p.width, p.height, r);
    double x = (region_width / s) * 0.5 + region_x / s - p.width * 0.5;
    double y = region_height / s + region_y / s + 12;
    // The popup goes 12 pixels below the region, or above it when it would cross the bottom
    // margin. With scale 1, a screen of height 1080 and a region at y = 700 of height 200, y = 912
    // plus 450 passes 1072, so y becomes 700 - 450 - 12 = 238. If there is no room above either,
    // it rests on the bottom margin and may cover the region.
    if (r.bottom - 8 < y + p.height) {
      y = region_y / s - p.height - 12;
      if (y < r.top + 8) y = r.bottom - p.height - 8;
    }
    std::tie(p.x, p.y) = clamp_into_monitor(x, y, p.width, p.height, r);
    return p;
  }

  const screenshot::MonitorInfo* m = nullptr;
  if (q.cursor_monitor) {
    if (auto id = q.cursor_monitor()) {
      for (const auto& c : monitors) {
        if (c.id == *id) {
          m = &c;
          break;
        }
      }
    }
  }
  // Reached when the pointer's monitor is unknown or its id is not in the list.
  if (!m) m = &primary_or_first(monitors);
  MonitorRect r = monitor_logical_rect(*m, q);
  limit_size(p.width, p.height, r);
  double x = (r.right - r.left - p.width) * 0.5 + r.left;
  double y = (r.bottom - r.top - p.height) * 0.5 + r.top;
  std::tie(p.x, p.y) = clamp_into_monitor(x, y, p.width, p.height, r);
  return p;
}

Status show_translation_popup_window(shell::App& app, TranslationPopupState& state,
                                     int32_t region_x, int32_t region_y, uint32_t region_width,
                                     uint32_t region_height) {
  core::close_window_by_label(app, kTranslationPopupLabel);

  std::optional<std::pair<double, double>> last_position, last_size;
  {
    // Both locks are held together so that position and size are read as one state, and both are
    // released before the desktop is queried.
    auto pos = state.last_position.lock();
    auto size = state.last_size.lock();
    if (pos.poisoned() || size.poisoned()) return err(std::string(kPoisonedLock));
    last_position = *pos;
    last_size = *size;
  }

  auto monitors = screenshot::list_monitors_with_geometry(&app);
  if (!monitors.ok()) return err(monitors.error());
  PlacementQueries q;
  q.primary_scale = [&app]() -> std::optional<double> {
    auto p = core::primary_monitor(app);
    if (!p) return std::nullopt;
    return p->scale_factor;
  };
  q.cursor_monitor = [&app]() -> std::optional<uint32_t> {
    auto m = screenshot::find_cursor_monitor(&app);
    if (!m.ok()) return std::nullopt;
    return m->id;
  };
  PopupPlacement p = place_translation_popup(region_x, region_y, region_width, region_height,
                                             last_position, last_size, *monitors, q);

  shell::WindowConfig b =
      core::new_webview_window_builder(kTranslationPopupLabel, kTranslationPopupPage);
  core::set_empty_window_title(b);
  b.width = p.width;
  b.height = p.height;
  core::set_min_inner_size(b, 420, 250);
  b.max_width = 800;
  b.max_height = 900;
  b.x = p.x;
  b.y = p.y;
  b.resizable = true;
  b.decorations = false;
  b.transparent = true;
  b.always_on_top = true;
  b.skip_taskbar = true;
  b.focus = false;
  // Built hidden so that it is on every workspace before it is first mapped, then shown.
  b.visible = false;
  auto w = app.create_window(b);
  if (!w.ok()) return err(w.error());
  if (GtkWindow* gw = (*w)->gtk_window()) {
    gtk_window_set_keep_below(gw, FALSE);
    gtk_window_stick(gw);
    gtk_window_set_skip_pager_hint(gw, TRUE);
  }
  (*w)->show();
  return Ok{};
}

void close_translation_popup(shell::App& app) {
  core::close_window_by_label(app, kTranslationPopupLabel);
}

PIXMARON_COMMAND(show_translation_popup) {
  if (!ctx.app) return err(json("Failed to show translation popup: no application"));
  auto state = ctx.app->try_state<TranslationPopupState>();
  if (!state) return err(json("Failed to show translation popup: state is not registered"));
  auto r = show_translation_popup_window(*ctx.app, *state, ctx.i32("regionX"), ctx.i32("regionY"),
                                         ctx.u32("regionWidth"), ctx.u32("regionHeight"));
  if (!r.ok()) return err(json(r.error()));
  return json(nullptr);
}

PIXMARON_COMMAND(close_translation_popup) {
  if (ctx.app) close_translation_popup(*ctx.app);
  return json(nullptr);
}

}  // namespace pixmaron::online
