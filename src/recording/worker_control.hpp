// The control of a recorder's worker, shared by the GIF recorder and the scroll capture.
//
// A recording runs in two stages on one capture lease: a first worker captures frames until it
// is stopped, cancelled or reaches its limit; a second one (the GIF encoder, the scroll stitch)
// then turns the frames into the result. The recorder's record, behind its lock, holds the worker
// of the moment, the frames, the status, the stop and cancel flags and the session. What both
// recorders do with that record lives here once; each recorder describes its own record and
// brings its own message texts.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture/capture_cleanup.hpp"
#include "capture/capture_worker.hpp"
#include "capture/lease_checks.hpp"
#include "common/guarded.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "recording/recording_lease.hpp"
#include "shell/app.hpp"

namespace pixmaron::recording {

// A recorder's message texts. A text that ends in "(" is followed by the worker's id and ")".
struct WorkerTexts {
  // A continuation that names another session.
  const char* continuation_mismatch;
  // Collecting a settled worker's outcome.
  const char* ownership_mismatch;
  const char* outcome_not_retained;
  // Stopping the first stage.
  const char* second_stage_running;
  const char* capture_startup_pending;
  const char* capture_termination_pending;
  const char* capture_cleanup_pending;
  // Handing the frames to the second stage.
  const char* cancelled;
  const char* not_active;
  const char* no_continuation;
  // Waiting for the second stage.
  const char* capture_not_finished;
  const char* second_startup_pending;
  const char* second_timed_out;
  // Cancelling.
  const char* cancel_startup_pending;
  const char* cancel_waiting;
  const char* cancel_pending;
};

// The value a worker's result cell holds, or its failure text (`missing` when it holds neither).
template <class T>
Result<T, std::string> take_cell(const std::shared_ptr<capture::CaptureJobOutcome<T>>& cell,
                                 const char* missing) {
  auto v = cell ? cell->take() : typename capture::CaptureJobOutcome<T>::Value{};
  if (v.index() == 1) return std::move(std::get<1>(v));
  if (v.index() == 2) return err(std::move(std::get<2>(v)));
  return err(missing);
}

// The recorder state registered with the application, or a process-wide one without one.
template <class State>
std::shared_ptr<State> recorder_state(shell::App* app) {
  if (app) return app->try_state<State>();
  static auto* fallback = new std::shared_ptr<State>(std::make_shared<State>());
  return *fallback;
}

// A status record: {"state": the name of the status's state (`names` in the order of the
// states), then `fields`}; the error state's field is its "message".
template <class S, size_t N>
ordered_json status_record(const S& status, const char* const (&names)[N], ordered_json fields) {
  ordered_json j;
  j["state"] = names[static_cast<size_t>(status.state)];
  if (status.state == S::State::Error) j["message"] = status.message;
  for (auto it = fields.begin(); it != fields.end(); ++it) j[it.key()] = std::move(it.value());
  return j;
}

// `Inner` is the recorder's record: `worker` (an optional record of the running worker, with
// `worker_id`, `session_id`, `handle` and `terminal`), `frames`, `status`, `request_id`,
// `session_id`, `stop_requested`, `cancel_requested` and `result_claimed`; `Outcome` is what the
// second stage leaves; `Stage` is the field that tells the worker's stage.
template <class Inner, class Outcome, class Stage>
struct WorkerControl {
  using State = Guarded<Inner>;
  using Worker = typename decltype(Inner::worker)::value_type;
  using Terminal = typename decltype(Worker::terminal)::value_type;
  using Frames = decltype(Inner::frames);
  using SharedFrames = std::shared_ptr<const Frames>;
  using RecorderStatus = decltype(Inner::status);
  using Coordinator = Guarded<capture::CaptureCoordinator>;
  using Handle = capture::CaptureWorkerHandle;
  using Text = Result<std::string, std::string>;

  // What is read of the worker under the lock.
  struct Snapshot {
    bool in_second_stage = false;
    Uuid worker_id;
    std::optional<Handle> handle;
  };

  capture::LegacyCaptureAction action;
  // The first stage's status while it captures.
  typename RecorderStatus::State capturing;
  const WorkerTexts& texts;
  // The session's generation, the frames handed to the second stage and its result, finished
  // and not yet claimed.
  uint64_t Inner::*generation;
  SharedFrames Inner::*handed_frames;
  std::optional<Outcome> Inner::*result;
  // The worker's stage, and its value for the second stage.
  Stage Worker::*stage;
  Stage second_stage;
  // A settled worker's outcome, taken from its cell once, and its effect on the record.
  Terminal (*take_outcome)(Worker&);
  void (*commit)(Inner&, Terminal);

  capture::CaptureKind kind() const { return capture::capture_kind_of(action); }
  bool has_result(const Inner& r) const { return (r.*result).has_value(); }
  Snapshot snapshot_of(const Worker& w) const {
    return Snapshot{w.*stage == second_stage, w.worker_id, w.handle};
  }

  // ---- the flags, the frames and the snapshot ----

  static void clear_flags(Inner& r) {
    r.stop_requested->exchange(false);
    r.cancel_requested->exchange(false);
  }
  static void drop_frames(Inner& r) { Frames().swap(r.frames); }
  template <class S>
  static void release(std::optional<S>& snap) {
    if (snap && snap->handle) capture::release_capture_worker_handle(*snap->handle);
    snap.reset();
  }
  static std::string with_id(const char* text, const Uuid& id) { return text + id.str() + ")"; }
  static std::string worker_error(capture::CaptureWorkerError::Kind k, const Uuid& id = {}) {
    capture::CaptureWorkerError e;
    e.kind = k;
    e.worker_id = id;
    return e.text();
  }

  // The continuation must name this recorder's action and the record's request and session.
  Status check_session(const Inner& r, const capture::LegacyCaptureContinuation& cont) const {
    if (!(capture::to_action(cont.action) == capture::to_action(action)) || !r.request_id ||
        cont.request_id != *r.request_id || cont.session_id != r.session_id)
      return err(texts.continuation_mismatch);
    return Ok{};
  }
  Status check_session(State& state, const capture::LegacyCaptureContinuation& cont) const {
    auto g = state.lock();
    return check_session(*g, cont);
  }

  // The recording ends without a result: its frames go, and the record takes `status`.
  void end_without_result(Inner& r, RecorderStatus status) const {
    drop_frames(r);
    (r.*handed_frames).reset();
    r.status = std::move(status);
    clear_flags(r);
  }

  // The result dropped and counted as claimed, idle, no flags.
  void drop_result(Inner& r) const {
    (r.*result).reset();
    r.result_claimed = true;
    r.status = RecorderStatus::idle();
    clear_flags(r);
  }

  // Frames, handed frames and the result dropped, the result counted as claimed, idle, no flags.
  void reset_record(Inner& r) const {
    drop_frames(r);
    (r.*handed_frames).reset();
    drop_result(r);
  }

  // The first stage ended: a failure ends the recording in its text; otherwise its frames and
  // last status stay for the stop, unless they are to be discarded or the recording was
  // cancelled.
  void first_stage_ended(Inner& r, std::optional<std::string> failure, bool discard) const {
    if (failure) {
      end_without_result(r, RecorderStatus::error(std::move(*failure)));
    } else if (discard || r.cancel_requested->load()) {
      end_without_result(r, RecorderStatus::idle());
    }
  }

  // The second stage ended: its handed frames go. After a cancel its outcome is dropped and the
  // record is idle; otherwise the record keeps the outcome, not yet claimed, and takes `status`.
  void second_stage_ended(Inner& r, Outcome outcome, RecorderStatus status) const {
    (r.*handed_frames).reset();
    if (r.cancel_requested->load()) return drop_result(r);
    r.result_claimed = false;
    r.*result = std::move(outcome);
    r.status = std::move(status);
  }

  std::optional<Snapshot> snapshot(State& state) const {
    auto g = state.lock();
    if (!g->worker) return std::nullopt;
    return snapshot_of(*g->worker);
  }

  // ---- collecting a settled worker ----

  // Collects a settled worker's outcome into the record, once (record lock, then registry). A
  // live worker leaves the record as it is.
  Status store_terminal_outcome(State& state) const {
    auto g = state.lock();
    auto& r = *g;
    if (!r.worker) return Ok{};
    Worker& w = *r.worker;
    const Uuid id = w.worker_id;
    const Uuid session = w.session_id;
    auto proof = capture::capture_worker_snapshot(id);
    if (!proof) return Ok{};
    if (!proof->terminal || !(proof->family == capture::CaptureFamily::action(kind())) ||
        proof->owner_session_id != session || proof->action != kind() ||
        proof->session_id != session)
      return err(texts.ownership_mismatch);
    if (auto c = capture::claim_worker_terminal(id); !c) return err(c.error().text());
    if (!w.terminal) w.terminal = take_outcome(w);
    if (auto ret = capture::retire_capture_worker(id); !ret) return err(ret.error().text());
    std::optional<Terminal> t = std::move(w.terminal);
    w.terminal.reset();
    if (!t) return err(texts.outcome_not_retained);
    commit(r, std::move(*t));
    // A worker's id is new for every launch: the same id is the same worker.
    if (r.worker && r.worker->worker_id == id) r.worker.reset();
    return Ok{};
  }

  // The status after collecting a settled worker; with no worker left, the continuation must
  // still name the lease (which settles a worker the lease still holds reserved).
  Result<ordered_json, std::string> status_json(State& state, Coordinator& coordinator) const {
    if (auto s = store_terminal_outcome(state); !s) return err(s.error());
    std::optional<capture::LegacyCaptureContinuation> cont;
    {
      auto g = state.lock();
      if (g->request_id)
        cont = capture::LegacyCaptureContinuation{*g->request_id, g->session_id, action};
    }
    auto snap = snapshot(state);
    if (snap) {
      release(snap);
    } else if (cont) {
      if (auto c = check_recording_continuation(coordinator, *cont); !c)
        return err(c.error().text());
    }
    auto g = state.lock();
    return g->status.to_json();
  }

  // ---- launching a worker ----

  // Admits a worker of this recorder's kind and spawns `job` on it. Under the record's lock
  // `bind(record, control, outcome, id)` installs it; when it answers false the launch is given
  // up and the worker ends unstarted. Then the start gate opens and the record keeps the handle
  // while it still holds that worker. Every failure is told to `on_failure` first.
  template <class Out, class Bind, class OnFailure>
  Result<Handle, std::string> launch(State& state, const Uuid& request, const Uuid& session,
                                     std::function<Result<Out, std::string>()> job, Bind bind,
                                     OnFailure on_failure) const {
    auto fail = [&](std::string message) -> Result<Handle, std::string> {
      on_failure(message);
      return err(std::move(message));
    };
    auto registry = capture::capture_worker_registry();
    if (registry->poisoned())
      return fail(worker_error(capture::CaptureWorkerError::Kind::SupervisorPoisoned));
    const auto family = capture::CaptureFamily::action(kind());
    auto adm = registry->admit(family, request, session, session, kind());
    if (!adm) return fail(adm.error().text());
    const Uuid id = adm->worker_id;
    auto spawned = capture::capture_worker_thread_spawn<Out>(std::move(job));
    std::shared_ptr<capture::CaptureWorkerControl> control;
    bool bound = false;
    if (spawned) {
      control = spawned->control;
      auto g = state.lock();
      bound = bind(*g, control, spawned->outcome, id);
    }
    if (!bound) {
      control.reset();
      spawned = err(capture::CaptureWorkerError{});  // releases the gate unsent: the thread ends
      registry->remove(id);
      return fail(worker_error(capture::CaptureWorkerError::Kind::StartGateFailed, id));
    }
    auto handle = registry->open_start_gate(id, control, adm->status);
    if (!handle) return fail(handle.error().text());
    auto g = state.lock();
    if (g->worker && g->worker->worker_id == id) g->worker->handle = *handle;
    return *handle;
  }

  // ---- stopping: the first stage ends, the second turns the frames into the result ----

  // Stops the first stage's worker and waits up to `deadline` for it to end and be collected.
  Status stop_capture_worker(State& state, std::chrono::nanoseconds deadline) const {
    if (auto s = store_terminal_outcome(state); !s) return s;
    auto snap = snapshot(state);
    if (!snap) return Ok{};
    const Uuid id = snap->worker_id;
    if (snap->in_second_stage) {
      release(snap);
      return err(texts.second_stage_running);
    }
    {
      auto g = state.lock();
      g->stop_requested->exchange(true);
    }
    if (auto s = capture::settle_capture_worker(id); !s) {
      release(snap);
      return err(s.error().text());
    }
    if (!snap->handle) return err(with_id(texts.capture_startup_pending, id));
    auto wait = capture::await_capture_worker_terminal(*snap->handle, deadline);
    release(snap);
    if (wait.kind == capture::CaptureWorkerWait::Kind::TerminationPending)
      return err(with_id(texts.capture_termination_pending, id));
    if (auto s = store_terminal_outcome(state); !s) return s;
    auto again = snapshot(state);
    const bool still = again && again->worker_id == id;
    release(again);
    if (still) return err(with_id(texts.capture_cleanup_pending, id));
    return Ok{};
  }

  // Once the first stage has stopped: its frames move into a hand-over `H` (with `frames`,
  // `generation`, `request_id` and `session_id`) and to the record's handed frames. Refused
  // after an error, after a cancel (the frames are dropped), outside the capturing state and
  // without frames. Under the same lock `reserve(record, hand_over)` reserves the second stage's
  // launch and sets its status.
  template <class H, class Reserve>
  Result<H, std::string> hand_over_frames(State& state, std::chrono::nanoseconds deadline,
                                          Reserve reserve) const {
    if (auto s = stop_capture_worker(state, deadline); !s) return err(s.error());
    if (auto s = store_terminal_outcome(state); !s) return err(s.error());
    auto g = state.lock();
    auto& r = *g;
    if (r.status.state == RecorderStatus::State::Error) return err(r.status.message);
    if (r.cancel_requested->load()) {
      drop_frames(r);
      r.status = RecorderStatus::idle();
      clear_flags(r);
      return err(texts.cancelled);
    }
    if (r.status.state != capturing) return err(texts.not_active);
    if (r.frames.empty()) {
      r.status = RecorderStatus::idle();
      clear_flags(r);
      return err("No frames were captured");
    }
    H h;
    h.frames = std::make_shared<const Frames>(std::move(r.frames));
    r.frames = {};
    h.generation = r.*generation;
    h.session_id = r.session_id;
    if (!r.request_id) return err(texts.no_continuation);
    h.request_id = *r.request_id;
    r.*handed_frames = h.frames;
    reserve(r, h);
    return h;
  }

  // A second-stage launch of the hand-over's session that gave up after its reservation:
  // `end_reservation(record)` ends it, and with no worker left the recording ends in `message`.
  template <class H, class EndReservation>
  void undo_reservation(State& state, const H& h, const std::string& message,
                        EndReservation end_reservation) const {
    auto g = state.lock();
    auto& r = *g;
    if (r.*generation != h.generation || r.session_id != h.session_id) return;
    end_reservation(r);
    if (!r.worker) {
      r.status = RecorderStatus::error(message);
      (r.*handed_frames).reset();
    }
  }

  // Waits up to `timeout` for the second stage, then answers `claim()`: at once when its result
  // is there or no worker is left; refused while the first stage still runs.
  template <class Claim>
  Text await_second_stage(State& state, std::chrono::nanoseconds timeout, Claim claim) const {
    if (auto s = store_terminal_outcome(state); !s) return err(s.error());
    bool ready = false;
    {
      auto g = state.lock();
      ready = has_result(*g);
    }
    if (ready) return claim();
    auto snap = snapshot(state);
    if (!snap) return claim();
    const Uuid id = snap->worker_id;
    if (!snap->in_second_stage) {
      release(snap);
      return err(texts.capture_not_finished);
    }
    if (!snap->handle) return err(with_id(texts.second_startup_pending, id));
    auto wait = capture::await_capture_worker_terminal(*snap->handle, timeout);
    release(snap);
    if (wait.kind != capture::CaptureWorkerWait::Kind::Terminated)
      return err(with_id(texts.second_timed_out, id));
    if (auto s = store_terminal_outcome(state); !s) return err(s.error());
    return claim();
  }

  // The whole stop: unless the second stage was launched already (its worker runs or its result
  // is there), the first stage stops, hands its frames over and `start_second(hand_over)`
  // launches the second stage; then its result is awaited and claimed.
  template <class H, class Reserve, class StartSecond, class Claim>
  Text stop_and_finish(State& state, std::chrono::nanoseconds capture_stop,
                       std::chrono::nanoseconds second_limit, Reserve reserve,
                       StartSecond start_second, Claim claim) const {
    if (auto s = store_terminal_outcome(state); !s) return err(s.error());
    bool launched = false;
    {
      auto g = state.lock();
      launched = has_result(*g);
    }
    if (!launched) {
      auto snap = snapshot(state);
      launched = snap && snap->in_second_stage;
      release(snap);
    }
    if (!launched) {
      auto h = hand_over_frames<H>(state, capture_stop, reserve);
      if (!h) return err(h.error());
      auto handle = start_second(*h);
      if (!handle) return err(handle.error());
      capture::release_capture_worker_handle(*handle);
    }
    return await_second_stage(state, second_limit, claim);
  }

  // ---- cancelling ----

  // Raises both flags (cancel first) and names the worker the record holds.
  static std::optional<Uuid> raise_flags(Inner& r) {
    r.cancel_requested->exchange(true);
    r.stop_requested->exchange(true);
    if (!r.worker) return std::nullopt;
    return r.worker->worker_id;
  }

  // Raises both flags, settles the worker without waiting and collects it; then, under the
  // lock, `reset(record)` empties the record, or answers false while something still runs.
  template <class Reset>
  Status cancel_worker(State& state, Reset reset) const {
    if (auto s = store_terminal_outcome(state); !s) return s;
    std::optional<Snapshot> snap;
    {
      auto g = state.lock();
      if (raise_flags(*g)) snap = snapshot_of(*g->worker);
    }
    if (snap) {
      const Uuid id = snap->worker_id;
      if (auto s = capture::settle_capture_worker(id); !s) {
        release(snap);
        return err(s.error().text());
      }
      if (!snap->handle) return err(with_id(texts.cancel_startup_pending, id));
      auto wait =
          capture::await_capture_worker_terminal(*snap->handle, std::chrono::nanoseconds(0));
      release(snap);
      if (wait.kind == capture::CaptureWorkerWait::Kind::TerminationPending)
        return err(with_id(texts.cancel_waiting, id));
      if (auto s = store_terminal_outcome(state); !s) return s;
    }
    auto g = state.lock();
    if (!reset(*g)) return err(texts.cancel_pending);
    return Ok{};
  }

  // ---- after a stop or a cancel ----

  // A worker still recorded after a failed stop or cancel is watched, so that the lease settles
  // once it ends; with no worker left, the continuation must still name the lease.
  capture::CoordStatus follow_up(shell::App* app, const capture::CoordinatorPtr& coordinator,
                                 const capture::LegacyCaptureContinuation& cont, State& state,
                                 bool failed) const {
    auto snap = snapshot(state);
    if (!snap) {
      if (auto c = check_recording_continuation(*coordinator, cont); !c) return err(c.error());
      return Ok{};
    }
    const Uuid id = snap->worker_id;
    release(snap);
    if (!failed) return Ok{};
    return capture::spawn_legacy_worker_watch(app, coordinator, cont, id);
  }

  // A stop or a cancel of the session that `cont` names: `run()` does it, then follow_up.
  template <class Run>
  auto for_session(shell::App* app, const std::shared_ptr<State>& state,
                   const capture::CoordinatorPtr& coordinator,
                   const capture::LegacyCaptureContinuation& cont, Run run) const
      -> decltype(run()) {
    if (auto c = check_session(*state, cont); !c) return err(c.error());
    auto result = run();
    if (auto f = follow_up(app, coordinator, cont, *state, !result.ok()); !f)
      return err(f.error().text());
    return result;
  }

  // The capture clean-up's access to this recorder: raise both flags and name the worker,
  // collect a settled worker, and whether `at_rest(record)` holds.
  void wire(capture::RecorderSettleHooks& hooks, std::shared_ptr<State> (*state_of)(shell::App*),
            bool (*at_rest)(const Inner&)) const {
    hooks.raise_flags_and_get_worker = [state_of](shell::App& app) -> std::optional<Uuid> {
      auto st = state_of(&app);
      if (!st) return std::nullopt;
      auto g = st->lock();
      return raise_flags(*g);
    };
    hooks.store_terminal_outcome = [this, state_of](shell::App& app) {
      if (auto st = state_of(&app)) (void)store_terminal_outcome(*st);
    };
    hooks.managed = [state_of](shell::App& app) { return state_of(&app) != nullptr; };
    hooks.at_rest = [state_of, at_rest](shell::App& app) {
      auto st = state_of(&app);
      if (!st) return true;
      auto g = st->lock();
      return at_rest(*g);
    };
  }
};

}  // namespace pixmaron::recording
