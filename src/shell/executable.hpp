// The path of the running executable as it was when the program started. After the updater has
// replaced the file, /proc/self/exe names the old, deleted file; a restart and the updater use
// this path instead, so the restart starts the new executable.
#pragma once

#include <string>

namespace pixmaron::shell {
// Resolved on the first call (App::build makes that call at start-up); empty when unknown.
const std::string& executable_path();
}  // namespace pixmaron::shell
