#include "recording/scroll_capture.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <future>

#include "capture/capture_cleanup.hpp"
#include "capture/lease_checks.hpp"
#include "common/base64.hpp"
#include "common/paths.hpp"
#include "core/command.hpp"
#include "recording/recording_lease.hpp"
#include "shell/app.hpp"
#include "shell/runtime.hpp"

namespace pixmaron::recording {

using capture::CaptureFamily;
using capture::CaptureKind;
using capture::CaptureWorkerControl;
using capture::CaptureWorkerError;
using capture::CaptureWorkerHandle;
using capture::LegacyCaptureContinuation;
using SState = ScrollCaptureStatus::State;
using CoordPtr = std::shared_ptr<Guarded<capture::CaptureCoordinator>>;

ordered_json ScrollCaptureStatus::to_json() const {
  ordered_json j;
  switch (state) {
    case SState::Idle:
      j["state"] = "idle";
      break;
    case SState::Capturing:
      j["state"] = "capturing";
      j["elapsed_ms"] = elapsed_ms;
      j["frame_count"] = frame_count;
      j["unique_frames"] = unique_frames;
      break;
    case SState::Stitching:
      j["state"] = "stitching";
      j["progress_pct"] = progress_pct;
      break;
    case SState::Done:
      j["state"] = "done";
      break;
    case SState::Error:
      j["state"] = "error";
      j["message"] = message;
      break;
  }
  return j;
}

bool ScrollCaptureInner::is_active() const {
  return worker.has_value() || stitch_reservation ||
         (!result_claimed && stitch_result.has_value()) || status.state == SState::Capturing ||
         status.state == SState::Stitching;
}

ScrollCapturePtr scroll_capture_state(shell::App* app) {
  if (app) return app->try_state<ScrollCaptureState>();
  static auto* fallback = new ScrollCapturePtr(std::make_shared<ScrollCaptureState>());
  return *fallback;
}

namespace {

void clear_flags(ScrollCaptureInner& s) {
  s.stop_requested->exchange(false);
  s.cancel_requested->exchange(false);
}

void drop_frames(ScrollCaptureInner& s) { std::vector<ScrollFrame>().swap(s.frames); }

void release(std::optional<ScrollWorkerSnapshot>& snap) {
  if (snap && snap->handle) capture::release_capture_worker_handle(*snap->handle);
  snap.reset();
}

std::string worker_error(CaptureWorkerError::Kind kind, const Uuid& id = {}) {
  CaptureWorkerError e;
  e.kind = kind;
  e.worker_id = id;
  return e.text();
}

ScrollTerminalOutcome take_scroll_job_outcome(ScrollWorkerSlot& w) {
  using K = ScrollTerminalOutcome::Kind;
  ScrollTerminalOutcome t;
  if (w.is_stitch) {
    auto v = w.stitch_cell ? w.stitch_cell->take() : ScrollStitchCell::Value{};
    if (v.index() == 1) {
      t.kind = K::StitchSucceeded;
      t.png = std::move(std::get<1>(v));
    } else {
      t.kind = K::StitchFailed;
      t.message =
          v.index() == 2 ? std::move(std::get<2>(v)) : "Scroll stitch exited without a result";
    }
    return t;
  }
  auto v = w.capture_cell ? w.capture_cell->take() : ScrollCaptureCell::Value{};
  if (v.index() == 1 && std::get<1>(v).ok) {
    t.kind = K::CaptureSucceeded;
    t.discard = std::get<1>(v).discard;
  } else {
    t.kind = K::CaptureFailed;
    t.message = v.index() == 1   ? std::get<1>(v).message
                : v.index() == 2 ? std::move(std::get<2>(v))
                                 : "Scroll capture exited without a result";
  }
  return t;
}

}  // namespace

Status check_scroll_session(const ScrollCaptureInner& s, const LegacyCaptureContinuation& cont) {
  if (!(capture::to_action(cont.action) == capture::CaptureAction::Scroll) || !s.request_id ||
      cont.request_id != *s.request_id || cont.session_id != s.session_id)
    return err(kScrollContinuationMismatch);
  return Ok{};
}

std::optional<ScrollWorkerSnapshot> scroll_session_snapshot(ScrollCaptureState& state) {
  auto g = state.lock();
  if (!g->worker) return std::nullopt;
  return ScrollWorkerSnapshot{g->worker->is_stitch, g->worker->worker_id, g->worker->handle};
}

bool clear_scroll_state(ScrollCaptureInner& s) {
  if (s.worker || s.stitch_reservation) return false;
  if (s.result_temp_file) {
    ::unlink(s.result_temp_file->c_str());  // already gone is fine
    s.result_temp_file.reset();
  }
  drop_frames(s);
  s.stitch_frames.reset();
  s.result_data_url.reset();
  s.stitch_result.reset();
  s.result_claimed = true;
  s.status = ScrollCaptureStatus::idle();
  clear_flags(s);
  return true;
}

void commit_scroll_terminal_outcome(ScrollCaptureInner& s, ScrollTerminalOutcome t) {
  using K = ScrollTerminalOutcome::Kind;
  switch (t.kind) {
    case K::CaptureFailed:
      drop_frames(s);
      s.stitch_frames.reset();
      s.status = ScrollCaptureStatus::error(std::move(t.message));
      clear_flags(s);
      return;
    case K::CaptureSucceeded:
      if (t.discard || s.cancel_requested->load()) {
        drop_frames(s);
        s.stitch_frames.reset();
        s.status = ScrollCaptureStatus::idle();
        clear_flags(s);
      }
      return;
    case K::StitchSucceeded:
    case K::StitchFailed:
      s.stitch_frames.reset();
      if (s.cancel_requested->load()) {
        s.stitch_result.reset();
        s.result_claimed = true;
        s.status = ScrollCaptureStatus::idle();
        clear_flags(s);
        return;
      }
      s.result_claimed = false;
      if (t.kind == K::StitchFailed) {
        s.status = ScrollCaptureStatus::error(t.message);
        s.stitch_result = ScrollStitchResult{false, {}, std::move(t.message)};
      } else {
        s.status = ScrollCaptureStatus::stitching(90);
        s.stitch_result = ScrollStitchResult{true, std::move(t.png), {}};
      }
      return;
  }
}

Status store_scroll_terminal_outcome(ScrollCaptureState& state) {
  auto g = state.lock();
  auto& s = *g;
  if (!s.worker) return Ok{};
  ScrollWorkerSlot& w = *s.worker;
  const Uuid id = w.worker_id;
  const uint64_t generation = w.session_generation;
  const Uuid session = w.session_id;
  const bool is_stitch = w.is_stitch;
  auto proof = capture::capture_worker_snapshot(id);
  if (!proof) return Ok{};
  if (!proof->terminal || !(proof->family == CaptureFamily::action(CaptureKind::Scroll)) ||
      proof->owner_session_id != session || proof->action != CaptureKind::Scroll ||
      proof->session_id != session)
    return err("Scroll worker terminal ownership did not match the active session");
  if (auto c = capture::claim_worker_terminal(id); !c) return err(c.error().text());
  if (!w.terminal) w.terminal = take_scroll_job_outcome(w);
  if (auto r = capture::retire_capture_worker(id); !r) return err(r.error().text());
  std::optional<ScrollTerminalOutcome> t = std::move(w.terminal);
  w.terminal.reset();
  if (!t) return err("Scroll terminal outcome was not retained for commit");
  commit_scroll_terminal_outcome(s, std::move(*t));
  if (s.worker && s.worker->worker_id == id && s.worker->session_generation == generation &&
      s.worker->session_id == session && s.worker->is_stitch == is_stitch)
    s.worker.reset();
  return Ok{};
}

// ---- export ----

namespace {

std::string os_error_text(int e) {
  return std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")";
}

// Creates the file new (never through an existing name or link), mode 0600, and writes it all.
Status write_new_private_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return err(os_error_text(errno));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return err(os_error_text(e));
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return err(os_error_text(errno));
  return Ok{};
}

bool valid_utf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

}  // namespace

Result<std::string, std::string> write_scroll_result_for_ui(ScrollCaptureState& state) {
  std::vector<uint8_t> png;
  {
    auto g = state.lock();
    auto& s = *g;
    if (s.worker || s.stitch_reservation) return err("Scroll stitch worker is still active");
    if (s.result_claimed) return err("Scroll stitch result was already claimed");
    if (!s.stitch_result) return err("Scroll stitch result is not ready");
    ScrollStitchResult result = std::move(*s.stitch_result);
    s.stitch_result.reset();
    if (!result.ok) {
      s.result_claimed = true;
      s.status = ScrollCaptureStatus::error(result.message);
      clear_flags(s);
      return err(std::move(result.message));
    }
    // Claimed while the text or file is made outside the lock; restored if that fails.
    s.result_claimed = true;
    png = std::move(result.png);
  }
  std::string text;
  std::optional<std::string> file;
  std::optional<std::string> failure;
  if (png.size() < kScrollDataUrlLimit) {
    text = "data:image/png;base64," + base64_encode(png);
  } else {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    std::string name = "pixmaron-scroll-capture-" + std::to_string(::getpid()) + "-" +
                       std::to_string(ms < 0 ? 0 : ms) + ".png";
    std::string path = (temp_dir() / name).string();
    if (auto w = write_new_private_file(path, png); !w) {
      failure = "Failed to write scroll capture temp file: " + w.error();
    } else if (!valid_utf8(path)) {
      failure = "Scroll capture temp path contains invalid UTF-8";
    } else {
      file = path;
      text = "file_path:" + path;
    }
  }
  auto g = state.lock();
  auto& s = *g;
  if (failure) {
    s.stitch_result = ScrollStitchResult{true, std::move(png), {}};
    s.result_claimed = false;
    return err(std::move(*failure));
  }
  s.result_temp_file = file;
  if (file) {
    s.result_data_url.reset();
  } else {
    s.result_data_url = text;
  }
  s.result_claimed = true;
  s.status = ScrollCaptureStatus::done();
  clear_flags(s);
  return text;
}

namespace {

// Runs the export on the blocking pool and waits for it.
Result<std::string, std::string> export_scroll_result(const ScrollCapturePtr& state) {
  auto promise = std::make_shared<std::promise<Result<std::string, std::string>>>();
  auto future = promise->get_future();
  shell::spawn_blocking([state, promise] {
    try {
      promise->set_value(write_scroll_result_for_ui(*state));
    } catch (const std::exception& e) {
      promise->set_value(err(std::string("scroll result export task failed: ") + e.what()));
    } catch (...) {
      promise->set_value(err(std::string("scroll result export task failed")));
    }
  });
  return future.get();
}

}  // namespace

// ---- status and start ----

Result<ordered_json, std::string> get_scroll_capture_status(
    ScrollCaptureState& state, Guarded<capture::CaptureCoordinator>& coordinator) {
  if (auto s = store_scroll_terminal_outcome(state); !s) return err(s.error());
  std::optional<LegacyCaptureContinuation> cont;
  {
    auto g = state.lock();
    if (g->request_id)
      cont = LegacyCaptureContinuation{*g->request_id, g->session_id,
                                       capture::LegacyCaptureAction::Scroll};
  }
  auto snap = scroll_session_snapshot(state);
  if (snap) {
    release(snap);
  } else if (cont) {
    if (auto c = check_recording_continuation(coordinator, *cont); !c)
      return err(c.error().to_text());
  }
  auto g = state.lock();
  return g->status.to_json();
}

Status start_scroll_capture(Guarded<capture::CaptureCoordinator>& coordinator,
                            const ScrollStartArgs& args) {
  if (args.width == 0 || args.height == 0) return err("Invalid capture region dimensions");
  auto g = capture::lock_capture_coordinator(coordinator);
  if (!g) return err(g.error().to_text());
  if (auto v = validate_recording_start(**g, args.continuation); !v)
    return err(v.error().to_text());
  return err(kScrollStartUnsupported);
}

// ---- stop ----

namespace {

Status stop_scroll_capture_worker(ScrollCaptureState& state, std::chrono::nanoseconds limit) {
  if (auto s = store_scroll_terminal_outcome(state); !s) return s;
  auto snap = scroll_session_snapshot(state);
  if (!snap) return Ok{};
  const Uuid id = snap->worker_id;
  if (snap->is_stitch) {
    release(snap);
    return err("Scroll capture is already stitching");
  }
  {
    auto g = state.lock();
    g->stop_requested->exchange(true);
  }
  if (auto s = capture::settle_capture_worker(id); !s) {
    release(snap);
    return err(s.error().text());
  }
  if (!snap->handle)
    return err("Scroll capture worker startup is still pending (" + id.str() + ")");
  auto wait = capture::await_capture_worker_terminal(*snap->handle, limit);
  release(snap);
  if (wait.kind == capture::CaptureWorkerWait::Kind::TerminationPending)
    return err("Scroll capture worker termination is pending (" + id.str() + ")");
  if (auto s = store_scroll_terminal_outcome(state); !s) return s;
  auto again = scroll_session_snapshot(state);
  const bool still = again && again->worker_id == id;
  release(again);
  if (still)
    return err("Scroll capture worker terminal cleanup is still pending (" + id.str() + ")");
  return Ok{};
}

struct StitchHandover {
  SharedScrollFrames frames;
  uint64_t generation = 0;
  Uuid request_id;
  Uuid session_id;
};

Result<StitchHandover, std::string> prepare_stitch(ScrollCaptureState& state) {
  if (auto s = store_scroll_terminal_outcome(state); !s) return err(s.error());
  auto g = state.lock();
  auto& s = *g;
  if (s.status.state == SState::Error) return err(s.status.message);
  if (s.cancel_requested->load()) {
    drop_frames(s);
    s.status = ScrollCaptureStatus::idle();
    clear_flags(s);
    return err("Scroll capture was cancelled");
  }
  if (s.status.state != SState::Capturing) return err("Scroll capture is not active");
  if (s.frames.empty()) {
    s.status = ScrollCaptureStatus::idle();
    clear_flags(s);
    return err("No frames were captured");
  }
  StitchHandover h;
  h.frames = std::make_shared<const std::vector<ScrollFrame>>(std::move(s.frames));
  s.frames = {};
  h.generation = s.session_generation;
  h.session_id = s.session_id;
  if (!s.request_id) return err("Scroll capture has no continuation");
  h.request_id = *s.request_id;
  s.stitch_frames = h.frames;
  s.stitch_reservation = true;
  s.status = ScrollCaptureStatus::stitching(10);
  return h;
}

// A start that gave up after the reservation: nothing stays reserved.
void undo_stitch_reservation(ScrollCaptureState& state, const StitchHandover& h,
                             const std::string& message) {
  auto g = state.lock();
  auto& s = *g;
  if (s.session_generation != h.generation || s.session_id != h.session_id) return;
  s.stitch_reservation = false;
  if (!s.worker) {
    s.status = ScrollCaptureStatus::error(message);
    s.stitch_frames.reset();
  }
}

Result<CaptureWorkerHandle, std::string> spawn_stitch_worker(const ScrollCapturePtr& state,
                                                             const CoordPtr& coordinator,
                                                             const LegacyCaptureContinuation& cont,
                                                             const Uuid& expected,
                                                             const StitchHandover& h) {
  auto fail = [&](std::string message) -> Result<CaptureWorkerHandle, std::string> {
    undo_stitch_reservation(*state, h, message);
    return err(std::move(message));
  };
  auto registry = capture::capture_worker_registry();
  if (registry->poisoned()) return fail(worker_error(CaptureWorkerError::Kind::SupervisorPoisoned));
  auto adm = registry->admit(CaptureFamily::action(CaptureKind::Scroll), h.request_id, h.session_id,
                             h.session_id, CaptureKind::Scroll);
  if (!adm) return fail(adm.error().text());
  const Uuid id = adm->worker_id;
  auto spawned = capture::capture_worker_thread_spawn<std::vector<uint8_t>>(
      [frames = h.frames]() { return run_scroll_stitch_job(*frames); });
  std::shared_ptr<CaptureWorkerControl> control;
  bool bound = false;
  if (spawned) {
    control = spawned->control;
    auto g = state->lock();
    auto& s = *g;
    if (s.session_generation == h.generation && s.session_id == h.session_id &&
        s.stitch_reservation && rebind_legacy_pending_worker(*coordinator, cont, expected, id)) {
      s.stitch_reservation = false;
      ScrollWorkerSlot slot;
      slot.stitch_cell = spawned->outcome;
      slot.control = control;
      slot.worker_id = id;
      slot.session_generation = s.session_generation;
      slot.session_id = s.session_id;
      slot.is_stitch = true;
      s.worker = std::move(slot);
      bound = true;
    }
  }
  if (!bound) {
    control.reset();
    spawned = err(CaptureWorkerError{});
    registry->remove(id);
    return fail(worker_error(CaptureWorkerError::Kind::StartGateFailed, id));
  }
  auto handle = registry->open_start_gate(id, control, adm->status);
  if (!handle) return fail(handle.error().text());
  auto g = state->lock();
  auto& s = *g;
  if (s.worker && s.worker->worker_id == id && s.worker->session_generation == h.generation &&
      s.worker->session_id == h.session_id && s.worker->is_stitch)
    s.worker->handle = *handle;
  return *handle;
}

Result<std::string, std::string> stitch_wait_with_timeout(const ScrollCapturePtr& state,
                                                          std::chrono::nanoseconds limit) {
  if (auto s = store_scroll_terminal_outcome(*state); !s) return err(s.error());
  bool ready = false;
  {
    auto g = state->lock();
    ready = g->stitch_result.has_value();
  }
  if (ready) return export_scroll_result(state);
  auto snap = scroll_session_snapshot(*state);
  if (!snap) return export_scroll_result(state);
  const Uuid id = snap->worker_id;
  if (!snap->is_stitch) {
    release(snap);
    return err("Scroll capture worker has not finished");
  }
  if (!snap->handle) return err("Scroll stitch worker startup is still pending (" + id.str() + ")");
  auto wait = capture::await_capture_worker_terminal(*snap->handle, limit);
  release(snap);
  if (wait.kind != capture::CaptureWorkerWait::Kind::Terminated)
    return err("Scroll stitching timed out; worker termination is pending (" + id.str() + ")");
  if (auto s = store_scroll_terminal_outcome(*state); !s) return err(s.error());
  return export_scroll_result(state);
}

Result<std::string, std::string> run_scroll_stop(const ScrollCapturePtr& state,
                                                 const CoordPtr& coordinator,
                                                 const LegacyCaptureContinuation& cont,
                                                 const ScrollStopTimings& timings) {
  if (auto s = store_scroll_terminal_outcome(*state); !s) return err(s.error());
  bool underway = false;
  {
    auto g = state->lock();
    underway = g->stitch_result.has_value();
  }
  if (!underway) {
    auto snap = scroll_session_snapshot(*state);
    underway = snap && snap->is_stitch;
    release(snap);
  }
  if (!underway) {
    if (auto s = stop_scroll_capture_worker(*state, timings.capture_stop); !s)
      return err(s.error());
    auto h = prepare_stitch(*state);
    if (!h) return err(h.error());
    auto expected = capture::pending_worker_for_continuation(*coordinator, cont);
    if (!expected) {
      // Undo the reservation so that cancel and the capture clean-up can still settle.
      std::string text = expected.error().to_text();
      undo_stitch_reservation(*state, *h, text);
      return err(text);
    }
    auto handle = spawn_stitch_worker(state, coordinator, cont, *expected, *h);
    if (!handle) return err(handle.error());
    capture::release_capture_worker_handle(*handle);
  }
  return stitch_wait_with_timeout(state, timings.stitch);
}

}  // namespace

Result<std::string, std::string> stop_scroll_capture(shell::App* app, const ScrollCapturePtr& state,
                                                     const CoordPtr& coordinator,
                                                     const LegacyCaptureContinuation& cont,
                                                     ScrollStopTimings timings) {
  {
    auto g = state->lock();
    if (auto c = check_scroll_session(*g, cont); !c) return err(c.error());
  }
  auto result = run_scroll_stop(state, coordinator, cont, timings);
  auto snap = scroll_session_snapshot(*state);
  if (snap) {
    const Uuid id = snap->worker_id;
    release(snap);
    if (!result.ok()) {
      if (auto w = capture::spawn_legacy_worker_watch(app, coordinator, cont, id); !w)
        return err(w.error().to_text());
    }
    return result;
  }
  if (auto c = check_recording_continuation(*coordinator, cont); !c)
    return err(c.error().to_text());
  return result;
}

// ---- cancel ----

namespace {

Status cancel_scroll_worker(ScrollCaptureState& state) {
  if (auto s = store_scroll_terminal_outcome(state); !s) return s;
  std::optional<ScrollWorkerSnapshot> snap;
  {
    auto g = state.lock();
    g->cancel_requested->exchange(true);
    g->stop_requested->exchange(true);
    if (g->worker)
      snap = ScrollWorkerSnapshot{g->worker->is_stitch, g->worker->worker_id, g->worker->handle};
  }
  if (snap) {
    const Uuid id = snap->worker_id;
    if (auto s = capture::settle_capture_worker(id); !s) {
      release(snap);
      return err(s.error().text());
    }
    if (!snap->handle) return err("Scroll worker startup is still pending (" + id.str() + ")");
    auto wait = capture::await_capture_worker_terminal(*snap->handle, std::chrono::nanoseconds(0));
    release(snap);
    if (wait.kind == capture::CaptureWorkerWait::Kind::TerminationPending)
      return err("Scroll cancellation is waiting for worker termination (" + id.str() + ")");
    if (auto s = store_scroll_terminal_outcome(state); !s) return s;
  }
  auto g = state.lock();
  if (!clear_scroll_state(*g)) return err("Scroll cancellation is still pending");
  return Ok{};
}

}  // namespace

Status cancel_scroll_capture(shell::App* app, const ScrollCapturePtr& state,
                             const CoordPtr& coordinator, const LegacyCaptureContinuation& cont) {
  {
    auto g = state->lock();
    if (auto c = check_scroll_session(*g, cont); !c) return c;
  }
  Status result = cancel_scroll_worker(*state);
  auto snap = scroll_session_snapshot(*state);
  if (!snap) {
    if (auto c = check_recording_continuation(*coordinator, cont); !c)
      return err(c.error().to_text());
    return result;
  }
  const Uuid id = snap->worker_id;
  release(snap);
  if (result.ok()) return result;
  if (auto w = capture::spawn_legacy_worker_watch(app, coordinator, cont, id); !w)
    return err(w.error().to_text());
  return result;
}

// ---- result clean-up ----

namespace {

// Path components with empty and "." components left out; nothing is resolved.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> out;
  if (!path.empty() && path[0] == '/') out.push_back("/");
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    if (!part.empty() && part != ".") out.push_back(part);
    i = j + 1;
  }
  return out;
}

}  // namespace

bool is_managed_scroll_result_path(const std::string& path) {
  auto parts = components(path);
  if (parts.size() < 2 || parts.back() == "/") return false;
  // The final component must be the name itself (a trailing "/." or "/" names a directory).
  if (path.back() == '/' || (path.size() >= 2 && path.substr(path.size() - 2) == "/."))
    return false;
  std::string name = parts.back();
  parts.pop_back();
  if (parts != components(temp_dir().string())) return false;
  const std::string prefix = "pixmaron-scroll-capture-";
  return valid_utf8(name) && name.size() >= prefix.size() + 4 && name.rfind(prefix, 0) == 0 &&
         name.compare(name.size() - 4, 4, ".png") == 0;
}

Status cleanup_scroll_capture_result(ScrollCaptureState& state, const std::string& path_arg) {
  std::string path = path_arg;
  if (path.size() >= 10 && path.rfind("file_path:", 0) == 0) path = path.substr(10);
  if (!is_managed_scroll_result_path(path))
    return err("Refusing to delete unmanaged scroll capture temp file");
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && ::unlink(path.c_str()) != 0)
    return err("Failed to delete scroll capture temp file: " + os_error_text(errno));
  auto g = state.lock();
  if (g.poisoned()) return err("poisoned lock: another task failed inside");
  if (g->result_temp_file && *g->result_temp_file == path) g->result_temp_file.reset();
  return Ok{};
}

// ---- commands ----

namespace {

Result<LegacyCaptureContinuation, std::string> continuation_arg(app::CommandContext& ctx) {
  return capture::read_legacy_capture_continuation(ctx.record("continuation"));
}

// Clean-up of a scroll capture (and the exit path): raise both flags, settle the worker, collect
// it, and reset the state once nothing is left running.
const bool kCleanupHooksWired = [] {
  auto& hooks = capture::capture_cleanup_services().scroll;
  hooks.raise_flags_and_get_worker = [](shell::App& app) -> std::optional<Uuid> {
    auto st = scroll_capture_state(&app);
    if (!st) return std::nullopt;
    auto g = st->lock();
    g->cancel_requested->exchange(true);
    g->stop_requested->exchange(true);
    if (!g->worker) return std::nullopt;
    return g->worker->worker_id;
  };
  hooks.store_terminal_outcome = [](shell::App& app) {
    if (auto st = scroll_capture_state(&app)) (void)store_scroll_terminal_outcome(*st);
  };
  hooks.at_rest = [](shell::App& app) {
    auto st = scroll_capture_state(&app);
    if (!st) return true;
    auto g = st->lock();
    return !g->worker && !g->stitch_reservation;
  };
  hooks.reset = [](shell::App& app) {
    if (auto st = scroll_capture_state(&app)) {
      auto g = st->lock();
      (void)clear_scroll_state(*g);
    }
  };
  return true;
}();

}  // namespace

PIXMARON_COMMAND(get_scroll_capture_status) {
  auto st = scroll_capture_state(ctx.app);
  auto coord = capture::capture_coordinator_state(ctx.app);
  if (!st || !coord) return err(json("Failed to find the scroll capture state"));
  auto r = get_scroll_capture_status(*st, *coord);
  if (!r) return err(json(r.error()));
  return std::move(*r);
}

PIXMARON_COMMAND(start_scroll_capture) {
  auto coord = capture::capture_coordinator_state(ctx.app);
  if (!coord) return err(json("Failed to find the capture coordinator"));
  auto cont = continuation_arg(ctx);
  if (!cont) return err(json(cont.error()));
  ScrollStartArgs a{*cont, ctx.u32("width"), ctx.u32("height")};
  auto r = start_scroll_capture(*coord, a);
  if (!r) return err(json(r.error()));
  return json(nullptr);
}

PIXMARON_COMMAND(stop_scroll_capture) {
  auto st = scroll_capture_state(ctx.app);
  auto coord = capture::capture_coordinator_state(ctx.app);
  if (!st || !coord) return err(json("Failed to find the scroll capture state"));
  auto cont = continuation_arg(ctx);
  if (!cont) return err(json(cont.error()));
  auto r = stop_scroll_capture(ctx.app, st, coord, *cont);
  if (!r) return err(json(r.error()));
  return ordered_json(std::move(*r));  // up to 20 MB of data URL: moved, not copied
}

PIXMARON_COMMAND(cancel_scroll_capture) {
  auto st = scroll_capture_state(ctx.app);
  auto coord = capture::capture_coordinator_state(ctx.app);
  if (!st || !coord) return err(json("Failed to find the scroll capture state"));
  auto cont = continuation_arg(ctx);
  if (!cont) return err(json(cont.error()));
  auto r = cancel_scroll_capture(ctx.app, st, coord, *cont);
  if (!r) return err(json(r.error()));
  return json(nullptr);
}

PIXMARON_COMMAND(cleanup_scroll_capture_result) {
  auto st = scroll_capture_state(ctx.app);
  if (!st) return err(json("Failed to find the scroll capture state"));
  auto r = cleanup_scroll_capture_result(*st, ctx.text("path"));
  if (!r) return err(json(r.error()));
  return json(nullptr);
}

}  // namespace pixmaron::recording
