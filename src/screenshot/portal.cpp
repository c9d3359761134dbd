// The XDG desktop portal's Screenshot request over GDBus. Each request uses a private session-bus
// connection and a private main context on the calling worker thread, so it neither depends on
// nor disturbs the toolkit's main loop. The Response is accepted only from the unique name that
// owns the portal's bus name, on the request object of this call.
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>

#include "common/random.hpp"
#include "screenshot/backends.hpp"
#include "screenshot/job_control.hpp"

namespace pixmaron::screenshot {

namespace {

std::string take_error(GError* e) {
  std::string s = e && e->message ? e->message : "unknown D-Bus error";
  if (e) g_error_free(e);
  return s;
}

struct PortalAnswer {
  bool done = false;
  std::optional<std::string> uri;
  std::string error;
};

struct PortalWait {
  std::string owner;
  PortalAnswer answer;
};

void on_response(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                 GVariant* params, gpointer data) {
  auto* w = static_cast<PortalWait*>(data);
  if (w->answer.done || !sender || w->owner != sender) return;
  w->answer.done = true;
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) {
    w->answer.error = "malformed response";
    return;
  }
  guint32 code = 0;
  GVariant* results = nullptr;
  g_variant_get(params, "(u@a{sv})", &code, &results);
  if (code != 0) {
    w->answer.error = code == 1 ? "the request was cancelled by the user"
                                : "the request ended without a screenshot (response " +
                                      std::to_string(code) + ")";
  } else {
    const gchar* uri = nullptr;
    if (g_variant_lookup(results, "uri", "&s", &uri) && uri)
      w->answer.uri = uri;
    else
      w->answer.error = "malformed response: no uri";
  }
  g_variant_unref(results);
}

std::string random_token() {
  static const char* hex = "0123456789abcdef";
  std::string t = "pixmaron_";
  for (int i = 0; i < 16; ++i) t.push_back(hex[random_below(16)]);
  return t;
}

// Sender part of a request path: the unique name without ":" and with "." as "_".
std::string sender_path_part(const char* unique) {
  std::string s = unique && unique[0] == ':' ? unique + 1 : (unique ? unique : "");
  for (char& c : s)
    if (c == '.') c = '_';
  return s;
}

struct Failure {
  bool request = false;  // the call itself failed (else the response)
  std::string text;
};

// A request made on the way to another back-end (a non-interactive screenshot) gets at most this
// long for the portal's start and its answer: a portal that starts slowly, or has no Screenshot
// back-end and never answers, must not take the capture's whole deadline from grim.
constexpr std::chrono::milliseconds kPortalShare{3000};
// What such a request leaves of the capture's deadline for the back-end after it, in a job long
// enough to leave it.
constexpr std::chrono::milliseconds kNextBackendReserve{5000};

// The end of a non-interactive request's share of the job's time; none for an interactive one
// (the user's pick may take as long as the job allows).
std::optional<std::chrono::steady_clock::time_point> request_share_end(bool interactive) {
  if (interactive) return std::nullopt;
  auto share = kPortalShare;
  if (auto left = job_time_left()) {
    // A job too short to leave the reserve lets the portal wait to the job's own deadline, which
    // then ends the wait (a share computed from the time left would end a moment before it and
    // be reported as the portal's own silence).
    if (*left <= kNextBackendReserve) return std::nullopt;
    share = std::min(share, *left - kNextBackendReserve);
  }
  return std::chrono::steady_clock::now() + share;
}

// Runs one Screenshot request; answers the uri.
Result<std::string, Failure> run_request(bool interactive) {
  const auto share_end = request_share_end(interactive);
  auto share_over = [&] { return share_end && std::chrono::steady_clock::now() >= *share_end; };
  GMainContext* ctx = g_main_context_new();
  g_main_context_push_thread_default(ctx);
  GDBusConnection* conn = nullptr;
  guint sub = 0;
  PortalWait wait;
  std::optional<std::string> handle_path;
  auto finish = [&](Result<std::string, Failure> r) {
    if (conn) {
      if (sub) g_dbus_connection_signal_unsubscribe(conn, sub);
      if (handle_path && !wait.answer.done) {
        // Withdraw the dialog or request that we stopped waiting for.
        g_dbus_connection_call(conn, kPortalBusName, handle_path->c_str(),
                               kPortalRequestInterface, "Close", nullptr, nullptr,
                               G_DBUS_CALL_FLAGS_NONE, 500, nullptr, nullptr, nullptr);
        g_dbus_connection_flush_sync(conn, nullptr, nullptr);
      }
      g_dbus_connection_close_sync(conn, nullptr, nullptr);
      while (g_main_context_iteration(ctx, FALSE)) {
      }
      g_object_unref(conn);
    }
    while (g_main_context_iteration(ctx, FALSE)) {
    }
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
    return r;
  };
  auto call_timeout = [&] {
    long long limit = 25000;
    if (auto left = job_time_left()) limit = std::min<long long>(limit, left->count());
    if (share_end)
      limit = std::min<long long>(
          limit, std::chrono::duration_cast<std::chrono::milliseconds>(
                     *share_end - std::chrono::steady_clock::now())
                     .count());
    return int(std::max<long long>(1, limit));
  };
  if (share_over()) return finish(err(Failure{true, "no time left for the portal"}));

  GError* e = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (!address) return finish(err(Failure{true, take_error(e)}));
  conn = g_dbus_connection_new_for_address_sync(
      address,
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &e);
  g_free(address);
  if (!conn) return finish(err(Failure{true, take_error(e)}));

  // Start the portal if it is only activatable, then learn the unique name that owns it.
  GVariant* started = g_dbus_connection_call_sync(
      conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "StartServiceByName", g_variant_new("(su)", kPortalBusName, 0u), nullptr,
      G_DBUS_CALL_FLAGS_NONE, call_timeout(), nullptr, nullptr);
  if (started) g_variant_unref(started);
  GVariant* owner = g_dbus_connection_call_sync(
      conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetNameOwner", g_variant_new("(s)", kPortalBusName), G_VARIANT_TYPE("(s)"),
      G_DBUS_CALL_FLAGS_NONE, call_timeout(), nullptr, &e);
  if (!owner) return finish(err(Failure{true, take_error(e)}));
  const gchar* owner_name = nullptr;
  g_variant_get(owner, "(&s)", &owner_name);
  wait.owner = owner_name;
  g_variant_unref(owner);

  const std::string token = random_token();
  std::string expected = kPortalObjectPath;
  expected.append("/request/")
      .append(sender_path_part(g_dbus_connection_get_unique_name(conn)))
      .append("/")
      .append(token);
  // Subscribe before the call so that an early Response is not lost.
  sub = g_dbus_connection_signal_subscribe(conn, wait.owner.c_str(), kPortalRequestInterface,
                                           "Response", expected.c_str(), nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, on_response, &wait, nullptr);
  handle_path = expected;

  GVariantBuilder opts;
  g_variant_builder_init(&opts, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&opts, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&opts, "{sv}", "modal", g_variant_new_boolean(interactive));
  g_variant_builder_add(&opts, "{sv}", "interactive", g_variant_new_boolean(interactive));
  GVariant* reply = g_dbus_connection_call_sync(
      conn, wait.owner.c_str(), kPortalObjectPath, kPortalScreenshotInterface, "Screenshot",
      g_variant_new("(sa{sv})", "", &opts), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
      call_timeout(), nullptr, &e);
  if (!reply) {
    handle_path.reset();
    return finish(err(Failure{true, take_error(e)}));
  }
  const gchar* handle = nullptr;
  g_variant_get(reply, "(&o)", &handle);
  if (handle && expected != handle) {
    // An older portal chose its own request path: follow it.
    g_dbus_connection_signal_unsubscribe(conn, sub);
    handle_path = handle;
    sub = g_dbus_connection_signal_subscribe(conn, wait.owner.c_str(), kPortalRequestInterface,
                                             "Response", handle, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                             on_response, &wait, nullptr);
  }
  g_variant_unref(reply);

  GSource* tick = g_timeout_source_new(20);
  g_source_set_callback(tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr,
                        nullptr);
  g_source_attach(tick, ctx);
  while (!wait.answer.done) {
    if (share_over() && !job_stop_requested()) {
      g_source_destroy(tick);
      g_source_unref(tick);
      return finish(err(Failure{false, "no response in time"}));
    }
    if (job_stop_requested()) {
      g_source_destroy(tick);
      g_source_unref(tick);
      return finish(err(Failure{false, job_past_deadline()
                                           ? "no response before the capture deadline"
                                           : "the capture ended before the portal answered"}));
    }
    if (g_dbus_connection_is_closed(conn)) {
      g_source_destroy(tick);
      g_source_unref(tick);
      return finish(err(Failure{false, "the session bus connection was closed"}));
    }
    g_main_context_iteration(ctx, TRUE);
  }
  g_source_destroy(tick);
  g_source_unref(tick);
  if (!wait.answer.uri) return finish(err(Failure{false, wait.answer.error}));
  return finish(*wait.answer.uri);
}

}  // namespace

Result<std::string, std::string> portal_window_capture() {
  auto r = run_request(true);
  if (r) return *r;
  return err((r.error().request ? "Portal window capture request failed: "
                                : "Portal window capture response error: ") +
             r.error().text);
}

Result<RgbaImage, std::string> portal_screenshot() {
  auto r = run_request(false);
  if (!r)
    return err((r.error().request ? "Portal screenshot request failed: "
                                  : "Portal screenshot response error: ") +
               r.error().text);
  return load_portal_image(*r, PortalFileUse::Screenshot);
}

Result<RgbaImage, std::string> load_portal_image(const std::string& uri, PortalFileUse use) {
  const std::string prefix = use == PortalFileUse::Screenshot
                                 ? "Failed to load portal screenshot: "
                                 : "Failed to load portal window screenshot: ";
  // Only local files named by a file:// URI are read.
  if (uri.size() < 7 || uri.compare(0, 7, "file://") != 0)
    return err(prefix + "not a file:// URI");
  gchar* decoded = g_uri_unescape_string(uri.c_str() + 7, nullptr);
  if (!decoded) return err(prefix + "the URI holds an invalid escape");
  std::string path = decoded;
  g_free(decoded);
  if (path.empty() || path[0] != '/') return err(prefix + "the URI names no absolute path");

  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(prefix + std::strerror(errno) + " (os error " + std::to_string(errno) + ")");
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return err(prefix + "not a regular file");
  }
  std::vector<uint8_t> bytes;
  bytes.reserve(size_t(st.st_size));
  uint8_t buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      bytes.insert(bytes.end(), buf, buf + n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      int code = errno;
      ::close(fd);
      return err(prefix + std::strerror(code));
    }
  }
  ::close(fd);
  auto img = decode_png(bytes);
  if (!img) return err(prefix + img.error());
  ::unlink(path.c_str());  // the portal's file is ours once read; an error here is ignored
  return img;
}

Result<std::string, std::string> portal_capture_cropped(int32_t x, int32_t y, uint32_t width,
                                                        uint32_t height) {
  auto img = portal_screenshot();
  if (!img) return err(std::move(img).error());
  auto rect = crop_rect(img->width, img->height, x, y, width, height);
  if (!rect) return err(std::string("Portal capture: invalid crop dimensions"));
  return encode_png_base64(crop(*img, *rect));
}

}  // namespace pixmaron::screenshot
