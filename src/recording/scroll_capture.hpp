// Scroll capture state (registered as managed state: std::shared_ptr<Guarded<ScrollCaptureInner>>)
// and the scroll commands: status, start (refused on this platform), stop with stitching and
// export, cancel, and the clean-up of exported result files.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "capture/capture_coordinator.hpp"
#include "capture/capture_worker.hpp"
#include "common/guarded.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "recording/scroll_stitch.hpp"

namespace pixmaron::shell {
class App;
}

namespace pixmaron::recording {

struct ScrollCaptureStatus {
  enum class State : uint8_t { Idle, Capturing, Stitching, Done, Error };
  State state = State::Idle;
  uint64_t elapsed_ms = 0;     // Capturing
  uint32_t frame_count = 0;    // Capturing
  uint32_t unique_frames = 0;  // Capturing
  uint32_t progress_pct = 0;   // Stitching
  std::string message;         // Error

  static ScrollCaptureStatus idle() { return {}; }
  static ScrollCaptureStatus stitching(uint32_t pct) {
    ScrollCaptureStatus s;
    s.state = State::Stitching;
    s.progress_pct = pct;
    return s;
  }
  static ScrollCaptureStatus done() {
    ScrollCaptureStatus s;
    s.state = State::Done;
    return s;
  }
  static ScrollCaptureStatus error(std::string m) {
    ScrollCaptureStatus s;
    s.state = State::Error;
    s.message = std::move(m);
    return s;
  }
  // {"state": ..., then the variant's fields}
  ordered_json to_json() const;
};

// The capture loop's result: success (with its discard flag) or a failure text.
struct ScrollCaptureResult {
  bool ok = true;
  bool discard = false;
  std::string message;
};
using ScrollStitchCell = capture::CaptureJobOutcome<std::vector<uint8_t>>;
using ScrollCaptureCell = capture::CaptureJobOutcome<ScrollCaptureResult>;

struct ScrollTerminalOutcome {
  enum class Kind : uint8_t { CaptureSucceeded, CaptureFailed, StitchSucceeded, StitchFailed };
  Kind kind = Kind::CaptureFailed;
  bool discard = false;      // CaptureSucceeded
  std::vector<uint8_t> png;  // StitchSucceeded
  std::string message;       // failures
};

// The worker recorded for the bound session.
struct ScrollWorkerSlot {
  std::shared_ptr<ScrollStitchCell> stitch_cell;    // is_stitch
  std::shared_ptr<ScrollCaptureCell> capture_cell;  // !is_stitch
  std::shared_ptr<capture::CaptureWorkerControl> control;
  std::optional<ScrollTerminalOutcome> terminal;
  Uuid worker_id;
  uint64_t session_generation = 0;
  Uuid session_id;
  std::optional<capture::CaptureWorkerHandle> handle;
  bool is_stitch = false;
};

// The stitched image, or the stitch's failure text.
struct ScrollStitchResult {
  bool ok = true;
  std::vector<uint8_t> png;
  std::string message;
};

struct ScrollCaptureInner {
  std::optional<ScrollWorkerSlot> worker;
  std::optional<ScrollStitchResult> stitch_result;
  std::vector<ScrollFrame> frames;
  std::optional<std::string> result_temp_file;
  std::optional<std::string> result_data_url;
  ScrollCaptureStatus status;
  std::shared_ptr<std::atomic<bool>> stop_requested = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> cancel_requested = std::make_shared<std::atomic<bool>>(false);
  uint64_t session_generation = 0;
  Uuid session_id;
  SharedScrollFrames stitch_frames;
  std::optional<Uuid> request_id;
  bool result_claimed = true;
  bool stitch_reservation = false;

  // A scroll capture holds the recording slot (the GIF start refuses while this is true).
  bool is_active() const;
};

using ScrollCaptureState = Guarded<ScrollCaptureInner>;
using ScrollCapturePtr = std::shared_ptr<ScrollCaptureState>;

// The state registered with the application, or a process-wide one without an application.
ScrollCapturePtr scroll_capture_state(shell::App* app);

inline constexpr const char* kScrollContinuationMismatch =
    "Scroll capture continuation did not match the active session";
inline constexpr const char* kScrollStartUnsupported =
    "Scroll capture is not yet supported on Linux";
// Results of this size and larger go out as a temporary file instead of a data URL.
inline constexpr size_t kScrollDataUrlLimit = 20000000;

// ---- the record's shared operations (the caller holds the lock where the record is passed) ----

// With no worker and no stitch reserved: removes the result file, drops frames and results,
// marks the result claimed, sets idle and clears both flags. False (nothing done) otherwise.
bool clear_scroll_state(ScrollCaptureInner& s);

void commit_scroll_terminal_outcome(ScrollCaptureInner& s, ScrollTerminalOutcome t);

// Hands out the committed stitch result: a PNG data URL below 20,000,000 bytes, otherwise
// "file_path:" and a new 0600 file in the temporary directory. Blocking.
Result<std::string, std::string> write_scroll_result_for_ui(ScrollCaptureState& state);

// ---- commands ----

Result<ordered_json, std::string> get_scroll_capture_status(
    ScrollCaptureState& state, Guarded<capture::CaptureCoordinator>& coordinator);

struct ScrollStartArgs {
  capture::LegacyCaptureContinuation continuation;
  uint32_t width = 0, height = 0;
};
// Checks the size and the lease, then refuses: no scroll capture runs on this platform.
Status start_scroll_capture(Guarded<capture::CaptureCoordinator>& coordinator,
                            const ScrollStartArgs& args);

struct ScrollStopTimings {
  std::chrono::nanoseconds capture_stop = std::chrono::seconds(3);
  std::chrono::nanoseconds stitch = std::chrono::seconds(300);
};
Result<std::string, std::string> stop_scroll_capture(
    shell::App* app, const ScrollCapturePtr& state,
    const std::shared_ptr<Guarded<capture::CaptureCoordinator>>& coordinator,
    const capture::LegacyCaptureContinuation& cont, ScrollStopTimings timings = {});
Status cancel_scroll_capture(
    shell::App* app, const ScrollCapturePtr& state,
    const std::shared_ptr<Guarded<capture::CaptureCoordinator>>& coordinator,
    const capture::LegacyCaptureContinuation& cont);

// Deletes a managed result file ("file_path:" prefix allowed) and forgets it when recorded.
Status cleanup_scroll_capture_result(ScrollCaptureState& state, const std::string& path);
// Whether a path names a result file that the program manages: directly in the temporary
// directory (compared component by component, nothing resolved) and named
// "pixmaron-scroll-capture-*.png".
bool is_managed_scroll_result_path(const std::string& path);

}  // namespace pixmaron::recording
