#include "clipboard/payload_files.hpp"

#include <glib.h>

#include <string>

#include "common/paths.hpp"

namespace pixmaron::clipboard {

namespace {
// Components of a path with "." and empty components dropped; a leading "/" is kept as its own
// component so that relative and absolute paths never compare equal.
std::vector<std::string> components(const std::filesystem::path& p) {
  std::vector<std::string> out;
  for (const auto& c : p) {
    std::string s = c.string();
    if (s.empty() || s == ".") continue;
    out.push_back(s);
  }
  return out;
}
}  // namespace

std::optional<Uuid> parse_payload_file_name(const std::filesystem::path& path) {
  if (!path.has_parent_path() || !path.has_filename()) return std::nullopt;
  auto parent = path.parent_path();
  auto tmp = temp_dir();
  if (parent != tmp && components(parent) != components(tmp)) return std::nullopt;
  std::string name = path.filename().string();
  if (name.size() < 57) return std::nullopt;
  if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) return std::nullopt;
  if (name.compare(0, 19, "pixmaron-clipboard-") != 0) return std::nullopt;
  if (name[55] != '-') return std::nullopt;
  return Uuid::parse_hyphenated(std::string_view(name).substr(19, 36));
}

}  // namespace pixmaron::clipboard
