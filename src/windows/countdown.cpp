/*
 * Shows and closes the small countdown window that precedes a delayed capture. Both commands run
 * through one shared body, which reads the continuation and calls the show or the close function.
 * These run on a worker thread and send each step that touches windows to the main thread, waiting
 * for its answer. The capture coordinator is the state they share: a request has to match its
 * current lease, and this is tested on the main thread right before a window is closed or created.
 * A request whose lease has moved on gets an error and leaves the window alone.
 */
#include "windows/countdown.hpp"

#include <gtk/gtk.h>

#include "capture/lease_checks.hpp"
#include "core/command.hpp"
#include "core/main_thread.hpp"
#include "screenshot/monitors.hpp"

namespace pixmaron::windows {

// The main-thread runner and the window helpers of the core floor.
using core::new_webview_window_builder;
using core::primary_monitor;
using core::run_on_main_thread_and_wait;
using core::set_empty_window_title;
using core::try_close_window_by_label;

using capture::CaptureContinuation;
using capture::CaptureCoordinator;

// The continuation's three parts go into the query beside the seconds, so the address alone ties
// the page to one capture.
std::string countdown_page_address(uint32_t seconds, const CaptureContinuation& cont) {
  return "countdown.html?seconds=" + std::to_string(seconds) +
         "&requestId=" + cont.request_id.str() + "&sessionId=" + cont.session_id.str() +
         "&action=" + std::string(capture::json_name(cont.action));
}

// A 2560 x 1440 monitor at x = 1920, y = 0 with s = 2 is 1280 x 720 logical, so the corner is
// (1280 - 200) / 2 + 960 = 1500 and (720 - 200) / 2 + 0 = 260. `s` must be above zero, which the
// caller sees to.
std::pair<double, double> countdown_position(int32_t x, int32_t y, uint32_t w, uint32_t h,
                                             double s) {
  // The physical size is divided by `s` before kCountdownSize comes off, because that constant is
  // logical already.
  const double lx =
      (static_cast<double>(w) / s - kCountdownSize) * 0.5 + static_cast<double>(x) / s;
  const double ly =
      (static_cast<double>(h) / s - kCountdownSize) * 0.5 + static_cast<double>(y) / s;
  return {lx, ly};
}

shell::WindowConfig countdown_window_config(const std::string& address, double x, double y) {
  shell::WindowConfig b = new_webview_window_builder(kCountdownLabel, address);
  set_empty_window_title(b);
  b.width = kCountdownSize;
  b.height = kCountdownSize;
  b.x = x;
  b.y = y;
  b.resizable = false;
  b.decorations = false;
  b.transparent = true;
  b.always_on_top = true;
  b.focus = true;
  b.skip_taskbar = true;
  return b;
}

// The coordinator's lock is held for this one check and dropped on return, so a success can be out
// of date a moment later. Work that depends on it has to check again close to the step it
// protects.
Result<void, std::string> check_countdown_continuation(Guarded<CaptureCoordinator>& coordinator,
                                                       const CaptureContinuation& cont) {
  auto lock = capture::lock_capture_coordinator(coordinator);
  if (!lock) return err(lock.error().text());
  auto checked = capture::validate_capture_continuation(**lock, cont);
  if (!checked) return err(checked.error().text());
  return Ok{};
}

Result<void, std::string> show_countdown_window(shell::App& app,
                                                Guarded<CaptureCoordinator>& coordinator,
                                                uint32_t seconds, const CaptureContinuation& cont) {
  // An early refusal, before time goes into the monitor queries. It does not replace the check on
  // the main thread below.
  if (auto checked = check_countdown_continuation(coordinator, cont); !checked) return checked;
  auto cursor = screenshot::find_cursor_monitor(&app);
  if (!cursor) return err(cursor.error());

  // Zero stands for "no scale found": it stays when the list fails, when no monitor has the cursor
  // monitor's id, or when that monitor's scale is not positive.
  double s = 0;
  if (auto listed = screenshot::list_monitors_with_geometry(&app)) {
    for (const auto& m : *listed)
      if (m.id == cursor->id && m.scale_factor > 0) {
        s = m.scale_factor;
        break;
      }
  }
  if (!(s > 0)) {
    // A failure here does not stop the countdown. The primary monitor's scale is only a second
    // choice, and 1.0 is the last.
    auto primary =
        run_on_main_thread_and_wait<double>(app, [&app]() -> Result<double, std::string> {
          auto m = primary_monitor(app);
          return m ? m->scale_factor : 1.0;
        });
    s = primary.ok() && *primary > 0 ? *primary : 1.0;
  }
  const auto [x, y] = countdown_position(cursor->x, cursor->y, cursor->width, cursor->height, s);
  const std::string address = countdown_page_address(seconds, cont);

  // The references stay valid because this thread waits for the lambda to finish. `x = x` and `y =
  // y` make copies, since a lambda could not capture structured bindings by name before C++20.
  auto built = run_on_main_thread_and_wait<bool>(
      app, [&app, &coordinator, cont, address, x = x, y = y]() -> Result<bool, std::string> {
        // The monitor queries and the wait for the main thread took time, in which another capture
        // may have taken the lease.
        if (auto checked = check_countdown_continuation(coordinator, cont); !checked)
          return err(checked.error());
        // The label is shared by every countdown, so an earlier window has to go before a new one
        // is made. If it cannot be closed, no new one is tried.
        if (auto closed = try_close_window_by_label(app, kCountdownLabel); !closed)
          return err(closed.error());
        auto w = app.create_window(countdown_window_config(address, x, y));
        if (!w) return err(w.error());
        if (GtkWindow* gw = (*w)->gtk_window()) gtk_window_stick(gw);
        return true;
      });
  if (!built) return err(built.error());
  return Ok{};
}

Result<void, std::string> close_countdown_window(shell::App& app,
                                                 Guarded<CaptureCoordinator>& coordinator,
                                                 const CaptureContinuation& cont) {
  auto done = run_on_main_thread_and_wait<bool>(
      app, [&app, &coordinator, cont]() -> Result<bool, std::string> {
        // Without this check a late close from an earlier capture would take down the countdown of
        // the current one.
        if (auto checked = check_countdown_continuation(coordinator, cont); !checked)
          return err(checked.error());
        if (auto closed = try_close_window_by_label(app, kCountdownLabel); !closed)
          return err(closed.error());
        return true;
      });
  if (!done) return err(done.error());
  return Ok{};
}

namespace {

// `seconds` is read only on the show branch, so a close request does not need to carry it.
// `coordinator` keeps its pointer for the whole call, which the references passed down rely on.
core::CommandResult countdown_command(core::CommandContext& ctx, bool show) {
  if (!ctx.app) return err(json("Failed to run command: no application"));
  auto coordinator = capture::capture_coordinator_state(ctx.app);
  if (!coordinator) return err(json("capture coordinator is not available"));
  auto cont = *capture::read_capture_continuation(ctx.record("continuation"));
  auto r = show ? show_countdown_window(*ctx.app, *coordinator, ctx.u32("seconds"), cont)
                : close_countdown_window(*ctx.app, *coordinator, cont);
  if (!r) return err(json(r.error()));
  return json(nullptr);
}

}  // namespace

PIXMARON_COMMAND(show_countdown_window) { return countdown_command(ctx, true); }
PIXMARON_COMMAND(close_countdown_window) { return countdown_command(ctx, false); }

}  // namespace pixmaron::windows
