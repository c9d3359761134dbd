// The capture clean-up engine. A terminal event records a clean-up plan on the lease; the engine
// runs the plan's steps (close the capture windows, remove the clipboard payload, stop and retire
// the capture worker, give the focus back), re-checks ownership after every step, and releases
// the lease once every reserved step is done. Runs can be resumed, are exclusive per clean-up id,
// retried a bounded number of times and traced.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "capture/capture_coordinator.hpp"
#include "capture/capture_types.hpp"
#include "common/result.hpp"
#include "shell/app.hpp"

namespace pixmaron::capture {

// Stops and settles the GIF recorder's and the scroll capture's workers; true when settled.
bool settle_gif_recorder_worker(shell::App& app);
bool settle_scroll_capture_worker(shell::App& app);

// ---- services of neighbouring subsystems used by the clean-up ----
//
// The clean-up stands below the subsystems whose work it stops: each of them passes its part in.
// Until a subsystem wires its part in, each answers "nothing to do". The windows subsystem sets
// the overlay hooks, the clipboard subsystem the payload clean-up, the recording subsystem the
// recorder hooks (typically from a static initialiser in their own source files).

// Access to one recorder state (GIF or scroll) for its settle.
struct RecorderSettleHooks {
  // Under the recorder's lock: sets its stop and cancel flags and answers its frame worker's id.
  std::function<std::optional<Uuid>(shell::App&)> raise_flags_and_get_worker;
  // Collects the worker's terminal outcome into the recorder (store_*_terminal_outcome).
  std::function<void(shell::App&)> store_terminal_outcome;
  // Under the lock: no worker held and the job phase at rest.
  std::function<bool(shell::App&)> at_rest;
  // Scroll only, once at rest: removes the result file, empties frames and results, clears flags.
  std::function<void(shell::App&)> reset;
  // Whether the application keeps this recorder's state: only then does a clean-up of its kind
  // settle the worker through the recorder.
  std::function<bool(shell::App&)> managed;
  bool wired() const { return raise_flags_and_get_worker && at_rest; }
};

struct CaptureCleanupServices {
  // Capture windows, on the main thread. Absent hooks fall back to the shell's windows.
  std::function<void()> cancel_overlay_startup;
  std::function<bool(shell::App&)> close_overlay_windows;  // true when any overlay existed
  std::function<void()> clear_overlay_registry;
  std::function<bool(shell::App&)> any_overlay_window_open;
  // Clipboard: removes an operation's payload; true when converged (nothing held any more).
  std::function<Result<bool, std::string>(const Uuid&)> cleanup_operation_payload;
  RecorderSettleHooks gif;
  RecorderSettleHooks scroll;
};
CaptureCleanupServices& capture_cleanup_services();

// ---- the engine ----

// Records the terminal event on the lease (caller holds the lock) and returns the new plan.
CleanupPlan reserve_cleanup(ActiveLease& lease, const TerminalOutcome& outcome);
// The reserved plan without the steps already completed.
CleanupPlan remaining_cleanup_plan(const TerminalRecord& record);

// Runs the plan's steps; ok means released.
CoordStatus execute_cleanup_steps(shell::App* app, const CleanupPlan& plan,
                                  Guarded<CaptureCoordinator>& coordinator);
// The same, refused with cleanupIncomplete while a run of this clean-up id is in progress.
CoordStatus run_cleanup_exclusive(shell::App* app, const CleanupPlan& plan,
                                  Guarded<CaptureCoordinator>& coordinator);
inline constexpr int kCleanupAttempts = 8;
inline constexpr std::chrono::milliseconds kCleanupRetryDelay{100};
CoordStatus bounded_cleanup_retry(shell::App* app, const CleanupPlan& plan,
                                  Guarded<CaptureCoordinator>& coordinator, int attempts,
                                  std::chrono::milliseconds delay);
// Traced run: "capture.cleanup.started", the exclusive run, "capture.cleanup.finished".
CoordStatus run_capture_cleanup(shell::App* app, const CleanupPlan& plan,
                                Guarded<CaptureCoordinator>& coordinator, std::string_view origin);
// Starts the background retry task unless one exists for the plan's clean-up id.
void schedule_cleanup_retry(shell::App* app, std::shared_ptr<Guarded<CaptureCoordinator>> coordinator,
                            const CleanupPlan& plan, std::string origin);
std::string format_cleanup_result(std::string_view origin, const Uuid& cleanup_id,
                                  const CoordStatus& result);

// ---- focus programs (xprop, wmctrl) ----

struct FocusCommandOutput {
  int exit_status = -1;  // -1 when the child was ended by a signal
  std::string output;
};
inline constexpr std::chrono::milliseconds kFocusCommandLimit{500};
inline constexpr const char* kFocusCommandTimedOut = "focus command timed out";
// Runs `program arg1 arg2` (PATH lookup, no shell), standard input and error discarded, output
// captured when asked; killed and reaped after 500 ms.
Result<FocusCommandOutput, std::string> run_focus_command(const std::string& program,
                                                          const std::string& arg1,
                                                          const std::string& arg2,
                                                          bool capture_output);
// The wmctrl window argument ("0x1f") for a focus token "x11:0x…", or none when it is unusable.
std::optional<std::string> wmctrl_window_argument(std::string_view focus_token);

}  // namespace pixmaron::capture
