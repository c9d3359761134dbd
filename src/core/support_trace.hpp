// The support trace log: one line per event in "pixmaron-support-trace.log" in the application
// data directory.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/guarded.hpp"
#include "common/result.hpp"

namespace pixmaron::core {

inline constexpr const char* kSupportTraceFileName = "pixmaron-support-trace.log";
inline constexpr const char* kSupportTraceFormatTag = "boundary-v1";
// The file is emptied before an append that finds it larger than this.
inline constexpr uint64_t kSupportTraceMaxBytes = 524288;

// Appends one line (time, version, "boundary-v1", event, detail). Runs on the caller's thread
// under the process-wide trace lock; callers usually discard the result.
Status append_support_trace(const std::string& event, const std::string& detail = "");

// The same append, answering the full path of the log file. An absent detail is an empty field.
Result<std::filesystem::path> append_support_trace_to_file(std::string_view event,
                                                           std::optional<std::string_view> detail);

// Replaces every CR, LF and TAB by one space; nothing else changes.
std::string sanitize_trace_field(std::string_view text);
// Milliseconds since the Unix epoch; 0 for a time before it.
uint64_t trace_time_ms(std::chrono::system_clock::time_point t);
// One complete line, LF included; event and detail are cleaned here.
std::string format_trace_line(uint64_t time_ms, std::string_view event, std::string_view detail);

// The process-wide lock that every append holds from its size test to its write. A holder that
// left by exception marks it poisoned; appends take it over regardless.
struct SupportTraceLockToken {};
Guarded<SupportTraceLockToken>& support_trace_lock();

}  // namespace pixmaron::core
