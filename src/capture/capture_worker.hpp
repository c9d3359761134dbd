// The capture worker supervisor: named worker threads with deadlines, a registry and a reaper.
#pragma once

namespace pixmaron::capture {

// Closes worker admission for exit, marks the supervisor stopping and answers whether every
// capture worker has settled.
bool close_capture_admission_for_exit();
// 1 when no live worker remains, 0 when some are live, 2 when the registry is poisoned.
int stop_all_capture_workers();

}  // namespace pixmaron::capture
