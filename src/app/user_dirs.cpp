/*
 * Finds a user folder by reading "user-dirs.dirs" and answers the desktop and pictures commands
 * with it. xdg_user_dir locates and reads the file, and parse_user_dirs does the rest on the text
 * alone, so it can run without a disk. A missing folder travels up as an empty optional and
 * becomes an error in the commands.
 */
#include "app/user_dirs.hpp"

#include <cstdlib>
#include <string>

#include "common/own_file.hpp"
#include "common/paths.hpp"
#include "core/command.hpp"
#include "core/file_ops.hpp"

namespace pixmaron::app {

namespace {

std::string_view trim_blank(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

// The last usable entry wins, and a malformed line leaves an earlier result alone. With home
// "/home/u", XDG_PICTURES_DIR="$HOME/Pics" gives "/home/u/Pics".
std::optional<std::filesystem::path> parse_user_dirs(std::string_view text, std::string_view name,
                                                     const std::filesystem::path& home) {
  const std::string key = "XDG_" + std::string(name) + "_DIR";
  std::optional<std::filesystem::path> found;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trim_blank(text.substr(pos, end - pos));
    // At the end of the text this steps past its size, which ends the loop.
    pos = end + 1;
    if (line.empty() || line.front() == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || trim_blank(line.substr(0, eq)) != key) continue;
    std::string_view value = trim_blank(line.substr(eq + 1));
    // The size check keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    // Only "$HOME/…" and absolute paths are valid forms; "$HOME" alone disables the directory.
    bool relative = false;
    if (value.substr(0, 5) == "$HOME") {
      std::string_view rest = value.substr(5);
      if (rest.find_first_not_of('/') == std::string_view::npos) {
        // Drops an earlier entry's folder as well; a later valid line can set one again.
        found.reset();
        continue;
      }
      if (rest.front() != '/') continue;
      // The leading slashes must go: joining a path that starts with "/" would discard the home
      // directory.
      value = rest.substr(rest.find_first_not_of('/'));
      relative = true;
    } else if (value.front() != '/') {
      continue;
    }
    std::string unescaped;
    for (size_t i = 0; i < value.size(); ++i) {
      // A backslash is dropped and the next character kept as it is; one at the very end stays.
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      unescaped += value[i];
    }
    found = relative ? home / unescaped : std::filesystem::path(unescaped);
  }
  return found;
}

std::optional<std::filesystem::path> xdg_user_dir(std::string_view name) {
  auto home = home_dir();
  if (home.empty()) return std::nullopt;
  std::filesystem::path config_dir;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative value is ignored in favour of "~/.config", so the result never depends on the
  // working directory.
  if (xdg && xdg[0] == '/') {
    config_dir = xdg;
  } else {
    config_dir = home / ".config";
  }
  // Read on the main thread: only a regular file, without an open that waits, and not without end.
  auto file = read_own_file(config_dir / "user-dirs.dirs", 1024 * 1024);
  if (!file.read()) return std::nullopt;
  return parse_user_dirs(file.text, name, home);
}

PIXMARON_COMMAND(get_desktop_dir) {
  auto dir = xdg_user_dir("DESKTOP");
  if (!dir) return err(json("Could not find Desktop directory"));
  return json(core::to_lossy_utf8(dir->native()));
}

// Unlike the desktop command, this answers the program's own subfolder of the pictures folder,
// without checking that it exists.
PIXMARON_COMMAND(get_pictures_dir) {
  auto dir = xdg_user_dir("PICTURES");
  if (!dir) return err(json("Could not find Pictures directory"));
  return json(core::to_lossy_utf8((*dir / kProductName).native()));
}

}  // namespace pixmaron::app
