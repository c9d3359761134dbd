// A real Wayland compositor for a test: headless sway (software rendering, no input devices,
// XWayland) started as the unprivileged test user that scripts/setup.sh creates, with a runtime
// directory of its own. sway refuses to run as root; this process (root) still reaches its
// sockets. `start` answers why it cannot run when it cannot: a machine without it, or one that
// refuses it (sway exits at once), lets the caller skip; a sway that starts but does not answer
// in time (`not_answering`) is a failure, since skipping would hide it.
#pragma once

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "screenshot/process.hpp"

namespace pixmaron::test {

inline constexpr const char* kWaylandTestUser = "pixmaron-wl";

class SwaySession {
 public:
  SwaySession() = default;
  SwaySession(const SwaySession&) = delete;
  SwaySession& operator=(const SwaySession&) = delete;
  ~SwaySession() { stop(); }

  // Starts sway with one 1920 × 1080 output; an empty answer on success, else the reason.
  std::string start() {
    namespace fs = std::filesystem;
    not_answering_ = false;
    if (geteuid() != 0) return "the Wayland tests start sway as another user and need root";
    const passwd* pw = getpwnam(kWaylandTestUser);
    if (!pw) return std::string("the test user ") + kWaylandTestUser + " is missing (run scripts/setup.sh)";
    for (const char* tool : {"/usr/bin/sway", "/usr/bin/swaymsg", "/usr/sbin/runuser"})
      if (access(tool, X_OK) != 0) return std::string(tool) + " is not installed (run scripts/setup.sh)";
    // Below the run's temporary folder (which lets the test user through), so a killed test
    // leaves nothing in /tmp; the folder itself is the test user's alone. It is the compositor's
    // runtime folder: its sockets' paths must fit a socket address (107 bytes), so a deep
    // temporary folder gives way to /tmp.
    const char* base = std::getenv("TMPDIR");
    const bool fits = base && *base && std::strlen(base) <= 56;
    std::string tmpl = std::string(fits ? base : "/tmp") + "/pixmaron-sway-XXXXXX";
    if (!mkdtemp(tmpl.data())) return "cannot create the runtime directory";
    dir_ = tmpl;
    uid_ = pw->pw_uid;
    home_ = pw->pw_dir;
    if (chown(dir_.c_str(), pw->pw_uid, pw->pw_gid) != 0 || chmod(dir_.c_str(), 0700) != 0)
      return "cannot hand the runtime directory to the test user";
    {
      std::ofstream conf(dir_ + "/config");
      conf << "output HEADLESS-1 resolution 1920x1080 position 0 0\n"
           << "output * background #204060 solid_color\n"
           << "xwayland enable\n";
    }
    std::vector<std::string> argv = {"runuser", "-u", kWaylandTestUser, "--", "env", "-i"};
    for (auto& e : user_env()) argv.push_back(e);
    argv.insert(argv.end(), {"WLR_BACKENDS=headless", "WLR_RENDERER=pixman",
                             "WLR_LIBINPUT_NO_DEVICES=1", "sway", "-c", dir_ + "/config"});
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    const std::string log = dir_ + "/sway.log";
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    char* empty_env[] = {nullptr};
    int rc = posix_spawn(&pid_, "/usr/sbin/runuser", &fa, &attr, args.data(), empty_env);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
      pid_ = -1;
      return "cannot start runuser";
    }
    // A start on a loaded machine can take seconds; the limit only ends a wait that is lost.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      for (auto& e : fs::directory_iterator(dir_)) {
        const std::string n = e.path().filename();
        if (n.rfind("wayland-", 0) == 0 && n.find(".lock") == std::string::npos) display_ = n;
        if (n.rfind("sway-ipc.", 0) == 0) ipc_ = e.path();
      }
      if (!display_.empty() && !ipc_.empty() && swaymsg({"-t", "get_version"})) return {};
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return "sway exited at start: " + tail_of_log();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    not_answering_ = true;
    return "sway did not open its sockets within 60 s: " + tail_of_log();
  }

  // The last start found sway running but not answering in time (not a refusal of this machine).
  bool not_answering() const { return not_answering_; }

  void stop() {
    if (pid_ > 0) {
      // XWayland outlives the compositor by a moment, holding its display's lock until it has
      // gone; the locks are removed once it has, so that none is left in /tmp.
      const std::vector<pid_t> xservers = display_lock_holders(pid_);
      kill(-pid_, SIGTERM);
      for (int i = 0; i < 50; ++i) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (pid_ > 0) {
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
      }
      auto any_alive = [&xservers] {
        for (pid_t p : xservers)
          if (kill(p, 0) == 0 || errno != ESRCH) return true;
        return false;
      };
      for (int i = 0; i < 30 && any_alive(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      for (pid_t p : xservers) kill(p, SIGKILL);
      for (int i = 0; i < 10 && any_alive(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // Clients of the test user that left the group (wl-copy's server) end with the compositor.
      remove_stale_display_locks();
    }
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
      dir_.clear();
    }
  }

  // The processes of process group `group` that hold an X display lock in /tmp (XWayland's).
  static std::vector<pid_t> display_lock_holders(pid_t group) {
    namespace fs = std::filesystem;
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/tmp", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.size() < 8 || name.rfind(".X", 0) != 0 || name.substr(name.size() - 5) != "-lock") continue;
      long pid = 0;
      std::ifstream(entry.path()) >> pid;
      if (pid <= 0) continue;
      std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
      std::string stat((std::istreambuf_iterator<char>(stat_file)), {});
      // After the command's closing parenthesis: state, parent, process group.
      const size_t close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 1));
      std::string state;
      long parent = 0, pgrp = 0;
      if (rest >> state >> parent >> pgrp && pgrp == group) out.push_back(static_cast<pid_t>(pid));
    }
    return out;
  }

  // XWayland killed with its compositor leaves its display lock and socket in /tmp: remove the
  // test user's locks whose process has gone (a live compositor's stay).
  void remove_stale_display_locks() const {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/tmp", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.size() < 8 || name.rfind(".X", 0) != 0 || name.substr(name.size() - 5) != "-lock") continue;
      const std::string number = name.substr(2, name.size() - 7);
      if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) continue;
      struct stat st {};
      if (lstat(entry.path().c_str(), &st) != 0 || st.st_uid != uid_) continue;
      long pid = 0;
      std::ifstream(entry.path()) >> pid;
      if (pid <= 0 || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
      const fs::path socket = fs::path("/tmp/.X11-unix") / ("X" + number);
      fs::remove(entry.path(), ec);
      if (lstat(socket.c_str(), &st) == 0 && st.st_uid == uid_) fs::remove(socket, ec);
    }
  }

  // Points this process at the compositor (and away from any X display).
  void enter() const {
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    setenv("WAYLAND_DISPLAY", display_.c_str(), 1);
    unsetenv("DISPLAY");
  }

  // swaymsg with the given arguments; its standard output, or none when it failed.
  std::optional<std::string> swaymsg(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"swaymsg", "-s", ipc_};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = screenshot::run_program(argv, std::chrono::seconds(10));
    if (!r || !r->success) return std::nullopt;
    return std::string(r->out.begin(), r->out.end());
  }

  // A program run as the test user inside the session (wl-paste, wl-copy, grim).
  Result<screenshot::ProgramOutput, screenshot::ProgramFailure> run_as_user(
      const std::vector<std::string>& args, std::chrono::milliseconds limit = std::chrono::seconds(15)) const {
    std::vector<std::string> argv = {"runuser", "-u", kWaylandTestUser, "--", "env", "-i"};
    for (auto& e : user_env()) argv.push_back(e);
    argv.push_back("WAYLAND_DISPLAY=" + display_);
    argv.insert(argv.end(), args.begin(), args.end());
    return screenshot::run_program(argv, limit);
  }

  const std::string& runtime_dir() const { return dir_; }
  const std::string& display() const { return display_; }

 private:
  std::vector<std::string> user_env() const {
    return {"HOME=" + home_, "PATH=/usr/local/bin:/usr/bin:/bin", "XDG_RUNTIME_DIR=" + dir_};
  }
  std::string tail_of_log() const {
    std::ifstream f(dir_ + "/sway.log");
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return all.size() > 600 ? all.substr(all.size() - 600) : all;
  }

  pid_t pid_ = -1;
  bool not_answering_ = false;
  uid_t uid_ = 0;
  std::string dir_, home_, display_, ipc_;
};

}  // namespace pixmaron::test
