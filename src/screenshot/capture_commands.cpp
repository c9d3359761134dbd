// The asynchronous capture commands. Each hands its job to a supervised capture worker, waits
// for it with a deadline and answers the job's result. The lease captures record their worker
// on the capture lease before it may start and settle that record when it has ended; a worker
// that outlives its deadline is handed to the pending-worker watch.
#include "screenshot/capture_commands.hpp"

#include <memory>

#include "capture/capture_coordinator.hpp"
#include "capture/lease_checks.hpp"
#include "core/command.hpp"
#include "screenshot/capture_jobs.hpp"
#include "screenshot/job_control.hpp"
#include "screenshot/monitors.hpp"

namespace pixmaron::screenshot {

using capture::CaptureWorkerWait;

namespace {

std::string secs(std::chrono::seconds d) { return std::to_string(d.count()); }

// The worker's id goes into the text because this worker has not been collected yet. With label
// "capture-monitor" and 15 seconds it reads "capture-monitor timed out after 15 seconds; worker
// termination is pending (id)".
std::string timed_out_pending(const CaptureCommandJob& job, const Uuid& worker) {
  return job.label + " timed out after " + secs(job.deadline) +
         " seconds; worker termination is pending (" + worker.str() + ")";
}

}  // namespace

// Who cleans up depends on the continuation. Without one, this function collects the worker
// itself; with one, the worker's record is left alone until the settlement or the watch at the end
// deals with it.
Result<ordered_json, std::string> run_capture_command(const CaptureCommandJob& job, shell::App* app,
                                                      const capture::CoordinatorPtr& coordinator) {
  const bool retained = job.continuation.has_value();
  if (retained && !coordinator)
    return err(std::string("Failed to start capture: the capture coordinator is not available"));

  // A lease-free job's family may still be held by an earlier worker that has ended since.
  if (!retained) {
    if (auto owner = capture::find_family_owner(job.family)) {
      if (capture::capture_worker_snapshot(*owner)) {
        auto collected = capture::collect_finished_worker(*owner);
        if (!collected) return err(std::move(collected).error());
      }
    }
  }

  // A lease-free job is admitted with empty ids and the default kind; only a continuation fills
  // them in.
  std::optional<Uuid> request, session;
  capture::CaptureKind kind = capture::CaptureKind::Screen;
  if (retained) {
    request = job.continuation->request_id;
    session = job.continuation->session_id;
    kind = capture::capture_kind_of(job.continuation->action);
  }
  auto admitted = capture::admit_capture_job(job.family, request, session, session, kind);
  if (!admitted) {
    const auto& e = admitted.error();
    // A busy family gets its own wording, with the job's label and the id of the worker that holds
    // the family. Other refusals keep the error's own text.
    if (e.kind == capture::CaptureWorkerError::Kind::FamilyBusy)
      return err(job.label + " is already in progress (" + e.worker_id.str() + ")");
    return err(e.text());
  }
  const Uuid worker_id = admitted->worker_id;

  // The job sees its deadline and the supervisor's cancel flag, so that its own waits (the
  // portal, grim) end when the command gives up on it.
  auto control_slot = std::make_shared<std::weak_ptr<capture::CaptureWorkerControl>>();
  // Taken before the spawn, so time spent waiting at the start gate already counts against the
  // job's own waits.
  const auto deadline_at = std::chrono::steady_clock::now() + job.deadline;
  // Copied because the worker can outlive this call, and `job` is only a reference to the caller's
  // object.
  std::function<Result<ordered_json, std::string>()> body = job.body;
  auto spawned = capture::capture_worker_thread_spawn<ordered_json>(
      [control_slot, deadline_at, body]() -> Result<ordered_json, std::string> {
        JobScope scope(JobControl{deadline_at, [control_slot] {
                                    auto c = control_slot->lock();
                                    // A control that is already gone counts as not cancelled; the
                                    // absolute deadline still bounds the job then. The slot holds
                                    // a weak pointer so that the job's closure does not keep the
                                    // control alive.
                                    return c && c->cancel_requested();
                                  }});
        return body();
      });

  // Stays true for a lease-free job, which has nothing to reserve.
  bool reserved = true;
  if (spawned && retained)
    reserved = capture::reserve_legacy_pending_worker(*coordinator, *job.continuation, worker_id).ok();
  if (!spawned || !reserved) {
    // The gate is still shut, so the body has not run. The admission above already made a record
    // for this worker, and it has to go again before the command gives up.
    capture::remove_capture_worker(worker_id);
    return err("capture worker " + worker_id.str() + " could not pass its start gate");
  }
  *control_slot = spawned->control;
  auto outcome = spawned->outcome;

  // The slot must be filled before this call: once the gate is open the worker reads it without a
  // mutex, and with an empty slot it would never see a cancel request.
  auto handle = capture::open_worker_start_gate(worker_id, spawned->control, admitted->status);
  if (!handle) return err(handle.error().text());
  if (!outcome) {
    // This return skips the common release further down, so the handle is given back here.
    capture::release_capture_worker_handle(*handle);
    return err(std::string("capture runtime is poisoned"));
  }

  // Terminated means the worker ended in time and its result can be read. StoppedAfterTimeout
  // means it ended too late, within the grace. With any other kind it is treated as still running.
  const CaptureWorkerWait wait = capture::await_capture_worker_terminal(*handle, job.deadline);

  // The job's outcome when it ended in time.
  std::optional<Result<ordered_json, std::string>> result;
  // A failed collection outranks the job's own result, but it is only kept here at first so that
  // the handle is released before returning.
  std::optional<std::string> frame_failure;
  if (wait.kind == CaptureWorkerWait::Kind::Terminated) {
    auto taken = capture::take_worker_result(*outcome);
    bool empty = false;
    // Alternative 1 is the job's value and 2 its error text; anything else means that the worker
    // ended without leaving a result.
    if (auto* v = std::get_if<1>(&taken)) {
      result.emplace(std::move(*v));
    } else if (auto* e = std::get_if<2>(&taken)) {
      result.emplace(err(std::move(*e)));
    } else {
      empty = true;
      result.emplace(err(std::string(capture::kWorkerNoResult)));
    }
    // A lease worker is not collected here, since its settlement below still needs the record. A
    // worker without a result may have lost its record already, so that case looks for it first.
    if (!retained && (!empty || capture::capture_worker_snapshot(worker_id))) {
      auto collected = capture::collect_finished_worker(worker_id);
      if (!collected) frame_failure = std::move(collected).error();
    }
  } else if (wait.kind == CaptureWorkerWait::Kind::StoppedAfterTimeout && !retained) {
    // The late result is dropped, but the worker is still collected so that it does not go on
    // holding its family.
    if (capture::capture_worker_snapshot(worker_id)) {
      auto collected = capture::collect_finished_worker(worker_id);
      if (!collected) frame_failure = std::move(collected).error();
    }
  }
  capture::release_capture_worker_handle(*handle);
  if (frame_failure) return err(std::move(*frame_failure));

  // A lease-free worker that is still running is left as it is; the next command of the same
  // family tries to collect it at the top of this function.
  if (!retained) {
    if (result) return std::move(*result);
    if (wait.kind == CaptureWorkerWait::Kind::StoppedAfterTimeout)
      return err(job.label + " timed out after " + secs(job.deadline) + " seconds");
    return err(timed_out_pending(job, worker_id));
  }

  const auto& cont = *job.continuation;
  // A lease worker that stopped during the grace comes this way too, as only a worker that ended
  // in time has a result.
  if (!result) {
    auto watched = capture::spawn_legacy_worker_watch(app, coordinator, cont, worker_id);
    if (!watched) return err(watched.error().text());
    return err(timed_out_pending(job, worker_id));
  }
  if (result->ok()) {
    // On success the lease is asked which worker it has on record, and that one is settled.
    // Without such a record the capture is answered as a failure, even though the image exists.
    auto recorded = capture::pending_worker_for_continuation(*coordinator, cont);
    if (!recorded) return err(recorded.error().text());
    auto settled =
        capture::settle_legacy_worker_and_watch(app, coordinator, job.label, cont, *recorded);
    if (!settled) return err(std::move(settled).error());
    return std::move(*result);
  }
  // After a failed job the worker's own id is used without a lookup, so a missing record cannot
  // replace the job's error. A settlement error still does.
  auto settled = capture::settle_legacy_worker_and_watch(app, coordinator, job.label, cont, worker_id);
  if (!settled) return err(std::move(settled).error());
  return std::move(*result);
}

namespace {

using capture::CaptureFamily;

Result<ordered_json, std::string> as_json(TextResult r) {
  if (!r) return err(std::move(r).error());
  return ordered_json(std::move(*r));
}

// The family comes from the continuation's action, not from the command, so commands whose actions
// give the same kind compete for one family.
CaptureCommandJob lease_job(const core::CommandContext& ctx, std::string label, int seconds,
                            std::function<TextResult()> body) {
  CaptureCommandJob job;
  job.label = std::move(label);
  job.deadline = std::chrono::seconds(seconds);
  auto cont = capture::read_legacy_capture_continuation(ctx.record("continuation"));
  job.continuation = *cont;  // checked by the dispatcher's record reader
  job.family = CaptureFamily::action(capture::capture_kind_of(job.continuation->action));
  job.body = [body = std::move(body)] { return as_json(body()); };
  return job;
}

core::CommandResult finish(Result<ordered_json, std::string> r) {
  if (!r) return err(json(std::move(r).error()));
  return std::move(*r);
}

core::CommandResult run_lease(core::CommandContext& ctx, CaptureCommandJob job) {
  return finish(run_capture_command(job, ctx.app, capture::capture_coordinator_state(ctx.app)));
}

}  // namespace

PIXMARON_COMMAND(capture_fullscreen) {
  return run_lease(ctx, lease_job(ctx, "capture-fullscreen", 15, [] { return capture_fullscreen_job(); }));
}

PIXMARON_COMMAND(capture_monitor) {
  // Arguments are read here and captured by value, because the worker may still run after this
  // call and its context have ended.
  const uint32_t id = ctx.u32("monitorId");
  return run_lease(ctx, lease_job(ctx, "capture-monitor", 15, [id] { return capture_monitor_job(id); }));
}

PIXMARON_COMMAND(capture_region) {
  const int32_t x = ctx.i32("x"), y = ctx.i32("y");
  const uint32_t w = ctx.u32("width"), h = ctx.u32("height");
  return run_lease(ctx, lease_job(ctx, "capture-region", 15,
                                  [=] { return capture_region_job(x, y, w, h); }));
}

PIXMARON_COMMAND(capture_region_from_monitor) {
  const int32_t x = ctx.i32("x"), y = ctx.i32("y");
  const uint32_t w = ctx.u32("width"), h = ctx.u32("height"), id = ctx.u32("monitorId");
  return run_lease(ctx, lease_job(ctx, "capture-monitor-region", 15,
                                  [=] { return capture_region_from_monitor_job(x, y, w, h, id); }));
}

PIXMARON_COMMAND(capture_all_monitors_combined) {
  // Twice the time of the single captures: one job grabs all the monitors one after another.
  return run_lease(ctx, lease_job(ctx, "capture-all-monitors", 30,
                                  [] { return capture_all_monitors_combined_job(); }));
}

PIXMARON_COMMAND(capture_window) {
  const uint32_t id = ctx.u32("windowId");
  return run_lease(ctx, lease_job(ctx, "Capturing window", 15, [id] { return capture_window_job(id); }));
}

PIXMARON_COMMAND(native_capture_window) {
  // The 15 seconds include the time the user takes to pick a window.
  return run_lease(ctx, lease_job(ctx, "Capturing window", 15, [] { return native_capture_window_job(); }));
}

PIXMARON_COMMAND(get_windows) {
  CaptureCommandJob job;
  job.label = "Loading window list";
  job.deadline = std::chrono::seconds(8);
  // One family serves all listings, so a second request is refused while the first is running.
  // Without a continuation no coordinator is needed, hence the null below.
  job.family = CaptureFamily::window_list();
  job.body = []() -> Result<ordered_json, std::string> {
    auto list = list_windows_job();
    if (!list) return err(std::move(list).error());
    ordered_json arr = ordered_json::array();
    for (const auto& w : *list) arr.push_back(to_json(w));
    return arr;
  };
  return finish(run_capture_command(job, ctx.app, nullptr));
}

PIXMARON_COMMAND(get_window_thumbnail) {
  const uint32_t id = ctx.u32("windowId"), max_size = ctx.u32("maxSize");
  CaptureCommandJob job;
  job.label = "Loading window preview";
  job.deadline = std::chrono::seconds(5);
  // The family includes the window id, so previews of different windows can load side by side. The
  // size is not part of it: a second request for the same window is refused even at another size.
  job.family = CaptureFamily::window_thumbnail(id);
  job.body = [id, max_size] { return as_json(window_thumbnail_job(id, max_size)); };
  return finish(run_capture_command(job, ctx.app, nullptr));
}

}  // namespace pixmaron::screenshot
