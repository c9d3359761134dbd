// The executable in clipboard-helper mode: places one PNG on the clipboard, prints one JSON line
// and exits.
#pragma once

namespace pixmaron::clipboard {

// True when any command-line argument is exactly "--clipboard-helper".
bool is_helper_invocation(int argc, char** argv);
// Runs the helper; returns the process exit code (0 or 1).
int run_clipboard_helper(int argc, char** argv);

}  // namespace pixmaron::clipboard
