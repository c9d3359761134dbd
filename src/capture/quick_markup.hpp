// Quick Markup sessions.
#pragma once
#include <string>

#include "shell/app.hpp"

namespace pixmaron::capture {

// Runs on the task runtime after an overlay or the Quick Markup window was destroyed: cancels the
// capture that the window owned, unless a finalisation is open.
void quick_markup_window_destroyed_cleanup(shell::App& app, const std::string& label);

}  // namespace pixmaron::capture
