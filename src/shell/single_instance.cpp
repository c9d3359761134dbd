// One copy of the program a session: the first start owns the application id; a second start
// activates the first and ends.

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "shell/app_internal.hpp"

namespace pixmaron::shell {

namespace {
GApplication* g_gapp = nullptr;
int g_lock_fd = -1;
constexpr const char* kAppId = "app.pixmaron";

// When a copy already holds the application id on the session bus, asks it to show itself (as
// a registered second start does) and answers true. A registration fails when the first copy
// does not answer this one's questions in time or at all; starting beside it would give two
// copies fighting over the shortcuts and the tray.
bool activate_running_copy() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* r = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", kAppId), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  gboolean owned = FALSE;
  if (r) {
    g_variant_get(r, "(b)", &owned);
    g_variant_unref(r);
  }
  if (owned) {
    GError* e = nullptr;
    GVariant* a = g_dbus_connection_call_sync(
        bus, kAppId, "/app/pixmaron", "org.freedesktop.Application", "Activate",
        g_variant_new("(a{sv})", nullptr), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &e);
    if (a) g_variant_unref(a);
    if (e) g_printerr("pixmaron: the running copy did not take the activation: %s\n", e->message);
    g_clear_error(&e);
  }
  g_object_unref(bus);
  return owned;
}
}  // namespace

// Single instance: the first start owns the application id on the session bus; a second start
// activates the first and ends, also when its registration fails while the first holds the id.
// Without a session bus, a lock file keeps a second start out.
bool claim_single_instance() {
  g_gapp = g_application_new(kAppId, G_APPLICATION_DEFAULT_FLAGS);
  GError* e = nullptr;
  if (g_application_register(g_gapp, nullptr, &e)) {
    if (g_application_get_is_remote(g_gapp)) {
      g_application_activate(g_gapp);
      // Let the activation reach the bus before this copy ends.
      GDBusConnection* bus = g_application_get_dbus_connection(g_gapp);
      if (bus) g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      return false;
    }
    g_signal_connect(g_gapp, "activate", G_CALLBACK(AppInternals::on_activate), nullptr);
    g_application_set_default(g_gapp);
    return true;
  }
  g_printerr("pixmaron: no registration on the session bus: %s\n", e ? e->message : "unknown");
  g_clear_error(&e);
  if (activate_running_copy()) {
    g_object_unref(g_gapp);
    g_gapp = nullptr;
    return false;
  }
  const char* runtime = g_get_user_runtime_dir();
  std::string lock =
      std::string(runtime ? runtime : "/tmp") + "/pixmaron-" + std::to_string(getuid()) + ".lock";
  g_lock_fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (g_lock_fd >= 0 && flock(g_lock_fd, LOCK_EX | LOCK_NB) != 0) return false;
  return true;
}

void release_single_instance() {
  if (g_gapp) g_application_quit(g_gapp);
  if (g_gapp) g_object_unref(g_gapp);
  g_gapp = nullptr;
  if (g_lock_fd >= 0) close(g_lock_fd);
}

void AppInternals::on_activate(GApplication*, gpointer) {
  if (g_app) g_app->on_second_instance({}, "");
}

}  // namespace pixmaron::shell
