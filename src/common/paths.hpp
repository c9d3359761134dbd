// Where the program keeps its files: the system temporary directory, the home directory and the
// application data directory (bundle identifier under XDG_DATA_HOME or ~/.local/share).
#pragma once
#include <filesystem>
#include <string>

#include "common/result.hpp"

namespace pixmaron {

inline constexpr const char* kBundleIdentifier = "app.pixmaron";
inline constexpr const char* kProductName = "Pixmaron";
inline constexpr const char* kVersion = "1.26.1";

// TMPDIR when set and not empty, otherwise "/tmp". Not made absolute, links not resolved.
std::filesystem::path temp_dir();
// HOME when set and not empty, otherwise the account's home from the user database; empty when
// neither is known.
std::filesystem::path home_dir();
// XDG_DATA_HOME (only when absolute) or ~/.local/share, joined with the bundle identifier.
// Does not create the directory.
Result<std::filesystem::path> app_data_dir();
// XDG_CONFIG_HOME (only when absolute) or ~/.config, joined with the bundle identifier.
Result<std::filesystem::path> app_config_dir();

}  // namespace pixmaron
