// Start at login: an XDG autostart entry ($XDG_CONFIG_HOME/autostart/pixmaron.desktop) that
// starts the installed executable.
#pragma once

#include <filesystem>
#include <string>

#include "common/result.hpp"

namespace pixmaron::shell::autostart {

std::filesystem::path entry_path();
bool is_enabled();
// Writes the entry for `executable` (atomically: a temporary file renamed into place).
Status enable(const std::string& executable);
Status disable();

// The Exec value for a path: quoted, with the characters that desktop entries escape inside
// quotes escaped, and "%" doubled.
std::string exec_value(const std::string& executable);

}  // namespace pixmaron::shell::autostart
