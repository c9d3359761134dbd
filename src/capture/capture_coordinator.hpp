// The capture coordinator: at most one capture lease at a time.
#pragma once

namespace pixmaron::capture {

// Managed state behind one mutex (registered as Guarded<CaptureCoordinator>): no lease at start.
struct CaptureCoordinator {};

}  // namespace pixmaron::capture
