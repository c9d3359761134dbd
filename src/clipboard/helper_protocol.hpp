// The contract between the application and its clipboard helper process: failure categories,
// the one status line the helper writes, its classification by the parent, and the support-trace
// lines written about each helper run.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/uuid.hpp"

namespace pixmaron::clipboard {

enum class ClipboardHelperErrorCategory : uint8_t {
  InvalidOperationId = 0,
  InvalidPayload = 1,
  PermissionDenied = 2,
  Unsupported = 3,
  SpawnFailed = 4,
  NativeFailure = 5,
  UnexpectedEof = 6,
  WrongOperationId = 7,
  TimedOut = 8,
  Shutdown = 9,
  ReapFailed = 10,
  Busy = 11,
  Internal = 12,
};
using Category = ClipboardHelperErrorCategory;

// The camelCase name written in status lines, errors and trace details.
const char* clipboard_category_name(Category c);
// Exact, case-sensitive reverse of clipboard_category_name.
std::optional<Category> clipboard_category_from_name(std::string_view name);

// Device and inode of a payload file.
struct PayloadIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  friend bool operator==(const PayloadIdentity&, const PayloadIdentity&) = default;
};

// "<device>:<inode>" with both numbers unsigned 64-bit decimal (optional leading '+').
std::optional<PayloadIdentity> parse_payload_identity(std::string_view text);
std::string format_payload_identity(const PayloadIdentity& id);

// The compact status line without its line feed: {"event":..,"operationId":..[,"category":..]}.
std::string format_helper_status(const Uuid& operation_id, std::string_view event,
                                 std::optional<Category> category);
// Helper side: writes the status line and a line feed to standard output under its lock and
// flushes. Write errors are ignored.
void write_helper_status(const Uuid& operation_id, std::string_view event,
                         std::optional<Category> category);

// Parent side: the verdict on the first line of a helper's output.
struct HelperVerdict {
  bool ready = false;
  Category category = Category::UnexpectedEof;  // meaningful when !ready
};
// Classifies `line` (line feed included) for the expected operation. Sets `line_received`
// always and `ready_accepted` for an accepted "ready" line.
HelperVerdict parse_helper_message(std::string_view line, const Uuid& expected, bool& line_received,
                                   bool& ready_accepted);

// Whole milliseconds of a duration, rounded down.
uint64_t duration_ms(std::chrono::nanoseconds d);
// "phase=P duration_ms=N[ operation_id=U][ category=C]".
std::string helper_trace_detail(std::string_view phase, std::chrono::nanoseconds duration,
                                const std::optional<Uuid>& operation_id,
                                std::optional<Category> category);
// Appends one support-trace line with that detail; failures are discarded.
void format_helper_trace_detail(const std::optional<Uuid>& operation_id, const std::string& event,
                                std::string_view phase, std::chrono::nanoseconds duration,
                                std::optional<Category> category);

}  // namespace pixmaron::clipboard
