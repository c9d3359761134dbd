/*
 * Checks the embedded tray image and keeps a copy of it on disk for the indicator. The write first
 * sweeps folders left by earlier runs, then creates a private folder, fills it and takes a lock on
 * it. The folder, file and lock descriptor are shared state: a non-empty file path means the icon
 * is in place, and removal resets all three so that a later write starts again. The sweep tells a
 * live folder from an abandoned one by trying that same lock.
 */
#include "app/tray_icon_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "app/tray_icon.hpp"
#include "common/paths.hpp"
#include "shell/app.hpp"

namespace pixmaron::app {

// Feeds the whole image through a loader and inspects the result, without keeping the pixels. The
// pixbuf belongs to the loader, so it is examined before the loader is unreferenced.
Status decode_tray_icon() {
  auto png = tray_icon_png();
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return err("tray icon: Failed to decode tray icon: no PNG loader");
  GError* error = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error);
  if (ok) {
    // Closing ends the decoding, so data that stops too early can pass the write and still fail
    // here.
    ok = gdk_pixbuf_loader_close(loader, &error);
  } else {
    // A loader must be closed before its last reference goes. The null error argument keeps the
    // cause already reported by the write.
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  std::string cause;
  if (!ok) {
    cause = error ? error->message : "unknown error";
    if (error) g_error_free(error);
  }
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (ok && !pixbuf) {
    ok = false;
    cause = "no image";
  }
  if (ok && (gdk_pixbuf_get_width(pixbuf) != 32 || gdk_pixbuf_get_height(pixbuf) != 32 ||
             !gdk_pixbuf_get_has_alpha(pixbuf))) {
    g_object_unref(loader);
    return err("tray icon: the icon is not a 32 x 32 RGBA image");
  }
  g_object_unref(loader);
  if (!ok) return err("tray icon: Failed to decode tray icon: " + cause);
  return Ok{};
}

namespace {

// The folder stays locked (flock) while the program runs, which tells a later start that a folder
// left behind by a crashed run is free to remove.
std::filesystem::path g_icon_dir;
std::filesystem::path g_icon_file;
// -1 means that no descriptor is held, either before the first write or because the folder could
// not be opened.
int g_icon_lock = -1;
constexpr const char* kIconDirPrefix = "pixmaron-tray-";
constexpr const char* kIconFileName = "pixmaron-tray-icon.png";

}  // namespace

// The shared paths are set only after the file is written, so a failed attempt leaves them empty
// and the next call tries again.
Status write_tray_icon_file() {
  if (!g_icon_file.empty()) return Ok{};
  sweep_stale_tray_icon_dirs(temp_dir());
  std::string tmpl = (temp_dir() / "pixmaron-tray-XXXXXX").string();
  // Replaces the six X characters in place, so tmpl holds the real folder name afterwards.
  if (!mkdtemp(tmpl.data())) {
    return err(std::string("tray icon: Failed to create icon directory: ") + std::strerror(errno));
  }
  std::filesystem::path dir = tmpl;
  std::filesystem::path file = dir / "pixmaron-tray-icon.png";
  auto png = tray_icon_png();
  GError* error = nullptr;
  if (!g_file_set_contents(file.c_str(), reinterpret_cast<const char*>(png.data()),
                           static_cast<gssize>(png.size()), &error)) {
    std::string cause = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    std::error_code ec;
    std::filesystem::remove(dir, ec);
    return err("tray icon: Failed to write icon file: " + cause);
  }
  // Held until the process ends; the descriptor is not inherited.
  int lock = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (lock >= 0) (void)::flock(lock, LOCK_EX | LOCK_NB);
  g_icon_lock = lock;
  g_icon_dir = dir;
  g_icon_file = file;
  // Writing can happen again after a removal, but the exit clean-up is registered just once.
  static bool cleanup_added = false;
  if (!cleanup_added) shell::App::add_exit_cleanup(remove_tray_icon_file);
  cleanup_added = true;
  return Ok{};
}

const std::filesystem::path& tray_icon_file() { return g_icon_file; }

// The file goes first because a folder is removed only when empty, and the lock is released last
// so that the folder stays claimed meanwhile. Errors are ignored, and a second call finds nothing
// to do.
void remove_tray_icon_file() {
  std::error_code ec;
  if (!g_icon_file.empty()) std::filesystem::remove(g_icon_file, ec);
  if (!g_icon_dir.empty()) std::filesystem::remove(g_icon_dir, ec);
  if (g_icon_lock >= 0) ::close(g_icon_lock);
  g_icon_lock = -1;
  g_icon_dir.clear();
  g_icon_file.clear();
}

void sweep_stale_tray_icon_dirs(const std::filesystem::path& temp) {
  DIR* d = ::opendir(temp.c_str());
  if (!d) return;
  // The prefix has 14 characters, so a matching name has exactly 20.
  const std::string prefix = kIconDirPrefix;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    // mkdtemp's names: the prefix and six letters or digits.
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    bool six = true;
    for (size_t i = prefix.size(); i < name.size(); ++i)
      six &= g_ascii_isalnum(name[i]) != 0;
    if (!six) continue;
    std::filesystem::path path = temp / name;
    struct stat st {};
    // lstat does not follow links, so a link with a matching name is skipped, as are plain files
    // and folders of other users.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) continue;
    // The lock needs an open descriptor. O_NOFOLLOW makes the open fail if the name has become a
    // link since the lstat.
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    // A running copy holds the lock: its folder stays.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      (void)::unlinkat(fd, kIconFileName, 0);
      // Only an emptied folder goes; anything else in it keeps it.
      (void)::rmdir(path.c_str());
    }
    ::close(fd);
  }
  ::closedir(d);
}

}  // namespace pixmaron::app
