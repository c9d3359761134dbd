// "startup-config.json": the one settings file of the native side. It holds whether the main
// window stays hidden when its page reports that it has rendered.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace pixmaron::app {

inline constexpr const char* kStartupConfigFileName = "startup-config.json";

struct StartupConfig {
  bool start_minimized = false;
};

// The file's exact text: "{\n  \"start_minimized\": true\n}" with no final line feed.
std::string serialize_startup_config(const StartupConfig& config);
// Reads the file's text. Any JSON object is accepted and unknown members are ignored; a missing
// "start_minimized" is false. A duplicate "start_minimized", a value that is not a boolean,
// trailing text or text that is not UTF-8 JSON make it unreadable (none). An array holding
// exactly one boolean is read as that boolean.
std::optional<StartupConfig> parse_startup_config(std::string_view text);

// The file's path in the application data directory, which is created when missing.
Result<std::filesystem::path> startup_config_path();
// The stored flag; false whenever the file cannot be found or read. Only a regular file of at
// most 64 KiB is read, and never with an open that waits (a FIFO or a device is unreadable).
bool read_start_minimized();
// Rewrites the file with the flag: a temporary file beside it is renamed into place. A link to
// a regular file is written through; anything else at the path that is not a directory is
// replaced.
Status write_start_minimized(bool value);

}  // namespace pixmaron::app
