#include "shell/assets.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "common/paths.hpp"

extern "C" GResource* pixmaron_assets_get_resource(void);

namespace pixmaron::shell {

GBytes* lookup_asset(const std::string& path) {
  static GResource* res = [] {
    GResource* r = pixmaron_assets_get_resource();
    return r;
  }();
  if (!res || path.empty() || path.find("/../") != std::string::npos) return nullptr;
  return g_resource_lookup_data(res, ("/app" + path).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE,
                                nullptr);
}

namespace {

std::string real(const std::string& p) {
  char* r = ::realpath(p.c_str(), nullptr);
  if (!r) return {};
  std::string out = r;
  std::free(r);
  return out;
}

// Components of an absolute path with "." dropped and ".." applied lexically; none when ".."
// would climb above the root.
std::optional<std::vector<std::string>> lexical_components(const std::string& path) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    std::string c = path.substr(pos, end - pos);
    pos = end + 1;
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      if (out.empty()) return std::nullopt;
      out.pop_back();
      continue;
    }
    out.push_back(std::move(c));
  }
  return out;
}

bool starts_with(const std::vector<std::string>& path, const std::vector<std::string>& root) {
  if (path.size() < root.size()) return false;
  for (size_t i = 0; i < root.size(); ++i)
    if (path[i] != root[i]) return false;
  return true;
}

constexpr int kOpenFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Opens `rel` below `dirfd` in one step where the kernel can: no symbolic link anywhere on the
// way, nothing outside the directory. -1 with errno ENOSYS where openat2 is missing.
int open_beneath_at2(int dirfd, const std::string& rel) {
#ifdef SYS_openat2
  struct open_how how {};
  how.flags = kOpenFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd;
  do fd = ::syscall(SYS_openat2, dirfd, rel.c_str(), &how, sizeof how);
  while (fd < 0 && errno == EINTR);
  return static_cast<int>(fd);
#else
  errno = ENOSYS;
  return -1;
#endif
}

// The same, one component at a time, each opened without following a link.
int open_beneath_stepwise(int dirfd, const std::vector<std::string>& rel) {
  int cur = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
  for (size_t i = 0; cur >= 0 && i < rel.size(); ++i) {
    bool last = i + 1 == rel.size();
    int flags = last ? kOpenFlags | O_NOFOLLOW
                     : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int next = ::openat(cur, rel[i].c_str(), flags);
    int e = errno;
    ::close(cur);
    errno = e;
    cur = next;
  }
  return cur;
}

}  // namespace

namespace {

// The absolute path an asset-protocol address names, as components.
Result<std::vector<std::string>> address_components(const std::string& uri) {
  const std::string prefix = "asset://localhost/";
  if (uri.rfind(prefix, 0) != 0) return err(std::string("asset address is not on localhost"));
  std::string rest = uri.substr(prefix.size());
  auto q = rest.find_first_of("?#");
  if (q != std::string::npos) rest.resize(q);
  // Decode once; an encoded NUL or a malformed escape is refused.
  char* decoded = g_uri_unescape_string(rest.c_str(), nullptr);
  if (!decoded) return err(std::string("asset path is not a valid address"));
  std::string path = decoded;
  g_free(decoded);
  if (path.empty() || path[0] != '/') path = "/" + path;
  auto comps = lexical_components(path);
  if (!comps) return err(std::string("asset path is outside the allowed scope"));
  return std::move(*comps);
}

std::string joined_path(const std::vector<std::string>& comps) {
  std::string out;
  for (const auto& c : comps) out += "/" + c;
  return out.empty() ? "/" : out;
}

// A file the user picked: its path as the dialog gave it and the file it named then.
struct PickedFile {
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
};

struct PickedFiles {
  std::mutex mu;
  std::map<std::string, std::vector<PickedFile>> by_label;
};

PickedFiles& picked_files() {
  static auto* p = new PickedFiles();
  return *p;
}

std::optional<PickedFile> picked_file(const std::string& label, const std::string& path) {
  auto& p = picked_files();
  std::lock_guard lk(p.mu);
  auto it = p.by_label.find(label);
  if (it == p.by_label.end()) return std::nullopt;
  for (const auto& f : it->second)
    if (f.path == path) return f;
  return std::nullopt;
}

}  // namespace

void grant_picked_file(const std::string& label, const std::string& path) {
  if (label.empty() || path.empty() || path[0] != '/') return;
  auto comps = lexical_components(path);
  if (!comps) return;
  struct stat st {};
  // The file a symbolic link names is the one granted.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  PickedFile f{joined_path(*comps), st.st_dev, st.st_ino};
  auto& p = picked_files();
  std::lock_guard lk(p.mu);
  auto& files = p.by_label[label];
  for (auto& old : files)
    if (old.path == f.path) {
      old = f;
      return;
    }
  files.push_back(std::move(f));
}

void forget_picked_files(const std::string& label) {
  auto& p = picked_files();
  std::lock_guard lk(p.mu);
  p.by_label.erase(label);
}

Result<AssetFile> open_asset_for(const std::string& uri, const std::string& label) {
  auto comps = address_components(uri);
  if (comps.ok() && !label.empty()) {
    const std::string path = joined_path(*comps);
    if (auto granted = picked_file(label, path)) {
      // Links are followed here: the user picked the file they name. It must still be the file
      // that was picked, not one put in its place since.
      int fd = ::open(path.c_str(), kOpenFlags);
      if (fd < 0) return err(std::string("asset not found"));
      struct stat st {};
      if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != granted->dev ||
          st.st_ino != granted->ino) {
        ::close(fd);
        return err(std::string("asset is no longer the file that was picked"));
      }
      return AssetFile{fd, path, static_cast<uint64_t>(st.st_size)};
    }
  }
  return open_asset(uri);
}

Result<AssetFile> open_asset(const std::string& uri) {
  auto comps = address_components(uri);
  if (!comps.ok()) return err(comps.error());

  // The temporary directory as named and as resolved: pages get either form.
  std::string named = temp_dir().string();
  std::string root = real(named);
  if (root.empty()) return err(std::string("temporary directory is unavailable"));
  std::vector<std::string> rel;
  for (const std::string& form : {root, named}) {
    auto base = lexical_components(form);
    if (base && starts_with(*comps, *base) && comps->size() > base->size()) {
      rel.assign(comps->begin() + static_cast<long>(base->size()), comps->end());
      break;
    }
  }
  if (rel.empty()) return err(std::string("asset path is outside the allowed scope"));

  int dirfd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dirfd < 0) return err(std::string("temporary directory is unavailable"));
  std::string joined;
  for (const auto& c : rel) joined += (joined.empty() ? "" : "/") + c;
  int fd = open_beneath_at2(dirfd, joined);
  if (fd < 0 && (errno == ENOSYS || errno == EPERM)) fd = open_beneath_stepwise(dirfd, rel);
  int open_errno = errno;
  ::close(dirfd);
  if (fd < 0) {
    if (open_errno == ELOOP || open_errno == EXDEV || open_errno == ENOTDIR)
      return err(std::string("asset path is outside the allowed scope"));
    return err(std::string("asset not found"));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return err(std::string("asset is not a regular file"));
  }
  return AssetFile{fd, root + "/" + joined, static_cast<uint64_t>(st.st_size)};
}

Result<std::string> resolve_asset_path(const std::string& uri) {
  auto f = open_asset(uri);
  if (!f.ok()) return err(f.error());
  ::close(f->fd);
  return f->path;
}

}  // namespace pixmaron::shell
