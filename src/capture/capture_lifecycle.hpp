// How a capture lease ends: the main page's acknowledgement of a legacy capture, the cancel of a
// capture, and the watch that finishes a capture whose worker outlived its deadline.
#pragma once

#include <memory>
#include <string>

#include "capture/capture_coordinator.hpp"
#include "capture/capture_types.hpp"
#include "common/result.hpp"

namespace pixmaron::shell {
class App;
}

namespace pixmaron::capture {

// Checks the outcome against the lease and its phase, records it and runs the clean-up inline.
CoordResult<CaptureReleaseResult> acknowledge_legacy_consumer(
    shell::App* app, Guarded<CaptureCoordinator>& coordinator, const std::string& caller_label,
    const LegacyCaptureContinuation& cont, LegacyConsumerOutcome outcome);

// Cancels the capture of a request id and cleans it up; a lease waiting for its worker answers
// pendingIndeterminate with the lease (the watch finishes it).
CoordResult<CaptureReleaseResult> cancel_capture_session(
    shell::App* app, const std::shared_ptr<Guarded<CaptureCoordinator>>& coordinator,
    const Uuid& request_id);

// Ends the capture that a crash of the pages' web process interrupted: the pages that would have
// finished or cancelled it are gone, so the lease is cancelled and cleaned up here (its windows
// closed, the lease released). Blocks; run it on the task runtime. A capture that waits for its
// worker or is finalising is left to its own watch and recovery.
void cancel_capture_after_web_process_crash(shell::App* app);

// The cancel rule (caller holds the lock).
CoordResult<CleanupPlan> begin_cancel_cleanup(CaptureCoordinator& c, const Uuid& request_id);
// The legacy pending-worker rule (caller holds the lock).
CoordResult<CleanupPlan> reserve_legacy_pending_cleanup(CaptureCoordinator& c,
                                                        const Uuid& worker_id);

enum class WatchKind { Legacy, Markup };
struct WatchIdentity {
  CaptureAction action = CaptureAction::Screen;
  Uuid request_id;
  Uuid session_id;
};
// The Quick Markup pending-worker rule (caller holds the lock).
CoordResult<CleanupPlan> reserve_markup_pending_cleanup(CaptureCoordinator& c,
                                                        const WatchIdentity& identity,
                                                        const Uuid& worker_id);

inline constexpr int kWatchMaxPolls = 6000;
// Adds the worker to the watch registry; true when it was not there (the caller then spawns the
// watch). The watch removes it when it ends.
bool register_pending_worker_watch(const Uuid& worker_id);
bool pending_worker_watch_exists(const Uuid& worker_id);
// The watch task body: polls the supervisor for the worker's terminal record, checks that it
// belongs to the identity, records the worker's end and cleans up with bounded retries.
void watch_pending_worker(shell::App* app, std::shared_ptr<Guarded<CaptureCoordinator>> coordinator,
                          WatchKind kind, WatchIdentity identity, Uuid worker_id,
                          int max_polls = kWatchMaxPolls);
// Spawns the watch on the task runtime (the id must already be registered).
void spawn_pending_worker_watch(shell::App* app,
                                std::shared_ptr<Guarded<CaptureCoordinator>> coordinator,
                                WatchKind kind, WatchIdentity identity, Uuid worker_id);

}  // namespace pixmaron::capture
