// The shell's own operations that pages call through window.pixmaron.shell(op, args). Every call
// is checked against the grants of the calling window's label first.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <optional>

#include "common/json_args.hpp"
#include "common/paths.hpp"
#include "config/app_config.hpp"
#include "shell/app.hpp"
#include "shell/assets.hpp"
#include "shell/autostart.hpp"
#include "shell/executable.hpp"
#include "shell/updater.hpp"

namespace pixmaron::shell {

namespace {

// The desktop's notification server, called directly so that every notification carries the
// program's name and its icon (the themed name of the installed desktop entry). The call does not
// wait on the main thread: the page's promise settles with the server's answer.
constexpr const char* kNotificationIcon = "pixmaron";

void send_desktop_notification(const std::string& app_name, const std::string& title,
                               const std::string& body, std::shared_ptr<Responder> responder) {
  GDBusConnection* bus = nullptr;
  if (GApplication* ga = g_application_get_default()) bus = g_application_get_dbus_connection(ga);
  if (bus) {
    g_object_ref(bus);
  } else {
    GError* e = nullptr;
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
    if (!bus) {
      std::string why = e ? e->message : "no session bus";
      g_clear_error(&e);
      return void(responder->reject("Notification could not be sent: " + why));
    }
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(kNotificationIcon));
  GVariant* params = g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0u, kNotificationIcon,
                                   title.c_str(), body.c_str(), nullptr, &hints, -1);
  auto* held = new std::shared_ptr<Responder>(std::move(responder));
  g_dbus_connection_call(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "Notify", params, G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      +[](GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::shared_ptr<Responder>> r(
            static_cast<std::shared_ptr<Responder>*>(data));
        GError* e = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &e);
        if (reply) {
          g_variant_unref(reply);
          (*r)->resolve(nullptr);
        } else {
          std::string why = e ? e->message : "unknown error";
          g_clear_error(&e);
          (*r)->reject("Notification could not be sent: " + why);
        }
      },
      held);
  g_object_unref(bus);
}

// Checked readers of an operation's arguments: an absent or null key gives the fallback, a key of
// the wrong type records the first argument error (in the dispatcher's wording) and gives the
// fallback too, so an operation reads all its keys and then asks failed().
class OpArgs {
 public:
  OpArgs(const std::string& op, const json& args) : op_(op), args_(args) {}

  std::string text(const char* key, std::string fallback = "") {
    const json* v = find(key);
    if (!v) return fallback;
    if (!v->is_string()) return fail(key, invalid_type(*v, "a string")), fallback;
    return v->get<std::string>();
  }
  std::optional<std::string> opt_text(const char* key) {
    const json* v = find(key);
    if (!v) return std::nullopt;
    if (!v->is_string()) return fail(key, invalid_type(*v, "a string")), std::nullopt;
    return v->get<std::string>();
  }
  bool flag(const char* key, bool fallback) {
    const json* v = find(key);
    if (!v) return fallback;
    if (!v->is_boolean()) return fail(key, invalid_type(*v, "a boolean")), fallback;
    return v->get<bool>();
  }
  // Any JSON number, taken to the nearest int and held within the int range.
  int coordinate(const char* key) {
    const json* v = find(key);
    if (!v) return 0;
    if (!v->is_number()) return fail(key, invalid_type(*v, "f64")), 0;
    double d = v->get<double>();
    if (!(d == d)) return 0;
    return static_cast<int>(std::clamp(std::round(d), -2147483648.0, 2147483647.0));
  }
  // An array of {name, extensions: [text]} records.
  json filters(const char* key) {
    const json* v = find(key);
    if (!v) return json::array();
    if (!v->is_array()) return fail(key, invalid_type(*v, "a sequence")), json::array();
    for (const auto& f : *v) {
      if (!f.is_object()) return fail(key, invalid_type(f, "struct DialogFilter")), json::array();
      auto name = f.find("name");
      if (name != f.end() && !name->is_null() && !name->is_string())
        return fail(key, invalid_type(*name, "a string")), json::array();
      auto ext = f.find("extensions");
      if (ext == f.end() || ext->is_null()) continue;
      if (!ext->is_array()) return fail(key, invalid_type(*ext, "a sequence")), json::array();
      for (const auto& e : *ext)
        if (!e.is_string()) return fail(key, invalid_type(e, "a string")), json::array();
    }
    return *v;
  }
  const json* raw(const char* key) { return find(key); }

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  const json* find(const char* key) const {
    auto it = args_.find(key);
    return it == args_.end() || it->is_null() ? nullptr : &*it;
  }
  void fail(const char* key, const std::string& reason) {
    if (error_.empty())
      error_ = "invalid args `" + std::string(key) + "` for operation `" + op_ + "`: " + reason;
  }
  const std::string& op_;
  const json& args_;
  std::string error_;
};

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

struct FileDialogArgs {
  bool multiple = false;
  bool directory = false;
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  json filters = json::array();
};

void run_file_dialog(Window* caller, bool save, const FileDialogArgs& args,
                     std::shared_ptr<Responder> responder) {
  // A page may name the dialog and, for opening, ask for a folder instead of files.
  bool folder = !save && args.directory;
  std::string title = args.title && !args.title->empty() ? *args.title : save ? "Save" : "Open";
  GtkWidget* dlg = gtk_file_chooser_dialog_new(
      title.c_str(), caller ? caller->gtk_window() : nullptr,
      save     ? GTK_FILE_CHOOSER_ACTION_SAVE
      : folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
               : GTK_FILE_CHOOSER_ACTION_OPEN,
      "_Cancel", GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dlg);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  bool multiple = !folder && args.multiple;
  if (!save) gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (args.default_path) {
    std::filesystem::path p = *args.default_path;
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
  // The filters were checked by the reader: objects with a text name and text extensions.
  for (const auto& f : args.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    auto name = f.find("name");
    gtk_file_filter_set_name(filter, name != f.end() && name->is_string()
                                         ? name->get<std::string>().c_str()
                                         : "");
    auto ext = f.find("extensions");
    if (ext != f.end() && ext->is_array())
      for (const auto& e : *ext)
        gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  struct Ctx {
    std::shared_ptr<Responder> r;
    bool multiple;
    // The window whose page may read the files picked (none for a save or a folder).
    std::string reader;
  };
  auto* ctx = new Ctx{std::move(responder), multiple,
                      !save && !folder && caller ? caller->label() : std::string()};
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
                           grant_picked_file(c->reader, static_cast<char*>(l->data));
                           g_free(l->data);
                         }
                         g_slist_free(files);
                       } else if (char* f = gtk_file_chooser_get_filename(ch)) {
                         result = f;
                         grant_picked_file(c->reader, f);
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

void run_message_dialog(Window* caller, const std::string& kind, const std::string& message,
                        const std::optional<std::string>& title,
                        std::shared_ptr<Responder> responder) {
  GtkButtonsType buttons = kind == "dialog.message"   ? GTK_BUTTONS_OK
                           : kind == "dialog.ask"     ? GTK_BUTTONS_YES_NO
                                                      : GTK_BUTTONS_OK_CANCEL;
  GtkWidget* dlg = gtk_message_dialog_new(caller ? caller->gtk_window() : nullptr,
                                          GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO, buttons,
                                          "%s", message.c_str());
  if (title) gtk_window_set_title(GTK_WINDOW(dlg), title->c_str());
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
  if (!args_in.is_object() && !args_in.is_null()) {
    responder->reject("invalid args for operation `" + op + "`: " + invalid_type(args_in, "a map"));
    return;
  }
  const json args = args_in.is_object() ? args_in : json::object();
  OpArgs in(op, args);
  // Answers the first argument error; true when there was one.
  auto refused = [&] {
    if (!in.failed()) return false;
    responder->reject(in.error());
    return true;
  };
  auto need_window = [&](auto fn) {
    std::optional<std::string> label = in.opt_text("label");
    if (refused()) return;
    Window* w = label ? window(*label) : caller;
    if (!w) {
      responder->reject(std::string("window not found"));
      return;
    }
    fn(*w);
  };

  // Events.
  if (op == "event.listen" || op == "event.unlisten") {
    std::string event = in.text("event");
    if (refused()) return;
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
    std::string event = in.text("event");
    std::string to = in.text("target");
    if (refused()) return;
    const json* given = in.raw("payload");
    json payload = given ? *given : json(nullptr);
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
  if (op == "window.set_always_on_top") {
    bool on = in.flag("value", true);
    if (refused()) return;
    return need_window([&](Window& w) {
      w.set_always_on_top(on);
      responder->resolve(nullptr);
    });
  }
  if (op == "window.set_fullscreen") {
    bool on = in.flag("value", true);
    if (refused()) return;
    return need_window([&](Window& w) {
      if (on)
        gtk_window_fullscreen(w.gtk_window());
      else
        gtk_window_unfullscreen(w.gtk_window());
      responder->resolve(nullptr);
    });
  }
  if (op == "window.set_theme") return void(responder->resolve(nullptr));
  if (op == "window.toggle_maximize")
    return need_window([&](Window& w) {
      if (gtk_window_is_maximized(w.gtk_window()))
        gtk_window_unmaximize(w.gtk_window());
      else
        gtk_window_maximize(w.gtk_window());
      responder->resolve(nullptr);
    });
  if (op == "window.start_dragging") {
    // Where the page saw the button pressed (screen coordinates), when it says. The request
    // arrives after the press; a move anchored where the pointer is by then would leave the
    // window behind the pointer by the way it travelled meanwhile.
    const bool pressed_at = args.contains("x") && args.contains("y");
    const int press_x = in.coordinate("x");
    const int press_y = in.coordinate("y");
    if (refused()) return;
    return need_window([&](Window& w) {
      GdkDisplay* d = gdk_display_get_default();
      GdkSeat* seat = d ? gdk_display_get_default_seat(d) : nullptr;
      GdkDevice* ptr = seat ? gdk_seat_get_pointer(seat) : nullptr;
      int x = 0, y = 0;
      GdkModifierType mask = GdkModifierType(0);
      GdkWindow* root = gdk_get_default_root_window();
      if (ptr && root) gdk_window_get_device_position(root, ptr, &x, &y, &mask);
      if (pressed_at) {
        x = press_x;
        y = press_y;
      }
      // A move that starts after the button was released would wait for a release that never
      // comes, holding the pointer and keyboard grabbed (global shortcuts dead) until the next
      // click. The request arrives asynchronously, so only start while the button is still down.
      if (mask & GDK_BUTTON1_MASK) gtk_window_begin_move_drag(w.gtk_window(), 1, x, y, GDK_CURRENT_TIME);
      responder->resolve(nullptr);
    });
  }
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
    int x = in.coordinate("x"), y = in.coordinate("y");
    if (refused()) return;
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
    std::string url = in.text("url");
    if (refused()) return;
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
    std::string text = in.text("text");
    if (refused()) return;
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(),
                           static_cast<gint>(text.size()));
    gtk_clipboard_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    return void(responder->resolve(nullptr));
  }

  if (op == "dialog.save" || op == "dialog.open") {
    FileDialogArgs d;
    d.multiple = in.flag("multiple", false);
    d.directory = in.flag("directory", false);
    d.title = in.opt_text("title");
    d.default_path = in.opt_text("defaultPath");
    d.filters = in.filters("filters");
    if (refused()) return;
    return run_file_dialog(caller, op == "dialog.save", d, std::move(responder));
  }
  if (op == "dialog.message" || op == "dialog.ask" || op == "dialog.confirm") {
    std::string message = in.text("message");
    auto title = in.opt_text("title");
    if (refused()) return;
    return run_message_dialog(caller, op, message, title, std::move(responder));
  }

  if (op == "notification.notify" || op == "notification.show") {
    std::string title = in.text("title", config_->identity.product_name);
    std::string body = in.text("body");
    if (refused()) return;
    return send_desktop_notification(config_->identity.product_name, title, body,
                                     std::move(responder));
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
    std::string which = in.text("directory");
    if (refused()) return;
    if (which == "temp") return void(responder->resolve(temp_dir().string()));
    if (which == "home") return void(responder->resolve(home_dir().string()));
    return void(responder->reject("unknown directory"));
  }

  if (op.rfind("updater.", 0) == 0) return updater::handle_operation(*this, caller, op, args, std::move(responder));

  responder->reject(op + " is not available on this platform");
}

}  // namespace pixmaron::shell
