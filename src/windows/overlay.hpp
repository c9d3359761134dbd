// The region overlays: the per-window screenshot store, the list of overlay labels built by the
// current start-up, the start-up generation that lets a newer start-up or a cancellation stop one
// in flight, and the fixed set of overlay window labels that the closing operations sweep.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_coordinator.hpp"
#include "capture/capture_types.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "screenshot/frozen_picture.hpp"
#include "screenshot/overlay_capture.hpp"
#include "shell/app.hpp"
#include "windows/frozen_cover.hpp"

namespace pixmaron::windows {

inline constexpr const char* kOverlayStartupCancelled = "Capture overlay startup was cancelled";
inline constexpr const char* kOverlayActivateEvent = "overlay-activate";
// A drag on an overlay's cover, sent to the overlay pages with each press, move and release.
inline constexpr const char* kOverlayCoverGestureEvent = "overlay-cover-gesture";
inline constexpr const char* kSpanningOverlayLabel = "region-overlay";
inline constexpr int kOverlayCleanupAttempts = 20;

// "region-overlay", then "region-overlay-0" … "region-overlay-7".
const std::array<std::string, 9>& overlay_window_labels();

struct OverlayMonitor {
  uint32_t id = 0;
  uint32_t width = 0, height = 0;
  int32_t x = 0, y = 0;
  friend bool operator==(const OverlayMonitor&, const OverlayMonitor&) = default;
};
ordered_json to_json(const OverlayMonitor& m);

struct OverlayEntry {
  std::string screenshot;  // PNG data URL; empty once taken or cleared
  std::optional<OverlayMonitor> monitor;
  capture::CaptureContinuation continuation;
  // A grabbed screenshot whose window shows it already: it stands for `screenshot` (the data URL
  // is its PNG, waited for when asked) until it is taken or cleared.
  std::shared_ptr<screenshot::FrozenPicture> picture;
  // The latest drag on the window's cover, which takes the pointer before the page is ready.
  std::optional<CoverGesture> gesture;
};

ordered_json to_json(const CoverGesture& g);

// The entry's screenshot as a PNG data URL; empty when there is none (taken, cleared, or a
// picture whose PNG could not be encoded). May wait for the picture's PNG.
std::string entry_screenshot(const OverlayEntry& e);

using OverlayRegistry = std::map<std::string, OverlayEntry>;

// Exclusive access to one of the process-wide structures below.
template <class T>
struct LockedRef {
  std::unique_lock<std::mutex> lock;
  T* value;
  T& operator*() { return *value; }
  T* operator->() { return value; }
};

// Process-wide state, each behind its own mutex (a std::mutex never poisons: a holder that failed
// simply leaves the data as it was, and the next holder takes it over).
LockedRef<OverlayRegistry> lock_overlay_registry();
LockedRef<std::vector<std::string>> lock_overlay_labels();
LockedRef<uint64_t> lock_overlay_startup();

// Empties the registry, then the label list, each under its own lock.
void clear_overlay_registry();
// Raises the generation: every start-up in flight stops at its next check.
void cancel_overlay_startup();

// Takes the coordinator lock and checks the continuation against the active lease; the error is
// the coordinator error's debug text.
Result<void, std::string> check_overlay_continuation_locked(
    Guarded<capture::CaptureCoordinator>& coordinator, const capture::CaptureContinuation& cont);
// Checks the continuation and takes a new generation as the start-up's token.
Result<uint64_t, std::string> begin_overlay_startup(
    Guarded<capture::CaptureCoordinator>& coordinator, const capture::CaptureContinuation& cont);
Result<void, std::string> check_overlay_startup_current(uint64_t token);

// Main thread.
bool any_overlay_window_open(shell::App& app);
// Destroys every existing window of the overlay set; true when at least one existed.
bool close_overlay_windows(shell::App& app);
// Loads the page of the first overlay window ahead of the first capture (shortly after start),
// so that its overlay shows as fast as the later ones.
void prepare_overlay_page_ahead(shell::App& app);
// After an overlay window was destroyed: loads the next one's page a little later, once the
// steps that follow a capture (the editor, the main window) have had the machine.
void prepare_overlay_page_later();

// The screenshot store (the bodies of the five synchronous commands).
ordered_json get_screenshot_data(const std::string& caller, const std::string& window_label,
                                 const capture::CaptureContinuation& cont);
ordered_json take_screenshot_data(const std::string& caller, const std::string& window_label,
                                  const capture::CaptureContinuation& cont);
void clear_screenshot_data(const std::string& caller, const std::string& window_label,
                           const capture::CaptureContinuation& cont);
// The selection cut out of the screenshot, as a PNG data URL; null when take_screenshot_data
// would answer null. The screenshot is handed over as take_screenshot_data hands it over (the
// entry's is emptied); the cutting and encoding run in the calling thread, outside the lock.
Result<ordered_json, std::string> take_screenshot_region(const std::string& caller,
                                                         const std::string& window_label,
                                                         const capture::CaptureContinuation& cont,
                                                         const screenshot::RegionRect& region);
ordered_json get_overlay_capture_continuation(const std::string& caller);
ordered_json get_overlay_monitor_for_window(const std::string& caller,
                                            const std::string& window_label,
                                            const capture::CaptureContinuation& cont);
// The latest drag on the window's cover ({seq, startX, startY, endX, endY, pressed}), or null.
ordered_json get_overlay_cover_gesture(const std::string& caller, const std::string& window_label,
                                       const capture::CaptureContinuation& cont);
// Keeps a drag on the cover of `label` for its page and tells the pages about it (main thread).
void record_overlay_cover_gesture(shell::App& app, const std::string& label,
                                  const capture::CaptureContinuation& cont,
                                  const CoverGesture& g);

// One overlay window to build.
struct OverlayPlan {
  std::string label;
  std::string screenshot;
  double x = 0, y = 0, width = 0, height = 0;  // logical
  std::optional<OverlayMonitor> monitor;
  std::shared_ptr<screenshot::FrozenPicture> picture;  // stands for the screenshot when set
};

// A scale factor that is a positive normal number, else 1.0.
double effective_scale(double s);
// The window properties every overlay window has.
shell::WindowConfig overlay_window_config(const OverlayPlan& plan);

// The start-up commands. `app` may not be null.
Result<void, std::string> show_overlay_window_all_monitors(
    shell::App& app, const std::shared_ptr<Guarded<capture::CaptureCoordinator>>& coordinator,
    const capture::CaptureContinuation& cont);
Result<void, std::string> show_overlay_window_on_monitor(
    shell::App& app, const std::shared_ptr<Guarded<capture::CaptureCoordinator>>& coordinator,
    uint32_t monitor_id, const capture::CaptureContinuation& cont);

// The closing commands.
Result<bool, std::string> close_overlay_capture(shell::App& app,
                                                Guarded<capture::CaptureCoordinator>& coordinator,
                                                const capture::CaptureContinuation& cont);
Result<bool, std::string> close_overlay_window(shell::App& app, const std::string& caller,
                                               const std::string& window_label,
                                               const capture::CaptureContinuation& cont);

// Main-thread parts, exposed for tests: the closing decision without the runner.
bool close_overlay_window_now(shell::App& app, const std::string& caller,
                              const std::string& window_label,
                              const capture::CaptureContinuation& cont);

}  // namespace pixmaron::windows
