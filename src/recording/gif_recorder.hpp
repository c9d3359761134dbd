// GIF recorder state (registered as managed state: std::shared_ptr<Guarded<GifRecorderInner>>).
#pragma once

namespace pixmaron::recording {

struct GifRecorderInner {};

}  // namespace pixmaron::recording
