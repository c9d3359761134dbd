// The GIF of the last finished recording, kept natively while its preview shows, so that saving
// it writes the bytes the encoder made straight to disk: the recording does not travel back from
// the page, and the size bound of images that pages compose does not apply to it.
#pragma once

#include <memory>
#include <string>

#include "common/result.hpp"
#include "common/uuid.hpp"

namespace pixmaron::recording {

// Keeps `data_url` (a "data:image/gif;base64,…" text) as the GIF of the recording `recording`
// (the request id of its capture), in place of any kept before.
void keep_recorded_gif(const Uuid& recording, std::shared_ptr<const std::string> data_url);
// Drops the kept GIF when it is that of `recording` (any kept GIF for a nil id).
void release_recorded_gif(const Uuid& recording);

// The kept GIF of `recording` written to `path` as save_file writes (atomically, the canonical
// path answered; without `overwrite` an existing file is kept and the call fails). Fails when no
// GIF of that recording is kept, and with the write's own reason when the disk refuses it.
Result<std::string> save_recorded_gif(const Uuid& recording, const std::string& path,
                                      bool overwrite);

inline constexpr const char* kRecordedGifGone = "The recording is no longer available";

}  // namespace pixmaron::recording
