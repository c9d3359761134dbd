#include "app/tray_registration.hpp"

#include <cstdio>

#include "app/tray_icon_file.hpp"
#include "app/tray_state.hpp"

namespace pixmaron::app {

namespace {

// The indicator library watches the tray host's name and fetches its own bus connection, both
// asynchronously. When the host's name is seen before that connection has arrived (a busy machine),
// the library tries to reach the host without a connection (a GLib critical from
// g_dbus_proxy_new) and never registers with it: the tray stays invisible until the host restarts.
// So once the host is there, the tray looks whether its indicator registered, and builds a fresh
// indicator when it did not.
constexpr const char* kTrayHostName = "org.kde.StatusNotifierWatcher";
constexpr guint kRegisteredWithinMs = 2000;
constexpr int kMaxRebuilds = 3;

gboolean on_registration_due(gpointer) {
  auto tray = find_tray(kMainTrayId);
  if (!tray) return G_SOURCE_REMOVE;
  tray->recheck = 0;
  if (indicator_registered(tray->indicator).value_or(true)) return G_SOURCE_REMOVE;
  if (tray->rebuilds >= kMaxRebuilds) {
    std::fputs("Tray: the icon did not register with the tray host\n", stderr);
    return G_SOURCE_REMOVE;
  }
  ++tray->rebuilds;
  std::fputs("Tray: the icon has not registered with the tray host; building it again\n", stderr);
  // The old indicator holds a reference to itself after the miss, so releasing it would not end
  // it: it is disposed, which takes its objects off the bus before the new one exports the same
  // paths. It is not released afterwards, as a second dispose (when the last reference goes)
  // releases one of its members twice. The new one gets a menu of its own, as a language change
  // does.
  g_object_run_dispose(G_OBJECT(tray->indicator));
  GtkWidget* menu = realize_menu(tray->model);
  tray->indicator = new_indicator(tray->api, menu, tray_icon_file());
  if (tray->menu) g_object_unref(tray->menu);
  tray->menu = menu;
  if (tray->indicator)
    tray->recheck = g_timeout_add(kRegisteredWithinMs, on_registration_due, nullptr);
  return G_SOURCE_REMOVE;
}

void on_tray_host_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer) {
  auto tray = find_tray(kMainTrayId);
  if (!tray) return;
  tray->rebuilds = 0;
  if (tray->recheck) g_source_remove(tray->recheck);
  tray->recheck = g_timeout_add(kRegisteredWithinMs, on_registration_due, nullptr);
}

void on_tray_host_vanished(GDBusConnection*, const gchar*, gpointer) {
  auto tray = find_tray(kMainTrayId);
  if (!tray || !tray->recheck) return;
  g_source_remove(tray->recheck);
  tray->recheck = 0;
}

}  // namespace

guint watch_tray_host() {
  return g_bus_watch_name(G_BUS_TYPE_SESSION, kTrayHostName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                          on_tray_host_appeared, on_tray_host_vanished, nullptr, nullptr);
}

}  // namespace pixmaron::app
