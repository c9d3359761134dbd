// A real application for GUI tests under the test's X display. One application per process:
// ctest runs each test in its own process, and the second call in one process answers nullptr.
#pragma once

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "app/dispatcher.hpp"
#include "app/startup.hpp"
#include "capture/capture_coordinator.hpp"
#include "config/app_config.hpp"
#include "core/main_thread.hpp"

// From gdk/gdkx.h, whose Xlib macros (Status, None, Bool) clash with the program's names.
extern "C" unsigned long gdk_x11_window_get_xid(GdkWindow* window);

namespace pixmaron::testing {

// WebKit takes the folders of its own stored data (the HSTS list, caches) from GLib's user data
// and cache folders, which GLib reads from the environment once per process. They are fixed here
// to a folder of the build tree before the first application: a test's scratch data folder
// (XDG_DATA_HOME of a trace capture) would otherwise get WebKit's files from its network process,
// which outlives the test and can write them after the test removed the folder.
inline void pin_webkit_data_folders() {
  static bool pinned = false;
  if (pinned) return;
  pinned = true;
  const std::string binary = PIXMARON_BINARY;
  const std::string base = binary.substr(0, binary.rfind('/')) + "/test-webkit-data";
  struct Folder {
    const char* var;
    const char* sub;
    const gchar* (*read)();
  } folders[] = {{"XDG_DATA_HOME", "/data", g_get_user_data_dir},
                 {"XDG_CACHE_HOME", "/cache", g_get_user_cache_dir}};
  for (const auto& f : folders) {
    std::optional<std::string> old;
    if (const char* v = getenv(f.var)) old = v;
    setenv(f.var, (base + f.sub).c_str(), 1);
    (void)f.read();  // GLib keeps the value from here on
    if (old) {
      setenv(f.var, old->c_str(), 1);
    } else {
      unsetenv(f.var);
    }
  }
}

inline shell::App* live_app() {
  static bool built_once = false;
  if (built_once) return nullptr;
  built_once = true;
  pin_webkit_data_folders();
  static config::AppConfig cfg = config::build_context_on_thread();
  cfg.windows.clear();
  shell::ShellOptions o;
  o.single_instance = false;
  auto app = shell::App::build(cfg, o);
  if (!app.ok()) {
    ADD_FAILURE() << app.error();
    return nullptr;
  }
  app::register_managed_state((*app)->state());
  (*app)->set_window_event_handler(app::on_window_event);
  return *app;
}

// Runs `body` on a worker thread once the loop is ready; the worker then ends the loop. The
// application's exit handling (helper sweeps, worker drain) is left out: these tests leave capture
// workers recorded on hand-made leases.
inline void run_with_worker(shell::App& app, std::function<void()> body) {
  std::thread t;
  auto res = app.run([&](shell::App& a, shell::RunEvent& ev) {
    if (ev.kind == shell::RunEventKind::Ready) {
      t = std::thread([&a, body] {
        body();
        (void)a.request_exit(0);
      });
    }
  });
  if (t.joinable()) t.join();
  EXPECT_TRUE(res.ok());
}

// Runs `f` on the main thread and answers its value (a default value when the runner failed).
template <class T>
T on_main(shell::App& app, std::function<T()> f) {
  auto r =
      core::run_on_main_thread_and_wait<T>(app, [&]() -> Result<T, std::string> { return f(); });
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? *r : T{};
}

// A window as the tests see it, read on the main thread: whether it exists and is shown, where
// it stands, its X window and the address of its page.
struct WindowView {
  bool exists = false, visible = false;
  double x = 0, y = 0, w = 0, h = 0;
  unsigned long xid = 0;
  std::string uri;
};

inline WindowView window_view(shell::App& app, const std::string& label) {
  return on_main<WindowView>(app, [&] {
    WindowView v;
    auto* w = app.window(label);
    if (!w) return v;
    v.exists = true;
    v.visible = w->is_visible();
    std::tie(v.x, v.y) = w->position();
    std::tie(v.w, v.h) = w->size();
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w->gtk_window()));
    if (gw && g_str_equal(G_OBJECT_TYPE_NAME(gw), "GdkX11Window"))
      v.xid = gdk_x11_window_get_xid(gw);
    if (const char* u = webkit_web_view_get_uri(w->web_view())) v.uri = u;
    return v;
  });
}

// Puts a lease for `c` in `phase` straight into the coordinator, as if the capture had been
// acquired and moved there: the window code under test sees a capture in progress.
inline void set_lease(Guarded<capture::CaptureCoordinator>& coordinator,
                      const capture::CaptureContinuation& c, capture::CapturePhase phase) {
  capture::ActiveLease lease;
  lease.request_id = c.request_id;
  lease.session_id = c.session_id;
  lease.action = c.action;
  lease.phase = phase;
  coordinator.lock()->lease = lease;
}

// The fixture of the tests that need the live application: run() builds it and runs the body on
// a worker thread while the loop runs. Without an X display, or when this process already had
// its application, the test is skipped.
class LiveApp : public ::testing::Test {
 protected:
  void run(const std::function<void(shell::App* app)>& body) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
    shell::App* app = live_app();
    if (!app) GTEST_SKIP() << "one application per process";
    // Pages that call commands reach the dispatcher only where a test asks for it.
    if (pages_call_commands) app->set_invoke_handler(app::invoke_handler);
    run_with_worker(*app, [&] { body(app); });
  }
  bool pages_call_commands = false;
};

}  // namespace pixmaron::testing
