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
}  // namespace

// Single instance: the first start owns the application id on the session bus; a second start
// activates the first and ends. Without a session bus, a lock file keeps a second start out.
bool claim_single_instance() {
  g_gapp = g_application_new("app.pixmaron", G_APPLICATION_DEFAULT_FLAGS);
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
  g_clear_error(&e);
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
