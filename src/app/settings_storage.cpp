#include "app/settings_storage.hpp"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/fd_io.hpp"
#include "core/command.hpp"

namespace pixmaron::app {

std::filesystem::path web_storage_dir() {
  const char* name = g_get_prgname();
  return std::filesystem::path(g_get_user_data_dir()) / (name && *name ? name : "pixmaron");
}

Status probe_storage(const std::filesystem::path& dir) {
  std::filesystem::path at = dir;
  std::error_code ec;
  while (!std::filesystem::is_directory(at, ec) && at.has_parent_path() && at != at.parent_path())
    at = at.parent_path();
  auto failed = [&](int error) { return err(at.string() + ": " + std::strerror(error)); };

  std::string name = (at / ".storage-probe-XXXXXX").string();
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return failed(errno);
  // About what one change of the settings document and its journal take on the disk.
  std::vector<char> block(16 * 1024, '\0');
  int error = write_all(fd, block.data(), block.size()) ? 0 : errno;
  if (!error && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && !error) error = errno;
  ::unlink(name.c_str());
  if (error) return failed(error);
  return Ok{};
}

// The webview writes local storage later, in its own process, and never tells a page that the
// write failed; a page asks here after it changed the settings.
PIXMARON_COMMAND(check_settings_storage) {
  auto s = probe_storage(web_storage_dir());
  if (!s.ok()) return err(json(s.error()));
  return json(nullptr);
}

}  // namespace pixmaron::app
