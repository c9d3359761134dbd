#include "core/support_trace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <future>
#include <memory>
#include <system_error>

#include "common/fd_io.hpp"
#include "common/own_file.hpp"
#include "common/paths.hpp"
#include "core/command.hpp"
#include "core/file_ops.hpp"
#include "shell/runtime.hpp"

namespace pixmaron::core {

namespace {

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

}  // namespace

Guarded<SupportTraceLockToken>& support_trace_lock() {
  static Guarded<SupportTraceLockToken> lock;
  return lock;
}

std::string sanitize_trace_field(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  }
  return out;
}

uint64_t trace_time_ms(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto since = t.time_since_epoch();
  if (since < system_clock::duration::zero()) return 0;
  auto secs = duration_cast<seconds>(since);
  auto nanos = duration_cast<nanoseconds>(since - secs);
  return static_cast<uint64_t>(secs.count()) * 1000 +
         static_cast<uint64_t>(nanos.count()) / 1000000;
}

std::string format_trace_line(uint64_t time_ms, std::string_view event, std::string_view detail) {
  std::string line = std::to_string(time_ms);
  line += '\t';
  line += kVersion;
  line += '\t';
  line += kSupportTraceFormatTag;
  line += '\t';
  line += sanitize_trace_field(event);
  line += '\t';
  line += sanitize_trace_field(detail);
  line += '\n';
  return line;
}

Result<std::filesystem::path> append_support_trace_to_file(std::string_view event,
                                                           std::optional<std::string_view> detail) {
  // A poisoned lock only means an earlier append failed half-way; the file needs no repair, so
  // the guard is taken over as it is.
  auto guard = support_trace_lock().lock();

  auto dir = app_data_dir();
  if (!dir.ok()) return err("Failed to resolve support trace directory: " + dir.error());

  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);  // mode 0777, the umask applies
  if (ec) return err("Failed to create support trace directory: " + ec.message());

  std::filesystem::path path = *dir / kSupportTraceFileName;
  uint64_t now_ms = trace_time_ms(std::chrono::system_clock::now());
  std::string line = format_trace_line(now_ms, event, detail.value_or(std::string_view{}));

  // Only a regular file is opened, and never with an open that waits: a FIFO or a device at the
  // path would otherwise hold up every trace, which are also written from the main thread.
  struct stat st {};
  bool rotate = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                static_cast<uint64_t>(st.st_size) > kSupportTraceMaxBytes;
  auto opened = open_own_file_for_append(path, rotate);
  if (!opened.ok()) {
    return err(std::string(rotate ? "Failed to rotate support trace: " : "Failed to open support trace: ") +
               opened.error());
  }
  int fd = *opened;
  bool written = write_all(fd, line.data(), line.size());
  int write_errno = errno;
  ::close(fd);
  if (!written) return err("Failed to write support trace: " + errno_text(write_errno));
  return path;
}

Status append_support_trace(const std::string& event, const std::string& detail) {
  auto r = append_support_trace_to_file(event, std::string_view(detail));
  if (!r.ok()) return err(std::move(r).error());
  return Ok{};
}

// Pages append through the blocking pool so that the file system calls never hold up a runtime
// worker; the body waits for the job's answer.
PIXMARON_COMMAND(write_support_trace) {
  std::string event = ctx.text("event");
  std::optional<std::string> detail = ctx.opt_text("detail");
  auto reply = std::make_shared<std::promise<Result<std::filesystem::path>>>();
  auto answer = reply->get_future();
  shell::spawn_blocking([reply, event = std::move(event), detail = std::move(detail)] {
    try {
      auto r = append_support_trace_to_file(
          event, detail ? std::optional<std::string_view>(*detail) : std::nullopt);
      reply->set_value(std::move(r));
    } catch (...) {
      reply->set_exception(std::current_exception());
    }
  });
  try {
    auto path = answer.get();
    if (!path.ok()) return err(json(path.error()));
    return json(to_lossy_utf8(path->native()));
  } catch (const std::exception& e) {
    // A broken promise (the job was dropped unrun) lands here too.
    return err(json(std::string("Support trace worker failed: ") + e.what()));
  } catch (...) {
    return err(json("Support trace worker failed: unknown panic"));
  }
}

}  // namespace pixmaron::core
