// Helpers shared by the capture tests: a scratch directory with stand-in programs on PATH, the
// support trace of the run, environment overrides and a reset of the process-wide coordinator.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include "app/dispatcher.hpp"
#include "capture/capture_coordinator.hpp"
#include "common/json.hpp"

namespace pixmaron::capture::testing {

namespace fs = std::filesystem;

// A gate that workers wait on until the test opens it.
class Latch {
 public:
  void open() {
    {
      std::lock_guard lk(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Sets an environment variable for the scope and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A scratch directory removed at the end of the scope.
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (fs::temp_directory_path() / "pixmaron-capture-test-XXXXXX").string();
    char* made = mkdtemp(tmpl.data());
    path_ = made ? fs::path(made) : fs::path();
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  // Writes an executable shell script named `name`.
  fs::path script(const std::string& name, const std::string& body) const {
    fs::path p = path_ / name;
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    chmod(p.c_str(), 0755);
    return p;
  }

 private:
  fs::path path_;
};

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Points the application data directory (and so the support trace) at a scratch directory.
class TraceCapture {
 public:
  TraceCapture() : env_("XDG_DATA_HOME", dir_.path().string()) {}
  std::string text() const {
    return read_file(dir_.path() / "app.pixmaron" / "pixmaron-support-trace.log");
  }
  bool has(const std::string& event, const std::string& detail) const {
    return text().find("\t" + event + "\t" + detail + "\n") != std::string::npos;
  }

 private:
  ScratchDir dir_;
  ScopedEnv env_;
};

// The coordinator that command bodies use when they run without an application.
inline Guarded<CaptureCoordinator>& test_coordinator() { return *capture_coordinator_state(nullptr); }

inline void reset_test_coordinator() {
  auto& g = test_coordinator();
  g.clear_poison();
  auto guard = g.lock();
  guard->lease.reset();
  guard->released_cleanup.reset();
}

// Runs a command through the dispatcher's table and argument readers.
struct Answer {
  bool ok;
  json value;
};
inline Answer call(const std::string& name, const json& args, const std::string& label = "main") {
  auto r = app::dispatch_for_test(name, args, label);
  if (r.ok()) return {true, r.value()};
  return {false, r.error()};
}

}  // namespace pixmaron::capture::testing
