/*
 * Covers the monitors with windows that show a frozen screenshot for choosing a region, gives
 * their pages the picture, and takes the windows down again. A start-up draws a token from a
 * shared generation counter, hides the main window, removes old overlays, captures on a supervised
 * worker and then builds the windows on the main thread. Each window has a registry entry under
 * its label, and pages reach it by commands that must name their own window and the right capture.
 * Raising the counter cancels a start-up, which notices at its next token check. Where locks nest,
 * the start-up lock is taken first and the coordinator, registry or label lock inside it.
 */
#include "windows/overlay.hpp"

#include <glib.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "capture/capture_cleanup.hpp"
#include "capture/capture_worker.hpp"
#include "capture/lease_checks.hpp"
#include "capture/quick_markup.hpp"
#include "common/session.hpp"
#include "core/command.hpp"
#include "core/main_thread.hpp"
#include "screenshot/geometry.hpp"
#include "screenshot/grab.hpp"
#include "screenshot/job_control.hpp"
#include "screenshot/monitors.hpp"
#include "screenshot/overlay_capture.hpp"
#include "shell/runtime.hpp"

namespace pixmaron::windows {

// The main-thread runner and the window helpers of the core floor.
using core::close_window_by_label;
using core::emit_window_event;
using core::new_webview_window_builder;
using core::primary_monitor;
using core::run_on_main_thread;
using core::run_on_main_thread_and_wait;
using core::set_empty_window_title;

using capture::CaptureContinuation;
using capture::CaptureCoordinator;
using CoordinatorPtr = std::shared_ptr<Guarded<CaptureCoordinator>>;

namespace {

// Each mutex guards the field after it. `generation` rises with each start-up that begins and each
// cancellation; a start-up owns the windows only while its token equals it.
struct OverlayGlobals {
  std::mutex registry_mu;
  OverlayRegistry registry;
  std::mutex labels_mu;
  std::vector<std::string> labels;
  std::mutex startup_mu;
  uint64_t generation = 0;
};

// The object is created on first use and never deleted, so a thread still running while the
// program exits finds the mutexes intact.
OverlayGlobals& globals() {
  static auto* g = new OverlayGlobals();
  return *g;
}

// Used twice for one job: as the deadline the job itself can see, and as the time its supervisor
// waits for it.
constexpr std::chrono::seconds kOverlayCaptureDeadline{10};
constexpr std::chrono::milliseconds kOverlayCleanupPause{50};

}  // namespace

// The complete set of labels that closing and the "is one open" test look through. A start-up that
// used a label outside this list would leave a window that neither of them finds.
const std::array<std::string, 9>& overlay_window_labels() {
  static const std::array<std::string, 9> labels = {
      "region-overlay",   "region-overlay-0", "region-overlay-1",
      "region-overlay-2", "region-overlay-3", "region-overlay-4",
      "region-overlay-5", "region-overlay-6", "region-overlay-7"};
  return labels;
}

// These are the surface's own numbers, not the logical rectangle that places the window.
ordered_json to_json(const OverlayMonitor& m) {
  ordered_json j = ordered_json::object();
  j["id"] = m.id;
  j["width"] = m.width;
  j["height"] = m.height;
  j["x"] = m.x;
  j["y"] = m.y;
  return j;
}

// The lock lasts as long as the returned object. The mutex is not recursive, so code holding it
// must not call a function here that locks the registry again, such as clear_overlay_registry: it
// would wait for itself.
LockedRef<OverlayRegistry> lock_overlay_registry() {
  auto& g = globals();
  return {std::unique_lock(g.registry_mu), &g.registry};
}
LockedRef<std::vector<std::string>> lock_overlay_labels() {
  auto& g = globals();
  return {std::unique_lock(g.labels_mu), &g.labels};
}
LockedRef<uint64_t> lock_overlay_startup() {
  auto& g = globals();
  return {std::unique_lock(g.startup_mu), &g.generation};
}

// The registry lock is dropped before the label lock is taken, so the two are not held together.
// Clearing also releases the registry's hold on the pictures.
void clear_overlay_registry() {
  {
    auto reg = lock_overlay_registry();
    reg->clear();
  }
  auto labels = lock_overlay_labels();
  labels->clear();
}

// Stops nothing by itself. With the generation at 7, a start-up holding token 7 fails its next
// comparison once this makes it 8.
void cancel_overlay_startup() {
  auto gen = lock_overlay_startup();
  ++*gen;
}

// Takes the coordinator's lock itself and gives it back on return, so the caller must not come in
// holding it.
Result<void, std::string> check_overlay_continuation_locked(
    Guarded<CaptureCoordinator>& coordinator, const CaptureContinuation& cont) {
  auto lock = capture::lock_capture_coordinator(coordinator);
  if (!lock) return err(lock.error().text());
  auto checked = capture::validate_capture_continuation(**lock, cont);
  if (!checked) return err(checked.error().text());
  return Ok{};
}

// The lease is checked before the counter moves, so a stale request fails without disturbing a
// start-up in progress. A valid one turns generation 4 into 5 and returns 5, which cancels the
// holder of token 4.
Result<uint64_t, std::string> begin_overlay_startup(Guarded<CaptureCoordinator>& coordinator,
                                                    const CaptureContinuation& cont) {
  auto gen = lock_overlay_startup();
  auto checked = check_overlay_continuation_locked(coordinator, cont);
  if (!checked) return err(checked.error());
  return ++*gen;
}

// True only for the moment of the call, since the lock is gone on return. Steps that must not be
// overtaken compare the token themselves and keep the lock while they work.
Result<void, std::string> check_overlay_startup_current(uint64_t token) {
  auto gen = lock_overlay_startup();
  if (*gen != token) return err(std::string(kOverlayStartupCancelled));
  return Ok{};
}

bool any_overlay_window_open(shell::App& app) {
  for (const auto& label : overlay_window_labels())
    if (app.window(label)) return true;
  return false;
}

namespace {

// The first overlay window of the last start-up (main thread only): its page is loaded ahead
// of the next capture, so that the overlay shows without waiting for the page to load.
std::optional<shell::WindowConfig>& first_overlay_config() {
  static std::optional<shell::WindowConfig> config;
  return config;
}

constexpr guint kPrepareOverlayDelayMs = 1500;

// The conditions are tested when the timer fires, not when it was set: the application may have
// ended or an overlay may have opened since. In that case this run does nothing and is not
// repeated.
gboolean prepare_overlay_page_now(gpointer) {
  shell::App* app = shell::App::current();
  if (app && app->running() && first_overlay_config() && !any_overlay_window_open(*app))
    app->prepare_window(*first_overlay_config());
  return G_SOURCE_REMOVE;
}

}  // namespace

// Each call adds a timer of its own that fires once.
void prepare_overlay_page_later() {
  g_timeout_add(kPrepareOverlayDelayMs, prepare_overlay_page_now, nullptr);
}

void prepare_overlay_page_ahead(shell::App& app) {
  // The X11 start-up's first window; a Wayland desktop gets its page after its first capture.
  if (std::getenv("WAYLAND_DISPLAY")) return;
  // The listing and the trial grab run off the main thread. `app` is held by reference and has to
  // outlive this task and the one it posts.
  shell::spawn_blocking([&app] {
    auto monitors = screenshot::list_monitors_with_geometry(&app);
    if (!monitors || monitors->empty()) return;
    const auto& m = monitors->front();
    // One grab ahead, thrown away: the first capture then finds the X connection and the shared
    // memory that the X server writes into already set up and faulted in (in a few runs at
    // 1920 x 1080 the first capture's overlay showed about 100 ms sooner).
    if (auto lib = screenshot::open_grab_library())
      if (auto ids = lib->list_monitors(); ids && !ids->empty()) (void)lib->grab_monitor(ids->front());
    // Windows are placed in logical pixels, while the monitor's rectangle is physical.
    const auto logical = screenshot::geometry::logical_rect(
        m.x, m.y, m.width, m.height, screenshot::geometry::usable_scale(m.scale_factor));
    OverlayPlan plan;
    // The label a real X11 start-up gives its first monitor, so the page prepared here belongs to
    // the window that will be asked for.
    plan.label = "region-overlay-0";
    plan.x = logical.x;
    plan.y = logical.y;
    plan.width = logical.width;
    plan.height = logical.height;
    (void)app.post([&app, config = overlay_window_config(plan)] {
      // Runs on the main thread, the only one that may touch the stored configuration. One left by
      // a real start-up in the meantime is kept.
      if (!first_overlay_config()) first_overlay_config() = config;
      prepare_overlay_page_later();
    });
  });
}

// Tells whether any overlay was found, not whether all are gone: the result of each close is not
// looked at, so a caller that needs them gone has to test again.
bool close_overlay_windows(shell::App& app) {
  bool any = false;
  for (const auto& label : overlay_window_labels()) {
    if (!app.window(label)) continue;
    any = true;
    close_window_by_label(app, label);
  }
  return any;
}

// ---- the screenshot store ----

namespace {

// The entry that answers this request, or null: the caller must be the named window and the
// entry must belong to the request's capture.
OverlayEntry* matching_entry(OverlayRegistry& reg, const std::string& caller,
                             const std::string& window_label, const CaptureContinuation& cont) {
  // `caller` is the window the command came from and `window_label` the one it asks about. The
  // pointer returned points into the registry and is good only while the caller holds the registry
  // lock.
  if (caller != window_label) return nullptr;
  auto it = reg.find(window_label);
  if (it == reg.end()) return nullptr;
  // Labels are used again by the next capture, so a matching label alone could hand a late page
  // the picture of another capture.
  if (!(it->second.continuation == cont)) return nullptr;
  return &it->second;
}

}  // namespace

// A picture takes precedence over the ready-made text. A failed encoding is logged and becomes an
// empty string, which the get and take functions turn into null.
std::string entry_screenshot(const OverlayEntry& e) {
  if (!e.picture) return e.screenshot;
  const auto& url = e.picture->data_url();
  if (url) return *url;
  std::fprintf(stderr, "Failed to encode the overlay screenshot: %s\n", url.error().c_str());
  return {};
}

// Leaves the entry as it was, so a page can ask again; take_screenshot_data is the variant that
// empties it.
ordered_json get_screenshot_data(const std::string& caller, const std::string& window_label,
                                 const CaptureContinuation& cont) {
  auto reg = lock_overlay_registry();
  OverlayEntry* e = matching_entry(*reg, caller, window_label, cont);
  if (!e) return nullptr;
  std::string out = entry_screenshot(*e);
  if (out.empty()) return nullptr;
  return out;
}

// Works once: a second call finds neither picture nor text and returns null. The picture is given
// up even when its encoding failed.
ordered_json take_screenshot_data(const std::string& caller, const std::string& window_label,
                                  const CaptureContinuation& cont) {
  auto reg = lock_overlay_registry();
  OverlayEntry* e = matching_entry(*reg, caller, window_label, cont);
  if (!e) return nullptr;
  std::string out = e->picture ? entry_screenshot(*e) : std::move(e->screenshot);
  // A string that was moved from has no guaranteed content, so it is cleared explicitly. This also
  // drops a text that was stored beside a picture.
  e->screenshot.clear();
  e->picture.reset();
  if (out.empty()) return nullptr;
  return out;
}

// Takes the screenshot out of the entry and cuts the region from it. Null means there was no
// screenshot for this request, an error means the cutting failed; either way the entry no longer
// holds one.
Result<ordered_json, std::string> take_screenshot_region(const std::string& caller,
                                                         const std::string& window_label,
                                                         const CaptureContinuation& cont,
                                                         const screenshot::RegionRect& region) {
  std::shared_ptr<screenshot::FrozenPicture> picture;
  std::string screenshot;
  {
    // Only the hand-over happens under the lock. Encoding and cutting follow outside it, so other
    // windows' requests do not wait for them.
    auto reg = lock_overlay_registry();
    OverlayEntry* e = matching_entry(*reg, caller, window_label, cont);
    if (!e) return ordered_json(nullptr);
    picture = std::move(e->picture);
    screenshot = std::move(e->screenshot);
    e->picture.reset();
    e->screenshot.clear();
  }
  // A picture whose PNG could not be made counts as no screenshot, as it does for a take.
  if (picture && !picture->data_url()) return ordered_json(nullptr);
  if (!picture && screenshot.empty()) return ordered_json(nullptr);
  // The picture pointer is null when the screenshot exists only as text, so both forms are passed
  // along.
  auto url = screenshot::overlay_region_data_url(picture.get(), screenshot, region);
  if (!url) return err(std::move(url).error());
  return ordered_json(std::move(*url));
}

// A request from one window empties the entries of its whole capture. The entries themselves stay,
// so the monitor, the continuation and the gesture can still be asked for.
void clear_screenshot_data(const std::string& caller, const std::string& window_label,
                           const CaptureContinuation& cont) {
  auto reg = lock_overlay_registry();
  if (!matching_entry(*reg, caller, window_label, cont)) return;
  // The whole capture's screenshots, across all of its windows.
  for (auto& [label, entry] : *reg)
    if (entry.continuation == cont) {
      entry.screenshot.clear();
      entry.picture.reset();
    }
}

// Needs no continuation from the page, because this is how a window learns which capture it
// belongs to. It can only ask about itself.
ordered_json get_overlay_capture_continuation(const std::string& caller) {
  auto reg = lock_overlay_registry();
  auto it = reg->find(caller);
  if (it == reg->end()) return nullptr;
  return capture::to_json(it->second.continuation);
}

// Null also when the entry matches but has no monitor, as with the spanning overlay.
ordered_json get_overlay_monitor_for_window(const std::string& caller,
                                            const std::string& window_label,
                                            const CaptureContinuation& cont) {
  auto reg = lock_overlay_registry();
  OverlayEntry* e = matching_entry(*reg, caller, window_label, cont);
  if (!e || !e->monitor) return nullptr;
  return to_json(*e->monitor);
}

// The command's answer and the event's payload share this form, so a page can treat both alike and
// compare their `seq`.
ordered_json to_json(const CoverGesture& g) {
  ordered_json j = ordered_json::object();
  j["seq"] = g.seq;
  j["startX"] = g.start_x;
  j["startY"] = g.start_y;
  j["endX"] = g.end_x;
  j["endY"] = g.end_y;
  j["pressed"] = g.pressed;
  return j;
}

// Returns the latest state of the drag, or null before the first press. A page that finished
// loading in the middle of a drag catches up here on the events it missed.
ordered_json get_overlay_cover_gesture(const std::string& caller, const std::string& window_label,
                                       const CaptureContinuation& cont) {
  auto reg = lock_overlay_registry();
  OverlayEntry* e = matching_entry(*reg, caller, window_label, cont);
  if (!e || !e->gesture) return nullptr;
  return to_json(*e->gesture);
}

// Stores the gesture first and emits it second, so a page that asks after receiving the event
// never gets an older state than the event carried. The lock is dropped before emitting, which
// leaves the registry free for whoever handles it.
void record_overlay_cover_gesture(shell::App& app, const std::string& label,
                                  const CaptureContinuation& cont, const CoverGesture& g) {
  {
    auto reg = lock_overlay_registry();
    // The cover speaks for its own window, so the label serves as caller and target and the
    // continuation is what decides.
    OverlayEntry* e = matching_entry(*reg, label, label, cont);
    if (!e) return;  // another capture owns the overlays now
    e->gesture = g;
  }
  json payload = json::object();
  payload["windowLabel"] = label;
  payload["continuation"] = capture::to_json(cont);
  payload["gesture"] = to_json(g);
  (void)app.emit(kOverlayCoverGestureEvent, payload);
}

// ---- start-up ----

double effective_scale(double s) { return std::isnormal(s) && s > 0 ? s : 1.0; }

// Real start-ups and the page prepared ahead both use this configuration, so they can differ only
// in label and rectangle.
shell::WindowConfig overlay_window_config(const OverlayPlan& plan) {
  shell::WindowConfig b = new_webview_window_builder(plan.label, "overlay.html");
  set_empty_window_title(b);
  b.x = plan.x;
  b.y = plan.y;
  b.width = plan.width;
  b.height = plan.height;
  b.resizable = false;
  b.decorations = false;
  b.always_on_top = true;
  b.focus = true;
  b.focusable = true;
  b.visible = false;
  b.skip_taskbar = true;
  b.closable = true;
  b.fullscreen = false;
  b.maximized = false;
  b.transparent = false;
  return b;
}

namespace {

// The frozen screen, dimmed as the page's idle layer dims it, is on the screen the moment the
// window is built, in a cover of its own: the page's window (hidden until the page has loaded its
// copy of the screenshot and shows it) then takes its place and looks the same, with the hints.
void show_cover(shell::Window& w, const OverlayPlan& plan, const CaptureContinuation& cont) {
  // A spanning plan carries its screenshot as text only, so it gets no cover.
  if (!plan.picture) return;
  // The cover shares the picture's pixels, which stay for cutting out the selection.
  auto pixels = plan.picture->shown_pixel_buffer();
  auto cover = std::make_shared<CoverPicture>();
  cover->width = int(plan.picture->width());
  cover->height = int(plan.picture->height());
  // Four bytes per pixel with no padding between rows: 1920 pixels make 7680 bytes.
  cover->stride = cover->width * 4;
  cover->pixels = pixels->data();
  cover->dim = 0.3;
  // Moving the shared pointer does not move the buffer, so the address stored in `pixels` stays
  // right, and `owner` keeps it alive as long as the cover needs it.
  cover->owner = std::move(pixels);
  // The cover takes a drag at once; the page, once ready, goes on from it.
  cover->on_gesture = [label = plan.label, cont](const CoverGesture& g) {
    // The callback can outlast the plan and so holds copies of the label and the continuation. The
    // application is looked up at each gesture instead of being kept.
    if (shell::App* app = shell::App::current()) record_overlay_cover_gesture(*app, label, cont, g);
  };
  (void)show_cover_over(w, std::move(cover), plan.x, plan.y, plan.width, plan.height);
}

// Shows the window on every workspace (the shell's configuration has no key for it).
void stick_window(shell::Window& w) {
  if (GtkWindow* gw = w.gtk_window()) gtk_window_stick(gw);
}

// The restore after a failed start-up; does nothing once another start-up or a cancellation
// owns the windows.
void abort_overlay_startup(shell::App& app, uint64_t token) {
  run_on_main_thread(app, [&app, token] {
    {
      // Comparing and raising happen under one lock, so a token can be used for this restore once.
      // A second abort with the same token, or a step still under way with it, then finds itself
      // out of date.
      auto gen = lock_overlay_startup();
      if (*gen != token) return;
      ++*gen;
    }
    (void)close_overlay_windows(app);
    clear_overlay_registry();
    // The start-up hid the main window, so a failed one has to bring it back.
    if (auto* main = app.window("main")) {
      main->show();
      main->focus();
    }
  });
}

// Closes overlays left over from an earlier capture and waits (20 checks, 50 ms apart) until none
// is left.
Result<void, std::string> close_existing_overlays(shell::App& app, uint64_t token) {
  using Pair = std::pair<bool, bool>;
  // The lock is held from the token check to the end of the closing, so no newer start-up can
  // begin in between and lose its windows to this one. The pair says whether something was closed
  // and whether something is still open.
  auto first = run_on_main_thread_and_wait<Pair>(app, [&app, token]() -> Result<Pair, std::string> {
    auto gen = lock_overlay_startup();
    if (*gen != token) return err(std::string(kOverlayStartupCancelled));
    bool closed = close_overlay_windows(app);
    bool open = any_overlay_window_open(app);
    return Pair{closed, open};
  });
  if (!first) return err(first.error());
  // Returns without a pause only if there was nothing to close. For {true, false} the loop still
  // runs: one pause of 50 ms, then a check that finds nothing and ends it.
  if (!first->first && !first->second) return Ok{};
  for (int attempt = 0; attempt < kOverlayCleanupAttempts; ++attempt) {
    // Sleeps on the worker thread without the start-up lock, which leaves the main loop free to
    // finish the closing.
    std::this_thread::sleep_for(kOverlayCleanupPause);
    auto again =
        run_on_main_thread_and_wait<bool>(app, [&app, token]() -> Result<bool, std::string> {
          auto gen = lock_overlay_startup();
          if (*gen != token) return err(std::string(kOverlayStartupCancelled));
          // False ends the loop. True means windows were still there, were told to close again,
          // and need another round.
          if (!any_overlay_window_open(app)) return false;
          (void)close_overlay_windows(app);
          return true;
        });
    if (!again) return err(again.error());
    if (!*again) return Ok{};
  }
  // The last round may have ended with a close whose effect was not checked, so one more look
  // decides between success and the error.
  auto last = run_on_main_thread_and_wait<bool>(app, [&app, token]() -> Result<bool, std::string> {
    auto gen = lock_overlay_startup();
    if (*gen != token) return err(std::string(kOverlayStartupCancelled));
    return any_overlay_window_open(app);
  });
  if (!last) return err(last.error());
  if (*last)
    return err("Overlay windows still exist after " + std::to_string(kOverlayCleanupAttempts) +
               " cleanup attempts");
  return Ok{};
}

// Runs one overlay capture job on a supervised capture worker bound to the lease.
template <class T>
Result<T, std::string> run_overlay_capture(shell::App& app, const CoordinatorPtr& coordinator,
                                           const CaptureContinuation& cont,
                                           const std::string& job_name,
                                           std::function<Result<T, std::string>()> body) {
  // Jobs are admitted per family, and a family that is already busy is refused here with the id of
  // the worker in its way.
  const auto family = capture::CaptureFamily::action(cont.action);
  auto admitted =
      capture::admit_capture_job(family, cont.request_id, cont.session_id, cont.session_id,
                                 capture::capture_kind_of(cont.action));
  if (!admitted) {
    const auto& e = admitted.error();
    if (e.kind == capture::CaptureWorkerError::Kind::FamilyBusy)
      return err(job_name + " is already in progress (" + e.worker_id.str() + ")");
    return err(e.text());
  }
  const Uuid worker_id = admitted->worker_id;
  const std::string gate_failed =
      "capture worker " + worker_id.str() + " could not pass its start gate";

  // The job sees its deadline and the supervisor's cancel flag.
  auto control_slot = std::make_shared<std::weak_ptr<capture::CaptureWorkerControl>>();
  // Counted from before the thread exists, while the supervisor's wait of the same length starts
  // later. If the steps between take 200 ms, the job sees its deadline about 9.8 s into that wait
  // and can end by itself first.
  const auto deadline_at = std::chrono::steady_clock::now() + kOverlayCaptureDeadline;
  auto spawned = capture::capture_worker_thread_spawn<T>(
      [control_slot, deadline_at, body = std::move(body)]() -> Result<T, std::string> {
        // In force while `body` runs. The slot can only be filled after the spawn, which is early
        // enough because the worker waits at its start gate. It holds a weak pointer, so the job
        // does not keep the control alive, and an empty one counts as "not cancelled".
        screenshot::JobScope scope(screenshot::JobControl{deadline_at, [control_slot] {
                                                            auto c = control_slot->lock();
                                                            return c && c->cancel_requested();
                                                          }});
        return body();
      });
  // The admission has to be taken back when no thread came of it, since no worker will ever finish
  // under this id.
  if (!spawned) {
    capture::remove_capture_worker(worker_id);
    return err(gate_failed);
  }

  // The lease records the worker before it may start: a markup lease through its Quick Markup
  // reservation, every other action through the legacy one.
  auto legacy_action = capture::to_legacy_action(cont.action);
  std::optional<capture::LegacyCaptureContinuation> legacy;
  if (legacy_action)
    legacy = capture::LegacyCaptureContinuation{cont.request_id, cont.session_id, *legacy_action};
  // `legacy` is empty exactly when the action has no legacy form. The same test later picks the
  // matching watch, so reservation and watch stay of one kind.
  bool reserved =
      legacy ? capture::reserve_legacy_pending_worker(*coordinator, *legacy, worker_id).ok()
             : capture::reserve_markup_pending_worker(*coordinator, cont, worker_id).ok();
  if (!reserved) {
    spawned->control.reset();  // the worker ends at its closed start gate
    spawned->outcome.reset();
    capture::remove_capture_worker(worker_id);
    return err(gate_failed);
  }
  *control_slot = spawned->control;
  auto outcome = spawned->outcome;

  auto handle = capture::open_worker_start_gate(worker_id, spawned->control, admitted->status);
  if (!handle) return err(handle.error().text());
  const auto wait = capture::await_capture_worker_terminal(*handle, kOverlayCaptureDeadline);
  // The thread is still running and cannot be ended from here. A watch takes over following it,
  // and this call returns an error even if the job finishes later.
  if (wait.kind == capture::CaptureWorkerWait::Kind::TerminationPending) {
    capture::release_capture_worker_handle(*handle);
    auto watched = legacy ? capture::spawn_legacy_worker_watch(&app, coordinator, *legacy, worker_id)
                          : capture::spawn_markup_worker_watch(&app, coordinator, cont, worker_id);
    if (!watched) return err(watched.error().text());
    return err(job_name + " timed out after " + std::to_string(kOverlayCaptureDeadline.count()) +
               " seconds; worker termination is pending (" + worker_id.str() + ")");
  }
  // The lease keeps its pending-worker record: the capture clean-up settles it.
  auto taken = capture::take_worker_result(*outcome);
  capture::release_capture_worker_handle(*handle);
  // Index 1 is the value and index 2 the job's own error; any other state means the worker ended
  // without leaving a result.
  if (auto* v = std::get_if<1>(&taken)) return std::move(*v);
  if (auto* e = std::get_if<2>(&taken)) return err(std::move(*e));
  return err(std::string(capture::kWorkerNoResult));
}

// X11: one window per monitor. Holds the start-up lock for its whole run.
Result<std::vector<std::string>, std::string> create_overlay_windows(
    shell::App& app, const std::vector<OverlayPlan>& plans, uint64_t token,
    const CaptureContinuation& cont) {
  // Held until the last window is built, so a cancellation comes either before the first window or
  // after all of them. The registry and label locks are taken inside it in short blocks.
  auto gen = lock_overlay_startup();
  if (*gen != token) return err(std::string(kOverlayStartupCancelled));
  clear_overlay_registry();
  std::vector<std::string> built;
  for (const auto& plan : plans) {
    {
      // The entry is written before the window exists, because its page may ask for the screenshot
      // as soon as it runs.
      auto reg = lock_overlay_registry();
      (*reg)[plan.label] = OverlayEntry{plan.screenshot, plan.monitor, cont, plan.picture};
    }
    const auto config = overlay_window_config(plan);
    // Only the first window's configuration is remembered, as a single page is prepared for the
    // next capture.
    if (built.empty()) first_overlay_config() = config;
    auto w = app.create_window(config);
    if (!w) {
      {
        // The inner block ends the registry lock before clear_overlay_registry takes it again
        // below.
        auto reg = lock_overlay_registry();
        reg->erase(plan.label);
      }
      std::string text = w.error();
      std::fprintf(stderr, "Failed to create overlay '%s': %s\n", plan.label.c_str(), text.c_str());
      // All windows or none: if the third of three fails, the first two are closed and the
      // registry is emptied before the error is returned.
      for (const auto& label : built) close_window_by_label(app, label);
      clear_overlay_registry();
      return err(text);
    }
    stick_window(**w);
    // A drag belongs to the overlay where it began, across the other monitors' overlays.
    (*w)->keep_pointer_during_drags();
    show_cover(**w, plan, cont);
    {
      // In this function a label is recorded only once its window exists.
      auto labels = lock_overlay_labels();
      labels->push_back(plan.label);
    }
    (void)emit_window_event(app, **w, kOverlayActivateEvent);
    built.push_back(plan.label);
  }
  return built;
}

// One window "region-overlay" (the spanning overlay and the single-monitor overlay). Holds the
// start-up lock for its whole run.
Result<bool, std::string> create_single_overlay_window(shell::App& app, const OverlayPlan& plan,
                                                       uint64_t token,
                                                       const CaptureContinuation& cont) {
  auto gen = lock_overlay_startup();
  if (*gen != token) return err(std::string(kOverlayStartupCancelled));
  {
    // Replacing the whole registry makes this window's entry the only one, so requests for any
    // other label get null from here on.
    auto reg = lock_overlay_registry();
    reg->clear();
    (*reg)[plan.label] = OverlayEntry{plan.screenshot, plan.monitor, cont, plan.picture};
  }
  {
    // Recorded before the window is made. If that fails, the caller's abort_overlay_startup clears
    // the list.
    auto labels = lock_overlay_labels();
    labels->clear();
    labels->push_back(plan.label);
  }
  const auto config = overlay_window_config(plan);
  first_overlay_config() = config;
  auto w = app.create_window(config);
  if (!w) {
    auto reg = lock_overlay_registry();
    reg->erase(plan.label);
    return err(w.error());
  }
  stick_window(**w);
  (*w)->keep_pointer_during_drags();
  show_cover(**w, plan, cont);
  (void)emit_window_event(app, **w, kOverlayActivateEvent);
  return true;
}

// The window gets the logical rectangle and the monitor record the surface's own one. The picture
// is shared with the surface, not copied.
OverlayPlan plan_of(const screenshot::MonitorSurface& s, std::string label) {
  OverlayPlan p;
  p.label = std::move(label);
  p.screenshot = s.screenshot;
  p.picture = s.picture;
  p.x = s.logical_x;
  p.y = s.logical_y;
  p.width = s.logical_width;
  p.height = s.logical_height;
  p.monitor = OverlayMonitor{s.id, s.width, s.height, s.x, s.y};
  return p;
}

// The steps shared by both start-ups up to the capture: begin, hide main, remove leftovers.
Result<uint64_t, std::string> start_overlay(shell::App& app,
                                            Guarded<CaptureCoordinator>& coordinator,
                                            const CaptureContinuation& cont) {
  auto token = begin_overlay_startup(coordinator, cont);
  if (!token) return err(token.error());
  auto hidden =
      run_on_main_thread_and_wait<bool>(app, [&app, t = *token]() -> Result<bool, std::string> {
        // The token is compared under the lock while hiding, so a start-up that was cancelled
        // cannot hide a main window that has been brought back since.
        auto gen = lock_overlay_startup();
        if (*gen != t) return err(std::string(kOverlayStartupCancelled));
        // Hidden before the capture, so that it is not part of the screenshot.
        if (auto* main = app.window("main")) main->hide();
        return true;
      });
  if (!hidden) return err(hidden.error());
  auto left = close_existing_overlays(app, *token);
  // The main window is hidden by now, so a failure from here on must go through the abort that
  // shows it again.
  if (!left) {
    abort_overlay_startup(app, *token);
    return err(left.error());
  }
  return *token;
}

}  // namespace

// Has two ways after the common start: a window for each monitor on X11, or one window spanning
// the desktop on Wayland. It waits for the main thread several times, so it has to be called from
// another one.
Result<void, std::string> show_overlay_window_all_monitors(shell::App& app,
                                                           const CoordinatorPtr& coordinator,
                                                           const CaptureContinuation& cont) {
  if (!coordinator) return err(std::string("capture coordinator is not available"));
  const bool wayland = wayland_session();
  auto token = start_overlay(app, *coordinator, cont);
  if (!token) return err(token.error());
  // Serves the failures after the token was obtained, including a cancellation: the abort compares
  // the token and leaves the windows to their new owner.
  auto fail = [&app, t = *token](std::string text) -> Result<void, std::string> {
    abort_overlay_startup(app, t);
    return err(std::move(text));
  };

  if (!wayland) {
    auto surfaces = run_overlay_capture<std::vector<screenshot::MonitorSurface>>(
        app, coordinator, cont, screenshot::kOverlayMonitorJobName,
        [&app] { return screenshot::capture_overlay_monitors(&app); });
    if (!surfaces) return fail(surfaces.error());
    // Saves the work of planning for a cancelled start-up. The check that counts is the one
    // create_overlay_windows makes under the lock.
    if (auto cur = check_overlay_startup_current(*token); !cur) return fail(cur.error());
    if (surfaces->empty()) return fail("Overlay capture returned no monitor surfaces");
    std::vector<OverlayPlan> plans;
    // Monitors past the limit get no overlay. The index becomes part of the label, so surface 0 is
    // "region-overlay-0".
    for (size_t i = 0; i < surfaces->size() && i < screenshot::kMaxOverlayMonitors; ++i)
      plans.push_back(plan_of((*surfaces)[i], "region-overlay-" + std::to_string(i)));
    // The lease is tied to the first window's label before any window exists, so a lost lease
    // stops the start-up while there is nothing to take down.
    if (auto bound = capture::bind_active_window_label(*coordinator, plans.front().label, cont);
        !bound)
      return fail(bound.error());
    // `plans` can go by reference because this thread waits until the windows are built.
    auto created = run_on_main_thread_and_wait<std::vector<std::string>>(
        app,
        [&app, &plans, t = *token, cont]() { return create_overlay_windows(app, plans, t, cont); });
    if (!created) return fail(created.error());
    // A cancellation can come in between the release of the start-up lock and this line; the
    // request then reports it instead of success.
    if (auto cur = check_overlay_startup_current(*token); !cur) return fail(cur.error());
    return Ok{};
  }

  auto surface = run_overlay_capture<screenshot::SpanningSurface>(
      app, coordinator, cont, screenshot::kOverlaySpanningJobName,
      [&app] { return screenshot::capture_overlay_spanning(&app); });
  if (!surface) return fail(surface.error());
  if (auto bound = capture::bind_active_window_label(*coordinator, kSpanningOverlayLabel, cont);
      !bound)
    return fail(bound.error());
  // One scale serves the whole desktop, the primary monitor's. Zero, negative, infinite and NaN
  // values count as 1.
  auto scale = run_on_main_thread_and_wait<double>(app, [&app]() -> Result<double, std::string> {
    auto m = primary_monitor(app);
    return m ? effective_scale(m->scale_factor) : 1.0;
  });
  if (!scale) return fail(scale.error());
  // Neither a picture nor a monitor is set, since the surface covers the whole desktop.
  OverlayPlan plan;
  plan.label = kSpanningOverlayLabel;
  plan.screenshot = std::move(surface->screenshot);
  // From physical to logical pixels: at scale 2 a desktop 3840 wide gives a window 1920 wide.
  plan.x = surface->x / *scale;
  plan.y = surface->y / *scale;
  plan.width = surface->width / *scale;
  plan.height = surface->height / *scale;
  auto created = run_on_main_thread_and_wait<bool>(app, [&app, &plan, t = *token, cont]() {
    return create_single_overlay_window(app, plan, t, cont);
  });
  if (!created) return fail(created.error());
  return Ok{};
}

// Takes the same way on X11 and Wayland. The window has the spanning overlay's label although it
// covers one monitor, and unlike that overlay it has a monitor record.
Result<void, std::string> show_overlay_window_on_monitor(shell::App& app,
                                                         const CoordinatorPtr& coordinator,
                                                         uint32_t monitor_id,
                                                         const CaptureContinuation& cont) {
  if (!coordinator) return err(std::string("capture coordinator is not available"));
  auto token = start_overlay(app, *coordinator, cont);
  if (!token) return err(token.error());
  auto fail = [&app, t = *token](std::string text) -> Result<void, std::string> {
    abort_overlay_startup(app, t);
    return err(std::move(text));
  };
  auto surface = run_overlay_capture<screenshot::MonitorSurface>(
      app, coordinator, cont, screenshot::kOverlaySingleMonitorJobName,
      [&app, monitor_id] { return screenshot::capture_overlay_single_monitor(&app, monitor_id); });
  if (!surface) return fail(surface.error());
  if (auto bound = capture::bind_active_window_label(*coordinator, kSpanningOverlayLabel, cont);
      !bound)
    return fail(bound.error());
  OverlayPlan plan = plan_of(*surface, kSpanningOverlayLabel);
  auto created = run_on_main_thread_and_wait<bool>(app, [&app, &plan, t = *token, cont]() {
    return create_single_overlay_window(app, plan, t, cont);
  });
  if (!created) return fail(created.error());
  return Ok{};
}

// ---- closing ----

Result<bool, std::string> close_overlay_capture(shell::App& app,
                                                Guarded<CaptureCoordinator>& coordinator,
                                                const CaptureContinuation& cont) {
  // Three outcomes: an error when the lease no longer matches, false when an overlay of another
  // capture is registered, true when everything was closed. An empty registry passes, so a
  // start-up that has not built its windows yet can be cancelled this way too.
  return run_on_main_thread_and_wait<bool>(
      app, [&app, &coordinator, cont]() -> Result<bool, std::string> {
        if (auto checked = check_overlay_continuation_locked(coordinator, cont); !checked)
          return err(checked.error());
        {
          auto reg = lock_overlay_registry();
          // A single foreign entry is enough to refuse. The block ends the lock here because
          // clear_overlay_registry below needs it.
          for (const auto& [label, entry] : *reg)
            if (!(entry.continuation == cont)) return false;
        }
        // Comes before the closing so that a start-up still in progress fails its next token check
        // and cannot build windows after these are gone.
        cancel_overlay_startup();
        (void)close_overlay_windows(app);
        clear_overlay_registry();
        return true;
      });
}

// For the main thread, as it closes windows directly. It asks the registry but not the
// coordinator, so it also works when the lease has ended, and without an entry for the window it
// returns false. On success all overlays go, not just the named one.
bool close_overlay_window_now(shell::App& app, const std::string& caller,
                              const std::string& window_label, const CaptureContinuation& cont) {
  if (caller != window_label) return false;
  {
    auto reg = lock_overlay_registry();
    auto it = reg->find(window_label);
    if (it == reg->end() || !(it->second.continuation == cont)) return false;
  }
  cancel_overlay_startup();
  (void)close_overlay_windows(app);
  clear_overlay_registry();
  return true;
}

Result<bool, std::string> close_overlay_window(shell::App& app, const std::string& caller,
                                               const std::string& window_label,
                                               const CaptureContinuation& cont) {
  // The strings and the continuation are copied into the lambda; a refusal arrives as a false
  // value, not as an error.
  return run_on_main_thread_and_wait<bool>(
      app, [&app, caller, window_label, cont]() -> Result<bool, std::string> {
        return close_overlay_window_now(app, caller, window_label, cont);
      });
}

// ---- the capture clean-up's window steps ----

namespace {
// Initialising this constant registers the functions with the clean-up during static
// initialisation; the value itself carries nothing. The clean-up thus reaches the overlays through
// these four hooks.
const bool kCleanupWired = [] {
  auto& s = capture::capture_cleanup_services();
  s.cancel_overlay_startup = [] { cancel_overlay_startup(); };
  s.close_overlay_windows = [](shell::App& app) { return close_overlay_windows(app); };
  s.clear_overlay_registry = [] { clear_overlay_registry(); };
  s.any_overlay_window_open = [](shell::App& app) { return any_overlay_window_open(app); };
  return true;
}();
}  // namespace

// ---- commands ----

namespace {

CaptureContinuation continuation_arg(const core::CommandContext& ctx) {
  return *capture::read_capture_continuation(ctx.record("continuation"));  // checked already
}

core::CommandResult text_failure(std::string text) { return err(json(std::move(text))); }

core::CommandResult no_app() { return text_failure("Failed to run command: no application"); }

}  // namespace

// `ctx.window_label` is the window that sent the command, `windowLabel` the one it claims to be.
// Both are passed on so that matching_entry can refuse a window asking for another's screenshot.
PIXMARON_COMMAND(get_screenshot_data) {
  return get_screenshot_data(ctx.window_label, ctx.text("windowLabel"), continuation_arg(ctx));
}

PIXMARON_COMMAND(take_screenshot_data) {
  return take_screenshot_data(ctx.window_label, ctx.text("windowLabel"), continuation_arg(ctx));
}

PIXMARON_COMMAND(take_screenshot_region) {
  const screenshot::RegionRect region{ctx.i32("x"), ctx.i32("y"), ctx.u32("width"),
                                      ctx.u32("height")};
  auto r = take_screenshot_region(ctx.window_label, ctx.text("windowLabel"), continuation_arg(ctx),
                                  region);
  if (!r) return text_failure(r.error());
  return std::move(*r);
}

PIXMARON_COMMAND(clear_screenshot_data) {
  clear_screenshot_data(ctx.window_label, ctx.text("windowLabel"), continuation_arg(ctx));
  return json(nullptr);
}

PIXMARON_COMMAND(get_overlay_capture_continuation) {
  return get_overlay_capture_continuation(ctx.window_label);
}

PIXMARON_COMMAND(get_overlay_monitor_for_window) {
  return get_overlay_monitor_for_window(ctx.window_label, ctx.text("windowLabel"),
                                        continuation_arg(ctx));
}

PIXMARON_COMMAND(get_overlay_cover_gesture) {
  return get_overlay_cover_gesture(ctx.window_label, ctx.text("windowLabel"), continuation_arg(ctx));
}

PIXMARON_COMMAND(show_overlay_window_all_monitors) {
  if (!ctx.app) return no_app();
  // The coordinator may be null here, because the function takes the pointer itself and tests it
  // first.
  auto r = show_overlay_window_all_monitors(*ctx.app, capture::capture_coordinator_state(ctx.app),
                                            continuation_arg(ctx));
  if (!r) return text_failure(r.error());
  return json(nullptr);
}

PIXMARON_COMMAND(show_overlay_window_on_monitor) {
  if (!ctx.app) return no_app();
  auto r = show_overlay_window_on_monitor(*ctx.app, capture::capture_coordinator_state(ctx.app),
                                          ctx.u32("monitorId"), continuation_arg(ctx));
  if (!r) return text_failure(r.error());
  return json(nullptr);
}

PIXMARON_COMMAND(close_overlay_capture) {
  if (!ctx.app) return no_app();
  auto coordinator = capture::capture_coordinator_state(ctx.app);
  // Tested here because close_overlay_capture takes a reference, and a null pointer must not be
  // dereferenced to make one.
  if (!coordinator) return text_failure("capture coordinator is not available");
  auto r = close_overlay_capture(*ctx.app, *coordinator, continuation_arg(ctx));
  if (!r) return text_failure(r.error());
  return json(*r);
}

PIXMARON_COMMAND(close_overlay_window) {
  if (!ctx.app) return no_app();
  auto r = close_overlay_window(*ctx.app, ctx.window_label, ctx.text("windowLabel"),
                                continuation_arg(ctx));
  if (!r) return text_failure(r.error());
  // False tells the page that the request was refused and the overlays were left as they are.
  return json(*r);
}

}  // namespace pixmaron::windows
