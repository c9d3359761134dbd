#include "core/file_ops.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "common/fd_io.hpp"
#include "common/random.hpp"
#include "core/command.hpp"

namespace pixmaron::app {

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

// Writes the data beside `target` and renames it into place. Answers the system's text on
// failure; the temporary file is removed then and the target is untouched.
Status write_file_atomically(const std::string& dir, const std::string& target,
                             const std::vector<uint8_t>& data, bool overwrite) {
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    tmp = (dir == "/" ? dir : dir + "/") + temp_name();
    // 0666 with the umask applied: the bits that a newly created target would get.
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return err(errno_text(errno));
  }
  if (fd < 0) return err(errno_text(EEXIST));

  auto fail_with = [&](std::string why) -> Status {
    ::close(fd);
    ::unlink(tmp.c_str());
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
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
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
    ::unlink(tmp.c_str());
    if (rc != 0) return err(e == EEXIST ? std::string(kFileExists) : errno_text(e));
    return Ok{};
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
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

}  // namespace pixmaron::app
