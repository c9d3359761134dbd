#include "app/support_trace.hpp"

namespace pixmaron::app {

// Placeholder until the trace writer lands: accepts and drops the line.
Status append_support_trace(const std::string&, const std::string&) { return Ok{}; }

}  // namespace pixmaron::app
