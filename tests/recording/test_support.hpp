// Helpers shared by the recording tests: running an independent decoder and temporary files.
#pragma once

#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace pixmaron::recording::test {

struct ProcessResult {
  int exit_status = -1;
  std::string out;
  std::string err;
};

// Runs a program by argument vector (no shell) and collects its output.
inline ProcessResult run_program(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  GError* error = nullptr;
  ProcessResult r;
  // Binary-safe standard output: read it through a pipe rather than g_spawn_sync's C string.
  gint out_fd = -1;
  GPid pid = 0;
  if (!g_spawn_async_with_pipes(
          nullptr, args.data(), nullptr,
          GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDERR_TO_DEV_NULL),
          nullptr, nullptr, &pid, nullptr, &out_fd, nullptr, &error)) {
    r.err = error ? error->message : "spawn failed";
    if (error) g_error_free(error);
    return r;
  }
  char buf[65536];
  for (;;) {
    ssize_t n = read(out_fd, buf, sizeof buf);
    if (n <= 0) break;
    r.out.append(buf, static_cast<size_t>(n));
  }
  close(out_fd);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  g_spawn_close_pid(pid);
  r.exit_status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return r;
}

inline std::filesystem::path test_temp_dir() {
  return std::filesystem::temp_directory_path() / ("pixmaron-rec-test-" + std::to_string(getpid()));
}

// Removes this process's scratch directory when the test program ends.
inline struct TestTempDirCleaner {
  ~TestTempDirCleaner() {
    std::error_code ec;
    std::filesystem::remove_all(test_temp_dir(), ec);
  }
} test_temp_dir_cleaner;

inline std::filesystem::path write_temp_file(const std::string& name,
                                             const std::vector<uint8_t>& bytes) {
  auto dir = test_temp_dir();
  std::filesystem::create_directories(dir);
  auto p = dir / name;
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return p;
}

}  // namespace pixmaron::recording::test
