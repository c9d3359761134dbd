// The support-trace lines of helper runs, apart from the protocol itself so that the helper
// program built on its own carries no trace writer.
#include "clipboard/helper_protocol.hpp"
#include "core/support_trace.hpp"

namespace pixmaron::clipboard {

void format_helper_trace_detail(const std::optional<Uuid>& operation_id, const std::string& event,
                                std::string_view phase, std::chrono::nanoseconds duration,
                                std::optional<Category> category) {
  try {
    (void)core::append_support_trace(event,
                                     helper_trace_detail(phase, duration, operation_id, category));
  } catch (...) {
  }
}

}  // namespace pixmaron::clipboard
