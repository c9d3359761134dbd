/*
 * Resolves base directories from the environment on each call, with fixed or user-database
 * fallbacks; nothing is cached or created.
 */
#include "common/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace pixmaron {

std::filesystem::path temp_dir() {
  const char* t = std::getenv("TMPDIR");
  if (t && *t) return std::filesystem::path(t);
  return "/tmp";
}

std::filesystem::path home_dir() {
  const char* h = std::getenv("HOME");
  if (h && *h) return std::filesystem::path(h);
  struct passwd pw {};
  struct passwd* out = nullptr;
  char buf[4096];
  // An unknown account also returns 0, but with `out` null. pw_dir points into `buf`, so the path
  // must copy it before returning.
  if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &out) == 0 && out && out->pw_dir)
    return std::filesystem::path(out->pw_dir);
  return {};
}

static Result<std::filesystem::path> xdg_dir(const char* var, const char* fallback) {
  const char* x = std::getenv(var);
  // A relative value is ignored like an unset one.
  if (x && *x && x[0] == '/') return std::filesystem::path(x) / kBundleIdentifier;
  auto home = home_dir();
  // Without this check an empty home would yield a path relative to the working directory.
  if (home.empty()) return err(std::string("home directory is unknown"));
  return home / fallback / kBundleIdentifier;
}

Result<std::filesystem::path> app_data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }
Result<std::filesystem::path> app_config_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

}  // namespace pixmaron
