// GIF recorder state (registered as managed state: std::shared_ptr<Guarded<GifRecorderInner>>)
// and the GIF recording commands: start (frame worker), status, stop (encoder) and cancel.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_coordinator.hpp"
#include "capture/capture_worker.hpp"
#include "common/guarded.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "recording/gif_encoder.hpp"
#include "recording/scroll_capture.hpp"

namespace pixmaron::shell {
class App;
}

namespace pixmaron::recording {

enum class GifCaptureEnd : uint8_t { TimeLimitReached = 0, Stopped = 1, Cancelled = 2 };

struct GifRecordingStatus {
  enum class State : uint8_t { Idle, Recording, Encoding, Done, Error };
  State state = State::Idle;
  uint64_t elapsed_ms = 0;   // Recording
  uint32_t frame_count = 0;  // Recording
  std::string message;       // Error

  static GifRecordingStatus idle() { return {}; }
  static GifRecordingStatus recording(uint64_t ms, uint32_t frames) {
    return {State::Recording, ms, frames, {}};
  }
  static GifRecordingStatus encoding() { return {State::Encoding, 0, 0, {}}; }
  static GifRecordingStatus done() { return {State::Done, 0, 0, {}}; }
  static GifRecordingStatus error(std::string m) { return {State::Error, 0, 0, std::move(m)}; }
  // {"state": ..., then the variant's fields}
  ordered_json to_json() const;
  friend bool operator==(const GifRecordingStatus&, const GifRecordingStatus&) = default;
};

enum class GifWorkerKind : uint8_t { Capture, Encoder };
enum class GifPendingLaunch : uint8_t { None, Capture, Encoder };

using GifCaptureCell = capture::CaptureJobOutcome<GifCaptureEnd>;
using GifEncoderCell = capture::CaptureJobOutcome<std::string>;

struct GifWorkerTerminal {
  enum class Kind : uint8_t { CaptureCompleted, CaptureFailed, EncoderSucceeded, EncoderFailed };
  Kind kind = Kind::CaptureFailed;
  GifCaptureEnd end = GifCaptureEnd::Stopped;  // CaptureCompleted
  std::string text;                            // data URL or failure text
};

struct GifWorkerRecord {
  GifWorkerKind kind = GifWorkerKind::Capture;
  std::shared_ptr<capture::CaptureWorkerControl> completion;
  std::shared_ptr<GifCaptureCell> capture_cell;  // kind Capture
  std::shared_ptr<GifEncoderCell> encoder_cell;  // kind Encoder
  std::optional<GifWorkerTerminal> terminal;
  Uuid worker_id;
  uint64_t generation = 0;
  Uuid session_id;
  std::optional<capture::CaptureWorkerHandle> handle;
};

struct GifEncodingOutcome {
  bool ok = true;
  std::string text;  // the data URL, or the failure text
};

using SharedFlag = std::shared_ptr<std::atomic<bool>>;

struct GifRecorderInner {
  std::optional<GifWorkerRecord> worker;
  std::optional<GifEncodingOutcome> encoding_result;
  std::vector<GifFrame> frames;
  GifRecordingStatus status;
  SharedFlag stop_requested = std::make_shared<std::atomic<bool>>(false);
  SharedFlag cancel_requested = std::make_shared<std::atomic<bool>>(false);
  uint64_t generation = 0;
  Uuid session_id;
  SharedGifFrames encoding_frames;
  uint32_t fps = 10;
  std::optional<Uuid> request_id;
  bool result_claimed = false;
  GifPendingLaunch pending_launch = GifPendingLaunch::None;

  // Busy: a worker or launch, an unclaimed encoding, or a recording or encoding in progress.
  bool busy() const;
};

using GifRecorderState = Guarded<GifRecorderInner>;
using GifRecorderPtr = std::shared_ptr<GifRecorderState>;
using CoordinatorPtr = std::shared_ptr<Guarded<capture::CaptureCoordinator>>;

// The state registered with the application, or a process-wide one without an application.
GifRecorderPtr gif_recorder_state(shell::App* app);

// ---- the record's shared operations ----

inline constexpr const char* kGifContinuationMismatch =
    "GIF capture continuation did not match the active session";

void commit_gif_worker_terminal(GifRecorderInner& r, GifWorkerTerminal t);
// Collects a settled worker's outcome into the record, once (recorder lock, then registry).
Status store_gif_terminal_outcome(GifRecorderState& state);

// ---- start ----

struct GifStartArgs {
  capture::LegacyCaptureContinuation continuation;
  std::optional<int32_t> monitor_id;
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;
  std::optional<uint32_t> fps;
  std::optional<uint32_t> max_seconds;
};

// 10 when absent, 1 for 0, at most `max`.
uint32_t clamp_recording_value(std::optional<uint32_t> v, uint32_t max);

// Receives each "recording-tick" payload; without one the ticks go to every page.
using TickSink = std::function<void(const json&)>;

Status start_gif_capture(shell::App* app, const GifRecorderPtr& state,
                         const ScrollCapturePtr& scroll, const CoordinatorPtr& coordinator,
                         const GifStartArgs& args, TickSink ticks = {});

// ---- frames ----

// Cuts the region out of a grabbed image and scales it to at most 960 pixels a side. `storage`,
// when it has exactly the frame's byte count, becomes the frame's pixel memory.
Result<GifFrame, std::string> crop_and_scale_frame(const uint8_t* rgba, uint32_t w, uint32_t h,
                                                   int32_t x, int32_t y, uint32_t width,
                                                   uint32_t height,
                                                   std::vector<uint8_t> storage = {});

// ---- status, stop, cancel ----

Result<ordered_json, std::string> get_recording_status(GifRecorderState& state,
                                                       Guarded<capture::CaptureCoordinator>& coord);

struct GifStopTimings {
  std::chrono::nanoseconds capture_stop = std::chrono::seconds(5);
  std::chrono::nanoseconds encoding = std::chrono::seconds(120);
};
// Runs on a task thread: stops the frame worker, encodes and returns the data URL.
Result<std::string, std::string> stop_gif_recording(shell::App* app, const GifRecorderPtr& state,
                                                    const CoordinatorPtr& coordinator,
                                                    const capture::LegacyCaptureContinuation& cont,
                                                    GifStopTimings timings = {});
Status cancel_gif_recording(shell::App* app, const GifRecorderPtr& state,
                            const CoordinatorPtr& coordinator,
                            const capture::LegacyCaptureContinuation& cont);

}  // namespace pixmaron::recording
