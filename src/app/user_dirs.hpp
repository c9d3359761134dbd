// The user's own folders ("Desktop", "Pictures", ...) as the desktop names them in
// "user-dirs.dirs", and the commands that answer them.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace pixmaron::app {

// A user directory ("DESKTOP", "PICTURES", …) from "user-dirs.dirs" in the XDG configuration
// directory. None when the file, the entry or the home directory is missing, or the entry names
// the home directory itself (which disables it).
std::optional<std::filesystem::path> xdg_user_dir(std::string_view name);
// The same lookup over the file's text, for a known home directory.
std::optional<std::filesystem::path> parse_user_dirs(std::string_view text, std::string_view name,
                                                     const std::filesystem::path& home);

}  // namespace pixmaron::app
