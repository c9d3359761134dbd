#include "capture/quick_markup.hpp"

namespace pixmaron::capture {

// No Quick Markup session can exist yet: nothing to clean up.
void quick_markup_window_destroyed_cleanup(shell::App&, const std::string&) {}

}  // namespace pixmaron::capture
