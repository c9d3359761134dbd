// The application's handle on one running clipboard helper process: a reader thread that turns
// the helper's standard output into at most one line and one closing message, the non-blocking
// poll that classifies them, kill and reap, and the wait with its progress notice, hard limit
// and stop flag.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clipboard/helper_protocol.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"

namespace pixmaron::shell {
class App;
}

namespace pixmaron::clipboard {

using Clock = std::chrono::steady_clock;

inline constexpr size_t kMaxStatusLineBytes = 16384;
inline constexpr auto kProgressAfter = std::chrono::seconds(15);
inline constexpr auto kHelperTimeLimit = std::chrono::seconds(30);
inline constexpr auto kPollInterval = std::chrono::milliseconds(100);
inline constexpr auto kReapGrace = std::chrono::seconds(2);

struct HelperPoll {
  enum Kind { Pending, Ready, Failed, Exited } kind = Pending;
  Category category = Category::UnexpectedEof;  // Failed
  int status = 0;                               // Exited: the raw wait status
};

// Drives one helper process. Destroying the handle kills the process if it still runs, reaps it
// and joins the reader, each within about 2 seconds.
class ClipboardHelperChild {
 public:
  virtual ~ClipboardHelperChild() = default;
  // Never blocks, except for the bounded join of the reader once the process has exited. The
  // error is an errno value.
  virtual Result<HelperPoll, int> poll() = 0;
  // SIGKILL unless the exit status is already known.
  virtual Result<void, int> kill() = 0;
  // Blocking reap (at once when the status is known), then the reader join.
  virtual Result<int, int> wait() = 0;
  // Sleeps between two polls for at most `limit`, and returns as soon as there is something new
  // for the next poll: a message of the reader, or the process's exit. A return says nothing by
  // itself; the next poll tells what happened. A handle that cannot watch for either sleeps the
  // whole `limit`.
  virtual void wait_for_change(Clock::duration limit);
};

// A started helper: its process id and the read end of its standard-output pipe (-1: none).
struct HelperProcess {
  pid_t pid = -1;
  int stdout_fd = -1;
};

// Starts `program` with `args` (argv[0] included): standard input and error on /dev/null,
// standard output on a close-on-exec pipe, every other descriptor closed in the child,
// environment and working directory inherited. The error is an errno value.
Result<HelperProcess, int> spawn_helper_process(const std::string& program,
                                                const std::vector<std::string>& args);

std::unique_ptr<ClipboardHelperChild> make_helper_child(HelperProcess process,
                                                        const Uuid& operation_id);
std::unique_ptr<ClipboardHelperChild> helper_child_without_reader(HelperProcess process,
                                                                  const Uuid& operation_id);

struct HelperWaitOutcome {
  std::chrono::nanoseconds elapsed{0};
  bool reaped = false;
  bool ready_seen = false;
  std::optional<Category> category;  // none: delivered
};

// The limits of one wait; tests shorten them.
struct HelperWaitLimits {
  Clock::duration progress_after = kProgressAfter;
  Clock::duration time_limit = kHelperTimeLimit;
  Clock::duration poll_interval = kPollInterval;
};

HelperWaitOutcome wait_helper_exit_with_progress(ClipboardHelperChild& child,
                                                 Clock::time_point start,
                                                 const std::atomic<bool>& shutdown_requested,
                                                 shell::App* app, const Uuid& operation_id,
                                                 const HelperWaitLimits& limits = {});

// Kills and reaps; false when the process has not been reaped about 2 seconds after the kill.
bool terminate_and_reap_child(ClipboardHelperChild& child, Clock::time_point start);

}  // namespace pixmaron::clipboard
