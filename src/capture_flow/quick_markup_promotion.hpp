// Promotion of an overlay selection into a Quick Markup session: the overlay window that received
// the selection of a markup capture becomes the session's window, its screenshot the session's
// image, and the capture's other overlay windows go away.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/capture_coordinator.hpp"
#include "capture/capture_types.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"

namespace pixmaron::shell {
class App;
}

namespace pixmaron::capture {

struct DecodedOverlayPng {
  std::vector<uint8_t> png;
  uint32_t width = 0, height = 0;
};
// "data:image/png;base64,…" → the PNG bytes (unchanged) and the decoded image's size.
Result<DecodedOverlayPng, std::string> decode_overlay_png_data_url(const std::string& data_url);

// Main thread: destroys the other overlay windows, then shows and focuses the promoted one.
Status finish_overlay_promotion(shell::App& app, const std::string& promoted_label,
                                const std::vector<std::string>& other_labels);

// The command. `app` may be null only when no window work is wanted (the main-thread step then
// fails, as a dropped closure would).
Result<QuickMarkupSessionView, std::string> promote_overlay_to_quick_markup(
    shell::App* app, const std::shared_ptr<Guarded<CaptureCoordinator>>& coordinator,
    const std::string& caller_label, const Uuid& session_id, const std::string& window_label,
    const PixelRect& crop);

}  // namespace pixmaron::capture
