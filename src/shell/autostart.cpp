#include "shell/autostart.hpp"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace pixmaron::shell::autostart {

std::filesystem::path entry_path() {
  const char* x = g_get_user_config_dir();
  return std::filesystem::path(x ? x : "") / "autostart" / "pixmaron.desktop";
}

bool is_enabled() {
  std::error_code ec;
  return std::filesystem::is_regular_file(entry_path(), ec);
}

std::string exec_value(const std::string& executable) {
  std::string out = "\"";
  for (char c : executable) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

Status enable(const std::string& executable) {
  auto path = entry_path();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return err("Failed to enable autostart: " + ec.message());
  std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Pixmaron\n"
      "Comment=Capture, annotate and beautify screenshots\n"
      "Exec=" + exec_value(executable) + "\n"
      "Icon=pixmaron\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  GError* e = nullptr;
  // g_file_set_contents writes a temporary file beside the entry and renames it into place.
  if (!g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()), &e)) {
    std::string m = e ? e->message : "unknown error";
    g_clear_error(&e);
    return err("Failed to enable autostart: " + m);
  }
  return {};
}

Status disable() {
  auto path = entry_path();
  if (g_remove(path.c_str()) != 0 && errno != ENOENT)
    return err(std::string("Failed to disable autostart: ") + std::strerror(errno));
  return {};
}

}  // namespace pixmaron::shell::autostart
