// The synchronous monitor and session commands; their bodies run on the main thread.
#include "core/command.hpp"
#include "common/session.hpp"
#include "screenshot/backends.hpp"
#include "screenshot/monitors.hpp"

namespace pixmaron::screenshot {

namespace {
ordered_json monitor_list_json(const std::vector<MonitorInfo>& list) {
  ordered_json arr = ordered_json::array();
  for (const auto& m : list) arr.push_back(to_json(m));
  return arr;
}
}  // namespace

// Every scale_factor is 1.0 here, since neither the compositor nor the toolkit is asked for it.
PIXMARON_COMMAND(get_monitors) {
  auto list = get_monitors();
  if (!list) return err(json(list.error()));
  return monitor_list_json(*list);
}

// Same fields as get_monitors, with scale factors filled in where a source for them is found.
PIXMARON_COMMAND(get_monitors_with_dpi) {
  auto list = list_monitors_with_geometry(ctx.app);
  if (!list) return err(json(list.error()));
  return monitor_list_json(*list);
}

// A pointer outside all monitors yields the primary one; an unreadable pointer position is an
// error.
PIXMARON_COMMAND(get_cursor_monitor) {
  auto m = find_cursor_monitor(ctx.app);
  if (!m) return err(json(m.error()));
  return to_json(*m);
}

PIXMARON_COMMAND(is_wayland_session) { return json(wayland_session()); }

// Null means there is nothing to tell the user: no Wayland session, or grim was found.
PIXMARON_COMMAND(check_wayland) {
  auto text = check_wayland();
  if (!text) return json(nullptr);
  return json(*text);
}

}  // namespace pixmaron::screenshot
