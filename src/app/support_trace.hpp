// The support trace log: one line per event in "pixmaron-support-trace.log" in the application
// data directory.
#pragma once
#include <string>

#include "common/result.hpp"

namespace pixmaron::app {

// Appends one line (time, version, "boundary-v1", event, detail). Runs on the caller's thread
// under the process-wide trace lock; callers usually discard the result.
Status append_support_trace(const std::string& event, const std::string& detail = "");

}  // namespace pixmaron::app
