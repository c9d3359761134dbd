// The shell's own operations that pages call through window.pixmaron.shell(op, args). Every call
// is checked against the grants of the calling window's label first.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fstream>

#include "common/paths.hpp"
#include "config/app_config.hpp"
#include "shell/app.hpp"
#include "shell/autostart.hpp"
#include "shell/executable.hpp"
#include "shell/updater.hpp"

namespace pixmaron::shell {

namespace {

json monitor_json(GdkMonitor* m) {
  if (!m) return nullptr;
  GdkRectangle r;
  gdk_monitor_get_geometry(m, &r);
  int scale = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  return json{{"name", model ? json(model) : json(nullptr)},
              {"position", {{"x", r.x * scale}, {"y", r.y * scale}}},
              {"size", {{"width", r.width * scale}, {"height", r.height * scale}}},
              {"scaleFactor", static_cast<double>(scale)}};
}

std::string url_scheme(const std::string& url) {
  char* s = g_uri_parse_scheme(url.c_str());
  std::string out = s ? s : "";
  g_free(s);
  for (auto& c : out) c = static_cast<char>(g_ascii_tolower(c));
  return out;
}

void run_file_dialog(Window* caller, bool save, const json& args,
                     std::shared_ptr<Responder> responder) {
  // A page may name the dialog and, for opening, ask for a folder instead of files.
  bool folder = !save && args.contains("directory") && args["directory"].is_boolean() &&
                args["directory"].get<bool>();
  std::string title = save ? "Save" : "Open";
  if (args.contains("title") && args["title"].is_string() && !args["title"].get<std::string>().empty())
    title = args["title"].get<std::string>();
  GtkWidget* dlg = gtk_file_chooser_dialog_new(
      title.c_str(), caller ? caller->gtk_window() : nullptr,
      save     ? GTK_FILE_CHOOSER_ACTION_SAVE
      : folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
               : GTK_FILE_CHOOSER_ACTION_OPEN,
      "_Cancel", GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dlg);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  bool multiple = !folder && args.contains("multiple") && args["multiple"].is_boolean() &&
                  args["multiple"].get<bool>();
  if (!save) gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (args.contains("defaultPath") && args["defaultPath"].is_string()) {
    std::filesystem::path p = args["defaultPath"].get<std::string>();
    if (save) {
      if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
      gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    } else if (!gtk_file_chooser_set_current_folder(chooser, p.c_str()) && folder) {
      gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
    }
  } else if (folder) {
    // A folder is picked in a folder; the list of recent files has none to pick.
    gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
  }
  if (args.contains("filters") && args["filters"].is_array()) {
    for (const auto& f : args["filters"]) {
      if (!f.is_object()) continue;
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.value("name", "").c_str());
      if (f.contains("extensions") && f["extensions"].is_array())
        for (const auto& e : f["extensions"])
          if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
      gtk_file_chooser_add_filter(chooser, filter);
    }
  }
  struct Ctx {
    std::shared_ptr<Responder> r;
    bool multiple;
  };
  auto* ctx = new Ctx{std::move(responder), multiple};
  g_signal_connect(dlg, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
                     auto* c = static_cast<Ctx*>(data);
                     json result = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GtkFileChooser* ch = GTK_FILE_CHOOSER(d);
                       if (c->multiple) {
                         result = json::array();
                         GSList* files = gtk_file_chooser_get_filenames(ch);
                         for (GSList* l = files; l; l = l->next) {
                           result.push_back(static_cast<char*>(l->data));
                           g_free(l->data);
                         }
                         g_slist_free(files);
                       } else if (char* f = gtk_file_chooser_get_filename(ch)) {
                         result = f;
                         g_free(f);
                       }
                     }
                     c->r->resolve(result);
                     delete c;
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   ctx);
  gtk_widget_show(dlg);
}

void run_message_dialog(Window* caller, const std::string& kind, const json& args,
                        std::shared_ptr<Responder> responder) {
  std::string message = args.value("message", "");
  GtkButtonsType buttons = kind == "dialog.message"   ? GTK_BUTTONS_OK
                           : kind == "dialog.ask"     ? GTK_BUTTONS_YES_NO
                                                      : GTK_BUTTONS_OK_CANCEL;
  GtkWidget* dlg = gtk_message_dialog_new(caller ? caller->gtk_window() : nullptr,
                                          GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO, buttons,
                                          "%s", message.c_str());
  if (args.contains("title") && args["title"].is_string())
    gtk_window_set_title(GTK_WINDOW(dlg), args["title"].get<std::string>().c_str());
  auto* r = new std::shared_ptr<Responder>(std::move(responder));
  g_signal_connect(dlg, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
                     auto* rr = static_cast<std::shared_ptr<Responder>*>(data);
                     (*rr)->resolve(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
                     delete rr;
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   r);
  gtk_widget_show(dlg);
}

}  // namespace

void App::shell_operation(Window* caller, const std::string& op, const json& args_in,
                          std::shared_ptr<Responder> responder) {
  const std::string label = caller ? caller->label() : "";
  if (!config_->capabilities.allows(op, label)) {
    responder->reject(op + " not allowed on window \"" + label + "\"");
    return;
  }
  const json args = args_in.is_object() ? args_in : json::object();
  auto target = [&]() -> Window* {
    if (args.contains("label") && args["label"].is_string())
      return window(args["label"].get<std::string>());
    return caller;
  };
  auto need_window = [&](auto fn) {
    Window* w = target();
    if (!w) {
      responder->reject(std::string("window not found"));
      return;
    }
    fn(*w);
  };

  // Events.
  if (op == "event.listen" || op == "event.unlisten") {
    std::string event = args.value("event", "");
    if (!valid_event_name(event)) {
      responder->reject("invalid event name");
      return;
    }
    if (op == "event.listen")
      caller->listened_events.insert(event);
    else
      caller->listened_events.erase(event);
    responder->resolve(nullptr);
    return;
  }
  if (op == "event.emit" || op == "event.emit_to") {
    std::string event = args.value("event", "");
    json payload = args.contains("payload") ? args["payload"] : json(nullptr);
    if (!valid_event_name(event)) {
      responder->reject("invalid event name");
      return;
    }
    if (op == "event.emit") {
      auto s = emit(event, payload);
      if (s.ok())
        responder->resolve(nullptr);
      else
        responder->reject(s.error());
    } else {
      std::string to = args.value("target", "");
      if (Window* w = window(to)) deliver_event_to(*w, event, payload.dump());
      responder->resolve(nullptr);
    }
    return;
  }

  // Application.
  if (op == "app.version") return void(responder->resolve(config_->identity.version));
  if (op == "app.name") return void(responder->resolve(config_->identity.product_name));
  if (op == "app.identifier") return void(responder->resolve(config_->identity.identifier));
  if (op == "app.shell_version") return void(responder->resolve(std::string(kVersion)));
  if (op == "app.bundle_type") return void(responder->resolve(nullptr));

  // Windows.
  if (op == "window.show") return need_window([&](Window& w) { w.show(); responder->resolve(nullptr); });
  if (op == "window.hide") return need_window([&](Window& w) { w.hide(); responder->resolve(nullptr); });
  if (op == "window.close")
    return need_window([&](Window& w) { w.request_close(); responder->resolve(nullptr); });
  if (op == "window.destroy")
    return need_window([&](Window& w) { w.destroy(); responder->resolve(nullptr); });
  if (op == "window.set_focus")
    return need_window([&](Window& w) { w.focus(); responder->resolve(nullptr); });
  if (op == "window.unminimize")
    return need_window([&](Window& w) { w.unminimize(); responder->resolve(nullptr); });
  if (op == "window.minimize")
    return need_window([&](Window& w) { w.minimize(); responder->resolve(nullptr); });
  if (op == "window.is_visible")
    return need_window([&](Window& w) { responder->resolve(w.is_visible()); });
  if (op == "window.is_minimized")
    return need_window([&](Window& w) { responder->resolve(w.is_minimized()); });
  if (op == "window.is_focused")
    return need_window([&](Window& w) { responder->resolve(w.is_focused()); });
  if (op == "window.is_maximized")
    return need_window([&](Window& w) {
      responder->resolve(w.gtk_window() && gtk_window_is_maximized(w.gtk_window()));
    });
  if (op == "window.is_always_on_top" || op == "window.is_fullscreen" ||
      op == "window.is_enabled" || op == "window.is_closable" || op == "window.is_decorated" ||
      op == "window.is_resizable" || op == "window.is_maximizable" ||
      op == "window.is_minimizable")
    return need_window([&](Window& w) {
      GtkWindow* g = w.gtk_window();
      bool v = true;
      if (op == "window.is_decorated") v = g && gtk_window_get_decorated(g);
      if (op == "window.is_resizable") v = g && gtk_window_get_resizable(g);
      if (op == "window.is_closable") v = g && gtk_window_get_deletable(g);
      if (op == "window.is_always_on_top" || op == "window.is_fullscreen") {
        GdkWindow* gw = g ? gtk_widget_get_window(GTK_WIDGET(g)) : nullptr;
        GdkWindowState st = gw ? gdk_window_get_state(gw) : static_cast<GdkWindowState>(0);
        v = op == "window.is_fullscreen" ? (st & GDK_WINDOW_STATE_FULLSCREEN) != 0
                                         : (st & GDK_WINDOW_STATE_ABOVE) != 0;
      }
      responder->resolve(v);
    });
  if (op == "window.scale_factor")
    return need_window([&](Window& w) { responder->resolve(w.scale_factor()); });
  if (op == "window.title")
    return need_window([&](Window& w) {
      const char* t = w.gtk_window() ? gtk_window_get_title(w.gtk_window()) : "";
      responder->resolve(std::string(t ? t : ""));
    });
  if (op == "window.theme") return need_window([&](Window&) { responder->resolve("light"); });
  if (op == "window.inner_size" || op == "window.outer_size")
    return need_window([&](Window& w) {
      auto [width, height] = w.size();
      double s = w.scale_factor();
      responder->resolve(json{{"width", width * s}, {"height", height * s}});
    });
  if (op == "window.inner_position" || op == "window.outer_position")
    return need_window([&](Window& w) {
      auto [x, y] = w.position();
      double s = w.scale_factor();
      responder->resolve(json{{"x", x * s}, {"y", y * s}});
    });
  if (op == "window.set_always_on_top")
    return need_window([&](Window& w) {
      w.set_always_on_top(args.value("value", true));
      responder->resolve(nullptr);
    });
  if (op == "window.set_fullscreen")
    return need_window([&](Window& w) {
      if (args.value("value", true))
        gtk_window_fullscreen(w.gtk_window());
      else
        gtk_window_unfullscreen(w.gtk_window());
      responder->resolve(nullptr);
    });
  if (op == "window.set_theme") return void(responder->resolve(nullptr));
  if (op == "window.toggle_maximize")
    return need_window([&](Window& w) {
      if (gtk_window_is_maximized(w.gtk_window()))
        gtk_window_unmaximize(w.gtk_window());
      else
        gtk_window_maximize(w.gtk_window());
      responder->resolve(nullptr);
    });
  if (op == "window.start_dragging")
    return need_window([&](Window& w) {
      GdkDisplay* d = gdk_display_get_default();
      GdkSeat* seat = d ? gdk_display_get_default_seat(d) : nullptr;
      GdkDevice* ptr = seat ? gdk_seat_get_pointer(seat) : nullptr;
      int x = 0, y = 0;
      GdkModifierType mask = GdkModifierType(0);
      GdkWindow* root = gdk_get_default_root_window();
      if (ptr && root) gdk_window_get_device_position(root, ptr, &x, &y, &mask);
      // A move that starts after the button was released would wait for a release that never
      // comes, holding the pointer and keyboard grabbed (global shortcuts dead) until the next
      // click. The request arrives asynchronously, so only start while the button is still down.
      if (mask & GDK_BUTTON1_MASK) gtk_window_begin_move_drag(w.gtk_window(), 1, x, y, GDK_CURRENT_TIME);
      responder->resolve(nullptr);
    });
  if (op == "window.list") {
    json out = json::array();
    for (const auto& l : window_labels()) out.push_back(l);
    return void(responder->resolve(out));
  }
  if (op == "window.primary_monitor")
    return void(responder->resolve(monitor_json(gdk_display_get_primary_monitor(gdk_display_get_default()))));
  if (op == "window.available_monitors") {
    json out = json::array();
    GdkDisplay* d = gdk_display_get_default();
    for (int i = 0; i < gdk_display_get_n_monitors(d); ++i)
      out.push_back(monitor_json(gdk_display_get_monitor(d, i)));
    return void(responder->resolve(out));
  }
  if (op == "window.current_monitor")
    return need_window([&](Window& w) {
      GdkWindow* gw = w.gtk_window() ? gtk_widget_get_window(GTK_WIDGET(w.gtk_window())) : nullptr;
      responder->resolve(
          gw ? monitor_json(gdk_display_get_monitor_at_window(gdk_display_get_default(), gw)) : json(nullptr));
    });
  if (op == "window.monitor_from_point") {
    int x = args.value("x", 0), y = args.value("y", 0);
    return void(responder->resolve(
        monitor_json(gdk_display_get_monitor_at_point(gdk_display_get_default(), x, y))));
  }
  if (op == "window.cursor_position") {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    int x = 0, y = 0;
    if (GdkDevice* p = seat ? gdk_seat_get_pointer(seat) : nullptr)
      gdk_device_get_position(p, nullptr, &x, &y);
    return void(responder->resolve(json{{"x", x}, {"y", y}}));
  }
  if (op == "webview.list") {
    json out = json::array();
    for (const auto& l : window_labels()) out.push_back(l);
    return void(responder->resolve(out));
  }

  // URL opener: only the granted schemes.
  if (op == "opener.open_url") {
    std::string url = args.value("url", "");
    std::string scheme = url_scheme(url);
    bool allowed = false;
    for (const auto& s : config_->capabilities.opener_schemes) allowed |= s == scheme;
    if (!allowed) return void(responder->reject("Not allowed to open url " + url));
    GError* e = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &e)) {
      std::string m = e ? e->message : "unknown error";
      g_clear_error(&e);
      return void(responder->reject("Failed to open url: " + m));
    }
    return void(responder->resolve(nullptr));
  }

  if (op == "clipboard.write_text") {
    std::string text = args.value("text", "");
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(),
                           static_cast<gint>(text.size()));
    gtk_clipboard_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    return void(responder->resolve(nullptr));
  }

  if (op == "dialog.save" || op == "dialog.open")
    return run_file_dialog(caller, op == "dialog.save", args, std::move(responder));
  if (op == "dialog.message" || op == "dialog.ask" || op == "dialog.confirm")
    return run_message_dialog(caller, op, args, std::move(responder));

  if (op == "notification.notify" || op == "notification.show") {
    GNotification* n = g_notification_new(args.value("title", config_->identity.product_name).c_str());
    g_notification_set_body(n, args.value("body", "").c_str());
    if (GApplication* ga = g_application_get_default()) g_application_send_notification(ga, nullptr, n);
    g_object_unref(n);
    return void(responder->resolve(nullptr));
  }
  if (op == "notification.is_permission_granted") return void(responder->resolve(true));
  if (op == "notification.request_permission" || op == "notification.permission_state")
    return void(responder->resolve("granted"));

  if (op == "autostart.is_enabled") return void(responder->resolve(autostart::is_enabled()));
  if (op == "autostart.enable" || op == "autostart.disable") {
    auto s = op == "autostart.enable" ? autostart::enable(executable_path()) : autostart::disable();
    if (!s.ok()) return void(responder->reject(s.error()));
    return void(responder->resolve(nullptr));
  }

  if (op == "path.resolve_directory") {
    std::string which = args.value("directory", "");
    if (which == "temp") return void(responder->resolve(temp_dir().string()));
    if (which == "home") return void(responder->resolve(home_dir().string()));
    return void(responder->reject("unknown directory"));
  }

  if (op.rfind("updater.", 0) == 0) return updater::handle_operation(*this, caller, op, args, std::move(responder));

  responder->reject(op + " is not available on this platform");
}

}  // namespace pixmaron::shell
