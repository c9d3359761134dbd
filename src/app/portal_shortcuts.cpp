/*
 * Binds the capture shortcuts through the desktop portal as a chain of asynchronous D-Bus steps on
 * the main loop: a version query, then a session, then the shortcuts, after which Activated
 * signals run the caller's callback. A portal request is answered twice, by the method's reply and
 * by a later Response signal, and it is the signal that carries the outcome. The chain's state
 * lives in one shared binding; a new set of shortcuts replaces it, and late callbacks find that
 * they are no longer current and stop. What is known of the portal is kept apart under a mutex, so
 * that a command on another thread can wait for it.
 */
#include "app/portal_shortcuts.hpp"

#include <gdk/gdk.h>
#include <gio/gio.h>

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

#include "common/random.hpp"
#include "common/result.hpp"
#include "core/command.hpp"

namespace pixmaron::app {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
constexpr const char* kSessionInterface = "org.freedesktop.portal.Session";
// A portal that is activatable but slow to start still answers within this.
constexpr int kCallTimeoutMs = 60000;

// Guards `g_offer` alone. The main loop stores the portal's answer here while a command's thread
// may be waiting for it; the binding itself needs no lock because it stays on the main thread.
std::mutex g_offer_mu;
std::condition_variable g_offer_cv;
PortalShortcutsOffer g_offer = PortalShortcutsOffer::Unknown;

void set_offer(PortalShortcutsOffer offer) {
  {
    std::lock_guard lk(g_offer_mu);
    g_offer = offer;
  }
  // Notified after the lock is released, so a woken waiter can take the mutex at once.
  g_offer_cv.notify_all();
}

// The token becomes the last element of an object path, where D-Bus allows only letters, digits
// and underscores; hence the prefix and 16 hex digits, 25 characters in all.
std::string token() {
  static const char* hex = "0123456789abcdef";
  std::string t = "pixmaron_";
  for (int i = 0; i < 16; ++i) t.push_back(hex[random_below(16)]);
  return t;
}

// The request object the portal uses for a call with `handle_token` from this connection.
std::string request_path(GDBusConnection* conn, const std::string& handle_token) {
  // The path is worked out before the call, so the Response subscription can stand before the
  // portal is able to answer. Sender ":1.42" becomes "1_42", which gives
  // "/org/freedesktop/portal/desktop/request/1_42/" and then the token.
  std::string sender = g_dbus_connection_get_unique_name(conn);
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (char& c : sender)
    if (c == '.') c = '_';
  return std::string(kPortalPath) + "/request/" + sender + "/" + handle_token;
}

// One binding: the session and its subscriptions. Replaced as a whole by the next binding; its
// callbacks check that it is still the current one.
struct Binding {
  // One reference owned by the binding and given back in close(); null afterwards.
  GDBusConnection* conn = nullptr;
  std::vector<PortalShortcut> shortcuts;
  std::function<void(const std::string&)> on_activated;
  std::string session;  // the session's object path once created
  // Subscription ids, with 0 for none. A binding awaits one Response at a time, so the session and
  // bind steps share `response_sub`.
  guint response_sub = 0;
  guint activated_sub = 0;
  bool closed = false;

  ~Binding() { close(); }
  // Runs once, however often it is called: by the next binding, by fail() or by the destructor.
  // Unsubscribing also releases the data held by the handlers.
  void close() {
    if (closed) return;
    closed = true;
    if (!conn) return;
    if (response_sub) g_dbus_connection_signal_unsubscribe(conn, response_sub);
    if (activated_sub) g_dbus_connection_signal_unsubscribe(conn, activated_sub);
    response_sub = activated_sub = 0;
    // Without a session path the portal has told us of nothing to close. The call has no callback,
    // so its outcome is ignored.
    if (!session.empty())
      g_dbus_connection_call(conn, kPortalName, session.c_str(), kSessionInterface, "Close",
                             nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr,
                             nullptr);
    g_object_unref(conn);
    conn = nullptr;
  }
};

std::shared_ptr<Binding> g_binding;  // main thread

// False for a null pointer, a replaced binding and a closed one; asynchronous callbacks ask this
// before they act on a binding.
bool current(const std::shared_ptr<Binding>& b) { return b && g_binding == b && !b->closed; }

// `offered` is false just for a failed version query. A refusal or error in a later step ends this
// binding but leaves the offer standing, since the interface does exist.
void fail(const std::shared_ptr<Binding>& b, const std::string& what, bool offered) {
  std::fprintf(stderr, "Global shortcuts portal: %s\n", what.c_str());
  if (!offered) set_offer(PortalShortcutsOffer::NotOffered);
  if (current(b)) b->close();
}

// Waits for the Response of the request at `path`, then runs `next` with its results (or fails).
void await_response(const std::shared_ptr<Binding>& b, const std::string& path,
                    std::function<void(GVariant* results)> next, const char* step) {
  struct Wait {
    std::weak_ptr<Binding> binding;
    std::function<void(GVariant*)> next;
    std::string step;
  };
  // Owned by the subscription, whose destroy function at the end of this call deletes it.
  auto* w = new Wait{b, std::move(next), step};
  if (b->response_sub) g_dbus_connection_signal_unsubscribe(b->conn, b->response_sub);
  b->response_sub = g_dbus_connection_signal_subscribe(
      b->conn, kPortalName, kRequestInterface, "Response", path.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
         GVariant* params, gpointer data) {
        auto* w = static_cast<Wait*>(data);
        auto b = w->binding.lock();
        if (!current(b)) return;
        // Unsubscribing frees `w`: what follows uses copies.
        auto next = w->next;
        const std::string step = w->step;
        // Starts as a failure: if the signal's parameters have another type, `code` stays 2 and
        // `results` stays null, and the refusal branch below runs.
        guint32 code = 2;
        GVariant* results = nullptr;
        // The "@" form hands out a new reference to the dictionary, so both branches below must
        // release it.
        if (g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})")))
          g_variant_get(params, "(u@a{sv})", &code, &results);
        g_dbus_connection_signal_unsubscribe(b->conn, b->response_sub);  // frees `w`
        // Cleared before `next` runs, because the session step's `next` calls bind(), which stores
        // a new subscription id in this same field.
        b->response_sub = 0;
        if (code != 0 || !results) {
          if (results) g_variant_unref(results);
          fail(b, "the desktop refused to " + std::string(step) + " (response " +
                      std::to_string(code) + ")",
               true);
          return;
        }
        next(results);
        g_variant_unref(results);
      },
      w, [](gpointer data) { delete static_cast<Wait*>(data); });
}

void on_activated(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                  GVariant* params, gpointer data) {
  // The lock keeps the binding, and with it `s.id` below, alive even if the callback replaces the
  // current binding.
  auto b = static_cast<std::weak_ptr<Binding>*>(data)->lock();
  if (!current(b) || !g_variant_is_of_type(params, G_VARIANT_TYPE("(osta{sv})"))) return;
  const gchar* session = nullptr;
  const gchar* id = nullptr;
  // The "&" forms borrow the strings from `params`; they are valid just during this handler.
  g_variant_get(params, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
  if (!session || b->session != session || !id) return;
  for (const auto& s : b->shortcuts)
    if (s.id == id) {
      auto run = b->on_activated;
      if (run) run(s.id);
      return;
    }
}

// Needs `b->session` to be set. Subscribes for the Response first and calls the portal second, so
// that a quick answer is not missed.
void bind(const std::shared_ptr<Binding>& b) {
  const std::string handle = token();
  const std::string path = request_path(b->conn, handle);
  await_response(b, path, [b](GVariant*) {
    if (!current(b)) return;
    std::printf("Bound %zu shortcuts through the desktop portal\n", b->shortcuts.size());
    std::fflush(stdout);
  }, "bind the shortcuts");
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
  for (const auto& s : b->shortcuts) {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&props, "{sv}", "description", g_variant_new_string(s.description.c_str()));
    // portal_trigger gives an empty text for a key it cannot name; the shortcut is then offered
    // without preferred keys rather than dropped.
    if (!s.trigger.empty())
      g_variant_builder_add(&props, "{sv}", "preferred_trigger",
                            g_variant_new_string(s.trigger.c_str()));
    // Adding `props` consumes its builder, as the call below consumes `list` and `opts`; none of
    // them needs clearing.
    g_variant_builder_add(&list, "(sa{sv})", s.id.c_str(), &props);
  }
  GVariantBuilder opts;
  g_variant_builder_init(&opts, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&opts, "{sv}", "handle_token", g_variant_new_string(handle.c_str()));
  g_dbus_connection_call(
      b->conn, kPortalName, kPortalPath, kShortcutsInterface, "BindShortcuts",
      g_variant_new("(oa(sa{sv})sa{sv})", b->session.c_str(), &list, "", &opts),
      G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        // The call owns this heap-held reference until it finishes, which keeps the binding alive
        // meanwhile. It is deleted first, so that all the paths below free it.
        auto* holder = static_cast<std::shared_ptr<Binding>*>(data);
        auto b = *holder;
        delete holder;
        GError* e = nullptr;
        GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &e);
        // A reply means that the request was accepted, not that the shortcuts are bound; the
        // Response handler reports that.
        if (r) {
          g_variant_unref(r);
          return;
        }
        std::string why = e ? e->message : "unknown error";
        if (e) g_error_free(e);
        if (current(b)) fail(b, "BindShortcuts failed: " + why, true);
      },
      new std::shared_ptr<Binding>(b));
}

void create_session(const std::shared_ptr<Binding>& b) {
  const std::string handle = token();
  const std::string path = request_path(b->conn, handle);
  await_response(b, path, [b](GVariant* results) {
    const gchar* session = nullptr;
    // The handle arrives as a plain string, but bind() sends it as an object path, so its form is
    // checked before it is stored.
    if (!g_variant_lookup(results, "session_handle", "&s", &session) || !session ||
        !g_variant_is_object_path(session)) {
      fail(b, "the session answer holds no session handle", true);
      return;
    }
    // Stored before the subscription and bind(): on_activated compares signals with it, and bind()
    // sends it.
    b->session = session;
    // The portal's Activated signals, from the portal's owner; those of other sessions are
    // left by on_activated (the session is an object path, which argument matches skip).
    b->activated_sub = g_dbus_connection_signal_subscribe(
        b->conn, kPortalName, kShortcutsInterface, "Activated", kPortalPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_activated, new std::weak_ptr<Binding>(b),
        [](gpointer d) { delete static_cast<std::weak_ptr<Binding>*>(d); });
    bind(b);
  }, "open a shortcuts session");
  GVariantBuilder opts;
  g_variant_builder_init(&opts, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&opts, "{sv}", "handle_token", g_variant_new_string(handle.c_str()));
  // A second token names the session; the first one names the request whose Response is awaited.
  g_variant_builder_add(&opts, "{sv}", "session_handle_token",
                        g_variant_new_string(token().c_str()));
  g_dbus_connection_call(
      b->conn, kPortalName, kPortalPath, kShortcutsInterface, "CreateSession",
      g_variant_new("(a{sv})", &opts), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
      kCallTimeoutMs, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        auto* holder = static_cast<std::shared_ptr<Binding>*>(data);
        auto b = *holder;
        delete holder;
        GError* e = nullptr;
        GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &e);
        if (r) {
          g_variant_unref(r);
          return;
        }
        std::string why = e ? e->message : "unknown error";
        if (e) g_error_free(e);
        if (current(b)) fail(b, "CreateSession failed: " + why, true);
      },
      new std::shared_ptr<Binding>(b));
}

// Asks whether the portal offers the interface (its version property), starting the portal if
// it is only activatable; then opens the session.
void probe_and_start(const std::shared_ptr<Binding>& b) {
  g_dbus_connection_call(
      b->conn, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kShortcutsInterface, "version"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        auto* holder = static_cast<std::shared_ptr<Binding>*>(data);
        auto b = *holder;
        delete holder;
        GError* e = nullptr;
        GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &e);
        // A missing interface, a missing portal and a timeout all arrive here and count as not
        // offered. On success the version's value is not looked at; having one is enough.
        if (!r) {
          std::string why = e ? e->message : "unknown error";
          if (e) g_error_free(e);
          // Only the current binding speaks for the desktop; an older one was replaced.
          if (current(b)) fail(b, "not offered by this desktop: " + why, false);
          return;
        }
        g_variant_unref(r);
        if (!current(b)) return;
        // Published before the session is opened, so a waiting command gets its answer without
        // waiting for what the user decides about the shortcuts.
        set_offer(PortalShortcutsOffer::Offered);
        create_session(b);
      },
      new std::shared_ptr<Binding>(b));
}

}  // namespace

// Control and Alt with "Digit2" give "CTRL+ALT+", then the key name "2": "CTRL+ALT+2". A key
// without a name gives an empty text, modifiers included.
std::string portal_trigger(const Hotkey& hotkey) {
  std::string out;
  if (hotkey.modifiers & kModControl) out += "CTRL+";
  if (hotkey.modifiers & kModAlt) out += "ALT+";
  if (hotkey.modifiers & kModShift) out += "SHIFT+";
  if (hotkey.modifiers & kModSuper) out += "LOGO+";
  auto sym = hotkey_keysym(hotkey.code);
  const char* name = sym ? gdk_keyval_name(*sym) : nullptr;
  if (!name) return "";
  return out + name;
}

PortalShortcutsOffer portal_shortcuts_offer() {
  std::lock_guard lk(g_offer_mu);
  return g_offer;
}

// The portal's answer is delivered by the main loop, so a wait on the main thread would hold up
// the very answer it waits for. When the limit passes first, the result is Unknown.
PortalShortcutsOffer wait_for_portal_shortcuts_offer(std::chrono::milliseconds limit) {
  std::unique_lock lk(g_offer_mu);
  g_offer_cv.wait_for(lk, limit, [] { return g_offer != PortalShortcutsOffer::Unknown; });
  return g_offer;
}

void bind_portal_shortcuts(std::vector<PortalShortcut> shortcuts,
                           std::function<void(const std::string&)> on_activated) {
  // Closed explicitly, since dropping the pointer may not be enough: a pending Response handler
  // holds a strong reference to its binding, and close() is what releases that handler.
  if (g_binding) g_binding->close();
  g_binding.reset();
  GError* e = nullptr;
  GDBusConnection* conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (!conn) {
    std::fprintf(stderr, "Global shortcuts portal: no session bus: %s\n",
                 e ? e->message : "unknown error");
    if (e) g_error_free(e);
    set_offer(PortalShortcutsOffer::NotOffered);
    return;
  }
  auto b = std::make_shared<Binding>();
  b->conn = conn;
  b->shortcuts = std::move(shortcuts);
  b->on_activated = std::move(on_activated);
  // Set before the first call goes out, because the callbacks compare their binding with this one.
  g_binding = b;
  // A portal once found is not asked again. After NotOffered it is, so a portal that appears later
  // can still be picked up at the next binding.
  if (portal_shortcuts_offer() == PortalShortcutsOffer::Offered)
    create_session(b);
  else
    probe_and_start(b);
}

// ---- commands ----

// Whether the capture shortcuts work from every application: {wayland, portal}. On Wayland,
// waits for the portal's answer (bounded) before it says.
PIXMARON_COMMAND(global_shortcuts_support) {
  json answer = json::object();
  const bool wayland = wayland_session();
  answer["wayland"] = wayland;
  // Stays false outside Wayland, without any wait. On Wayland an offer still unknown after 30
  // seconds also gives false.
  bool portal = false;
  if (wayland)
    portal = wait_for_portal_shortcuts_offer(std::chrono::seconds(30)) ==
             PortalShortcutsOffer::Offered;
  answer["portal"] = portal;
  return answer;
}

}  // namespace pixmaron::app
