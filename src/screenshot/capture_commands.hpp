// The frame that every capture command runs: admission under the job's family, a worker held at
// its start gate until the lease has recorded it, the wait with a deadline and grace, and the
// settlement of the worker against the lease.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "capture/capture_types.hpp"
#include "capture/capture_worker.hpp"
#include "capture/lease_checks.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace pixmaron::shell {
class App;
}

namespace pixmaron::screenshot {

struct CaptureCommandJob {
  std::string label;  // names the job in the frame's messages
  std::chrono::seconds deadline{15};
  capture::CaptureFamily family;
  // Set for lease captures: their worker is retained and settled through the lease.
  std::optional<capture::LegacyCaptureContinuation> continuation;
  std::function<Result<ordered_json, std::string>()> body;  // runs on the worker thread
};

// Runs the job on a supervised worker and answers its value or the failure text.
Result<ordered_json, std::string> run_capture_command(const CaptureCommandJob& job, shell::App* app,
                                                      const capture::CoordinatorPtr& coordinator);

}  // namespace pixmaron::screenshot
