/*
 * Each thread holds a pointer to its innermost job's control, which the polling functions read; on
 * a thread without one they report no stop and no deadline.
 */
#include "screenshot/job_control.hpp"

#include <algorithm>

namespace pixmaron::screenshot {

namespace {
thread_local const JobControl* t_control = nullptr;
}

// Scopes nest: the pointer found here comes back on destruction, so they must end in reverse order
// on the thread that made them.
JobScope::JobScope(JobControl control) : previous_(t_control), control_(std::move(control)) {
  t_control = &control_;
}
JobScope::~JobScope() { t_control = previous_; }

bool job_past_deadline() {
  return t_control && t_control->deadline && std::chrono::steady_clock::now() >= *t_control->deadline;
}

bool job_stop_requested() {
  if (!t_control) return false;
  if (t_control->cancelled && t_control->cancelled()) return true;
  return job_past_deadline();
}

std::optional<std::chrono::milliseconds> job_time_left() {
  if (!t_control || !t_control->deadline) return std::nullopt;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      *t_control->deadline - std::chrono::steady_clock::now());
  // A deadline 5 ms in the past gives 0, not -5.
  return std::max(left, std::chrono::milliseconds(0));
}

}  // namespace pixmaron::screenshot
