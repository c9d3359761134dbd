#include "app/startup.hpp"

#include <dirent.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/dispatcher.hpp"
#include "app/main_window.hpp"
#include "app/tray.hpp"
#include "capture/capture_cleanup.hpp"
#include "capture/capture_coordinator.hpp"
#include "capture/capture_lifecycle.hpp"
#include "capture/capture_worker.hpp"
#include "capture/quick_markup.hpp"
#include "clipboard/clipboard_backend.hpp"
#include "clipboard/exit_drain.hpp"
#include "clipboard/payload_files.hpp"
#include "common/guarded.hpp"
#include "common/paths.hpp"
#include "config/app_config.hpp"
#include "online/translation_popup.hpp"
#include "recording/gif_recorder.hpp"
#include "recording/scroll_capture.hpp"
#include "shell/runtime.hpp"
#include "windows/overlay.hpp"
#include "windows/pin.hpp"

namespace pixmaron::app {

std::atomic<bool> exit_drain_started{false};

void sweep_stale_clipboard_payloads(std::chrono::system_clock::time_point now) {
  auto dir = temp_dir();
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::filesystem::path path = dir / e->d_name;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) continue;
    if (!clipboard::parse_payload_file_name(path)) continue;
    if (!S_ISREG(st.st_mode)) continue;
    if ((st.st_mode & 0777) != 0600) continue;
    if (st.st_uid != geteuid()) continue;
    // "Now" minus the modification time in whole seconds; a time in the future never qualifies.
    auto now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    int64_t mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    if (mtime_ns > now_ns) continue;
    int64_t age = (now_ns - mtime_ns) / 1000000000LL;
    if (age < 86400) continue;
    (void)unlink(path.c_str());
  }
  closedir(d);
}

void drop_relative_xdg_base_dirs() {
  // A relative base directory is invalid and must be ignored. The program's own files already
  // follow that rule; removing such a value before any library reads it makes the webview (local
  // storage, caches) and every other library and child process follow it too, instead of
  // writing below whatever the working directory happens to be.
  for (const char* var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
    const char* v = std::getenv(var);
    if (v && v[0] != '/') unsetenv(var);
  }
}

void prepare_wayland_environment() {
  const char* wl = std::getenv("WAYLAND_DISPLAY");
  if (!wl || !g_utf8_validate(wl, -1, nullptr)) return;
  const char* dmabuf = std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER");
  if (!dmabuf || !g_utf8_validate(dmabuf, -1, nullptr)) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
}

void size_web_process_heap() {
  // The script engine sizes its heap from the machine's memory: on a machine of many gigabytes it
  // lets garbage grow to hundreds of megabytes between full collections, and a program that
  // only sits in the tray between captures never reaches the next one. Each capture leaves a few
  // megabytes of garbage (its reply text, its decoded pictures, the editor's renders), so after
  // sixty captures the web process held about 250 MB, of which about 150 MB was garbage and
  // stayed there. Sized as for a machine of 512 MB, the engine collects as it goes (after twenty
  // captures 105-122 MB instead of 170-320 MB), while a page can still grow as large as it needs.
  // The web processes inherit the environment; a value the user set stays.
  const char* set = std::getenv(kWebHeapRamSizeVariable);
  if (!set || !*set) setenv(kWebHeapRamSizeVariable, kWebHeapRamSize, 1);
}

void register_managed_state(shell::StateRegistry& s) {
  s.manage(std::make_shared<Guarded<recording::GifRecorderInner>>());
  s.manage(std::make_shared<Guarded<recording::ScrollCaptureInner>>());
  s.manage(std::make_shared<Guarded<windows::PinState>>());
  s.manage(std::make_shared<online::TranslationPopupState>());
  s.manage(std::make_shared<Guarded<capture::CaptureCoordinator>>());
  s.manage(std::make_shared<CloseToTrayState>());
}

Status setup_app(shell::App& app) {
  auto tray = create_main_tray(app);
  if (!tray.ok()) return tray;
  windows::prepare_overlay_page_ahead(app);
  return Ok{};
}

void on_window_event(shell::App& app, shell::Window& window, shell::WindowEvent& event) {
  const std::string& label = window.label();
  using K = shell::WindowEventKind;
  if (label.size() >= 4 && label.rfind("pin-", 0) == 0) {
    if (event.kind != K::Destroyed) return;
    auto pins = app.try_state<Guarded<windows::PinState>>();
    if (!pins) return;
    auto g = pins->lock();
    if (g.poisoned()) return;
    (void)windows::remove_pin_data(*g, label);
    windows::remove_pin_label(*g, label);
    return;
  }
  if (label.rfind("region-overlay", 0) == 0 || label == "quick-markup") {
    if (event.kind != K::Destroyed) return;
    if (label != "quick-markup") windows::prepare_overlay_page_later();
    std::string copy = label;
    shell::spawn([&app, copy] { capture::quick_markup_window_destroyed_cleanup(app, copy); });
    return;
  }
  if (label == "translation-popup") {
    if (event.kind != K::Resized && event.kind != K::Moved) return;
    auto st = app.try_state<online::TranslationPopupState>();
    if (!st) return;
    double scale = window.scale_factor();
    if (!(scale > 0)) scale = 1.0;
    if (event.kind == K::Resized) {
      auto g = st->last_size.lock();
      if (g.poisoned()) return;
      *g = std::make_pair(static_cast<double>(event.width) / scale,
                          static_cast<double>(event.height) / scale);
    } else {
      auto g = st->last_position.lock();
      if (g.poisoned()) return;
      *g = std::make_pair(static_cast<double>(event.x) / scale, static_cast<double>(event.y) / scale);
    }
    return;
  }
  if (label == "main" && event.kind == K::CloseRequested) {
    auto flag = app.try_state<CloseToTrayState>();
    if (flag && !flag->enabled.load()) {
      // Without close to tray, closing the main window quits, exactly as the tray's Quit does:
      // a program left running without its window would keep its key grabs and its single
      // instance while nothing of it can be reached but the tray.
      clipboard::exit_app_with_code(app, 0);
      return;
    }
    event.prevent_close();
    if (auto* main = app.window("main")) (void)hide_main_window(*main);
  }
}

void run_event_handler(shell::App& app, shell::RunEvent& event) {
  using K = shell::RunEventKind;
  if (event.kind == K::ExitRequested) {
    if (event.exit_code && *event.exit_code == shell::kRestartExitCode) {
      (void)clipboard::sweep_clipboard_helpers();
      (void)capture::close_capture_admission_for_exit();
      return;
    }
    int32_t code = event.exit_code.value_or(0);
    bool helpers = clipboard::sweep_clipboard_helpers();
    bool workers = capture::close_capture_admission_for_exit();
    if (helpers && workers) return;
    event.prevent_exit();
    if (exit_drain_started.exchange(true)) return;
    shell::spawn_blocking([&app, code] { clipboard::exit_drain_task(app, code); });
    return;
  }
  if (event.kind == K::Exit) {
    (void)clipboard::sweep_clipboard_helpers();
    (void)capture::close_capture_admission_for_exit();
    if (app.try_state<Guarded<recording::GifRecorderInner>>()) (void)capture::settle_gif_recorder_worker(app);
    if (app.try_state<Guarded<recording::ScrollCaptureInner>>())
      (void)capture::settle_scroll_capture_worker(app);
    if (auto pins = app.try_state<Guarded<windows::PinState>>())
      (void)windows::close_all_pin_windows(app, *pins);
    clipboard::release_in_process_owner();
  }
}

void on_web_process_terminated(shell::App& app) {
  // The pages reload from scratch: a capture that they were driving can never end by itself.
  shell::spawn([&app] { capture::cancel_capture_after_web_process_crash(&app); });
}

void on_single_instance(shell::App& app, const std::vector<std::string>&, const std::string&) {
  shell::Window* main = app.window("main");
  if (!main) return;
  main->show();
  main->unminimize();
  main->focus();
}

namespace {

struct ConfigThread {
  std::unique_ptr<config::AppConfig> result;
  std::string failure;
};

void* build_config(void* arg) {
  auto* t = static_cast<ConfigThread*>(arg);
  try {
    t->result = std::make_unique<config::AppConfig>(config::build_context_on_thread());
  } catch (const std::exception& e) {
    t->failure = e.what();
  } catch (...) {
    t->failure = "unknown failure";
  }
  return nullptr;
}

}  // namespace

void run(int argc, char** argv) {
  drop_relative_xdg_base_dirs();
  // 1-2. Stale clipboard payloads of earlier runs.
  sweep_stale_clipboard_payloads(std::chrono::system_clock::now());
  // 3. The webview's environment on Wayland, before any webview exists.
  prepare_wayland_environment();
  // 3b. The web process's script heap, before any webview exists.
  size_web_process_heap();

  shell::ShellOptions options;
  for (int i = 0; i < argc; ++i) options.argv.emplace_back(argv[i]);
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;

  // 7. The configuration on a thread of its own with an 8 MiB stack.
  ConfigThread ct;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t th;
  int rc = pthread_create(&th, &attr, build_config, &ct);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::exit(101);
  }
  pthread_join(th, nullptr);
  if (!ct.result) {
    std::fprintf(stderr, "failed to create the generated application context: %s\n", ct.failure.c_str());
    std::exit(101);
  }
  static std::unique_ptr<config::AppConfig> config = std::move(ct.result);

  // 4-6 and 8. Plugins (single instance first), managed state, hooks, then the application.
  auto built = shell::App::build(*config, options);
  if (!built.ok()) {
    std::fprintf(stderr, "error while building the application: %s\n", built.error().c_str());
    std::exit(101);
  }
  shell::App& app = **built;
  app.set_single_instance_handler(on_single_instance);
  register_managed_state(app.state());
  app.set_setup_hook(setup_app);
  app.set_window_event_handler(on_window_event);
  app.set_invoke_handler(invoke_handler);
  app.set_web_process_handler(on_web_process_terminated);

  // 9. The event loop.
  auto result = app.run(run_event_handler);
  if (!result.ok()) {
    std::fprintf(stderr, "Failed to setup app: %s\n", result.error().c_str());
    shell::App::exit_now(1);
  }
  shell::App::exit_now(*result);
}

}  // namespace pixmaron::app
