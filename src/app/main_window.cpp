#include "app/main_window.hpp"

#include "app/image_export.hpp"
#include "app/startup_config.hpp"
#include "core/command.hpp"

namespace pixmaron::app {

Status show_main_window(shell::App& app) {
  shell::Window* main = app.window(kMainWindowLabel);
  if (!main) return err(kMainWindowNotFound);
  main->unminimize();
  main->show();
  main->focus();
  return Ok{};
}

Status hide_main_window(shell::Window& window) {
  window.hide();
  if (window.is_visible()) window.minimize();
  // The editor's export composed ahead is not kept for a window in the tray: the page composes
  // it again once the window shows, and a save or copy asked for before that renders afresh.
  discard_prepared_image();
  return Ok{};
}

namespace {

core::CommandResult answer(const Status& s) {
  if (!s.ok()) return err(json(s.error()));
  return json(nullptr);
}

core::CommandResult hide_main(core::CommandContext& ctx) {
  shell::Window* main = ctx.app ? ctx.app->window(kMainWindowLabel) : nullptr;
  if (!main) return err(json(kMainWindowNotFound));
  return answer(hide_main_window(*main));
}

core::CommandResult show_main(core::CommandContext& ctx) {
  if (!ctx.app) return err(json(kMainWindowNotFound));
  return answer(show_main_window(*ctx.app));
}

}  // namespace

PIXMARON_COMMAND(show_window) { return show_main(ctx); }

PIXMARON_COMMAND(hide_window) { return hide_main(ctx); }

PIXMARON_COMMAND(hide_to_tray) { return hide_main(ctx); }

// The page reports that it has rendered: the first showing of "main", unless the user chose to
// start minimised (the window then waits for the tray, a shortcut or a second start).
PIXMARON_COMMAND(mark_main_window_ready) {
  if (read_start_minimized()) return json(nullptr);
  return show_main(ctx);
}

PIXMARON_COMMAND(set_close_to_tray) {
  bool value = ctx.boolean("value");
  if (ctx.app) {
    if (auto state = ctx.app->try_state<CloseToTrayState>()) state->enabled.store(value);
  }
  return json(nullptr);
}

PIXMARON_COMMAND(set_start_minimized) {
  return answer(write_start_minimized(ctx.boolean("value")));
}

}  // namespace pixmaron::app
