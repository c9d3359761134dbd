/*
 * Turns start at login on and off through the presence of one desktop entry in the user's
 * configuration folder. Enabling replaces an entry that is already there, and disabling removes
 * it. Nothing is kept in memory, so the file is the only state.
 */
#include "shell/autostart.hpp"

#include <glib.h>
#include <glib/gstdio.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "common/fd_io.hpp"

namespace pixmaron::shell::autostart {

std::filesystem::path entry_path() {
  const char* x = g_get_user_config_dir();
  return std::filesystem::path(x ? x : "") / "autostart" / "pixmaron.desktop";
}

bool is_enabled() {
  // With the error code a failed lookup reads as not enabled instead of throwing; the entry's
  // content is not examined.
  std::error_code ec;
  return std::filesystem::is_regular_file(entry_path(), ec);
}

std::string exec_value(const std::string& executable) {
  std::string out = "\"";
  for (char c : executable) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    // A single "%" would start a field code, so /opt/50%/app becomes "/opt/50%%/app".
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

Status enable(const std::string& executable) {
  auto path = entry_path();
  const auto dir = path.parent_path();
  // The errors name the folder and give the system's reason: that is what the user can act on.
  auto failed = [&](int error) {
    return err("Failed to enable autostart: " + dir.string() + ": " + std::strerror(error));
  };
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return failed(ec.value());
  std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Pixmaron\n"
      "Comment=Capture, annotate and beautify screenshots\n"
      "Exec=" + exec_value(executable) + "\n"
      "Icon=pixmaron\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  // Written beside the entry and renamed into place: a failed write leaves no partial entry.
  std::string tmp = (dir / ".pixmaron.desktop.XXXXXX").string();
  // Fills in the X's within `tmp`, which the rename and unlink below then use.
  int fd = g_mkstemp_full(tmp.data(), O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) return failed(errno);
  int error = write_all(fd, text.data(), text.size()) ? 0 : errno;
  // Flushed before the rename, so a crash cannot leave the entry's name on unwritten data.
  if (!error && ::fsync(fd) != 0) error = errno;
  // Closes after a failed write too, keeping the first error.
  if (::close(fd) != 0 && !error) error = errno;
  if (!error && ::rename(tmp.c_str(), path.c_str()) != 0) error = errno;
  if (error) {
    ::unlink(tmp.c_str());
    return failed(error);
  }
  return {};
}

Status disable() {
  auto path = entry_path();
  // An entry already gone counts as disabled.
  if (g_remove(path.c_str()) != 0 && errno != ENOENT)
    return err(std::string("Failed to disable autostart: ") + std::strerror(errno));
  return {};
}

}  // namespace pixmaron::shell::autostart
