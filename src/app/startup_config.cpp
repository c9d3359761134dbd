#include "app/startup_config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "common/json.hpp"
#include "common/paths.hpp"
#include "core/file_ops.hpp"

namespace pixmaron::app {

namespace {

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

std::optional<std::string> read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(ss).str();
}

}  // namespace

std::string serialize_startup_config(const StartupConfig& config) {
  return std::string("{\n  \"start_minimized\": ") + (config.start_minimized ? "true" : "false") +
         "\n}";
}

std::optional<StartupConfig> parse_startup_config(std::string_view text) {
  // Must be UTF-8 text; a byte-order mark is not part of JSON.
  if (to_lossy_utf8(text) != text) return std::nullopt;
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
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0) return false;
  auto text = read_text_file(*path);
  if (!text) return false;
  auto config = parse_startup_config(*text);
  return config && config->start_minimized;
}

Status write_start_minimized(bool value) {
  auto path = startup_config_path();
  if (!path.ok()) return err(path.error());

  StartupConfig config;
  if (auto text = read_text_file(*path)) {
    if (auto stored = parse_startup_config(*text)) config = *stored;
  }
  config.start_minimized = value;
  std::string body = serialize_startup_config(config);

  // Written whole in place: created with the default bits of a new file, or truncated.
  int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return err("Failed to write config: " + errno_text(errno));
  const char* p = body.data();
  size_t left = body.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return err("Failed to write config: " + errno_text(e));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return err("Failed to write config: " + errno_text(errno));
  return Ok{};
}

}  // namespace pixmaron::app
