// The shell's own operations that pages call through window.pixmaron.shell(op, args). Every call
// is checked against the grants of the calling window's label first.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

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

// Every path ends in one answer: a rejection at once when no bus can be reached, otherwise
// whatever the callback makes of the server's reply. The function itself returns as soon as the
// call has been sent.
void send_desktop_notification(const std::string& app_name, const std::string& title,
                               const std::string& body, std::shared_ptr<Responder> responder) {
  GDBusConnection* bus = nullptr;
  if (GApplication* ga = g_application_get_default()) bus = g_application_get_dbus_connection(ga);
  if (bus) {
    // The application's connection is only borrowed, while g_bus_get_sync hands over a reference
    // of its own. Taking one here lets the single unref at the end be right for both cases.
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
  // The arguments follow the order of the Notify method: 0 as the id to replace makes a new
  // notification, the null builder becomes an empty list of actions, and -1 leaves the display
  // time to the server. The hints builder is consumed here and needs no clearing.
  GVariant* params = g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0u, kNotificationIcon,
                                   title.c_str(), body.c_str(), nullptr, &hints, -1);
  // The C callback receives a single pointer, so the shared pointer itself is moved to the heap.
  // From here on only the callback may answer, and it also frees this holder.
  auto* held = new std::shared_ptr<Responder>(std::move(responder));
  // The call gives up after 5000 ms, and a reply that is not a single unsigned integer counts as
  // an error, so the promise is rejected in both cases rather than left open.
  g_dbus_connection_call(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "Notify", params, G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      +[](GObject* source, GAsyncResult* res, gpointer data) {
        // Takes the holder back at once, so it is freed on both branches below.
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
  // The pending call keeps its own reference to the connection, so dropping this one does not cut
  // it short.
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
    // fail() returns nothing; the comma lets one statement record the error and still return the
    // fallback. The other readers use the same form.
    if (!v->is_string()) return fail(key, invalid_type(*v, "a string")), fallback;
    return v->get<std::string>();
  }
  // Unlike text(), this keeps a missing key apart from an empty string: {"title": ""} gives an
  // empty text, {} gives nullopt. need_window relies on that to tell "no label" from a label that
  // matches nothing.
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
    // NaN is the one number unequal to itself. It has to leave here, because clamp would let it
    // through and converting it to int is undefined.
    if (!(d == d)) return 0;
    // Clamping comes before the cast, since a double outside the int range cannot be converted.
    // 12.6 gives 13, -2.5 gives -3 (halves go away from zero) and 3e9 gives 2147483647.
    return static_cast<int>(std::clamp(std::round(d), -2147483648.0, 2147483647.0));
  }
  // An array of {name, extensions: [text]} records.
  json filters(const char* key) {
    // The whole structure is walked before any of it is returned, so the caller gets either a list
    // it can read without further type checks or an empty one with the error recorded.
    const json* v = find(key);
    if (!v) return json::array();
    if (!v->is_array()) return fail(key, invalid_type(*v, "a sequence")), json::array();
    for (const auto& f : *v) {
      if (!f.is_object()) return fail(key, invalid_type(f, "struct DialogFilter")), json::array();
      auto name = f.find("name");
      // The name may be missing or null; only a value of another type is an error. run_file_dialog
      // then shows an empty name.
      if (name != f.end() && !name->is_null() && !name->is_string())
        return fail(key, invalid_type(*name, "a string")), json::array();
      auto ext = f.find("extensions");
      // A record without extensions stays in the result, as the loop only checks and does not
      // remove anything.
      if (ext == f.end() || ext->is_null()) continue;
      if (!ext->is_array()) return fail(key, invalid_type(*ext, "a sequence")), json::array();
      for (const auto& e : *ext)
        if (!e.is_string()) return fail(key, invalid_type(e, "a string")), json::array();
    }
    return *v;
  }
  // An array of texts.
  std::vector<std::string> text_list(const char* key) {
    const json* v = find(key);
    if (!v) return {};
    if (!v->is_array()) return fail(key, invalid_type(*v, "a sequence")), std::vector<std::string>{};
    std::vector<std::string> out;
    for (const auto& e : *v) {
      if (!e.is_string()) return fail(key, invalid_type(e, "a string")), std::vector<std::string>{};
      out.push_back(e.get<std::string>());
    }
    return out;
  }
  // Gives the value without a type check, for arguments that may be any JSON. The pointer leads
  // into the call's arguments and is good only as long as they are; null means absent or JSON
  // null.
  const json* raw(const char* key) { return find(key); }

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  const json* find(const char* key) const {
    // All the readers come through here, which is what makes an explicit null behave like a
    // missing key for each of them.
    auto it = args_.find(key);
    return it == args_.end() || it->is_null() ? nullptr : &*it;
  }
  void fail(const char* key, const std::string& reason) {
    // Later errors are dropped, so the message names the first bad key in the order the operation
    // reads them, not the order in which the page wrote them.
    if (error_.empty())
      error_ = "invalid args `" + std::string(key) + "` for operation `" + op_ + "`: " + reason;
  }
  // Both are references, not copies: the operation name and the arguments must outlive this
  // reader. App::shell_operation holds them for the length of the call.
  const std::string& op_;
  const json& args_;
  std::string error_;
};

// Turns a monitor into the record the monitor operations answer with. A null monitor becomes JSON
// null, so callers can pass on a GDK result without testing it.
json monitor_json(GdkMonitor* m) {
  if (!m) return nullptr;
  GdkRectangle r;
  // GDK reports the geometry in application pixels; multiplying by the whole-number scale gives
  // device pixels. A monitor of 1920x1080 at scale 2 is reported as 3840x2160, with its position
  // scaled the same way.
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
  // The ASCII version does not depend on the locale, so the comparison with the granted schemes
  // comes out the same on every system.
  for (auto& c : out) c = static_cast<char>(g_ascii_tolower(c));
  return out;
}

// What a page may ask of a file dialog. `multiple` and `directory` matter only when opening, and
// `directory` overrules `multiple`; run_file_dialog applies both rules.
struct FileDialogArgs {
  bool multiple = false;
  bool directory = false;
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  json filters = json::array();
};

// Shows the dialog and returns at once; the answer comes later from the response handler. The page
// gets null when nothing was accepted, an array of paths when several files may be picked, and a
// single path otherwise.
void run_file_dialog(Window* caller, bool save, const FileDialogArgs& args,
                     std::shared_ptr<Responder> responder) {
  // A page may name the dialog and, for opening, ask for a folder instead of files.
  bool folder = !save && args.directory;
  // A title that is missing or empty falls back to "Save" or "Open".
  std::string title = args.title && !args.title->empty() ? *args.title : save ? "Save" : "Open";
  GtkWidget* dlg = gtk_file_chooser_dialog_new(
      title.c_str(), caller ? caller->gtk_window() : nullptr,
      save     ? GTK_FILE_CHOOSER_ACTION_SAVE
      : folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
               : GTK_FILE_CHOOSER_ACTION_OPEN,
      "_Cancel", GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dlg);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  // Picking a folder always gives one path: {"directory": true, "multiple": true} answers with a
  // string, not an array. The handler uses this same value to choose the form of the result, so
  // the two cannot disagree.
  bool multiple = !folder && args.multiple;
  if (!save) gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (args.default_path) {
    std::filesystem::path p = *args.default_path;
    if (save) {
      // When saving, the default path is split: "/home/a/pic.png" opens /home/a with "pic.png"
      // filled in as the name. A bare "pic.png" has no parent, so it sets the name and leaves the
      // folder to the chooser.
      if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
      gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    } else if (!gtk_file_chooser_set_current_folder(chooser, p.c_str()) && folder) {
      // Reached only when a folder is being picked and the default path could not be used as the
      // starting folder. When opening files, the chooser is left where it starts by itself.
      gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
    }
  } else if (folder) {
    // A folder is picked in a folder; the list of recent files has none to pick.
    gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
  }
  // The filters were checked by the reader: objects with a text name and text extensions.
  for (const auto& f : args.filters) {
    // A new filter starts with a floating reference, which the chooser takes over when it is added
    // below, so there is nothing to release here.
    GtkFileFilter* filter = gtk_file_filter_new();
    auto name = f.find("name");
    // The temporary string lives until the end of this statement and GTK copies the name, so
    // passing its c_str() is sound.
    gtk_file_filter_set_name(filter, name != f.end() && name->is_string()
                                         ? name->get<std::string>().c_str()
                                         : "");
    auto ext = f.find("extensions");
    // An extension is given without its dot: "png" becomes the pattern "*.png". A filter that ends
    // up with no patterns matches no files.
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
  // The context belongs to the response handler, which deletes it. It holds the caller's label
  // rather than the Window pointer, so the handler does not depend on that window still existing
  // when the user answers.
  auto* ctx = new Ctx{std::move(responder), multiple,
                      !save && !folder && caller ? caller->label() : std::string()};
  g_signal_connect(dlg, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
                     auto* c = static_cast<Ctx*>(data);
                     // Stays null unless the user accepts. Cancelling and closing the dialog both
                     // arrive as other responses, so the page's promise settles in those cases
                     // too.
                     json result = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GtkFileChooser* ch = GTK_FILE_CHOOSER(d);
                       if (c->multiple) {
                         result = json::array();
                         // The list and the names in it are separate allocations: each name is
                         // freed in the loop after its last use, and g_slist_free then releases
                         // only the links.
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
                     // The answer goes out before the context is deleted, because the context
                     // holds the responder. The dialog is destroyed last.
                     c->r->resolve(result);
                     delete c;
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   ctx);
  gtk_widget_show(dlg);
}

// Serves message, ask and confirm, with `kind` being the full operation name. Like the file dialog
// it returns at once, and the answer is a boolean given by the response handler.
void run_message_dialog(Window* caller, const std::string& kind, const std::string& message,
                        const std::optional<std::string>& title,
                        std::shared_ptr<Responder> responder) {
  GtkButtonsType buttons = kind == "dialog.message"   ? GTK_BUTTONS_OK
                           : kind == "dialog.ask"     ? GTK_BUTTONS_YES_NO
                                                      : GTK_BUTTONS_OK_CANCEL;
  // The message is passed as an argument to "%s" and not as the format itself, so a text such as
  // "100% done" is shown as written.
  GtkWidget* dlg = gtk_message_dialog_new(caller ? caller->gtk_window() : nullptr,
                                          GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO, buttons,
                                          "%s", message.c_str());
  if (title) gtk_window_set_title(GTK_WINDOW(dlg), title->c_str());
  // Heap holder for the responder, as the signal carries one pointer; the handler below deletes it
  // after answering.
  auto* r = new std::shared_ptr<Responder>(std::move(responder));
  // Only OK and Yes answer true. No, Cancel and closing the dialog all answer false, so a page
  // cannot tell them apart.
  g_signal_connect(dlg, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
                     auto* rr = static_cast<std::shared_ptr<Responder>*>(data);
                     (*rr)->resolve(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
                     delete rr;
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   r);
  gtk_widget_show(dlg);
}

// One call of an operation: who called, its arguments and its answer.
struct OpCall {
  App& app;
  Window* caller;
  const std::string& op;
  const json& args;
  // Reads the same arguments as `args`, with checks. Errors gather in it until refused() is asked,
  // so a body should ask before it acts on the values.
  OpArgs in;
  // A reference to the responder held by App::shell_operation, so that a body which answers later
  // can move it out. After such a move, resolve(), reject() and refused() must not be used on this
  // call.
  std::shared_ptr<Responder>& responder;

  void resolve(json value) { responder->resolve(std::move(value)); }
  void reject(const std::string& text) { responder->reject(text); }
  // Answers the first argument error; true when there was one.
  bool refused() {
    // When this gives true the call has already been answered, and the body must return without
    // answering again.
    if (!in.failed()) return false;
    responder->reject(in.error());
    return true;
  }
  // Runs fn on the window named by the `label` argument, the caller's own without one.
  template <class Fn>
  void need_window(Fn fn) {
    // A label of the wrong type is refused as an argument error, while a label that names no
    // window is rejected as not found. fn runs only with an existing window and has to answer the
    // call itself.
    std::optional<std::string> label = in.opt_text("label");
    if (refused()) return;
    Window* w = label ? app.window(*label) : caller;
    if (!w) {
      responder->reject(std::string("window not found"));
      return;
    }
    fn(*w);
  }
};

using OpBody = void (*)(OpCall&);

// ---- events ----

void event_listen(OpCall& c) {
  // Listening and unlistening share this body, and c.op decides which one is done. The
  // subscription is kept on the calling window, so a page changes only its own window's set.
  std::string event = c.in.text("event");
  if (c.refused()) return;
  if (!App::valid_event_name(event)) return c.reject("invalid event name");
  if (c.op == "event.listen")
    c.caller->listened_events.insert(event);
  else
    c.caller->listened_events.erase(event);
  c.resolve(nullptr);
}

// Handles both emit and emit_to. The target is read in both cases but used only by emit_to.
void event_emit(OpCall& c) {
  std::string event = c.in.text("event");
  std::string to = c.in.text("target");
  if (c.refused()) return;
  // A missing payload and an explicit null look the same here; both are sent on as JSON null.
  const json* given = c.in.raw("payload");
  json payload = given ? *given : json(nullptr);
  if (!App::valid_event_name(event)) return c.reject("invalid event name");
  if (c.op == "event.emit") {
    auto s = c.app.emit(event, payload);
    if (s.ok())
      c.resolve(nullptr);
    else
      c.reject(s.error());
  } else {
    // A target that names no window is not an error: nothing is delivered and the promise still
    // resolves. A failed plain emit, by contrast, is rejected with its reason.
    if (Window* w = c.app.window(to)) c.app.deliver_event_to(*w, event, payload.dump());
    c.resolve(nullptr);
  }
}

// ---- the application ----

void app_version(OpCall& c) { c.resolve(c.app.config().identity.version); }
void app_name(OpCall& c) { c.resolve(c.app.config().identity.product_name); }
void app_identifier(OpCall& c) { c.resolve(c.app.config().identity.identifier); }
void app_shell_version(OpCall& c) { c.resolve(std::string(kVersion)); }
// For operations that have nothing to report or change here, such as app.bundle_type and
// window.set_theme. The page's call succeeds with null.
void answer_null(OpCall& c) { c.resolve(nullptr); }

// ---- windows ----

void window_show(OpCall& c) {
  c.need_window([&](Window& w) { w.show(); c.resolve(nullptr); });
}
void window_hide(OpCall& c) {
  c.need_window([&](Window& w) { w.hide(); c.resolve(nullptr); });
}
void window_close(OpCall& c) {
  c.need_window([&](Window& w) { w.request_close(); c.resolve(nullptr); });
}
void window_destroy(OpCall& c) {
  c.need_window([&](Window& w) { w.destroy(); c.resolve(nullptr); });
}
void window_set_focus(OpCall& c) {
  c.need_window([&](Window& w) { w.focus(); c.resolve(nullptr); });
}
void window_unminimize(OpCall& c) {
  c.need_window([&](Window& w) { w.unminimize(); c.resolve(nullptr); });
}
void window_minimize(OpCall& c) {
  c.need_window([&](Window& w) { w.minimize(); c.resolve(nullptr); });
}
void window_is_visible(OpCall& c) {
  c.need_window([&](Window& w) { c.resolve(w.is_visible()); });
}
void window_is_minimized(OpCall& c) {
  c.need_window([&](Window& w) { c.resolve(w.is_minimized()); });
}
void window_is_focused(OpCall& c) {
  c.need_window([&](Window& w) { c.resolve(w.is_focused()); });
}
void window_is_maximized(OpCall& c) {
  // Without a toolkit window the answer is false rather than an error.
  c.need_window([&](Window& w) { c.resolve(w.gtk_window() && gtk_window_is_maximized(w.gtk_window())); });
}
// The window's states read from the toolkit; the others (enabled, closable by the program,
// maximizable, minimizable) are always true here.
void window_state(OpCall& c) {
  c.need_window([&](Window& w) {
    const std::string& op = c.op;
    GtkWindow* g = w.gtk_window();
    // This starting value is the final answer for is_enabled, is_maximizable and is_minimizable,
    // since no test below names them. An operation added to this body without its own test would
    // answer true as well.
    bool v = true;
    if (op == "window.is_decorated") v = g && gtk_window_get_decorated(g);
    if (op == "window.is_resizable") v = g && gtk_window_get_resizable(g);
    if (op == "window.is_closable") v = g && gtk_window_get_deletable(g);
    if (op == "window.is_always_on_top" || op == "window.is_fullscreen") {
      // These two states belong to the GdkWindow, which exists only once the widget has been
      // realized. Before that the state is taken as 0 and both operations answer false.
      GdkWindow* gw = g ? gtk_widget_get_window(GTK_WIDGET(g)) : nullptr;
      GdkWindowState st = gw ? gdk_window_get_state(gw) : static_cast<GdkWindowState>(0);
      v = op == "window.is_fullscreen" ? (st & GDK_WINDOW_STATE_FULLSCREEN) != 0
                                       : (st & GDK_WINDOW_STATE_ABOVE) != 0;
    }
    c.resolve(v);
  });
}
void window_scale_factor(OpCall& c) {
  c.need_window([&](Window& w) { c.resolve(w.scale_factor()); });
}
void window_title(OpCall& c) {
  c.need_window([&](Window& w) {
    // GTK returns null for a window without a title, so both that and a missing toolkit window
    // become an empty string.
    const char* t = w.gtk_window() ? gtk_window_get_title(w.gtk_window()) : "";
    c.resolve(std::string(t ? t : ""));
  });
}
void window_theme(OpCall& c) {
  // The answer is fixed, but it still goes through need_window so that an unknown label is
  // rejected as in the other window operations.
  c.need_window([&](Window&) { c.resolve("light"); });
}
void window_size(OpCall& c) {
  c.need_window([&](Window& w) {
    // The size is multiplied by the scale factor: 800x600 at scale 2 is answered as 1600x1200. The
    // inner_size and outer_size operations both come here and give the same numbers.
    auto [width, height] = w.size();
    double s = w.scale_factor();
    c.resolve(json{{"width", width * s}, {"height", height * s}});
  });
}
void window_position(OpCall& c) {
  c.need_window([&](Window& w) {
    // Scaled in the same way as the size, and likewise one answer for both inner_position and
    // outer_position.
    auto [x, y] = w.position();
    double s = w.scale_factor();
    c.resolve(json{{"x", x * s}, {"y", y * s}});
  });
}
void window_set_always_on_top(OpCall& c) {
  // Without a value the call turns the state on; turning it off takes an explicit false. The flag
  // is checked before the window is looked up, so a bad value is reported ahead of an unknown
  // label.
  bool on = c.in.flag("value", true);
  if (c.refused()) return;
  c.need_window([&](Window& w) {
    w.set_always_on_top(on);
    c.resolve(nullptr);
  });
}
void window_set_fullscreen(OpCall& c) {
  bool on = c.in.flag("value", true);
  if (c.refused()) return;
  c.need_window([&](Window& w) {
    if (on)
      gtk_window_fullscreen(w.gtk_window());
    else
      gtk_window_unfullscreen(w.gtk_window());
    c.resolve(nullptr);
  });
}
void window_toggle_maximize(OpCall& c) {
  c.need_window([&](Window& w) {
    // The direction is chosen from the state at the moment of the call, so the page need not know
    // or pass the current one.
    if (gtk_window_is_maximized(w.gtk_window()))
      gtk_window_unmaximize(w.gtk_window());
    else
      gtk_window_maximize(w.gtk_window());
    c.resolve(nullptr);
  });
}
void window_start_dragging(OpCall& c) {
  // Where the page saw the button pressed (screen coordinates), when it says. The request
  // arrives after the press; a move anchored where the pointer is by then would leave the
  // window behind the pointer by the way it travelled meanwhile.
  const bool pressed_at = c.args.contains("x") && c.args.contains("y");
  const int press_x = c.in.coordinate("x");
  const int press_y = c.in.coordinate("y");
  if (c.refused()) return;
  c.need_window([&](Window& w) {
    GdkDisplay* d = gdk_display_get_default();
    GdkSeat* seat = d ? gdk_display_get_default_seat(d) : nullptr;
    GdkDevice* ptr = seat ? gdk_seat_get_pointer(seat) : nullptr;
    int x = 0, y = 0;
    GdkModifierType mask = GdkModifierType(0);
    GdkWindow* root = gdk_get_default_root_window();
    // Asked relative to the root window, which gives screen coordinates. The call is needed even
    // when the page sent a point, because it also fills in the button mask tested below.
    if (ptr && root) gdk_window_get_device_position(root, ptr, &x, &y, &mask);
    if (pressed_at) {
      // Only the position is replaced; the mask keeps the state of the buttons as it is now.
      x = press_x;
      y = press_y;
    }
    // A move that starts after the button was released would wait for a release that never
    // comes, holding the pointer and keyboard grabbed (global shortcuts dead) until the next
    // click. The request arrives asynchronously, so only start while the button is still down.
    if (mask & GDK_BUTTON1_MASK) gtk_window_begin_move_drag(w.gtk_window(), 1, x, y, GDK_CURRENT_TIME);
    c.resolve(nullptr);
  });
}
// Answers with the labels of the app's windows. window.list and webview.list both come here, so
// they give the same list.
void window_list(OpCall& c) {
  json out = json::array();
  for (const auto& l : c.app.window_labels()) out.push_back(l);
  c.resolve(out);
}
void window_primary_monitor(OpCall& c) {
  // A desktop may have no primary monitor; monitor_json then turns the null into JSON null.
  c.resolve(monitor_json(gdk_display_get_primary_monitor(gdk_display_get_default())));
}
void window_available_monitors(OpCall& c) {
  json out = json::array();
  GdkDisplay* d = gdk_display_get_default();
  for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) out.push_back(monitor_json(gdk_display_get_monitor(d, i)));
  c.resolve(out);
}
void window_current_monitor(OpCall& c) {
  c.need_window([&](Window& w) {
    // A window that is not realized yet has no GdkWindow and so no monitor to look up, and the
    // answer is null.
    GdkWindow* gw = w.gtk_window() ? gtk_widget_get_window(GTK_WIDGET(w.gtk_window())) : nullptr;
    c.resolve(gw ? monitor_json(gdk_display_get_monitor_at_window(gdk_display_get_default(), gw)) : json(nullptr));
  });
}
void window_monitor_from_point(OpCall& c) {
  // Missing coordinates read as 0. GDK falls back to a nearby monitor when the point lies on none,
  // so a point off the desktop can still get an answer.
  int x = c.in.coordinate("x"), y = c.in.coordinate("y");
  if (c.refused()) return;
  c.resolve(monitor_json(gdk_display_get_monitor_at_point(gdk_display_get_default(), x, y)));
}
void window_cursor_position(OpCall& c) {
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  int x = 0, y = 0;
  // Without a pointer device the position stays 0, 0 and the call still resolves.
  if (GdkDevice* p = seat ? gdk_seat_get_pointer(seat) : nullptr) gdk_device_get_position(p, nullptr, &x, &y);
  c.resolve(json{{"x", x}, {"y", y}});
}

// ---- the desktop: links, clipboard text, dialogs, notifications, autostart, folders ----

// Only the granted schemes.
void opener_open_url(OpCall& c) {
  std::string url = c.in.text("url");
  if (c.refused()) return;
  std::string scheme = url_scheme(url);
  bool allowed = false;
  // url_scheme has lowered the page's side only, and the granted entries are compared as written,
  // so an entry must be in lower case to match.
  for (const auto& s : c.app.config().capabilities.opener_schemes) allowed |= s == scheme;
  if (!allowed) return c.reject("Not allowed to open url " + url);
  GError* e = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &e)) {
    std::string m = e ? e->message : "unknown error";
    g_clear_error(&e);
    return c.reject("Failed to open url: " + m);
  }
  c.resolve(nullptr);
}

// A reveal waiting for the file manager's answer: the page's answer and the folder to open when
// the file manager cannot show the items.
struct PendingReveal {
  std::shared_ptr<Responder> responder;
  std::string folder;
};

// The fallback for a reveal, used both when there is no session bus and when the file manager does
// not answer. It settles the promise either way but does not free the PendingReveal, which stays
// with the caller.
void open_revealed_folder(PendingReveal& p) {
  char* uri = g_filename_to_uri(p.folder.c_str(), nullptr, nullptr);
  GError* e = nullptr;
  bool ok = uri && g_app_info_launch_default_for_uri(uri, nullptr, &e);
  g_free(uri);
  if (ok) return void(p.responder->resolve(nullptr));
  // If the folder could not be turned into a URI, the launch was never tried and there is no
  // GError, hence the fixed text.
  std::string why = e ? e->message : "no file manager";
  g_clear_error(&e);
  p.responder->reject("Failed to reveal item: " + why);
}

// Shows the items selected in the file manager (the desktop's FileManager1 service); without
// that service, opens the folder of the first item with the default application for folders.
void opener_reveal_item_in_dir(OpCall& c) {
  std::vector<std::string> paths = c.in.text_list("paths");
  if (c.refused()) return;
  if (paths.empty()) return c.reject("No item to reveal");
  // Every path is checked before anything is opened, so one bad path refuses the whole request
  // instead of revealing part of it.
  for (const auto& p : paths)
    if (p.empty() || p[0] != '/') return c.reject("Not allowed to reveal " + p + ": not an absolute path");
  // Only the first item decides the fallback folder: for "/home/a/x.png" and "/tmp/y.png" it is
  // "/home/a".
  std::string folder = std::filesystem::path(paths.front()).parent_path().string();
  // The responder moves into the heap object here, so from this line on the answer must go through
  // `pending` and not through c.
  auto* pending = new PendingReveal{std::move(c.responder), folder.empty() ? "/" : folder};
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) {
    open_revealed_folder(*pending);
    delete pending;
    return;
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const auto& p : paths) {
    // A path that cannot be turned into a URI is left out of the list, and the others are still
    // shown.
    if (char* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr)) {
      g_variant_builder_add(&uris, "s", uri);
      g_free(uri);
    }
  }
  // No reply type is demanded, as only success or failure matters. The empty last argument is the
  // startup id, and the call fails after 5000 ms without an answer.
  g_dbus_connection_call(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      +[](GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<PendingReveal> p(static_cast<PendingReveal*>(data));
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
        // Any failure, be it a missing service, an error or a timeout, leads to the folder being
        // opened instead. The unique_ptr frees the pending reveal once that has answered.
        if (!reply) return open_revealed_folder(*p);
        g_variant_unref(reply);
        p->responder->resolve(nullptr);
      },
      pending);
  g_object_unref(bus);
}

void clipboard_write_text(OpCall& c) {
  std::string text = c.in.text("text");
  if (c.refused()) return;
  // The length is given in bytes, as size() returns it, so UTF-8 text is copied whole.
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), static_cast<gint>(text.size()));
  // Asks the clipboard manager to take over the text, so that it can still be pasted after the
  // program has quit.
  gtk_clipboard_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  c.resolve(nullptr);
}

// Serves both dialog.open and dialog.save. All keys are read for both, so a `multiple` of the
// wrong type refuses a save too, although a save has no use for it.
void dialog_file(OpCall& c) {
  FileDialogArgs d;
  d.multiple = c.in.flag("multiple", false);
  d.directory = c.in.flag("directory", false);
  d.title = c.in.opt_text("title");
  d.default_path = c.in.opt_text("defaultPath");
  d.filters = c.in.filters("filters");
  if (c.refused()) return;
  // The responder is handed over to the dialog, which answers when the user does; nothing may be
  // answered through c afterwards.
  run_file_dialog(c.caller, c.op == "dialog.save", d, std::move(c.responder));
}

void dialog_message(OpCall& c) {
  std::string message = c.in.text("message");
  auto title = c.in.opt_text("title");
  if (c.refused()) return;
  // The operation name goes along as the kind, because it decides which buttons the dialog shows.
  run_message_dialog(c.caller, c.op, message, title, std::move(c.responder));
}

void notification_notify(OpCall& c) {
  const std::string& product = c.app.config().identity.product_name;
  // A notification without a title carries the product's name instead. The body has no such
  // fallback and is then empty.
  std::string title = c.in.text("title", product);
  std::string body = c.in.text("body");
  if (c.refused()) return;
  send_desktop_notification(product, title, body, std::move(c.responder));
}
// This and answer_granted are fixed replies for pages that ask about notification permission
// before sending; no state is looked up.
void answer_true(OpCall& c) { c.resolve(true); }
void answer_granted(OpCall& c) { c.resolve("granted"); }

void autostart_is_enabled(OpCall& c) { c.resolve(autostart::is_enabled()); }
void autostart_set(OpCall& c) {
  // One body for both directions. Enabling registers the path of the running executable as
  // executable_path() gives it.
  auto s = c.op == "autostart.enable" ? autostart::enable(executable_path()) : autostart::disable();
  if (!s.ok()) return c.reject(s.error());
  c.resolve(nullptr);
}

void path_resolve_directory(OpCall& c) {
  // A missing directory reads as an empty name and ends in the same rejection as an unknown one.
  std::string which = c.in.text("directory");
  if (c.refused()) return;
  if (which == "temp") return c.resolve(temp_dir().string());
  if (which == "home") return c.resolve(home_dir().string());
  c.reject("unknown directory");
}

void updater_operation(OpCall& c) {
  // Passes on the raw arguments rather than the checked reader, so reading them is left to the
  // updater, and so is answering, since the responder moves with them.
  updater::handle_operation(c.app, c.caller, c.op, c.args, std::move(c.responder));
}

// Every operation, by the name a page calls: its body reads the arguments its comment names
// (an absent or null one takes its default). A window operation's `label` names another window
// than the caller's own.
struct ShellOp {
  // The name must equal the operation string exactly, as it is compared whole and in its case.
  // Where several names share a body, that body tells them apart by c.op.
  const char* name;
  OpBody body;
};
constexpr ShellOp kShellOps[] = {
    {"event.listen", event_listen},                          // event
    {"event.unlisten", event_listen},                        // event
    {"event.emit", event_emit},                              // event, payload?
    {"event.emit_to", event_emit},                           // event, target, payload?
    {"app.version", app_version},
    {"app.name", app_name},
    {"app.identifier", app_identifier},
    {"app.shell_version", app_shell_version},
    {"app.bundle_type", answer_null},
    {"window.show", window_show},                            // label?
    {"window.hide", window_hide},                            // label?
    {"window.close", window_close},                          // label?: asks, as the close button does
    {"window.destroy", window_destroy},                      // label?
    {"window.set_focus", window_set_focus},                  // label?
    {"window.unminimize", window_unminimize},                // label?
    {"window.minimize", window_minimize},                    // label?
    {"window.is_visible", window_is_visible},                // label?
    {"window.is_minimized", window_is_minimized},            // label?
    {"window.is_focused", window_is_focused},                // label?
    {"window.is_maximized", window_is_maximized},            // label?
    {"window.is_always_on_top", window_state},               // label?
    {"window.is_fullscreen", window_state},                  // label?
    {"window.is_enabled", window_state},                     // label?
    {"window.is_closable", window_state},                    // label?
    {"window.is_decorated", window_state},                   // label?
    {"window.is_resizable", window_state},                   // label?
    {"window.is_maximizable", window_state},                 // label?
    {"window.is_minimizable", window_state},                 // label?
    {"window.scale_factor", window_scale_factor},            // label?
    {"window.title", window_title},                          // label?
    {"window.theme", window_theme},                          // label?
    {"window.inner_size", window_size},                      // label?
    {"window.outer_size", window_size},                      // label?
    {"window.inner_position", window_position},              // label?
    {"window.outer_position", window_position},              // label?
    {"window.set_always_on_top", window_set_always_on_top},  // value? (true), label?
    {"window.set_fullscreen", window_set_fullscreen},        // value? (true), label?
    {"window.set_theme", answer_null},
    {"window.toggle_maximize", window_toggle_maximize},      // label?
    {"window.start_dragging", window_start_dragging},        // x?, y? (where pressed), label?
    {"window.list", window_list},
    {"window.primary_monitor", window_primary_monitor},
    {"window.available_monitors", window_available_monitors},
    {"window.current_monitor", window_current_monitor},      // label?
    {"window.monitor_from_point", window_monitor_from_point},  // x, y
    {"window.cursor_position", window_cursor_position},
    {"webview.list", window_list},
    {"opener.open_url", opener_open_url},                    // url
    {"opener.reveal_item_in_dir", opener_reveal_item_in_dir},  // paths
    {"clipboard.write_text", clipboard_write_text},          // text
    {"dialog.save", dialog_file},                            // title?, defaultPath?, filters?
    {"dialog.open", dialog_file},              // title?, defaultPath?, filters?, multiple?, directory?
    {"dialog.message", dialog_message},                      // message, title?
    {"dialog.ask", dialog_message},                          // message, title?
    {"dialog.confirm", dialog_message},                      // message, title?
    {"notification.notify", notification_notify},            // title?, body
    {"notification.show", notification_notify},              // title?, body
    {"notification.is_permission_granted", answer_true},
    {"notification.request_permission", answer_granted},
    {"notification.permission_state", answer_granted},
    {"autostart.is_enabled", autostart_is_enabled},
    {"autostart.enable", autostart_set},
    {"autostart.disable", autostart_set},
    {"path.resolve_directory", path_resolve_directory},      // directory: "temp" or "home"
};

// The updater's operations ("updater.check", "updater.download_and_install", ...) are its own.
constexpr std::string_view kUpdaterPrefix = "updater.";

// The table is searched first, and then any name starting with "updater." goes to the updater,
// known to it or not. "updater" without the dot matches neither and gives null.
OpBody find_shell_op(std::string_view op) {
  for (const auto& o : kShellOps)
    if (op == o.name) return o.body;
  if (op.substr(0, kUpdaterPrefix.size()) == kUpdaterPrefix) return updater_operation;
  return nullptr;
}

}  // namespace

// The single way into the operations above. It checks in a fixed order: the grant, the form of the
// arguments, then whether the operation exists. A body therefore runs only for a granted call with
// an argument object.
void App::shell_operation(Window* caller, const std::string& op, const json& args_in,
                          std::shared_ptr<Responder> responder) {
  const std::string label = caller ? caller->label() : "";
  // Because the grant comes first, a window asking for an operation it was not given gets this
  // refusal whether or not the operation exists.
  if (!config_->capabilities.allows(op, label)) {
    responder->reject(op + " not allowed on window \"" + label + "\"");
    return;
  }
  if (!args_in.is_object() && !args_in.is_null()) {
    responder->reject("invalid args for operation `" + op + "`: " + invalid_type(args_in, "a map"));
    return;
  }
  OpBody body = find_shell_op(op);
  if (!body) return void(responder->reject(op + " is not available on this platform"));
  // Null arguments become an empty object, so the bodies can look up keys without testing for it.
  // This copy lives until body() returns, which is long enough for the references in the call but
  // not for an answer given later.
  const json args = args_in.is_object() ? args_in : json::object();
  // The call refers to locals and parameters of this function. A body that answers later must copy
  // or move out what it needs, as the dialogs and notifications do.
  OpCall call{*this, caller, op, args, OpArgs(op, args), responder};
  body(call);
}

}  // namespace pixmaron::shell
