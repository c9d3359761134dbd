// A private D-Bus session bus for one test process (no activatable services), optionally with a
// real gnome-keyring-daemon on it, unlocked, holding a fresh login keyring in a temporary folder.
// The process's DBUS_SESSION_BUS_ADDRESS points at the bus, so libsecret and secret-tool use it.
#pragma once

#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace pixmaron::test {

class PrivateKeyring {
 public:
  // Failures are not reported: if the bus cannot be spawned, the address stays empty and running()
  // answers false. Without the daemon the bus runs with no owner for the secrets name, which lets
  // a test meet a missing Secret Service.
  explicit PrivateKeyring(bool with_daemon) {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "pixmaron-keyring-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer.
    dir_ = mkdtemp(tmpl.data());
    // The temporary stream is flushed and closed at the end of this statement, before the bus
    // reads the file.
    std::ofstream(dir_ + "/bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    // --nofork keeps the spawned pid that of the bus itself, so stop() can signal and reap it.
    // Slot 3 is filled below, and the last null ends the list.
    const char* bus_argv[] = {"dbus-daemon", "--nofork", "--print-address=1", nullptr, nullptr};
    std::string conf = "--config-file=" + dir_ + "/bus.conf";
    bus_argv[3] = conf.c_str();
    int out = -1;
    GError* e = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(bus_argv), nullptr,
                                  GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDERR_TO_DEV_NULL),
                                  nullptr, nullptr, &bus_pid_, nullptr, &out, nullptr, &e)) {
      g_clear_error(&e);
      return;
    }
    // Reading blocks until the bus has printed its address line, so no separate wait is needed.
    // The loop also ends when the output closes.
    std::string address;
    char c;
    while (read(out, &c, 1) == 1 && c != '\n') address += c;
    close(out);
    // Must come before the daemon's environment is copied below, or the daemon would look for
    // another bus.
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    address_ = address;
    if (!with_daemon) return;

    // Separate data and runtime folders keep the daemon away from the user's real keyrings and
    // sockets.
    std::string data = dir_ + "/data", run = dir_ + "/run";
    g_mkdir_with_parents(data.c_str(), 0700);
    g_mkdir_with_parents(run.c_str(), 0700);
    std::string control = "--control-directory=" + run;
    const char* kr_argv[] = {"gnome-keyring-daemon", "--foreground", "--unlock",
                             "--components=secrets", control.c_str(), nullptr};
    // This is a copy, so the two folder variables change for the daemon only. Each
    // g_environ_setenv call may move the array, hence the reassignment.
    gchar** env = g_get_environ();
    env = g_environ_setenv(env, "XDG_DATA_HOME", data.c_str(), TRUE);
    env = g_environ_setenv(env, "XDG_RUNTIME_DIR", run.c_str(), TRUE);
    int in = -1;
    if (g_spawn_async_with_pipes(nullptr, const_cast<char**>(kr_argv), env,
                                 GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                             G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                                 nullptr, nullptr, &keyring_pid_, &in, nullptr, nullptr, &e)) {
      // The login keyring's password, then end of input: the daemon unlocks (creates) it.
      (void)!write(in, "test-password", 13);
      close(in);
    }
    g_clear_error(&e);
    g_strfreev(env);
    // Ready once the secrets name is owned.
    for (int i = 0; i < 200 && !service_owned(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }

  ~PrivateKeyring() {
    // The daemon goes before the bus it is connected to, and the folder last, when neither process
    // uses it any more. stop() skips a pid of 0, so processes that were never started or are
    // already stopped do no harm.
    stop(keyring_pid_);
    stop(bus_pid_);
    if (!dir_.empty()) {
      // The error code overload keeps a failed removal from throwing out of the destructor.
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }

  // Asks the bus itself through a short-lived process, so this process opens no connection of its
  // own. The constructor asks up to 200 times with 25 ms pauses, about 5 s plus the time of the
  // calls.
  bool service_owned() const {
    gchar* out = nullptr;
    const char* argv[] = {"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                          "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                          "string:org.freedesktop.secrets", nullptr};
    gint status = 0;
    // The null environment means the child inherits this process's bus address. The printed reply
    // decides the answer; the exit status is not consulted.
    bool ok = g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr,
                           GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr, &out,
                           nullptr, &status, nullptr) &&
              out && std::string(out).find("boolean true") != std::string::npos;
    g_free(out);
    return ok;
  }

  // Kills the keyring daemon (the bus stays): the Secret Service goes away mid-run.
  void stop_daemon() { stop(keyring_pid_); }
  // Tells whether an address was read at start, so it stays true after stop_daemon().
  bool running() const { return !address_.empty(); }

  // secret-tool's answer for name=`name` (the stored secret, or empty).
  static std::string lookup(const std::string& name) {
    // Stays null when the tool cannot be spawned, which gives the same empty answer as a secret
    // that is not found.
    gchar* out = nullptr;
    const char* argv[] = {"secret-tool", "lookup", "name", name.c_str(), nullptr};
    g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr,
                 GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr, &out, nullptr,
                 nullptr, nullptr);
    std::string s = out ? out : "";
    g_free(out);
    return s;
  }

 private:
  // Takes the pid by reference and zeroes it once reaped, so stop_daemon() followed by the
  // destructor cannot signal a number the system has since given to another process.
  static void stop(GPid& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int st = 0;
    // Allows about 2 s (200 × 10 ms) for a normal end after SIGTERM. Then SIGKILL follows, and the
    // blocking waitpid collects the process so that no zombie remains.
    for (int i = 0; i < 200; ++i) {
      if (waitpid(pid, &st, WNOHANG) == pid) {
        pid = 0;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    pid = 0;
  }
  std::string dir_;
  std::string address_;
  GPid bus_pid_ = 0;
  GPid keyring_pid_ = 0;
};

}  // namespace pixmaron::test
