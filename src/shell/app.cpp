#include "shell/app.hpp"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <mutex>
#include <tuple>

#include "common/uuid.hpp"
#include "config/app_config.hpp"
#include "shell/app_internal.hpp"
#include "shell/assets.hpp"
#include "shell/bridge_script.hpp"
#include "shell/executable.hpp"
#include "shell/focus_time.hpp"

namespace pixmaron::shell {

namespace {
WebKitWebContext* g_context = nullptr;
GMainLoop* g_loop = nullptr;
}  // namespace

Result<App*> App::build(const config::AppConfig& config, ShellOptions options) {
  g_main_thread = std::this_thread::get_id();
  if (!gtk_init_check(nullptr, nullptr)) return err(std::string("cannot open display"));
  if (options.single_instance && !claim_single_instance()) exit_now(0);

  (void)executable_path();
  auto* app = new App();
  app->config_ = &config;
  app->options_ = std::move(options);
  g_app = app;

  {
    // The web process measures its own memory every 30 s and, above a third of this limit
    // (100 MB), drops its caches and collects garbage; above half (150 MB) it collects at once.
    // Without it the limit is most of the machine's memory, so a program that has sat in the
    // tray after a series of captures kept hundreds of megabytes of garbage (screenshot text,
    // decoded pictures) it would never use again. The process is never killed for its size.
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, 300);
    webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.33);
    webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.5);
    webkit_memory_pressure_settings_set_kill_threshold(pressure, 0);
    g_context = WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
  }
  // Every page and picture comes from this process (the embedded assets, blob addresses of
  // captures), so nothing is worth keeping in the web process's memory cache once no page uses
  // it. With the browser's cache model each capture's decoded picture stayed there, a few
  // megabytes a capture, until a cache sized for a web browser was full.
  webkit_web_context_set_cache_model(g_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // Pages see the desktop's languages in navigator.language(s).
  {
    std::vector<std::string> langs;
    for (const char* const* l = g_get_language_names(); l && *l; ++l) {
      std::string tag = *l;
      if (tag == "C" || tag == "POSIX" || tag.find('.') != std::string::npos ||
          tag.find('@') != std::string::npos)
        continue;
      for (auto& c : tag)
        if (c == '_') c = '-';
      langs.push_back(tag);
    }
    std::vector<const char*> ptrs;
    for (const auto& t : langs) ptrs.push_back(t.c_str());
    ptrs.push_back(nullptr);
    if (langs.size()) webkit_web_context_set_preferred_languages(g_context, ptrs.data());
  }
  use_web_extensions(g_context);
  webkit_web_context_register_uri_scheme(g_context, "pixmaron", app_scheme_cb, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(g_context, "asset", asset_scheme_cb, nullptr, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(g_context);
  for (const char* scheme : {"pixmaron", "asset"}) {
    webkit_security_manager_register_uri_scheme_as_secure(sec, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, scheme);
  }
  if (app->options_.automation) {
    webkit_web_context_set_automation_allowed(g_context, TRUE);
    g_signal_connect(g_context, "automation-started",
                     G_CALLBACK(AppInternals::on_automation_started), nullptr);
  }
  // The host view keeps the one web process alive; every window's view is related to it.
  // Views related to it inherit its context and its automation flag.
  // It draws nothing, and like every window's view it renders without acceleration, so that the
  // shared web process sets up no GL for it (a few megabytes, kept for as long as it runs).
  WebKitSettings* host_settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(host_settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  WebKitWebView* host = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", g_context,
                                                     "settings", host_settings,
                                                     "is-controlled-by-automation",
                                                     app->options_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(host_settings);
  g_object_ref_sink(host);
  webkit_web_view_load_uri(host, "about:blank");
  app->host_view_ = host;
  // What the start-up's set-up freed goes back as well.
  trim_heap_soon();
  return app;
}

namespace {

// Every property but the position, which a prepared window takes when it is taken over.
bool same_but_position(const WindowConfig& a, const WindowConfig& b) {
  auto key = [](const WindowConfig& c) {
    return std::tie(c.label, c.url, c.title, c.width, c.height, c.min_width, c.min_height,
                    c.max_width, c.max_height, c.center, c.visible, c.resizable, c.decorations,
                    c.always_on_top, c.skip_taskbar, c.transparent, c.focus, c.focusable,
                    c.maximizable, c.minimizable, c.closable, c.fullscreen, c.maximized, c.shadow,
                    c.drag_drop_enabled, c.background_throttling);
  };
  return key(a) == key(b) && a.x.has_value() == b.x.has_value() &&
         a.y.has_value() == b.y.has_value();
}

}  // namespace

void App::prepare_window(const WindowConfig& cfg) {
  if (!is_main_thread() || cfg.label.empty() || cfg.url.empty() || cfg.visible) return;
  if (windows_.count(cfg.label) || spares_.count(cfg.label)) return;
  auto w = build_window(cfg);
  w->spare_ = true;
  w->spare_config_ = std::make_unique<WindowConfig>(cfg);
  Window* raw = w.get();
  spares_[cfg.label] = std::move(w);
  gtk_widget_show(GTK_WIDGET(raw->view_));
  raw->load_page(cfg.url);
  gtk_widget_realize(raw->window_);
}

void App::discard_prepared_windows() {
  auto spares = std::move(spares_);
  spares_.clear();
  for (auto& [label, w] : spares) {
    w->held_.clear();
    w->destroy();
    graveyard_.push_back(std::move(w));
  }
  if (!spares.empty()) (void)post([this] { graveyard_.clear(); });
}

Result<Window*> App::create_window(const WindowConfig& cfg) {
  if (!is_main_thread()) return err(std::string("windows must be created on the main thread"));
  if (cfg.label.empty()) return err(std::string("a window needs a label"));
  if (windows_.count(cfg.label))
    return err("a window with label `" + cfg.label + "` already exists");

  if (auto spare = spares_.find(cfg.label); spare != spares_.end()) {
    std::unique_ptr<Window> w = std::move(spare->second);
    spares_.erase(spare);
    if (w->view_ && same_but_position(*w->spare_config_, cfg)) {
      w->spare_ = false;
      w->spare_config_.reset();
      if (cfg.x && cfg.y)
        gtk_window_move(GTK_WINDOW(w->window_), static_cast<int>(*cfg.x), static_cast<int>(*cfg.y));
      Window* raw = w.get();
      windows_[cfg.label] = std::move(w);
      // The page's calls made while it waited run now, in their order, after this call.
      if (!raw->held_.empty()) {
        (void)post([held = std::move(raw->held_)] {
          for (const auto& replay : held) replay();
        });
        raw->held_.clear();
      }
      return raw;
    }
    w->held_.clear();
    w->destroy();
    graveyard_.push_back(std::move(w));
    (void)post([this] { graveyard_.clear(); });
  }

  auto w = build_window(cfg);
  Window* raw = w.get();
  windows_[cfg.label] = std::move(w);
  gtk_widget_show(GTK_WIDGET(raw->view_));
  if (!cfg.url.empty()) raw->load_page(cfg.url);
  if (cfg.visible) {
    if (cfg.focus) {
      gtk_widget_realize(raw->window_);
      stamp_request_time(raw->window_);
    }
    gtk_widget_show_all(raw->window_);
    // Some window managers never focus a newly mapped window that skips the taskbar; an
    // explicit activation request reaches them all.
    if (cfg.focus) raw->focus();
  } else {
    gtk_widget_realize(raw->window_);
  }
  return raw;
}

std::unique_ptr<Window> App::build_window(const WindowConfig& cfg) {
  std::unique_ptr<Window> w(new Window(*this, cfg.label));
  w->app_window_ = !cfg.url.empty();
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  w->window_ = win;
  gtk_window_set_title(GTK_WINDOW(win), cfg.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(win), static_cast<int>(cfg.width),
                              static_cast<int>(cfg.height));
  if (cfg.min_width || cfg.min_height || cfg.max_width || cfg.max_height) {
    GdkGeometry g{};
    int mask = 0;
    if (cfg.min_width || cfg.min_height) {
      g.min_width = static_cast<int>(cfg.min_width.value_or(0));
      g.min_height = static_cast<int>(cfg.min_height.value_or(0));
      mask |= GDK_HINT_MIN_SIZE;
    }
    if (cfg.max_width || cfg.max_height) {
      g.max_width = static_cast<int>(cfg.max_width.value_or(G_MAXSHORT));
      g.max_height = static_cast<int>(cfg.max_height.value_or(G_MAXSHORT));
      mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &g, static_cast<GdkWindowHints>(mask));
  }
  gtk_window_set_resizable(GTK_WINDOW(win), cfg.resizable);
  gtk_window_set_decorated(GTK_WINDOW(win), cfg.decorations);
  gtk_window_set_keep_above(GTK_WINDOW(win), cfg.always_on_top);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win), cfg.skip_taskbar);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(win), cfg.skip_taskbar);
  gtk_window_set_deletable(GTK_WINDOW(win), cfg.closable);
  gtk_window_set_focus_on_map(GTK_WINDOW(win), cfg.focus);
  gtk_window_set_accept_focus(GTK_WINDOW(win), cfg.focusable);
  if (!config_->default_window_icon.empty() && config_->default_window_icon.size() == 32 * 32 * 4) {
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(config_->default_window_icon.data(),
                                               GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4,
                                               nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(win), icon);
    g_object_unref(icon);
  }
  if (cfg.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(win);
    if (GdkVisual* v = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win, v);
    gtk_widget_set_app_paintable(win, TRUE);
  }
  if (cfg.x && cfg.y) {
    gtk_window_move(GTK_WINDOW(win), static_cast<int>(*cfg.x), static_cast<int>(*cfg.y));
  } else if (cfg.center) {
    gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
  }
  if (cfg.maximized) gtk_window_maximize(GTK_WINDOW(win));
  if (cfg.fullscreen) gtk_window_fullscreen(GTK_WINDOW(win));

  // Each view has its own content manager so that every message names its window; the bridge
  // carries a per-view token that only the injected script knows.
  auto* pv = new PerView{cfg.label, Uuid::v4().str()};
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  const char* allow[] = {"pixmaron://localhost/*", nullptr};
  std::string script = bridge_script(cfg.label, pv->token);
  WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow,
                                                nullptr);
  webkit_user_content_manager_add_script(ucm, us);
  webkit_user_script_unref(us);
  g_signal_connect_data(ucm, "script-message-with-reply-received::pixmaron",
                        G_CALLBACK(AppInternals::on_message), pv,
                        [](gpointer d, GClosure*) { delete static_cast<PerView*>(d); },
                        static_cast<GConnectFlags>(0));
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "pixmaron", nullptr);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, g_getenv("PIXMARON_DEVTOOLS") != nullptr);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_write_console_messages_to_stdout(
      settings, g_getenv("PIXMARON_CONSOLE") != nullptr);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (!cfg.background_throttling) {
    // The page keeps its timers and animations running while the window is hidden or covered.
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
      WebKitFeature* f = webkit_feature_list_get(features, i);
      const char* id = webkit_feature_get_identifier(f);
      if (g_str_equal(id, "HiddenPageDOMTimerThrottling") || g_str_equal(id, "DOMTimersThrottling") ||
          g_str_equal(id, "HiddenPageCSSAnimationSuspension"))
        webkit_settings_set_feature_enabled(settings, f, FALSE);
    }
    webkit_feature_list_unref(features);
  }

  WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "related-view", host_view_, "user-content-manager", ucm, "settings",
      settings, nullptr));
  g_object_unref(ucm);
  g_object_unref(settings);
  w->view_ = view;
  watch_bytes_channel(view);
  // Byte uploads name their view by this token; what the view sent and never claimed goes with it.
  g_object_set_data_full(G_OBJECT(view), kViewTokenKey, g_strdup(pv->token.c_str()), g_free);
  g_object_weak_ref(G_OBJECT(view), [](gpointer d, GObject*) {
    auto* token = static_cast<std::string*>(d);
    drop_byte_stash(token);
    delete token;
  }, new std::string(pv->token));
  if (cfg.transparent) {
    GdkRGBA clear = {0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));

  Window* raw = w.get();
  g_signal_connect(win, "delete-event", G_CALLBACK(AppInternals::on_delete), raw);
  g_signal_connect(win, "configure-event", G_CALLBACK(AppInternals::on_configure), raw);
  g_signal_connect(win, "window-state-event", G_CALLBACK(AppInternals::on_state), raw);
  g_signal_connect(win, "focus-in-event", G_CALLBACK(AppInternals::on_focus), raw);
  g_signal_connect(win, "focus-out-event", G_CALLBACK(AppInternals::on_focus), raw);
  g_signal_connect(win, "destroy", G_CALLBACK(AppInternals::on_destroy), raw);
  g_signal_connect(view, "close", G_CALLBACK(AppInternals::on_view_close), raw);
  g_signal_connect(view, "load-changed", G_CALLBACK(AppInternals::on_load_changed), raw);
  g_signal_connect(view, "draw", G_CALLBACK(AppInternals::on_view_draw), raw);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(AppInternals::on_process_terminated),
                   raw);
  g_signal_connect(view, "create", G_CALLBACK(AppInternals::on_create), raw);
  g_signal_connect(view, "decide-policy", G_CALLBACK(AppInternals::on_decide_policy), raw);
  g_signal_connect(view, "context-menu", G_CALLBACK(AppInternals::on_context_menu), raw);
  return w;
}

Window* App::window(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end() || it->second->destroyed_) return nullptr;
  return it->second.get();
}

std::vector<std::string> App::window_labels() const {
  std::vector<std::string> out;
  for (const auto& [label, w] : windows_)
    if (!w->destroyed_) out.push_back(label);
  return out;
}

void App::forget_window(Window* w) {
  auto it = windows_.find(w->label());
  if (it != windows_.end() && it->second.get() == w) {
    // A later window under this label is another page: the files picked here are not its.
    forget_picked_files(w->label());
    // Keep the object alive until the current callback chain is done with it.
    graveyard_.push_back(std::move(it->second));
    windows_.erase(it);
    (void)post([this] { graveyard_.clear(); });
  }
}

bool App::valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!(g_ascii_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  return true;
}

Status App::emit(const std::string& event, const json& payload) {
  if (!valid_event_name(event))
    return err("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  std::string text = payload.dump(-1, ' ', false, json::error_handler_t::replace);
  return run_on_main_thread([this, event, text] {
    for (const auto& label : window_labels())
      if (auto* w = window(label)) deliver_event_to(*w, event, text);
  });
}

void App::deliver_event_to(Window& w, const std::string& event, const std::string& payload_json) {
  if (!w.web_view() || !w.listened_events.count(event)) return;
  std::string script = "window.pixmaron && window.pixmaron.__deliver(" + json(event).dump() + ", " +
                       payload_json + ");";
  webkit_web_view_evaluate_javascript(w.web_view(), script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

void App::handle_invocation(Invocation inv) {
  auto responder = inv.responder;
  std::string name = inv.command;
  bool handled = invoke_ ? invoke_(inv) : false;
  if (!handled) responder->reject("Command " + name + " not found");
}

void App::handle_window_event(Window& w, WindowEvent& ev) {
  if (window_events_) window_events_(*this, w, ev);
}

void App::on_second_instance(const std::vector<std::string>& argv, const std::string& cwd) {
  if (single_instance_) single_instance_(*this, argv, cwd);
}

Status App::request_exit(int32_t code) {
  return post([this, code] { process_exit_request(code); });
}

Status App::request_restart() { return request_exit(kRestartExitCode); }

void App::process_exit_request(std::optional<int32_t> code) {
  if (final_code_) return;
  RunEvent ev;
  ev.kind = RunEventKind::ExitRequested;
  ev.exit_code = code;
  if (run_events_) run_events_(*this, ev);
  if (ev.exit_prevented) return;
  final_code_ = code.value_or(0);
  RunEvent exit_ev;
  exit_ev.kind = RunEventKind::Exit;
  exit_ev.exit_code = final_code_;
  if (run_events_) run_events_(*this, exit_ev);
  g_quitting = true;
  if (g_loop) g_main_loop_quit(g_loop);
}

namespace {
std::mutex g_exit_cleanups_mu;
std::vector<std::function<void()>>& exit_cleanups() {
  static auto* v = new std::vector<std::function<void()>>;
  return *v;
}
void run_exit_cleanups() {
  std::vector<std::function<void()>> run;
  {
    std::lock_guard lk(g_exit_cleanups_mu);
    run.swap(exit_cleanups());
  }
  for (auto& fn : run) fn();
}
}  // namespace

void App::add_exit_cleanup(std::function<void()> cleanup) {
  std::lock_guard lk(g_exit_cleanups_mu);
  exit_cleanups().push_back(std::move(cleanup));
}

void App::exit_now(int code) {
  run_exit_cleanups();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

Result<int> App::run(RunEventHandler handler) {
  open_main_queue();
  run_events_ = std::move(handler);
  for (const auto& cfg : config_->windows) {
    auto w = create_window(cfg);
    if (!w.ok()) return err("failed to create window `" + cfg.label + "`: " + w.error());
  }
  if (setup_) {
    auto s = setup_(*this);
    if (!s.ok()) return err("error encountered during setup hook: " + s.error());
  }
  running_ = true;
  g_loop = g_main_loop_new(nullptr, FALSE);
  RunEvent ready;
  ready.kind = RunEventKind::Ready;
  if (run_events_) run_events_(*this, ready);
  g_main_loop_run(g_loop);
  running_ = false;
  close_main_queue();
  drop_byte_stash(nullptr);
  for (const auto& label : window_labels())
    if (auto* w = window(label)) w->destroy();
  // Let destroyed views finish their callbacks.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  int code = final_code_.value_or(0);
  if (code == kRestartExitCode && !options_.argv.empty()) {
    // Restart: the same executable with the same arguments.
    std::vector<char*> args;
    for (auto& a : options_.argv) args.push_back(a.data());
    args.push_back(nullptr);
    release_single_instance();
    run_exit_cleanups();
    // The executable as started: after an update the file there is the new version.
    const std::string& exe = executable_path();
    execv(exe.empty() ? "/proc/self/exe" : exe.c_str(), args.data());
  }
  return code;
}

WebKitWebView* AppInternals::on_automation_create_view(WebKitAutomationSession*, gpointer) {
  static int n = 0;
  WindowConfig cfg;
  cfg.label = "automation-" + std::to_string(n++);
  cfg.url = "";
  auto w = g_app->create_window(cfg);
  return w.ok() ? (*w)->web_view() : nullptr;
}

void AppInternals::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                  gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "pixmaron");
  const auto& id = g_app->config().identity;
  webkit_application_info_set_version(info, id.version_major, id.version_minor, id.version_patch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}

}  // namespace pixmaron::shell
