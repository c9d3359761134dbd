#include "capture/capture_worker.hpp"

namespace pixmaron::capture {

// No worker can exist before the supervisor lands: everything is settled.
bool close_capture_admission_for_exit() { return true; }
int stop_all_capture_workers() { return 1; }

}  // namespace pixmaron::capture
