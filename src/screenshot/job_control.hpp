// What a capture job running on a worker thread may wait for: its deadline and its cancel flag.
// The blocking steps of a job (the portal's answer, a grim run) poll stop_requested() so that a
// worker never outlives its command for long.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

namespace pixmaron::screenshot {

struct JobControl {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::function<bool()> cancelled;  // may be empty
};

// Installs a job's control on the calling thread for the scope's lifetime.
class JobScope {
 public:
  explicit JobScope(JobControl control);
  ~JobScope();
  JobScope(const JobScope&) = delete;
  JobScope& operator=(const JobScope&) = delete;

 private:
  const JobControl* previous_;
  JobControl control_;
};

// The calling thread's job: cancelled, or past its deadline.
bool job_stop_requested();
bool job_past_deadline();
// Time left before the deadline (none without a deadline).
std::optional<std::chrono::milliseconds> job_time_left();

}  // namespace pixmaron::screenshot
