#include "app/startup_config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>
#include <system_error>

#include "common/json.hpp"
#include "common/own_file.hpp"
#include "common/paths.hpp"
#include "core/file_ops.hpp"

namespace pixmaron::app {

namespace {

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

// The file holds one short member; anything much larger is not one of ours.
constexpr size_t kMaxStartupConfigBytes = 64 * 1024;

// The file's text, or none when it is missing or cannot be read. What cannot be read is said
// once on the standard error, and the defaults apply.
std::optional<std::string> read_config_text(const std::filesystem::path& path) {
  auto file = read_own_file(path, kMaxStartupConfigBytes);
  if (file.read()) return std::move(file.text);
  if (file.state != OwnFileRead::State::Missing) {
    std::fprintf(stderr, "[startup-config] %s is unreadable (%s); the defaults apply\n",
                 path.c_str(), file.error.c_str());
  }
  return std::nullopt;
}

}  // namespace

std::string serialize_startup_config(const StartupConfig& config) {
  return std::string("{\n  \"start_minimized\": ") + (config.start_minimized ? "true" : "false") +
         "\n}";
}

std::optional<StartupConfig> parse_startup_config(std::string_view text) {
  // Must be UTF-8 text; a byte-order mark is not part of JSON.
  if (core::to_lossy_utf8(text) != text) return std::nullopt;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;

  // The JSON reader keeps the last of duplicate keys; the file's one member must be unique.
  int occurrences = 0;
  auto count_member = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1 && parsed == "start_minimized") {
      ++occurrences;
    }
    return true;
  };
  json doc = json::parse(text, count_member, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return std::nullopt;

  StartupConfig config;
  if (doc.is_object()) {
    if (occurrences > 1) return std::nullopt;
    auto it = doc.find("start_minimized");
    if (it == doc.end()) return config;
    if (!it->is_boolean()) return std::nullopt;
    config.start_minimized = it->get<bool>();
    return config;
  }
  // The record's sequence form: its one field by position.
  if (doc.is_array() && doc.size() == 1 && doc[0].is_boolean()) {
    config.start_minimized = doc[0].get<bool>();
    return config;
  }
  return std::nullopt;
}

Result<std::filesystem::path> startup_config_path() {
  auto dir = app_data_dir();
  if (!dir.ok()) return err("No app data dir: " + dir.error());
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return err("Failed to create data dir: " + ec.message());
  return *dir / kStartupConfigFileName;
}

bool read_start_minimized() {
  auto path = startup_config_path();
  if (!path.ok()) return false;
  auto text = read_config_text(*path);
  if (!text) return false;
  auto config = parse_startup_config(*text);
  return config && config->start_minimized;
}

Status write_start_minimized(bool value) {
  auto path = startup_config_path();
  if (!path.ok()) return err(path.error());

  StartupConfig config;
  if (auto text = read_config_text(*path)) {
    if (auto stored = parse_startup_config(*text)) config = *stored;
  }
  config.start_minimized = value;
  std::string body = serialize_startup_config(config);

  // A link to a regular file (a configuration kept elsewhere) is written through, to the file
  // it names. Anything else that is not a regular file stands in the way and is removed: the
  // whole file is written anew in its place.
  std::filesystem::path target = *path;
  struct stat st {};
  if (::lstat(path->c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    struct stat followed {};
    std::error_code ec;
    if (S_ISLNK(st.st_mode) && ::stat(path->c_str(), &followed) == 0 && S_ISREG(followed.st_mode)) {
      target = std::filesystem::canonical(*path, ec);
      if (ec) return err("Failed to write config: " + ec.message());
    } else if (S_ISDIR(st.st_mode)) {
      return err("Failed to write config: " + errno_text(EISDIR));
    } else if (::unlink(path->c_str()) != 0) {
      return err("Failed to write config: " + errno_text(errno));
    }
  }
  // Written to a temporary file beside it and renamed into place: a program killed half-way
  // leaves the old file or the new one, never an empty one.
  auto saved = core::save_file(target.string(), std::vector<uint8_t>(body.begin(), body.end()));
  if (!saved.ok()) return err("Failed to write config: " + saved.error());
  return Ok{};
}

}  // namespace pixmaron::app
