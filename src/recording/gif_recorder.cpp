#include "recording/gif_recorder.hpp"

#include <gdk/gdk.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "capture/capture_cleanup.hpp"
#include "capture/lease_checks.hpp"
#include "core/command.hpp"
#include "core/support_trace.hpp"
#include "recording/recorded_gif.hpp"
#include "recording/recording_lease.hpp"
#include "recording/worker_control.hpp"
#include "screenshot/grab.hpp"
#include "screenshot/screen_repaint.hpp"
#include "shell/app.hpp"

namespace pixmaron::recording {

using capture::CaptureWorkerControl;
using capture::CaptureWorkerHandle;
using capture::LegacyCaptureAction;
using capture::LegacyCaptureContinuation;
using Clock = std::chrono::steady_clock;
using State = GifRecordingStatus::State;

// ---- status and record ----

ordered_json GifRecordingStatus::to_json() const {
  static constexpr const char* kStates[] = {"idle", "recording", "encoding", "done", "error"};
  ordered_json fields = ordered_json::object();
  if (state == State::Recording)
    fields = {{"elapsed_ms", elapsed_ms}, {"frame_count", frame_count}};
  return status_record(*this, kStates, std::move(fields));
}

bool GifRecorderInner::busy() const {
  return worker.has_value() || pending_launch != GifPendingLaunch::None ||
         (!result_claimed && encoding_result.has_value()) || status.state == State::Recording ||
         status.state == State::Encoding;
}

GifRecorderPtr gif_recorder_state(shell::App* app) { return recorder_state<GifRecorderState>(app); }

namespace {

using Control = WorkerControl<GifRecorderInner, GifEncodingOutcome, GifWorkerKind>;

GifWorkerTerminal take_gif_job_outcome(GifWorkerRecord& w) {
  using K = GifWorkerTerminal::Kind;
  GifWorkerTerminal t;
  if (w.kind == GifWorkerKind::Encoder) {
    auto url = take_cell(w.encoder_cell, "GIF encoder exited without a result");
    t.kind = url ? K::EncoderSucceeded : K::EncoderFailed;
    t.text = url ? std::move(*url) : std::move(url).error();
    return t;
  }
  auto end = take_cell(w.capture_cell, "GIF capture exited without a result");
  t.kind = end ? K::CaptureCompleted : K::CaptureFailed;
  if (end)
    t.end = *end;
  else
    t.text = std::move(end).error();
  return t;
}

constexpr WorkerTexts kTexts{
    kGifContinuationMismatch,
    "GIF worker terminal ownership did not match the active session",
    "GIF terminal outcome was not retained for commit",
    "GIF recording is already encoding",
    "GIF capture worker startup is still pending (",
    "GIF capture worker termination is pending (",
    "GIF capture worker terminal cleanup is still pending (",
    "GIF recording was cancelled",
    "GIF recording is not active",
    "GIF recording has no capture continuation",
    "GIF capture worker has not finished",
    "GIF encoder startup is still pending (",
    "GIF encoding timed out; worker termination is pending (",
    "GIF worker startup is still pending (",
    "GIF cancellation is waiting for worker termination (",
    "GIF cancellation is still pending",
};

// The frame worker records frames and the encoder turns them into the GIF.
constexpr Control kControl{LegacyCaptureAction::Gif,
                           State::Recording,
                           kTexts,
                           &GifRecorderInner::generation,
                           &GifRecorderInner::encoding_frames,
                           &GifRecorderInner::encoding_result,
                           &GifWorkerRecord::kind,
                           GifWorkerKind::Encoder,
                           take_gif_job_outcome,
                           commit_gif_worker_terminal};

}  // namespace

void commit_gif_worker_terminal(GifRecorderInner& r, GifWorkerTerminal t) {
  using K = GifWorkerTerminal::Kind;
  if (t.kind == K::CaptureFailed) return kControl.first_stage_ended(r, std::move(t.text), false);
  // After a stop or the time limit the frames stay for the stop to encode.
  if (t.kind == K::CaptureCompleted)
    return kControl.first_stage_ended(r, std::nullopt, t.end == GifCaptureEnd::Cancelled);
  const bool ok = t.kind == K::EncoderSucceeded;
  auto status = ok ? GifRecordingStatus::done() : GifRecordingStatus::error(t.text);
  kControl.second_stage_ended(r, GifEncodingOutcome{ok, std::move(t.text)}, std::move(status));
}

Status store_gif_terminal_outcome(GifRecorderState& state) {
  return kControl.store_terminal_outcome(state);
}

uint32_t clamp_recording_value(std::optional<uint32_t> v, uint32_t max) {
  uint32_t x = v.value_or(10);
  if (x == 0) return 1;
  return std::min(x, max);
}

// ---- frames ----

Result<GifFrame, std::string> crop_and_scale_frame(const uint8_t* rgba, uint32_t w, uint32_t h,
                                                   int32_t x, int32_t y, uint32_t width,
                                                   uint32_t height, std::vector<uint8_t> storage) {
  if (w == 0 || h == 0) return err("Captured frame has invalid dimensions");
  const uint32_t x0 = static_cast<uint32_t>(std::max(x, 0));
  const uint32_t y0 = static_cast<uint32_t>(std::max(y, 0));
  const uint32_t cw = x0 >= w ? 0 : std::min(width, w - x0);
  const uint32_t ch = y0 >= h ? 0 : std::min(height, h - y0);
  if (cw == 0 || ch == 0) return err("Invalid crop region while capturing GIF frame");
  const uint8_t* corner = rgba + (size_t(y0) * w + x0) * 4;
  GifFrame f;
  f.width = cw;
  f.height = ch;
  if (cw > 960 || ch > 960) {
    const float s = 960.0f / static_cast<float>(std::max(cw, ch));
    auto scaled = [s](uint32_t v) {
      return std::max<uint32_t>(1, static_cast<uint32_t>(std::round(static_cast<float>(v) * s)));
    };
    f.width = scaled(cw);
    f.height = scaled(ch);
  }
  // Memory of the wrong size is not used: a frame never holds more than its pixels.
  if (storage.size() == size_t(f.width) * f.height * 4) f.rgba = std::move(storage);
  if (f.width != cw || f.height != ch) {
    // Scaled straight out of the grabbed image: the rectangle is not copied on its own first.
    f.rgba = resize_rgba_triangle(corner, cw, ch, f.width, f.height, size_t(w) * 4,
                                  std::move(f.rgba));
    return f;
  }
  f.rgba.resize(size_t(cw) * ch * 4);
  for (uint32_t r = 0; r < ch; ++r)
    std::copy_n(corner + size_t(r) * w * 4, size_t(cw) * 4, f.rgba.begin() + size_t(r) * cw * 4);
  return f;
}

namespace {

// One monitor, or all monitors composed into one image (negative id).
Result<screenshot::RgbaImage, std::string> acquire_screen(screenshot::GrabLibrary& lib,
                                                          int32_t monitor) {
  auto ids = lib.list_monitors();
  if (!ids) return err(ids.error());
  if (monitor >= 0) {
    for (uint32_t id : *ids)
      if (id == static_cast<uint32_t>(monitor)) return lib.grab_monitor(id);
    return err("Monitor not found");
  }
  if (ids->empty()) return err("No monitors found");
  if (ids->size() == 1) return lib.grab_monitor(ids->front());
  struct Geo {
    int64_t x, y, w, h;
  };
  std::vector<Geo> geo;
  int64_t left = INT64_MAX, top = INT64_MAX, right = INT64_MIN, bottom = INT64_MIN;
  for (uint32_t id : *ids) {
    Geo g{screenshot::or_default(lib.monitor_x(id)), screenshot::or_default(lib.monitor_y(id)),
          screenshot::or_default(lib.monitor_width(id)),
          screenshot::or_default(lib.monitor_height(id))};
    left = std::min(left, g.x);
    top = std::min(top, g.y);
    right = std::max(right, g.x + g.w);
    bottom = std::max(bottom, g.y + g.h);
    geo.push_back(g);
  }
  const uint32_t cw = static_cast<uint32_t>(std::max<int64_t>(right - left, 1));
  const uint32_t ch = static_cast<uint32_t>(std::max<int64_t>(bottom - top, 1));
  screenshot::RgbaImage canvas = screenshot::RgbaImage::blank(cw, ch);
  for (size_t k = 0; k < ids->size(); ++k) {
    auto img = lib.grab_monitor((*ids)[k]);
    if (!img) return err(img.error());
    const int64_t ox = std::max<int64_t>(geo[k].x - left, 0);
    const int64_t oy = std::max<int64_t>(geo[k].y - top, 0);
    if (!img->complete()) continue;
    for (uint32_t py = 0; py < img->height; ++py) {
      const int64_t ty = oy + py;
      if (ty >= ch) break;
      const int64_t n = std::min<int64_t>(img->width, int64_t(cw) - ox);
      if (n <= 0) break;
      std::copy_n(&img->pixels[size_t(py) * img->width * 4], size_t(n) * 4,
                  &canvas.pixels[(size_t(ty) * cw + size_t(ox)) * 4]);
    }
  }
  return canvas;
}

// Frame memory made ready ahead of the frame loop. Every frame is kept, so each one needs fresh
// pages, and faulting in the 2 MB of a 960 × 540 frame on first touch costs the capturing thread
// several milliseconds on a busy or virtual machine, a large part of a 50 ms frame interval. A
// helper thread keeps a few buffers of the current frame size allocated and touched; the frame
// loop only fills them.
class FrameBufferPool {
 public:
  FrameBufferPool() = default;
  FrameBufferPool(const FrameBufferPool&) = delete;
  FrameBufferPool& operator=(const FrameBufferPool&) = delete;
  ~FrameBufferPool() {
    {
      std::lock_guard lk(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (helper_.joinable()) helper_.join();
  }

  // From now on the helper prepares buffers of `bytes` bytes (the size of the last frame);
  // buffers of another size are dropped.
  void prepare(size_t bytes) {
    std::vector<std::vector<uint8_t>> stale;  // freed after the lock is released
    {
      std::lock_guard lk(mu_);
      if (bytes == bytes_) return;
      bytes_ = bytes;
      stale.swap(ready_);
      if (!helper_.joinable() && !stop_) {
        try {
          helper_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
          stop_ = true;  // no helper: every frame allocates its own memory
        }
      }
    }
    cv_.notify_all();
  }

  // A ready buffer of the prepared size, or an empty one when none is ready yet (the frame then
  // allocates its memory as usual).
  std::vector<uint8_t> take() {
    std::vector<uint8_t> out;
    {
      std::lock_guard lk(mu_);
      if (ready_.empty()) return out;
      out = std::move(ready_.back());
      ready_.pop_back();
    }
    cv_.notify_all();
    return out;
  }

 private:
  static constexpr size_t kDepth = 2;

  void run() {
    std::unique_lock lk(mu_);
    for (;;) {
      cv_.wait(lk, [&] { return stop_ || (bytes_ > 0 && ready_.size() < kDepth); });
      if (stop_) return;
      const size_t n = bytes_;
      lk.unlock();
      std::vector<uint8_t> buffer(n);  // the zero fill touches every page
      lk.lock();
      if (n == bytes_ && ready_.size() < kDepth) ready_.push_back(std::move(buffer));
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::vector<uint8_t>> ready_;
  size_t bytes_ = 0;
  bool stop_ = false;
  std::thread helper_;
};

// One frame of the recorded rectangle. On one monitor only the rectangle is read from the
// screen (the same pixels as the whole monitor cropped); the composed image of several monitors,
// and every case that ends in an error, takes the road of the whole screen and the crop. The
// frame's memory comes from `buffers` when a buffer of the last frame's size is ready.
Result<GifFrame, std::string> grab_frame(screenshot::GrabLibrary& lib, FrameBufferPool& buffers,
                                         int32_t monitor, int32_t x, int32_t y, uint32_t width,
                                         uint32_t height) {
  auto made = [&](Result<GifFrame, std::string> f) {
    if (f) buffers.prepare(f->rgba.size());
    return f;
  };
  if (auto ids = lib.list_monitors(); ids.ok()) {
    std::optional<uint32_t> one;
    if (monitor >= 0) {
      for (uint32_t id : *ids)
        if (id == static_cast<uint32_t>(monitor)) one = id;
    } else if (ids->size() == 1) {
      one = ids->front();
    }
    if (one) {
      auto part = lib.grab_monitor_region(*one, x, y, width, height);
      if (part && part->width > 0 && part->height > 0 && part->complete())
        return made(crop_and_scale_frame(part->pixels.data(), part->width, part->height, 0, 0,
                                         part->width, part->height, buffers.take()));
    }
  }
  auto image = acquire_screen(lib, monitor);
  if (!image) return err(image.error());
  if (image->pixels.size() < screenshot::RgbaImage::byte_size(image->width, image->height))
    return err("Captured frame has invalid dimensions");
  return made(crop_and_scale_frame(image->pixels.data(), image->width, image->height, x, y, width,
                                   height, buffers.take()));
}

struct FrameWorkerJob {
  shell::App* app = nullptr;
  TickSink ticks;
  GifRecorderPtr recorder;
  SharedFlag stop, cancel;
  Uuid worker_id;
  uint64_t generation = 0;
  Uuid session_id;
  int32_t monitor = -1;
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0, fps = 10, max_seconds = 10;
  // Filled in before the start gate opens; weak so that the thread does not own its control.
  std::shared_ptr<std::weak_ptr<CaptureWorkerControl>> control =
      std::make_shared<std::weak_ptr<CaptureWorkerControl>>();

  bool job_cancelled() const {
    auto c = control->lock();
    return !c || c->cancel_requested();
  }
  bool is_this_worker(const GifRecorderInner& r) const {
    return r.worker && r.worker->kind == GifWorkerKind::Capture &&
           r.worker->worker_id == worker_id && r.worker->generation == generation &&
           r.worker->session_id == session_id;
  }
};

// Whether an overlay window is still open, asked on the main thread, which then also makes the
// X server take the removal of the windows it closed. A main thread that does not answer soon
// (it may be waiting for this worker) counts as "still open" for this round.
bool overlay_still_open(shell::App& app) {
  auto& open = capture::capture_cleanup_services().any_overlay_window_open;
  if (!open) return false;
  auto answer = std::make_shared<std::promise<bool>>();
  auto reply = answer->get_future();
  auto posted = app.post([answer, &open, &app] {
    const bool any = open(app);
    if (!any)
      if (GdkDisplay* d = gdk_display_get_default()) gdk_display_sync(d);
    answer->set_value(any);
  });
  if (!posted.ok()) return false;
  if (reply.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) return true;
  return reply.get();
}

// The first frame shows the region as the screen shows it: the overlay through which it was
// chosen must be gone, and what it covered repainted by the windows below, before the first
// grab (otherwise it holds the overlay's last, darkened or black, picture).
void wait_until_region_uncovered(FrameWorkerJob& job) {
  if (!job.app) return;
  int32_t x = job.x, y = job.y;
  if (job.monitor >= 0) {
    auto lib = screenshot::open_grab_library();
    x += screenshot::or_default(lib->monitor_x(uint32_t(job.monitor)));
    y += screenshot::or_default(lib->monitor_y(uint32_t(job.monitor)));
  }
  screenshot::wait_for_repaint(
      [&] {
        if (job.stop->load() || job.cancel->load() || job.job_cancelled()) return false;
        return overlay_still_open(*job.app);
      },
      x, y, job.width, job.height);
}

// Threads that quantise and compress frames while the recording runs: holding every frame's
// pixels until the stop cost 2 MB a frame (1.2 GB for 30 s at 20 fps) and left the whole
// encoding to the stop. Quantising a 960 x 540 frame keeps a thread busy for longer than a frame
// interval at 20 fps, so keeping up takes several: half the cores (two to four threads, one on a
// machine of two), which leaves the grab, the pages and the desktop theirs. Frames the threads
// have not finished when the recording stops keep their pixels and are encoded by the stop.
size_t live_encoder_threads() {
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  if (cores <= 2) return 1;
  return std::clamp<size_t>(cores / 2, 2, 4);
}

// Puts frames that the live encoder finished back into the record, in their places. Frames of
// another worker's record are dropped.
void store_encoded(const FrameWorkerJob& job, std::vector<GifFrameEncoder::Numbered> done) {
  if (done.empty()) return;
  auto g = job.recorder->lock();
  if (!job.is_this_worker(*g)) return;
  for (auto& [index, frame] : done)
    if (index < g->frames.size()) g->frames[index] = std::move(frame);
}

// The live encoder of one frame loop: however the loop ends, every frame returns to the record
// (encoded, or still as pixels when a thread had not finished it) before the loop's result is
// known, so the stop always finds all of them, without waiting for a frame being encoded.
class LiveEncoding {
 public:
  LiveEncoding(const FrameWorkerJob& job)
      : job_(job), encoder_(job.fps, live_encoder_threads()) {}
  ~LiveEncoding() { store_encoded(job_, encoder_.finish()); }
  GifFrameEncoder& encoder() { return encoder_; }

 private:
  const FrameWorkerJob& job_;
  GifFrameEncoder encoder_;
};

Result<GifCaptureEnd, std::string> run_frame_loop(FrameWorkerJob& job) {
  wait_until_region_uncovered(job);
  const auto start = Clock::now();
  const auto interval = std::chrono::milliseconds(std::max<uint32_t>(1000 / job.fps, 1));
  if (job.cancel->load()) return GifCaptureEnd::Cancelled;
  std::optional<uint64_t> last_tick;
  std::unique_ptr<screenshot::GrabLibrary> lib;
  FrameBufferPool buffers;
  LiveEncoding live(job);
  for (;;) {
    if (job.stop->load() || job.job_cancelled()) return GifCaptureEnd::Stopped;
    const auto elapsed = Clock::now() - start;
    if (elapsed >= std::chrono::seconds(job.max_seconds)) {
      job.stop->exchange(true);
      auto g = job.recorder->lock();
      if (job.is_this_worker(*g))
        g->status = GifRecordingStatus::recording(uint64_t(job.max_seconds) * 1000,
                                                  static_cast<uint32_t>(g->frames.size()));
      return GifCaptureEnd::TimeLimitReached;
    }
    const auto iteration = Clock::now();
    if (!lib) lib = screenshot::open_grab_library();
    auto frame = grab_frame(*lib, buffers, job.monitor, job.x, job.y, job.width, job.height);
    if (!frame) return err(frame.error());
    if (job.cancel->load()) return GifCaptureEnd::Cancelled;
    if (job.stop->load() || job.job_cancelled()) return GifCaptureEnd::Stopped;

    const uint64_t elapsed_ms = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    uint32_t count = 0;
    auto done = live.encoder().take_done();
    {
      auto g = job.recorder->lock();
      if (!job.is_this_worker(*g)) return err("stale GIF capture worker");
      for (auto& [index, encoded] : done)
        if (index < g->frames.size()) g->frames[index] = std::move(encoded);
      // The record keeps the frame's place and size; its pixels go to the live encoder and
      // come back as its block.
      g->frames.push_back(GifFrame{{}, frame->width, frame->height, {}});
      count = static_cast<uint32_t>(g->frames.size());
      g->status = GifRecordingStatus::recording(elapsed_ms, count);
    }
    live.encoder().submit(count - 1, std::move(*frame));
    const uint64_t second = elapsed_ms / 1000;
    if (!last_tick || *last_tick != second) {
      json payload = {{"elapsed_ms", elapsed_ms}, {"frame_count", count}};
      if (job.ticks) {
        job.ticks(payload);
      } else if (job.app) {
        (void)job.app->emit("recording-tick", payload);
      }
      last_tick = second;
    }
    const auto spent = Clock::now() - iteration;
    if (spent < interval) std::this_thread::sleep_for(interval - spent);
    if (job.cancel->load()) return GifCaptureEnd::Cancelled;
  }
}

// Launches the frame worker, reserved on the lease, while the record still waits for it.
Result<CaptureWorkerHandle, std::string> start_capture_worker(const GifRecorderPtr& state,
                                                              const CoordinatorPtr& coordinator,
                                                              const LegacyCaptureContinuation& cont,
                                                              std::shared_ptr<FrameWorkerJob> job) {
  auto bind = [&](GifRecorderInner& r, const std::shared_ptr<CaptureWorkerControl>& control,
                  const std::shared_ptr<GifCaptureCell>& outcome, const Uuid& id) {
    job->worker_id = id;
    *job->control = control;
    if (r.generation != job->generation || r.session_id != job->session_id ||
        r.pending_launch != GifPendingLaunch::Capture ||
        !capture::reserve_legacy_pending_worker(*coordinator, cont, id))
      return false;
    r.pending_launch = GifPendingLaunch::None;
    r.worker = GifWorkerRecord{
        GifWorkerKind::Capture, control,         outcome,     nullptr, std::nullopt, id,
        job->generation,        job->session_id, std::nullopt};
    return true;
  };
  return kControl.launch<GifCaptureEnd>(
      *state, cont.request_id, cont.session_id, [job]() { return run_frame_loop(*job); }, bind,
      [](const std::string&) {});
}

}  // namespace

// ---- start ----

Status start_gif_capture(shell::App* app, const GifRecorderPtr& state,
                         const ScrollCapturePtr& scroll, const CoordinatorPtr& coordinator,
                         const GifStartArgs& args, TickSink ticks) {
  if (args.width == 0 || args.height == 0) return err("Invalid capture region dimensions");
  {
    auto g = capture::lock_capture_coordinator(*coordinator);
    if (!g) return err(g.error().text());
    auto v = validate_recording_start(**g, args.continuation);
    if (!v) return err(v.error().text());
  }
  // A scroll continuation would reserve this worker on a lease whose stop, cancel and clean-up
  // never reach the GIF recorder.
  if (!(capture::to_action(args.continuation.action) == capture::CaptureAction::Gif))
    return err(capture::CaptureCoordinatorError::invalid_action(
                   capture::to_action(args.continuation.action))
                   .text());
  {
    auto g = scroll->lock();
    if (g->is_active()) return err("Scroll capture is in progress");
  }
  const uint32_t fps = clamp_recording_value(args.fps, 20);
  const uint32_t max_seconds = clamp_recording_value(args.max_seconds, 30);
  const int32_t monitor = args.monitor_id.value_or(-1);

  if (auto s = store_gif_terminal_outcome(*state); !s) return s;
  auto snap = kControl.snapshot(*state);
  if (snap) {
    Control::release(snap);
  } else if (auto c = check_recording_continuation(*coordinator, args.continuation); !c) {
    return err(c.error().text());
  }

  auto job = std::make_shared<FrameWorkerJob>();
  {
    auto g = state->lock();
    auto& r = *g;
    if (r.busy()) return err("GIF recording is already in progress");
    r.generation += 1;
    r.request_id = args.continuation.request_id;
    r.session_id = args.continuation.session_id;
    r.stop_requested = std::make_shared<std::atomic<bool>>(false);
    r.cancel_requested = std::make_shared<std::atomic<bool>>(false);
    r.encoding_frames.reset();
    r.worker.reset();
    r.encoding_result.reset();
    r.result_claimed = false;
    r.pending_launch = GifPendingLaunch::None;
    Control::drop_frames(r);
    r.fps = fps;
    r.pending_launch = GifPendingLaunch::Capture;
    r.status = GifRecordingStatus::recording(0, 0);
    job->generation = r.generation;
    job->session_id = r.session_id;
    job->stop = r.stop_requested;
    job->cancel = r.cancel_requested;
  }
  job->app = app;
  job->ticks = std::move(ticks);
  job->recorder = state;
  job->monitor = monitor;
  job->x = args.x;
  job->y = args.y;
  job->width = args.width;
  job->height = args.height;
  job->fps = fps;
  job->max_seconds = max_seconds;
  const uint64_t generation = job->generation;
  const Uuid session = job->session_id;

  auto launched = start_capture_worker(state, coordinator, args.continuation, std::move(job));
  auto g = state->lock();
  auto& r = *g;
  if (!launched) {
    if (r.generation == generation && r.session_id == session) {
      r.pending_launch = GifPendingLaunch::None;
      if (!r.worker) {
        r.status = GifRecordingStatus::error(launched.error());
        Control::clear_flags(r);
      }
    }
    return err(launched.error());
  }
  capture::release_capture_worker_handle(*launched);  // the record keeps its own copy
  return Ok{};
}

// ---- status ----

Result<ordered_json, std::string> get_recording_status(
    GifRecorderState& state, Guarded<capture::CaptureCoordinator>& coord) {
  return kControl.status_json(state, coord);
}

// ---- stop ----

namespace {

struct EncoderHandover {
  SharedGifFrames frames;
  uint32_t fps = 10;
  uint64_t generation = 0;
  Uuid request_id;
  Uuid session_id;
};

void end_encoder_reservation(GifRecorderInner& r) { r.pending_launch = GifPendingLaunch::None; }

Result<std::string, std::string> claim_gif_encoding_result(GifRecorderState& state) {
  auto g = state.lock();
  auto& r = *g;
  if (r.worker || r.pending_launch != GifPendingLaunch::None)
    return err("GIF encoding worker is still active");
  if (r.result_claimed) return err("GIF encoding result was already claimed");
  if (!r.encoding_result) return err("GIF encoding result is not ready");
  GifEncodingOutcome out = std::move(*r.encoding_result);
  r.encoding_result.reset();
  r.result_claimed = true;
  r.encoding_frames.reset();
  Control::clear_flags(r);
  if (!out.ok) return err(std::move(out.text));
  return std::move(out.text);
}

Result<std::string, std::string> finish_gif_recording(const GifRecorderPtr& state,
                                                      const CoordinatorPtr& coordinator,
                                                      const LegacyCaptureContinuation& cont,
                                                      const GifStopTimings& timings) {
  auto reserve = [](GifRecorderInner& r, EncoderHandover& h) {
    h.fps = r.fps;
    r.pending_launch = GifPendingLaunch::Encoder;
    r.status = GifRecordingStatus::encoding();
  };
  auto start_encoder = [&](const EncoderHandover& h) -> Result<CaptureWorkerHandle, std::string> {
    auto previous = capture::pending_worker_for_continuation(*coordinator, cont);
    Uuid previous_id;  // nil: the lease holds no worker for this recording any more
    if (previous) {
      previous_id = *previous;
    } else {
      const auto& e = previous.error();
      // A status poll after the frame worker ended on its own (time limit) has already settled
      // its reservation; the encoder is then reserved afresh instead of handed over.
      const bool none_reserved = e.code == capture::CoordinatorErrorCode::PendingWorkerMismatch &&
                                 e.id_a.is_nil() && e.id_b.is_nil();
      if (!none_reserved) {
        std::string text = e.text();
        kControl.undo_reservation(*state, h, text, end_encoder_reservation);
        return err(text);
      }
    }
    // The encoder takes over the lease's reservation from the frame worker.
    auto bind = [&](GifRecorderInner& r, const std::shared_ptr<CaptureWorkerControl>& control,
                    const std::shared_ptr<GifEncoderCell>& outcome, const Uuid& id) {
      if (r.generation != h.generation || r.session_id != h.session_id ||
          r.pending_launch != GifPendingLaunch::Encoder ||
          !(previous_id.is_nil()
                ? capture::reserve_legacy_pending_worker(*coordinator, cont, id).ok()
                : rebind_legacy_pending_worker(*coordinator, cont, previous_id, id).ok()))
        return false;
      r.worker = GifWorkerRecord{
          GifWorkerKind::Encoder, control,      nullptr,     outcome, std::nullopt, id,
          h.generation,           h.session_id, std::nullopt};
      r.pending_launch = GifPendingLaunch::None;
      return true;
    };
    return kControl.launch<std::string>(
        *state, h.request_id, h.session_id,
        [frames = h.frames, fps = h.fps]() { return run_gif_encoding_job(*frames, fps); }, bind,
        [&](const std::string& message) {
          kControl.undo_reservation(*state, h, message, end_encoder_reservation);
        });
  };
  return kControl.stop_and_finish<EncoderHandover>(
      *state, timings.capture_stop, timings.encoding, reserve, start_encoder,
      [&] { return claim_gif_encoding_result(*state); });
}

}  // namespace

Result<std::string, std::string> stop_gif_recording(shell::App* app, const GifRecorderPtr& state,
                                                    const CoordinatorPtr& coordinator,
                                                    const LegacyCaptureContinuation& cont,
                                                    GifStopTimings timings) {
  if (auto c = kControl.check_session(*state, cont); !c) return err(c.error());
  (void)core::append_support_trace("gif.native.stop_entered", "");
  auto result = finish_gif_recording(state, coordinator, cont, timings);
  if (auto told = kControl.follow_up(app, coordinator, cont, *state, !result.ok()); !told)
    return err(told.error().text());
  (void)core::append_support_trace(
      "gif.native.stop_finished",
      result.ok() ? "result=ok data_url_chars=" + std::to_string(result->size())
                  : "result=error error=" + result.error());
  return result;
}

// ---- cancel ----

namespace {

// With no worker and no launch pending: frames and results dropped, idle, flags cleared.
bool reset_after_cancel(GifRecorderInner& r) {
  if (r.worker || r.pending_launch != GifPendingLaunch::None) return false;
  kControl.reset_record(r);
  return true;
}

}  // namespace

Status cancel_gif_recording(shell::App* app, const GifRecorderPtr& state,
                            const CoordinatorPtr& coordinator,
                            const LegacyCaptureContinuation& cont) {
  return kControl.for_session(app, state, coordinator, cont,
                              [&] { return kControl.cancel_worker(*state, reset_after_cancel); });
}

// ---- commands ----

namespace {

struct Handles {
  GifRecorderPtr gif;
  ScrollCapturePtr scroll;
  CoordinatorPtr coordinator;
};

Result<Handles, std::string> handles(shell::App* app) {
  Handles h{gif_recorder_state(app), scroll_capture_state(app),
            capture::capture_coordinator_state(app)};
  if (!h.gif || !h.scroll || !h.coordinator) return err("Failed to find the recording state");
  return h;
}

Result<LegacyCaptureContinuation, std::string> continuation_arg(core::CommandContext& ctx) {
  return capture::read_legacy_capture_continuation(ctx.record("continuation"));
}

// Clean-up of a GIF capture (and the exit path): raise both flags, settle the worker, collect it.
const bool kCleanupHooksWired = [] {
  kControl.wire(capture::capture_cleanup_services().gif, gif_recorder_state,
                [](const GifRecorderInner& r) {
                  return !r.worker && r.pending_launch == GifPendingLaunch::None;
                });
  return true;
}();

}  // namespace

PIXMARON_COMMAND(start_gif_recording) {
  auto h = handles(ctx.app);
  if (!h) return err(json(h.error()));
  auto cont = continuation_arg(ctx);
  if (!cont) return err(json(cont.error()));
  GifStartArgs a;
  a.continuation = *cont;
  a.monitor_id = ctx.opt_i32("monitorId");
  a.x = ctx.i32("x");
  a.y = ctx.i32("y");
  a.width = ctx.u32("width");
  a.height = ctx.u32("height");
  a.fps = ctx.opt_u32("fps");
  a.max_seconds = ctx.opt_u32("maxSeconds");
  auto r = start_gif_capture(ctx.app, h->gif, h->scroll, h->coordinator, a);
  if (!r) return err(json(r.error()));
  release_recorded_gif(Uuid());  // the GIF of an earlier recording is not saved any more
  return json(nullptr);
}

PIXMARON_COMMAND(get_recording_status) {
  auto h = handles(ctx.app);
  if (!h) return err(json(h.error()));
  auto r = get_recording_status(*h->gif, *h->coordinator);
  if (!r) return err(json(r.error()));
  return std::move(*r);
}

PIXMARON_COMMAND(stop_gif_recording) {
  auto h = handles(ctx.app);
  if (!h) return err(json(h.error()));
  auto cont = continuation_arg(ctx);
  if (!cont) return err(json(cont.error()));
  auto r = stop_gif_recording(ctx.app, h->gif, h->coordinator, *cont);
  if (!r) return err(json(r.error()));
  // Kept for its save, which writes these bytes instead of taking them back from the page.
  keep_recorded_gif(cont->request_id, std::make_shared<const std::string>(*r));
  return ordered_json(std::move(*r));
}

PIXMARON_COMMAND(cancel_gif_recording) {
  auto h = handles(ctx.app);
  if (!h) return err(json(h.error()));
  auto cont = continuation_arg(ctx);
  if (!cont) return err(json(cont.error()));
  auto r = cancel_gif_recording(ctx.app, h->gif, h->coordinator, *cont);
  if (!r) return err(json(r.error()));
  return json(nullptr);
}

}  // namespace pixmaron::recording
