#include "core/file_ops.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

#include "common/fd_io.hpp"
#include "common/random.hpp"
#include "core/command.hpp"

namespace pixmaron::core {

namespace {

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

// Length of the well-formed UTF-8 sequence at s[i], or the length of its maximal ill-formed
// subpart negated (at least 1).
int utf8_sequence(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  int need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;  // no overlong forms
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;  // no overlong forms
    if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return -k;
    unsigned char d = b(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (d < l || d > h) return -k;
  }
  return need + 1;
}

std::string temp_name() {
  static const char kHex[] = "0123456789abcdef";
  uint8_t r[8];
  fill_random(r, sizeof r);
  std::string name = ".pixmaron-save-";
  for (uint8_t v : r) {
    name += kHex[v >> 4];
    name += kHex[v & 15];
  }
  return name + ".tmp";
}

// Whether `name` is one of the temporary names that temp_name() makes.
bool is_temp_name(std::string_view name) {
  constexpr std::string_view kPrefix = ".pixmaron-save-", kSuffix = ".tmp";
  if (name.size() != kPrefix.size() + 16 + kSuffix.size() || !name.starts_with(kPrefix) ||
      !name.ends_with(kSuffix))
    return false;
  for (char c : name.substr(kPrefix.size(), 16))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Named temporary files of this process that exist right now (full paths), and the folders
// already swept in this run.
struct TempRegistry {
  std::mutex lock;
  std::set<std::string> live;
  std::set<std::string> swept;
};
TempRegistry& temp_registry() {
  static auto* r = new TempRegistry;
  return *r;
}

// A named temporary file is registered for as long as it exists, so that a sweep of its folder
// never takes it.
class LiveTemp {
 public:
  LiveTemp() = default;
  LiveTemp(const LiveTemp&) = delete;
  LiveTemp& operator=(const LiveTemp&) = delete;
  ~LiveTemp() { forget(); }
  void hold(std::string path) {
    forget();
    std::lock_guard g(temp_registry().lock);
    path_ = std::move(path);
    temp_registry().live.insert(path_);
  }
  void forget() {
    if (path_.empty()) return;
    std::lock_guard g(temp_registry().lock);
    temp_registry().live.erase(path_);
    path_.clear();
  }

 private:
  std::string path_;
};

// Temporary files that an earlier run left in `dir` when it was killed inside a save are
// removed, once per folder and run: only regular files with the program's own temporary names,
// and never one of this process's saves in progress.
void sweep_stale_temps(const std::string& dir) {
  auto& reg = temp_registry();
  {
    std::lock_guard g(reg.lock);
    if (!reg.swept.insert(dir).second) return;
  }
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  DIR* d = ::fdopendir(dfd);
  if (!d) {
    ::close(dfd);
    return;
  }
  const std::string prefix = dir == "/" ? dir : dir + "/";
  while (dirent* e = ::readdir(d)) {
    if (!is_temp_name(e->d_name)) continue;
    struct stat st {};
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    std::lock_guard g(reg.lock);
    if (reg.live.count(prefix + e->d_name)) continue;
    ::unlinkat(dfd, e->d_name, 0);
  }
  ::closedir(d);
}

// Gives the unnamed file open on `fd` the name `path`. Fails with EEXIST when the name exists.
int link_unnamed(int fd, const std::string& path) {
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  int e = errno;
  if (e != ENOENT) return e;
  // Without /proc: linking the descriptor itself (allowed with the right capability only).
  if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return 0;
  return errno == ENOENT ? e : errno;
}

// Writes the data beside `target` and puts it into place. Answers the system's text on failure;
// nothing of the write is left then and the target is untouched.
//
// The data goes into an unnamed file of the target's folder (O_TMPFILE), which the system drops
// with the last descriptor: a save interrupted by a kill leaves nothing in the folder. The
// finished file is linked in under the target's name, or, to replace a file, under a temporary
// name that is at once renamed over the target. A file system without unnamed files gets a
// named temporary file for the whole write; what a killed run left of those is swept away before
// the next save into that folder.
Status write_file_atomically(const std::string& dir, const std::string& target,
                             const std::vector<uint8_t>& data, bool overwrite,
                             bool try_unnamed = true) {
  sweep_stale_temps(dir);
  const std::string dir_slash = dir == "/" ? dir : dir + "/";
  LiveTemp live;
  std::string tmp;  // the named temporary file, while there is one
  // 0666 with the umask applied: the bits that a newly created target would get.
  int fd = try_unnamed ? ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666) : -1;
  const bool unnamed = fd >= 0;
  if (try_unnamed && !unnamed && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
    return err(errno_text(errno));
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    tmp = dir_slash + temp_name();
    live.hold(tmp);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return err(errno_text(errno));
  }
  if (fd < 0) return err(errno_text(EEXIST));

  auto drop_tmp = [&] {
    if (!tmp.empty()) ::unlink(tmp.c_str());
    tmp.clear();
  };
  auto fail_with = [&](std::string why) -> Status {
    if (fd >= 0) ::close(fd);
    drop_tmp();
    return err(std::move(why));
  };
  auto fail = [&](int e) -> Status { return fail_with(errno_text(e)); };
  // Only a regular file that we may write is replaced: the rename below would otherwise put a
  // regular file in place of a device, a FIFO, a link or a file the user made read-only. Nothing
  // at the target is opened, so no device sees an open. Without overwriting nothing is replaced:
  // any existing name is refused by the link below.
  if (overwrite) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode)) return fail_with("not a regular file");
      // A file without any write bit is read-only by intent, also for a user who could open it.
      if ((st.st_mode & 0222) == 0) return fail(EACCES);
      if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return fail(errno);
      // A file that is replaced keeps its permission bits.
      if (::fchmod(fd, st.st_mode & 07777) != 0) return fail(errno);
    } else if (errno != ENOENT) {
      return fail(errno);
    }
  }
  if (!write_all(fd, data.data(), data.size())) return fail(errno);
  if (::fsync(fd) != 0) return fail(errno);

  if (unnamed) {
    // Where the unnamed file cannot be linked (no /proc, a file system without links), the
    // write is made again with a named temporary file.
    auto linkable = [](int e) { return e == 0 || e == EEXIST || e == ENOSPC || e == EDQUOT; };
    if (!overwrite) {
      int e = link_unnamed(fd, target);
      ::close(fd);
      if (!linkable(e)) return write_file_atomically(dir, target, data, overwrite, false);
      if (e != 0) return err(e == EEXIST ? std::string(kFileExists) : errno_text(e));
      return Ok{};
    }
    // A name of its own for the finished file, for as long as the rename takes.
    int e = EEXIST;
    for (int attempt = 0; attempt < 16 && e == EEXIST; ++attempt) {
      tmp = dir_slash + temp_name();
      live.hold(tmp);
      e = link_unnamed(fd, tmp);
    }
    if (e != 0) {
      tmp.clear();
      if (linkable(e)) return fail(e);
      ::close(fd);
      return write_file_atomically(dir, target, data, overwrite, false);
    }
    if (::close(fd) != 0) {
      int c = errno;
      drop_tmp();
      return err(errno_text(c));
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
      int r = errno;
      drop_tmp();
      return err(errno_text(r));
    }
    return Ok{};
  }

  if (::close(fd) != 0) {
    int e = errno;
    drop_tmp();
    return err(errno_text(e));
  }
  // Without overwriting, the finished file is linked in under the target's name, which fails
  // when that name exists: no window in which another file could be replaced.
  if (!overwrite) {
    int rc = ::link(tmp.c_str(), target.c_str());
    int e = rc == 0 ? 0 : errno;
    if (rc != 0 && (e == EPERM || e == ENOTSUP || e == EOPNOTSUPP || e == EMLINK)) {
      // A file system without hard links: claim the name exclusively, then move the file onto
      // the claim, which is ours alone.
      int claim = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (claim < 0) {
        e = errno;
      } else {
        ::close(claim);
        rc = ::rename(tmp.c_str(), target.c_str());
        e = rc == 0 ? 0 : errno;
        if (rc != 0) ::unlink(target.c_str());
      }
    }
    drop_tmp();
    if (rc != 0) return err(e == EEXIST ? std::string(kFileExists) : errno_text(e));
    return Ok{};
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int e = errno;
    drop_tmp();
    return err(errno_text(e));
  }
  return Ok{};
}

}  // namespace

std::string to_lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    int n = utf8_sequence(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, static_cast<size_t>(n)));
      i += static_cast<size_t>(n);
    } else {
      out += "\xEF\xBF\xBD";
      i += static_cast<size_t>(-n);
    }
  }
  return out;
}

PathParts split_path(std::string_view path) {
  bool absolute = !path.empty() && path.front() == '/';
  std::vector<std::string_view> comps;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view c = path.substr(pos, end - pos);
    // "." counts only as the first component of a relative path.
    if (!c.empty() && !(c == "." && (absolute || pos != 0))) comps.push_back(c);
    pos = end + 1;
  }
  PathParts parts;
  if (comps.empty()) return parts;
  parts.has_parent = true;
  std::string_view last = comps.back();
  comps.pop_back();
  if (absolute) parts.parent = "/";
  for (size_t k = 0; k < comps.size(); ++k) {
    if (k > 0) parts.parent += '/';
    parts.parent.append(comps[k]);
  }
  if (last != "." && last != "..") parts.file_name = std::string(last);
  return parts;
}

Result<std::string> save_file(const std::string& path, const std::vector<uint8_t>& data,
                              bool overwrite) {
  if (data.size() > kMaxSaveFileBytes) {
    return err("File size (" + std::to_string(data.size() / 1048576) +
               " MB) exceeds maximum allowed (" + std::to_string(kMaxSaveFileBytes / 1048576) +
               " MB)");
  }
  return write_user_file(path, data, overwrite);
}

Result<std::string> write_user_file(const std::string& path, const std::vector<uint8_t>& data,
                                    bool overwrite) {
  // The system ends a path at its first NUL byte: the file written would not be the one named.
  if (path.find('\0') != std::string::npos) return err("Invalid path: path contains a NUL byte");
  PathParts parts = split_path(path);
  if (!parts.has_parent) return err("Invalid path: no parent directory");
  // "dir/" and "dir/." name a directory, not a file to write.
  if (path.back() == '/' || path.ends_with("/.")) return err("Invalid filename");

  if (!parts.parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parts.parent, ec);  // mode 0777, the umask applies
    if (ec) return err("Failed to create directory: " + ec.message());
  }

  // An empty directory part cannot be resolved: realpath("") fails with ENOENT.
  char* resolved = ::realpath(parts.parent.c_str(), nullptr);
  if (!resolved) return err("Invalid path: " + errno_text(errno));
  std::string dir(resolved);
  std::free(resolved);

  if (parts.file_name.empty()) return err("Invalid filename");
  std::string target = (dir == "/" ? dir : dir + "/") + parts.file_name;
  if (target.find("..") != std::string::npos) {
    return err("Invalid path: directory traversal not allowed");
  }

  auto written = write_file_atomically(dir, target, data, overwrite);
  if (!written.ok()) return err("Failed to save file: " + written.error());
  return to_lossy_utf8(target);
}

PIXMARON_COMMAND(save_file) {
  auto saved = save_file(ctx.text("path"), ctx.take_bytes("data"), ctx.opt_bool("overwrite").value_or(true));
  if (!saved.ok()) return err(json(saved.error()));
  return json(*saved);
}

}  // namespace pixmaron::core
