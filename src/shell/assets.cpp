#include "shell/assets.hpp"

#include <gio/gio.h>
#include <limits.h>
#include <stdlib.h>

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
  char buf[PATH_MAX];
  if (!realpath(p.c_str(), buf)) return {};
  return buf;
}
}  // namespace

Result<std::string> resolve_asset_path(const std::string& uri) {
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
  std::string resolved = real(path);
  if (resolved.empty()) return err(std::string("asset not found"));
  std::string tmp = real(temp_dir().string());
  if (tmp.empty()) return err(std::string("temporary directory is unavailable"));
  if (tmp != "/" && tmp.back() != '/') tmp += '/';
  if (resolved.rfind(tmp, 0) != 0 || resolved.size() <= tmp.size())
    return err(std::string("asset path is outside the allowed scope"));
  return resolved;
}

}  // namespace pixmaron::shell
