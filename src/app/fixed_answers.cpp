// Commands whose answers are fixed on this platform: screen and accessibility permissions need no
// consent here, and there is no native OCR engine.
#include "core/command.hpp"

namespace pixmaron::app {

PIXMARON_COMMAND(check_screen_permission) { return json(true); }
PIXMARON_COMMAND(request_screen_permission) { return json(true); }
PIXMARON_COMMAND(check_accessibility_permission) { return json(true); }
PIXMARON_COMMAND(request_accessibility_permission) { return json(true); }
// No consent dialog exists on this platform: nothing to open.
PIXMARON_COMMAND(open_screen_recording_settings) { return json(nullptr); }
PIXMARON_COMMAND(open_accessibility_settings) { return json(nullptr); }

PIXMARON_COMMAND(ocr_get_info) {
  // json keeps its members sorted, which is also the order the pages expect.
  return json{{"available", false}, {"engine", "none"}, {"platform", "linux"}};
}

PIXMARON_COMMAND(ocr_scan_image) { return err(json("Native OCR not available on this platform")); }

}  // namespace pixmaron::app
