/*
 * Takes a scroll capture from its recorded frames to the text a page receives, and answers the
 * status, start, cancel and clean-up commands around it. A stop reserves the stitch under the
 * record's lock, starts a stitch worker that takes over the lease, commits that worker's outcome
 * to the record, and then exports the image as a data URL or a temporary file. The steps share one
 * guarded ScrollCaptureInner, in which the worker, the reservation and the claimed flag decide
 * what may happen next. The worker handling itself goes through kControl, which gets the
 * scroll-specific texts, fields and callbacks from here.
 */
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
#include "recording/worker_control.hpp"
#include "shell/app.hpp"
#include "shell/runtime.hpp"

namespace pixmaron::recording {

using capture::CaptureWorkerControl;
using capture::CaptureWorkerHandle;
using capture::LegacyCaptureContinuation;
using SState = ScrollCaptureStatus::State;
using CoordPtr = std::shared_ptr<Guarded<capture::CaptureCoordinator>>;

ordered_json ScrollCaptureStatus::to_json() const {
  // The names stand in the order of the State enumerators, so a new state needs its name at the
  // same position.
  static constexpr const char* kStates[] = {"idle", "capturing", "stitching", "done", "error"};
  ordered_json fields = ordered_json::object();
  // Only these two states carry extra fields here; for the others the object stays empty.
  if (state == SState::Capturing)
    fields = {
        {"elapsed_ms", elapsed_ms}, {"frame_count", frame_count}, {"unique_frames", unique_frames}};
  if (state == SState::Stitching) fields = {{"progress_pct", progress_pct}};
  return status_record(*this, kStates, std::move(fields));
}

bool ScrollCaptureInner::is_active() const {
  // An image that was stitched but not yet handed out still counts as active, so a failed export
  // keeps the slot until a retry or a reset. Done and Error alone do not hold it.
  return worker.has_value() || stitch_reservation ||
         (!result_claimed && stitch_result.has_value()) || status.state == SState::Capturing ||
         status.state == SState::Stitching;
}

ScrollCapturePtr scroll_capture_state(shell::App* app) {
  return recorder_state<ScrollCaptureState>(app);
}

namespace {

using Control = WorkerControl<ScrollCaptureInner, ScrollStitchResult, bool>;

// A slot uses one of its two cells, and is_stitch says which one to empty. The result is a single
// outcome type, so that commit_scroll_terminal_outcome can handle both kinds of worker.
ScrollTerminalOutcome take_scroll_job_outcome(ScrollWorkerSlot& w) {
  using K = ScrollTerminalOutcome::Kind;
  ScrollTerminalOutcome t;
  if (w.is_stitch) {
    auto png = take_cell(w.stitch_cell, "Scroll stitch exited without a result");
    t.kind = png ? K::StitchSucceeded : K::StitchFailed;
    if (png)
      t.png = std::move(*png);
    else
      t.message = std::move(png).error();
    return t;
  }
  auto run = take_cell(w.capture_cell, "Scroll capture exited without a result");
  // A capture can fail in two ways: the cell holds no result, so run is an error, or the loop
  // reported ok = false with its own message. Both become CaptureFailed, with the text taken from
  // whichever side has it.
  const bool ok = run && run->ok;
  t.kind = ok ? K::CaptureSucceeded : K::CaptureFailed;
  if (ok)
    t.discard = run->discard;
  else
    t.message = run ? run->message : std::move(run).error();
  return t;
}

// The texts are matched to the fields of WorkerTexts by position, so swapping two lines would
// compile and show the wrong message.
constexpr WorkerTexts kTexts{
    kScrollContinuationMismatch,
    "Scroll worker terminal ownership did not match the active session",
    "Scroll terminal outcome was not retained for commit",
    "Scroll capture is already stitching",
    "Scroll capture worker startup is still pending (",
    "Scroll capture worker termination is pending (",
    "Scroll capture worker terminal cleanup is still pending (",
    "Scroll capture was cancelled",
    "Scroll capture is not active",
    "Scroll capture has no continuation",
    "Scroll capture worker has not finished",
    "Scroll stitch worker startup is still pending (",
    "Scroll stitching timed out; worker termination is pending (",
    "Scroll worker startup is still pending (",
    "Scroll cancellation is waiting for worker termination (",
    "Scroll cancellation is still pending",
};

// A capture worker records the frames and the stitch joins them into one image.
constexpr Control kControl{capture::LegacyCaptureAction::Scroll,
                           SState::Capturing,
                           kTexts,
                           &ScrollCaptureInner::session_generation,
                           &ScrollCaptureInner::stitch_frames,
                           &ScrollCaptureInner::stitch_result,
                           &ScrollWorkerSlot::is_stitch,
                           true,
                           take_scroll_job_outcome,
                           commit_scroll_terminal_outcome};

}  // namespace

// The caller holds the lock. Cancel and the clean-up hook both reset through here, and the refusal
// keeps them from wiping a record that a worker will still commit to.
bool clear_scroll_state(ScrollCaptureInner& s) {
  if (s.worker || s.stitch_reservation) return false;
  // The file goes before its path is forgotten, because this field is the record's only note of
  // where the file lies.
  if (s.result_temp_file) {
    ::unlink(s.result_temp_file->c_str());  // already gone is fine
    s.result_temp_file.reset();
  }
  s.result_data_url.reset();
  kControl.reset_record(s);
  return true;
}

// Moves the record on after a worker has ended. A capture outcome ends the first stage, with
// either a failure text or the discard flag; a stitch outcome ends the second stage and leaves a
// ScrollStitchResult for the export to claim.
void commit_scroll_terminal_outcome(ScrollCaptureInner& s, ScrollTerminalOutcome t) {
  using K = ScrollTerminalOutcome::Kind;
  switch (t.kind) {
    case K::CaptureFailed:
      return kControl.first_stage_ended(s, std::move(t.message), false);
    case K::CaptureSucceeded:
      return kControl.first_stage_ended(s, std::nullopt, t.discard);
    case K::StitchSucceeded:
      // The export that follows makes the result; the status shows it nearly done.
      return kControl.second_stage_ended(s, ScrollStitchResult{true, std::move(t.png), {}},
                                         ScrollCaptureStatus::stitching(90));
    case K::StitchFailed: {
      // The status copies the message first, because the next statement moves it into the result.
      auto status = ScrollCaptureStatus::error(t.message);
      return kControl.second_stage_ended(s, ScrollStitchResult{false, {}, std::move(t.message)},
                                         std::move(status));
    }
  }
}

// ---- export ----

namespace {

// For ENOENT on Linux this gives "No such file or directory (os error 2)".
std::string os_error_text(int e) {
  return std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")";
}

// Creates the file new (never through an existing name or link), mode 0600, and writes it all.
Status write_new_private_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  // O_EXCL makes an existing name an error, so two exports by one process in the same millisecond
  // cannot overwrite each other: the second fails with EEXIST. O_CLOEXEC keeps the descriptor out
  // of programs started meanwhile.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return err(os_error_text(errno));
  size_t done = 0;
  // A write may take fewer bytes than offered, so the loop continues from the count done so far.
  // An empty buffer skips it.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      // A signal interrupted the call before it wrote anything, so the same range is tried again.
      if (errno == EINTR) continue;
      // Saved first, since close may change errno.
      int e = errno;
      ::close(fd);
      return err(os_error_text(e));
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result decides success too.
  if (::close(fd) != 0) return err(os_error_text(errno));
  return Ok{};
}

// Checks the shape of each sequence: the lead byte gives the length and the bytes after it must
// look like 10xxxxxx. For example, 0xE2 shifted right by 4 is 14, so two continuation bytes must
// follow.
bool valid_utf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // Zero means a stray continuation byte or an impossible lead byte; the second test catches a
    // sequence cut off by the end of the string.
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

}  // namespace

// Works in three steps: take the image under the lock, build the text or file without it, then
// record the outcome under the lock again. Encoding or writing many megabytes inside the lock
// would make status queries wait.
Result<std::string, std::string> write_scroll_result_for_ui(ScrollCaptureState& state) {
  std::vector<uint8_t> png;
  {
    auto g = state.lock();
    auto& s = *g;
    if (s.worker || s.stitch_reservation) return err("Scroll stitch worker is still active");
    // Tested before the missing result, because a claimed result has also been removed and would
    // otherwise be reported as not ready.
    if (s.result_claimed) return err("Scroll stitch result was already claimed");
    if (!s.stitch_result) return err("Scroll stitch result is not ready");
    ScrollStitchResult result = std::move(*s.stitch_result);
    // Moving out of an optional leaves it engaged, and is_active looks at has_value, so it must be
    // emptied explicitly.
    s.stitch_result.reset();
    // A failed stitch is handed out once as an error and counts as claimed, so a second export
    // gets the "already claimed" text. The status copies the message before it is moved into the
    // return value.
    if (!result.ok) {
      s.result_claimed = true;
      s.status = ScrollCaptureStatus::error(result.message);
      Control::clear_flags(s);
      return err(std::move(result.message));
    }
    // Claimed while the text or file is made outside the lock; restored if that fails.
    s.result_claimed = true;
    png = std::move(result.png);
  }
  std::string text;
  std::optional<std::string> file;
  std::optional<std::string> failure;
  // The limit counts PNG bytes, not characters. Base64 adds a third, so 19,999,999 bytes become a
  // text of about 26.7 million characters.
  if (png.size() < kScrollDataUrlLimit) {
    text = "data:image/png;base64," + base64_encode(png);
  } else {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 gives a negative count, which the name replaces with 0.
    int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    // The prefix and the ".png" ending must stay in step with is_managed_scroll_result_path, or
    // the clean-up command would refuse files written here.
    std::string name = "pixmaron-scroll-capture-" + std::to_string(::getpid()) + "-" +
                       std::to_string(ms < 0 ? 0 : ms) + ".png";
    std::string path = (temp_dir() / name).string();
    if (auto w = write_new_private_file(path, png); !w) {
      failure = "Failed to write scroll capture temp file: " + w.error();
    } else if (!valid_utf8(path)) {
      // The path reaches the page inside a JSON string, which cannot carry arbitrary bytes.
      failure = "Scroll capture temp path contains invalid UTF-8";
    } else {
      file = path;
      text = "file_path:" + path;
    }
  }
  auto g = state.lock();
  auto& s = *g;
  // The image goes back into the record and the claim is lifted, so the export can be tried again
  // without another stitch.
  if (failure) {
    s.stitch_result = ScrollStitchResult{true, std::move(png), {}};
    s.result_claimed = false;
    return err(std::move(*failure));
  }
  // Recorded so that a later reset can delete the file. Either the file or the data URL is kept,
  // never both.
  s.result_temp_file = file;
  if (file) {
    s.result_data_url.reset();
  } else {
    s.result_data_url = text;
  }
  s.result_claimed = true;
  s.status = ScrollCaptureStatus::done();
  Control::clear_flags(s);
  return text;
}

namespace {

// Runs the export on the blocking pool and waits for it.
Result<std::string, std::string> export_scroll_result(const ScrollCapturePtr& state) {
  // The task holds its own references to the promise and the state. Every way out of it sets the
  // promise, exceptions included, since an unset one would give the caller a broken promise
  // instead of a message.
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
  // Blocks the calling thread with no time limit until the export has finished.
  return future.get();
}

}  // namespace

// ---- status and start ----

Result<ordered_json, std::string> get_scroll_capture_status(
    ScrollCaptureState& state, Guarded<capture::CaptureCoordinator>& coordinator) {
  return kControl.status_json(state, coordinator);
}

// The checks run although no start succeeds here, so a zero size or a lease that does not fit gets
// its own message rather than the general refusal.
Status start_scroll_capture(Guarded<capture::CaptureCoordinator>& coordinator,
                            const ScrollStartArgs& args) {
  if (args.width == 0 || args.height == 0) return err("Invalid capture region dimensions");
  auto g = capture::lock_capture_coordinator(coordinator);
  // The guard stays in scope while the continuation is checked, so the lease cannot change in
  // between.
  if (!g) return err(g.error().text());
  if (auto v = validate_recording_start(**g, args.continuation); !v)
    return err(v.error().text());
  return err(kScrollStartUnsupported);
}

// ---- stop ----

namespace {

// What the stitch needs once the record's lock is released. The generation and session id let bind
// notice that the record has meanwhile passed to another session.
struct StitchHandover {
  SharedScrollFrames frames;
  uint64_t generation = 0;
  Uuid request_id;
  Uuid session_id;
};

// Handed to undo_reservation on both failure paths below; while the flag stays set,
// clear_scroll_state refuses to reset.
void end_stitch_reservation(ScrollCaptureInner& s) { s.stitch_reservation = false; }

// Supplies the scroll-specific steps of a stop: reserve the stitch, start its worker and export
// the result. kControl.stop_and_finish runs them with the two time limits.
Result<std::string, std::string> run_scroll_stop(const ScrollCapturePtr& state,
                                                 const CoordPtr& coordinator,
                                                 const LegacyCaptureContinuation& cont,
                                                 const ScrollStopTimings& timings) {
  auto reserve = [](ScrollCaptureInner& s, StitchHandover&) {
    // Covers the gap in which the capture worker is gone and the stitch worker is not yet
    // recorded. Without it a reset could clear the record in between.
    s.stitch_reservation = true;
    s.status = ScrollCaptureStatus::stitching(10);
  };
  auto start_stitch = [&](const StitchHandover& h) -> Result<CaptureWorkerHandle, std::string> {
    // The worker that the lease names now; bind passes it on as the expected one when it rebinds
    // the lease.
    auto expected = capture::pending_worker_for_continuation(*coordinator, cont);
    if (!expected) {
      // Undo the reservation so that cancel and the capture clean-up can still settle.
      std::string text = expected.error().text();
      kControl.undo_reservation(*state, h, text, end_stitch_reservation);
      return err(text);
    }
    // The stitch takes over the lease's reservation from the capture worker.
    auto bind = [&](ScrollCaptureInner& s, const std::shared_ptr<CaptureWorkerControl>& control,
                    const std::shared_ptr<ScrollStitchCell>& outcome, const Uuid& id) {
      // The rebinding comes last because it changes the lease. The || stops at the first mismatch,
      // so a record of another session or without a reservation leaves the lease alone.
      if (s.session_generation != h.generation || s.session_id != h.session_id ||
          !s.stitch_reservation || !rebind_legacy_pending_worker(*coordinator, cont, *expected, id))
        return false;
      // The reservation is replaced by the worker in one step under the record's lock, so no one
      // sees the record with neither.
      s.stitch_reservation = false;
      // Filled by position: capture_cell is null, terminal and handle are still empty, and the
      // final true sets is_stitch, which makes take_scroll_job_outcome read the stitch cell.
      s.worker = ScrollWorkerSlot{outcome,      nullptr,      control,
                                  std::nullopt, id,           s.session_generation,
                                  s.session_id, std::nullopt, true};
      return true;
    };
    // The job captures the frames handle by value, because a stitch that exceeds its time limit
    // may still be running after this function has returned.
    return kControl.launch<std::vector<uint8_t>>(
        *state, h.request_id, h.session_id,
        [frames = h.frames]() { return run_scroll_stitch_job(*frames); }, bind,
        [&](const std::string& message) {
          kControl.undo_reservation(*state, h, message, end_stitch_reservation);
        });
  };
  return kControl.stop_and_finish<StitchHandover>(*state, timings.capture_stop, timings.stitch,
                                                  reserve, start_stitch,
                                                  [&] { return export_scroll_result(state); });
}

}  // namespace

// Unless the caller passes other timings, the capture worker gets 3 seconds to stop and the stitch
// 300 seconds.
Result<std::string, std::string> stop_scroll_capture(shell::App* app, const ScrollCapturePtr& state,
                                                     const CoordPtr& coordinator,
                                                     const LegacyCaptureContinuation& cont,
                                                     ScrollStopTimings timings) {
  return kControl.for_session(app, state, coordinator, cont,
                              [&] { return run_scroll_stop(state, coordinator, cont, timings); });
}

// ---- cancel ----

Status cancel_scroll_capture(shell::App* app, const ScrollCapturePtr& state,
                             const CoordPtr& coordinator, const LegacyCaptureContinuation& cont) {
  // clear_scroll_state serves as the reset step; its false result says that a worker or
  // reservation still stands in the way.
  return kControl.for_session(app, state, coordinator, cont,
                              [&] { return kControl.cancel_worker(*state, clear_scroll_state); });
}

// ---- result clean-up ----

namespace {

// Path components with empty and "." components left out; nothing is resolved.
std::vector<std::string> components(const std::string& path) {
  // "/tmp//a/./b.png" becomes "/", "tmp", "a", "b.png". A ".." is kept as a component, which the
  // managed-path check relies on.
  std::vector<std::string> out;
  if (!path.empty() && path[0] == '/') out.push_back("/");
  size_t i = 0;
  // The bound includes size() so that the last component is taken too; substr at exactly size() is
  // valid and gives an empty part, which is dropped.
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

// Decides what the clean-up command may delete. "/tmp/pixmaron-scroll-capture-7-9.png" passes when
// the temporary directory is "/tmp"; the same name in a subdirectory, or reached through "..",
// does not.
bool is_managed_scroll_result_path(const std::string& path) {
  auto parts = components(path);
  if (parts.size() < 2 || parts.back() == "/") return false;
  // The final component must be the name itself (a trailing "/." or "/" names a directory).
  if (path.back() == '/' || (path.size() >= 2 && path.substr(path.size() - 2) == "/."))
    return false;
  std::string name = parts.back();
  parts.pop_back();
  // All leading components must match, in number as well as text, so nothing deeper or higher than
  // the directory itself gets through.
  if (parts != components(temp_dir().string())) return false;
  const std::string prefix = "pixmaron-scroll-capture-";
  // The minimum length of 24 + 4 = 28 characters keeps prefix and ending from overlapping, and
  // makes the compare offset valid.
  return valid_utf8(name) && name.size() >= prefix.size() + 4 && name.rfind(prefix, 0) == 0 &&
         name.compare(name.size() - 4, 4, ".png") == 0;
}

Status cleanup_scroll_capture_result(ScrollCaptureState& state, const std::string& path_arg) {
  std::string path = path_arg;
  // The prefix has 10 characters; a bare path is accepted as well, so a page can send back the
  // stop command's text unchanged.
  if (path.size() >= 10 && path.rfind("file_path:", 0) == 0) path = path.substr(10);
  if (!is_managed_scroll_result_path(path))
    return err("Refusing to delete unmanaged scroll capture temp file");
  struct stat st {};
  // If stat fails, there is nothing to delete and the call goes on to success, so cleaning up
  // twice is harmless.
  if (::stat(path.c_str(), &st) == 0 && ::unlink(path.c_str()) != 0)
    return err("Failed to delete scroll capture temp file: " + os_error_text(errno));
  auto g = state.lock();
  if (g.poisoned()) return err("poisoned lock: another task failed inside");
  // Compares the whole text, so another spelling of the same path leaves the entry in place; a
  // later reset then ignores that the file is gone.
  if (g->result_temp_file && *g->result_temp_file == path) g->result_temp_file.reset();
  return Ok{};
}

// ---- commands ----

namespace {

Result<LegacyCaptureContinuation, std::string> continuation_arg(core::CommandContext& ctx) {
  return capture::read_legacy_capture_continuation(ctx.record("continuation"));
}

// Clean-up of a scroll capture (and the exit path): raise both flags, settle the worker, collect
// it, and reset the state once nothing is left running.
const bool kCleanupHooksWired = [] {
  // Runs during static initialisation; the bool exists only to carry this side effect.
  auto& hooks = capture::capture_cleanup_services().scroll;
  // The predicate tests the same two fields as the guard in clear_scroll_state, so the two must
  // change together.
  kControl.wire(hooks, scroll_capture_state,
                [](const ScrollCaptureInner& s) { return !s.worker && !s.stitch_reservation; });
  // A missing state needs no reset, and a refusal by clear_scroll_state is ignored on purpose: the
  // record then stays as it is.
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

// On success the page gets one string and must tell the two forms apart by their start,
// "data:image/png;base64," or "file_path:".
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

// Needs no continuation or coordinator, because the path check alone decides what may be deleted.
PIXMARON_COMMAND(cleanup_scroll_capture_result) {
  auto st = scroll_capture_state(ctx.app);
  if (!st) return err(json("Failed to find the scroll capture state"));
  auto r = cleanup_scroll_capture_result(*st, ctx.text("path"));
  if (!r) return err(json(r.error()));
  return json(nullptr);
}

}  // namespace pixmaron::recording
