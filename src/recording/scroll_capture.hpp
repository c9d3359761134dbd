// Scroll capture state (registered as managed state: std::shared_ptr<Guarded<ScrollCaptureInner>>).
#pragma once

namespace pixmaron::recording {

struct ScrollCaptureInner {};

}  // namespace pixmaron::recording
