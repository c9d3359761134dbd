// How the GIF and scroll recorders meet the capture lease: the check of a recording start, the
// reconciliation of the lease's reserved worker after a recorder has settled its own worker, and
// the hand-over of the reserved worker from the frame worker to the job that follows it.
#pragma once

#include "capture/capture_coordinator.hpp"
#include "capture/capture_types.hpp"
#include "common/uuid.hpp"

namespace pixmaron::recording {

// Read-only; the caller holds the coordinator lock. The continuation must name the lease, be of
// action gif or scroll, and the lease must be capturing.
capture::CoordResult<capture::CaptureLease> validate_recording_start(
    const capture::CaptureCoordinator& c, const capture::LegacyCaptureContinuation& cont);

// The continuation must still name the lease. A worker the lease holds reserved is settled
// against its terminal proof and the reservation removed; true when one was settled.
capture::CoordResult<bool> check_recording_continuation(
    Guarded<capture::CaptureCoordinator>& coordinator,
    const capture::LegacyCaptureContinuation& cont);

// Moves the lease's reserved worker from `previous` to `next` (already `next`: unchanged).
capture::CoordStatus rebind_legacy_pending_worker(Guarded<capture::CaptureCoordinator>& coordinator,
                                                  const capture::LegacyCaptureContinuation& cont,
                                                  const Uuid& previous, const Uuid& next);

}  // namespace pixmaron::recording
