// The desktop webview shell: GTK 3 windows by label, one WebKitWebView per window (all related to
// one host view so they share a web process), the page bridge, broadcast events, the embedded
// asset scheme, the temporary-file asset protocol, managed state, the main-thread executor, run
// and window events, label grants of the shell's own operations and single instance.
//
// Threading: every Window method and every App method marked "main thread" must be called on the
// GTK main thread; post() and emit() may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "config/window_config.hpp"
#include "shell/state.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace pixmaron::config {
struct AppConfig;
}

namespace pixmaron::shell {

class App;
class Window;

// Window properties, logical pixels: the configuration's record (config/window_config.hpp).
using WindowConfig = config::WindowConfig;

enum class WindowEventKind { Resized, Moved, CloseRequested, Destroyed, Focused, Other };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::Other;
  // Resized: physical size; Moved: physical position.
  uint32_t width = 0, height = 0;
  int32_t x = 0, y = 0;
  bool focused = false;
  // CloseRequested only.
  void prevent_close() { close_prevented = true; }
  bool close_prevented = false;
};

enum class RunEventKind { ExitRequested, Exit, Ready, Other };

struct RunEvent {
  RunEventKind kind = RunEventKind::Other;
  std::optional<int32_t> exit_code;  // ExitRequested: the requested code; Exit: the final code
  void prevent_exit() { exit_prevented = true; }
  bool exit_prevented = false;
};

inline constexpr int32_t kRestartExitCode = 2147483647;

class Window {
 public:
  const std::string& label() const { return label_; }
  GtkWindow* gtk_window() const;
  WebKitWebView* web_view() const { return view_; }

  void show();
  void hide();
  void focus();
  void unminimize();
  void minimize();
  bool is_visible() const;
  bool is_minimized() const;
  bool is_focused() const;
  // Destroys the window at once: no close request is raised.
  void destroy();
  // Raises a close request that the window-event handler (or the page) may prevent.
  void request_close();
  double scale_factor() const;
  void set_always_on_top(bool on);
  void set_title(const std::string& title);
  // Logical inner position and size.
  std::pair<double, double> position() const;
  std::pair<double, double> size() const;
  // Navigates the window's view to an embedded page.
  void load_page(const std::string& url);
  // Runs `hook` once, on the main thread, when this window has drawn its first frame with its
  // page after the next show() (a frame drawn while the page loads does not count). Replaces a
  // hook not yet run; a window that goes first drops it unrun. Whatever the owner puts on the
  // screen ahead of the window (a picture in its place) can leave then without a gap.
  void after_first_paint(std::function<void()> hook);
  // From a press of the first button on the page until its release, the pointer belongs to this
  // window alone: moves and the release over other windows of the program (the overlay of the
  // next monitor, say) reach this page, with coordinates outside it.
  void keep_pointer_during_drags();

  // Pages of this window that registered listeners.
  std::set<std::string> listened_events;

 private:
  friend class App;
  friend struct AppInternals;
  Window(App& app, std::string label) : app_(app), label_(std::move(label)) {}
  App& app_;
  std::string label_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::function<void()> first_paint_;  // after_first_paint's hook, until it runs
  unsigned long first_paint_handler_ = 0;
  bool destroyed_ = false;
  bool app_window_ = false;  // shows an application page (not a blank window made for automation)
  bool minimized_ = false;
  bool focused_ = false;
  // A prepared window: built hidden with its page loaded, not yet under its label. Its page's
  // messages wait in `held_` until create_window() takes it.
  bool spare_ = false;
  std::unique_ptr<WindowConfig> spare_config_;
  std::vector<std::function<void()>> held_;
  // The view paints nothing while its page loads: drawn then, it would wait, with the main loop
  // blocked, up to half a second for a first frame that its web process cannot paint before the
  // page's own files, which this loop serves, have arrived. Painting resumes at the end of the
  // load, or at a deadline.
  bool paint_held_ = false;
  unsigned paint_deadline_ = 0;  // GLib source id
  void hold_paint();
  void release_paint();
};

// The JSON text that answers one page invocation: {"ok":true,"value":…} or {"error":…,"ok":false}.
// Objects in the value keep their key order.
std::string reply_text(bool ok, ordered_json value);

// The answer channel of one page invocation: exactly one answer is sent, from any thread.
class Responder {
 public:
  virtual ~Responder() = default;
  // Returns false when an answer was already sent.
  // Objects reach the page with their keys in the order the value holds them.
  bool resolve(ordered_json value) { return answer(true, std::move(value)); }
  bool reject(ordered_json error) { return answer(false, std::move(error)); }
  bool answered() const { return answered_.load(); }

 protected:
  virtual void deliver(bool ok, ordered_json value) = 0;

 private:
  bool answer(bool ok, ordered_json value) {
    if (answered_.exchange(true)) return false;
    deliver(ok, std::move(value));
    return true;
  }
  std::atomic<bool> answered_{false};
};

struct Invocation {
  std::string command;
  json args = json::object();
  bool bytes_payload = false;  // the call carried raw bytes instead of a JSON object
  std::string window_label;
  std::shared_ptr<Responder> responder;
};

using InvokeHandler = std::function<bool(Invocation&)>;
using SetupHook = std::function<Status(App&)>;
using WindowEventHandler = std::function<void(App&, Window&, WindowEvent&)>;
using RunEventHandler = std::function<void(App&, RunEvent&)>;
using WebProcessHandler = std::function<void(App&)>;
using SingleInstanceHandler =
    std::function<void(App&, const std::vector<std::string>& argv, const std::string& cwd)>;

struct ShellOptions {
  bool single_instance = true;  // tests that build their own App turn this off
  bool automation = false;  // allow WebDriver automation (only with --automation)
  std::vector<std::string> argv;  // for restart
};

class App {
 public:
  // The process-wide application (created by build()).
  static App* current();

  // Builds the application from the configuration; fails with a message when GTK cannot start.
  static Result<App*> build(const config::AppConfig& config, ShellOptions options);

  // Hooks, installed before run().
  void set_setup_hook(SetupHook h) { setup_ = std::move(h); }
  void set_window_event_handler(WindowEventHandler h) { window_events_ = std::move(h); }
  void set_invoke_handler(InvokeHandler h) { invoke_ = std::move(h); }
  void set_single_instance_handler(SingleInstanceHandler h) { single_instance_ = std::move(h); }
  // Called on the main thread once per crash of the pages' web process, after the views were
  // told to reload.
  void set_web_process_handler(WebProcessHandler h) { web_process_ = std::move(h); }

  // Runs the event loop on the calling (main) thread until an exit is let through; returns the
  // exit code. Creates the configured windows and calls the set-up hook first; a set-up failure
  // is returned as an error.
  Result<int> run(RunEventHandler handler);

  StateRegistry& state() { return state_; }
  template <class T>
  std::shared_ptr<T> try_state() const {
    return state_.get<T>();
  }

  // Main thread.
  Window* window(const std::string& label);
  std::vector<std::string> window_labels() const;
  Result<Window*> create_window(const WindowConfig& config);
  // Builds a hidden window of `config` (visible false) ahead of time, with its page loading,
  // but not under its label yet: no window of that label exists, no event reaches it and the
  // page's calls wait. A later create_window() with the same configuration (the position
  // aside) takes it over, and the page's waiting calls then run; any other configuration
  // discards it. Does nothing when a window or a prepared one of that label exists.
  void prepare_window(const WindowConfig& config);
  bool has_prepared_window(const std::string& label) const { return spares_.count(label) != 0; }
  // Discards every prepared window.
  void discard_prepared_windows();

  // Any thread. Posts a closure to the main thread at high priority. When called on the main
  // thread the closure runs at once, inside this call. Returns an error when the event loop is
  // gone; the closure is then destroyed unrun.
  Status run_on_main_thread(std::function<void()> task);
  // Any thread: posts without the inline shortcut (used for answers and deferred work).
  Status post(std::function<void()> task);
  static bool is_main_thread();

  // Any thread. Broadcasts an event to every window's page that listens for it.
  Status emit(const std::string& event, const json& payload);
  static bool valid_event_name(const std::string& name);

  // Any thread: asks the event loop to exit with the code (an exit request run event follows).
  Status request_exit(int32_t code);
  // Any thread: asks for a restart (an exit request with kRestartExitCode).
  Status request_restart();
  // Runs the shell's clean-up and ends the process at once (used when posting is impossible).
  [[noreturn]] static void exit_now(int code);
  // Any thread: adds a clean-up (removing the program's own temporary files) that runs once when
  // the process leaves through exit_now() or restarts itself. The process never leaves through
  // exit(), so atexit() handlers would not run.
  static void add_exit_cleanup(std::function<void()> cleanup);

  const config::AppConfig& config() const { return *config_; }
  bool automation() const { return options_.automation; }
  bool running() const { return running_.load(); }

  // Internal, used by the bridge and the window glue.
  void handle_invocation(Invocation inv);
  void handle_window_event(Window& w, WindowEvent& ev);
  void forget_window(Window* w);
  void deliver_event_to(Window& w, const std::string& event, const std::string& payload_json);
  void shell_operation(Window* caller, const std::string& op, const json& args,
                       std::shared_ptr<Responder> responder);
  void on_second_instance(const std::vector<std::string>& argv, const std::string& cwd);
  void process_exit_request(std::optional<int32_t> code);

 private:
  App() = default;
  const config::AppConfig* config_ = nullptr;
  ShellOptions options_;
  StateRegistry state_;
  SetupHook setup_;
  WindowEventHandler window_events_;
  InvokeHandler invoke_;
  SingleInstanceHandler single_instance_;
  WebProcessHandler web_process_;
  bool web_process_report_pending_ = false;
  RunEventHandler run_events_;
  std::map<std::string, std::unique_ptr<Window>> windows_;
  std::map<std::string, std::unique_ptr<Window>> spares_;
  std::unique_ptr<Window> build_window(const WindowConfig& config);
  std::vector<std::unique_ptr<Window>> graveyard_;
  std::atomic<bool> running_{false};
  std::optional<int> final_code_;
  void* host_view_ = nullptr;
  void* main_loop_ = nullptr;
  friend struct AppInternals;
};

}  // namespace pixmaron::shell
