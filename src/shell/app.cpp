#include "shell/app.hpp"
#include "shell/executable.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <sys/stat.h>
#include <gtk/gtk.h>
#include <malloc.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <tuple>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "common/base64.hpp"
#include "common/json_args.hpp"
#include "common/paths.hpp"
#include "common/uuid.hpp"
#include "config/app_config.hpp"
#include "shell/assets.hpp"
#include "shell/bridge_script.hpp"
#include "shell/byte_upload.hpp"
#include "shell/focus_time.hpp"
#include "shell/runtime.hpp"

namespace pixmaron::shell {

// ---------------------------------------------------------------------------------------------
// Main-thread executor: one queue drained by a high-priority idle source. When the loop ends, the
// queue is closed and every closure still in it is destroyed unrun, which fails its waiter.

namespace {

std::thread::id g_main_thread;
App* g_app = nullptr;
std::atomic<bool> g_quitting{false};

struct MainQueue {
  std::mutex mu;
  std::deque<std::function<void()>> tasks;
  bool scheduled = false;
  bool closed = false;
};
MainQueue& main_queue() {
  static auto* q = new MainQueue;
  return *q;
}

gboolean drain_main_queue(gpointer) {
  auto& q = main_queue();
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lk(q.mu);
      if (q.tasks.empty() || q.closed) {
        q.scheduled = false;
        return G_SOURCE_REMOVE;
      }
      task = std::move(q.tasks.front());
      q.tasks.pop_front();
    }
    task();
    // Once the loop has been asked to quit, what is still queued is left for close_main_queue.
    if (g_quitting.load()) {
      std::lock_guard lk(q.mu);
      q.scheduled = false;
      return G_SOURCE_REMOVE;
    }
  }
}

// A new run of the loop takes closures again: the queue and the quit flag are process-wide, and
// a second App::run in one process (a fresh App after an earlier one ended) would otherwise
// refuse every post, its exit requests included, and never end.
void open_main_queue() {
  auto& q = main_queue();
  std::lock_guard lk(q.mu);
  q.closed = false;
  g_quitting = false;
}

void close_main_queue() {
  std::deque<std::function<void()>> dropped;
  {
    auto& q = main_queue();
    std::lock_guard lk(q.mu);
    q.closed = true;
    dropped.swap(q.tasks);
  }
  dropped.clear();  // destroying the closures answers their waiters
}

// Deepest nesting of arrays and objects that a bridge message may carry.
constexpr size_t kMaxMessageDepth = 512;

constexpr const char* kAppOrigin = "pixmaron://localhost";

struct PerView {
  std::string label;
  std::string token;
};

// A page message of a prepared window, kept with its reply until the window is taken over.
struct HeldMessage {
  WebKitUserContentManager* ucm;
  JSCValue* value;
  WebKitScriptMessageReply* reply;
  PerView* pv;  // lives as long as the content manager's handler, which `ucm` keeps
  ~HeldMessage() {
    g_object_unref(value);
    webkit_script_message_reply_unref(reply);
    g_object_unref(ucm);
  }
};

std::string content_type_for(const std::string& path) {
  auto dot = path.rfind('.');
  std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
  for (auto& c : ext) c = static_cast<char>(g_ascii_tolower(c));
  if (ext == "html" || ext == "htm") return "text/html";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "json" || ext == "map") return "application/json";
  if (ext == "wasm") return "application/wasm";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "webp") return "image/webp";
  if (ext == "gif") return "image/gif";
  if (ext == "ico") return "image/x-icon";
  if (ext == "woff") return "font/woff";
  if (ext == "woff2") return "font/woff2";
  if (ext == "ttf") return "font/ttf";
  if (ext == "aif" || ext == "aiff") return "audio/aiff";
  if (ext == "txt") return "text/plain";
  if (ext == "gz") return "application/gzip";
  return "application/octet-stream";
}

// Answers with `stream` (taken) of `length` bytes; WebKit reads it asynchronously.
void finish_with_stream(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length,
                        const std::string& type, const std::string& csp, bool cors_app) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  std::string full_type = type;
  if (type.rfind("text/", 0) == 0 || type == "application/json") full_type += "; charset=utf-8";
  soup_message_headers_append(headers, "Content-Type", full_type.c_str());
  if (!csp.empty()) soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
  // Files below the temporary directory are for the application's own pages alone.
  if (cors_app) soup_message_headers_append(headers, "Access-Control-Allow-Origin", kAppOrigin);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void finish_with_bytes(WebKitURISchemeRequest* request, GBytes* bytes, const std::string& type,
                       const std::string& csp, bool cors_app) {
  finish_with_stream(request, g_memory_input_stream_new_from_bytes(bytes),
                     static_cast<gint64>(g_bytes_get_size(bytes)), type, csp, cors_app);
}

void finish_error(WebKitURISchemeRequest* request, int code, const char* message) {
  GError* e = g_error_new_literal(G_IO_ERROR, code == 404 ? G_IO_ERROR_NOT_FOUND
                                                          : G_IO_ERROR_PERMISSION_DENIED,
                                  message);
  webkit_uri_scheme_request_finish_error(request, e);
  g_error_free(e);
}

void receive_byte_upload(WebKitURISchemeRequest* request);

// pixmaron://localhost/<path>: the embedded pages.
void app_scheme_cb(WebKitURISchemeRequest* request, gpointer) {
  const char* p = webkit_uri_scheme_request_get_path(request);
  std::string path = p && *p ? p : "/";
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (path == "/.bytes" && method && std::strcmp(method, "POST") == 0) {
    receive_byte_upload(request);
    return;
  }
  if (path == "/") path = "/index.html";
  GBytes* bytes = lookup_asset(path);
  if (!bytes) {
    finish_error(request, 404, "Not found");
    return;
  }
  std::string type = content_type_for(path);
  std::string csp = type == "text/html" && g_app ? g_app->config().csp : "";
  finish_with_bytes(request, bytes, type, csp, false);
  g_bytes_unref(bytes);
}

// asset://localhost/<percent-encoded absolute path>: files below the temporary directory. The
// file is found and opened on the blocking pool, never on the main thread; the answer is given
// on the main thread, and WebKit reads the stream asynchronously.
struct PendingAsset {
  WebKitURISchemeRequest* request = nullptr;
  std::optional<AssetFile> file;
  std::string refusal;
  ~PendingAsset() {
    // Dropped unanswered (the loop ended): the descriptor must not leak.
    if (file && file->fd >= 0) ::close(file->fd);
  }
};

// The label of the window whose page asked, or "" (files the user picked in that window's open
// dialog are its page's to read).
std::string label_of_view(WebKitWebView* view) {
  if (!g_app || !view) return {};
  for (const auto& label : g_app->window_labels())
    if (Window* w = g_app->window(label); w && w->web_view() == view) return label;
  return {};
}

void asset_scheme_cb(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto pending = std::make_shared<PendingAsset>();
  pending->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  std::string reader = label_of_view(webkit_uri_scheme_request_get_web_view(request));
  spawn_blocking([pending, address = std::string(uri ? uri : ""), reader = std::move(reader)] {
    auto opened = open_asset_for(address, reader);
    if (opened.ok())
      pending->file = std::move(opened).value();
    else
      pending->refusal = opened.error();
    if (!g_app) return;
    (void)g_app->post([pending] {
      if (!pending->file) {
        finish_error(pending->request, 404, pending->refusal.c_str());
      } else {
        int fd = pending->file->fd;
        pending->file->fd = -1;
        finish_with_stream(pending->request, g_unix_input_stream_new(fd, TRUE),
                           static_cast<gint64>(pending->file->size),
                           content_type_for(pending->file->path), "", true);
      }
      g_object_unref(pending->request);
    });
  });
}

// ---------------------------------------------------------------------------------------------
// The page bridge.

}  // namespace

// A long string value (a screenshot's data URL, base64 text) made only of characters that JSON
// leaves as they are is put between the envelope's quotes directly, instead of being scanned and
// copied again by the serialiser.
std::string reply_text(bool ok, ordered_json value) {
  // The envelope's own keys stand as they always did ("error" before "ok" before "value").
  const char* head = ok ? R"({"ok":true,"value":")" : R"({"error":")";
  const char* tail = ok ? "\"}" : R"(","ok":false})";
  if (value.is_string()) {
    const std::string& v = value.get_ref<const std::string&>();
    const bool plain = v.size() >= 4096 && std::all_of(v.begin(), v.end(), [](char c) {
      return c >= 0x20 && c != '"' && c != '\\' && static_cast<unsigned char>(c) < 0x7f;
    });
    if (plain) {
      std::string out;
      out.reserve(std::strlen(head) + v.size() + std::strlen(tail));
      out.append(head).append(v).append(tail);
      return out;
    }
  }
  ordered_json envelope = ok ? ordered_json{{"ok", true}, {"value", std::move(value)}}
                             : ordered_json{{"error", std::move(value)}, {"ok", false}};
  return envelope.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

namespace {

class ScriptReplyResponder : public Responder {
 public:
  ScriptReplyResponder(WebKitScriptMessageReply* reply, JSCContext* ctx)
      : reply_(webkit_script_message_reply_ref(reply)), ctx_(JSC_CONTEXT(g_object_ref(ctx))) {}
  ~ScriptReplyResponder() override {
    // The reply and the context belong to the main thread.
    auto* reply = reply_;
    auto* ctx = ctx_;
    if (App::is_main_thread()) {
      webkit_script_message_reply_unref(reply);
      g_object_unref(ctx);
    } else if (g_app) {
      (void)g_app->post([reply, ctx] {
        webkit_script_message_reply_unref(reply);
        g_object_unref(ctx);
      });
    }
  }

 protected:
  void deliver(bool ok, ordered_json value) override {
    std::string text = reply_text(ok, std::move(value));
    auto* reply = webkit_script_message_reply_ref(reply_);
    auto* ctx = JSC_CONTEXT(g_object_ref(ctx_));
    auto send = [reply, ctx, text = std::move(text)] {
      JSCValue* v = jsc_value_new_string(ctx, text.c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(reply);
      g_object_unref(ctx);
    };
    if (App::is_main_thread()) {
      send();
    } else if (g_app) {
      (void)g_app->post(send);
    }
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* ctx_;
};

bool view_is_app_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri && g_str_has_prefix(uri, "pixmaron://localhost/");
}

// Byte arguments arrive beside the JSON text, each as the base64 text of its bytes (the page's
// message crosses into this process as plain values, where a typed array would arrive as an
// object of numbered keys or not at all): they go straight into the invocation's arguments as
// binary JSON values, without a JSON array of numbers in between. A value that is not such text
// is left out, as JSON would not carry it either.
void read_byte_arguments(JSCValue* byte_args, json& msg) {
  if (!jsc_value_is_object(byte_args) || !msg.contains("args") || !msg["args"].is_object()) return;
  json& args = msg["args"];
  gchar** names = jsc_value_object_enumerate_properties(byte_args);
  for (gchar** n = names; n && *n; ++n) {
    JSCValue* v = jsc_value_object_get_property(byte_args, *n);
    if (v && jsc_value_is_string(v) && !args.contains(*n)) {
      char* text = jsc_value_to_string(v);
      g_object_unref(v);
      v = nullptr;
      auto bytes = base64_decode(text ? std::string_view(text) : std::string_view());
      g_free(text);
      if (bytes) args[*n] = json::binary(std::move(*bytes));
    }
    if (v) g_object_unref(v);
  }
  g_strfreev(names);
}

// Large byte arguments take a faster road than base64 text in the message: the bridge posts the
// bytes, in parts of a few megabytes sent at once (WebKit copies each request body several times
// on its way here, and parts overlap those copies), as the bodies of requests to
// pixmaron://localhost/.bytes, each with its view's token, the whole length, the part's offset
// and a random key that the page picked for this argument. The parts are put together here in
// one buffer, kept under that key for the sending view alone, and the invocation names the key
// instead of carrying the bytes: the command then takes that very buffer. Bytes that no
// invocation claims are dropped a short time after their last part, or when their view goes, so
// memory is not held for nothing. Main thread only.
constexpr const char* kTokenHeader = "X-Pixmaron-Token";
constexpr const char* kLengthHeader = "X-Pixmaron-Length";
constexpr const char* kKeyHeader = "X-Pixmaron-Stash";
constexpr const char* kOffsetHeader = "X-Pixmaron-Offset";
constexpr const char* kViewTokenKey = "pixmaron-token";
constexpr gint64 kStashLifetimeUs = 30 * G_USEC_PER_SEC;
constexpr gsize kStashReadChunk = 16u << 20;
// A part's buffer starts this small and doubles as its bytes come, up to kStashReadChunk a read.
constexpr gsize kStashFirstRead = 64u << 10;
// The largest whole length that is taken this way.
constexpr size_t kStashMaxLength = 1u << 30;
// What one window may hold at once: uploads begun and not yet claimed or dropped, and the bytes
// they have received together. A part beyond either is refused, and its upload dropped.
constexpr size_t kStashMaxUploads = 16;
constexpr size_t kStashMaxHeld = 1u << 30;
// Parts a window may have being read at once (each holds a small buffer before its bytes come).
constexpr int kStashMaxReading = 512;

struct StashedBytes {
  std::shared_ptr<ByteUpload> upload;  // shared with the parts still being read
  size_t received = 0;  // bytes that arrived, those of parts still being read included
  int reading = 0;  // parts whose body is still being read
  gint64 touched_at = 0;
};

struct ByteStash {
  std::map<std::pair<std::string, std::string>, StashedBytes> entries;  // (token, key)
  guint sweep = 0;
};
ByteStash& byte_stash() {
  static auto* s = new ByteStash;
  return *s;
}

gboolean sweep_byte_stash(gpointer) {
  auto& s = byte_stash();
  const gint64 now = g_get_monotonic_time();
  std::erase_if(s.entries,
                [now](const auto& e) { return now - e.second.touched_at >= kStashLifetimeUs; });
  if (!s.entries.empty()) return G_SOURCE_CONTINUE;
  s.sweep = 0;
  return G_SOURCE_REMOVE;
}

// Drops what the view with `token` sent, or everything when `token` is null.
void drop_byte_stash(const std::string* token) {
  auto& s = byte_stash();
  std::erase_if(s.entries, [token](const auto& e) { return !token || e.first.first == *token; });
  if (s.entries.empty() && s.sweep) {
    g_source_remove(s.sweep);
    s.sweep = 0;
  }
}

// What the window with `token` holds now.
struct StashHeld {
  size_t uploads = 0, bytes = 0;
  int reading = 0;
};
StashHeld stash_held_by(const std::string& token) {
  StashHeld held;
  for (const auto& [k, e] : byte_stash().entries) {
    if (k.first != token) continue;
    held.uploads += 1;
    held.bytes += e.received;
    held.reading += e.reading;
  }
  return held;
}

// One part being read: its body is read asynchronously, on the main loop, into a buffer of its
// own that grows with the bytes that come; the finished part joins its upload.
struct BytePart {
  WebKitURISchemeRequest* request = nullptr;
  GInputStream* body = nullptr;
  std::pair<std::string, std::string> entry;
  std::shared_ptr<ByteUpload> upload;
  size_t offset = 0;            // where the part starts in the whole
  std::vector<uint8_t> bytes;   // what has been read of it
  size_t asked = 0;             // the size of the read in progress
  uint8_t probe[1];  // a read past the whole length, which must find the end
  ~BytePart() {
    if (body) g_object_unref(body);
    if (request) g_object_unref(request);
  }
};

void read_part(BytePart* part);

void on_part_read(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<BytePart> part(static_cast<BytePart*>(data));
  GError* e = nullptr;
  gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &e);
  const bool past_end = part->offset + part->bytes.size() - part->asked >= part->upload->length();
  part->bytes.resize(part->bytes.size() - part->asked + (n > 0 && !past_end ? static_cast<size_t>(n) : 0));
  part->asked = 0;
  auto& entries = byte_stash().entries;
  auto it = entries.find(part->entry);
  // Dropped meanwhile (its view went, or it aged) or replaced: this part has nowhere to go.
  const bool kept = it != entries.end() && it->second.upload == part->upload;
  std::string refusal;
  if (n < 0)
    refusal = std::string("Failed to read the bytes: ") + (e ? e->message : "?");
  else if (n > 0 && past_end)
    refusal = "Failed to read the bytes: longer than announced";
  else if (!kept)
    refusal = "Failed to read the bytes: no longer held";
  else if (n > 0 && stash_held_by(part->entry.first).bytes + static_cast<size_t>(n) > kStashMaxHeld)
    refusal = "Failed to read the bytes: this window holds too many bytes at once";
  if (e) g_error_free(e);
  if (!refusal.empty()) {
    if (kept) entries.erase(it);
    finish_error(part->request, 403, refusal.c_str());
    return;
  }
  it->second.touched_at = g_get_monotonic_time();
  if (n > 0) {
    it->second.received += static_cast<size_t>(n);
    read_part(part.release());
    return;
  }
  it->second.reading -= 1;
  part->upload->add(part->offset, std::move(part->bytes));  // fits: no read went past the length
  GBytes* empty = g_bytes_new(nullptr, 0);
  finish_with_bytes(part->request, empty, "text/plain", "", false);
  g_bytes_unref(empty);
}

void read_part(BytePart* part) {
  const size_t at = part->offset + part->bytes.size();
  const size_t length = part->upload->length();
  uint8_t* into = part->probe;
  gsize room = sizeof part->probe;
  if (at < length) {
    room = std::min<size_t>({length - at, kStashReadChunk,
                             std::max<size_t>(kStashFirstRead, part->bytes.size())});
    part->bytes.resize(part->bytes.size() + room);
    into = part->bytes.data() + part->bytes.size() - room;
  }
  part->asked = at < length ? room : 0;
  g_input_stream_read_async(part->body, into, room, G_PRIORITY_DEFAULT, nullptr, on_part_read, part);
}

// POST pixmaron://localhost/.bytes: only the application's own pages, with their view's token.
void receive_byte_upload(WebKitURISchemeRequest* request) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const char* token = view ? static_cast<const char*>(g_object_get_data(G_OBJECT(view), kViewTokenKey))
                           : nullptr;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  auto header = [headers](const char* name) -> std::string {
    const char* v = headers ? soup_message_headers_get_one(headers, name) : nullptr;
    return v ? v : "";
  };
  const std::string origin = header("Origin");
  if (!token || !view_is_app_page(view) || header(kTokenHeader) != token ||
      (!origin.empty() && origin != kAppOrigin)) {
    finish_error(request, 403, "IPC is not allowed from this page");
    return;
  }
  auto number = [](const std::string& text) -> std::optional<size_t> {
    if (text.empty() || text.size() > 12 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    return static_cast<size_t>(std::stoull(text));
  };
  const std::string key = header(kKeyHeader);
  const auto length = number(header(kLengthHeader));
  const auto offset = number(header(kOffsetHeader));
  if (key.empty() || key.size() > 64 || !length || *length > kStashMaxLength || !offset ||
      *offset > *length) {
    finish_error(request, 403, "Failed to read the bytes: the part is not described");
    return;
  }
  auto& s = byte_stash();
  const StashHeld held = stash_held_by(token);
  if (held.reading >= kStashMaxReading ||
      (held.uploads >= kStashMaxUploads && !s.entries.contains({token, key}))) {
    finish_error(request, 403, "Failed to read the bytes: this window holds too many uploads at once");
    return;
  }
  auto [it, added] = s.entries.try_emplace({token, key});
  StashedBytes& entry = it->second;
  if (added) {
    entry.upload = std::make_shared<ByteUpload>(*length);
    if (!s.sweep) s.sweep = g_timeout_add_seconds(5, sweep_byte_stash, nullptr);
  } else if (entry.upload->length() != *length) {
    s.entries.erase(it);
    finish_error(request, 403, "Failed to read the bytes: the parts disagree on the length");
    return;
  }
  entry.reading += 1;
  entry.touched_at = g_get_monotonic_time();
  auto* part = new BytePart;
  part->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  part->body = webkit_uri_scheme_request_get_http_body(request);  // transfer full; null: no body
  if (!part->body) part->body = g_memory_input_stream_new();
  part->entry = it->first;
  part->upload = entry.upload;
  part->offset = *offset;
  read_part(part);
}

// The invocation's byte arguments that were sent ahead ("stashed": name → key) are moved into its
// arguments. A key whose bytes are not all held for this view (never sent, sent by another view,
// dropped for their age, or still arriving) is an error of the call.
std::optional<std::string> claim_stashed_arguments(const std::string& token, json& msg) {
  auto it = msg.find("stashed");
  if (it == msg.end()) return std::nullopt;
  json stashed = std::move(*it);
  msg.erase(it);
  if (!stashed.is_object() || !msg.contains("args") || !msg["args"].is_object()) return std::nullopt;
  json& args = msg["args"];
  auto& entries = byte_stash().entries;
  for (auto& [name, key] : stashed.items()) {
    if (!key.is_string() || args.contains(name)) continue;
    auto e = entries.find({token, key.get<std::string>()});
    // Whole only when every byte of the length arrived: parts sent twice do not make up for one
    // that never came.
    if (e == entries.end() || e->second.reading > 0 || !e->second.upload->whole())
      return "Failed to read IPC message: the bytes of `" + name + "` are not held";
    args[name] = json::binary(e->second.upload->take());
    entries.erase(e);
  }
  return std::nullopt;
}

// Trims the heap a moment after the last window went (defined with the windows below).
void trim_heap_soon();

}  // namespace

// Per-window glue that GTK and WebKit callbacks reach.
struct AppInternals {
  static gboolean on_message(WebKitUserContentManager* ucm, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data) {
    auto* pv = static_cast<PerView*>(data);
    App* app = g_app;
    if (app) {
      auto spare = app->spares_.find(pv->label);
      if (spare != app->spares_.end() && spare->second->view_ &&
          webkit_web_view_get_user_content_manager(spare->second->view_) == ucm) {
        // A prepared window's page waits until its window exists under its label.
        auto held = std::shared_ptr<void>(
            new HeldMessage{WEBKIT_USER_CONTENT_MANAGER(g_object_ref(ucm)),
                            JSC_VALUE(g_object_ref(value)), webkit_script_message_reply_ref(reply),
                            pv},
            [](void* h) { delete static_cast<HeldMessage*>(h); });
        spare->second->held_.push_back([held] {
          auto* m = static_cast<HeldMessage*>(held.get());
          on_message(m->ucm, m->value, m->reply, m->pv);
        });
        return TRUE;
      }
    }
    Window* w = app ? app->window(pv->label) : nullptr;
    auto responder = std::make_shared<ScriptReplyResponder>(reply, jsc_value_get_context(value));
    // Only the application's own pages, carrying this view's token, reach native code.
    // A message is its JSON text, or an object holding that text and the call's byte arguments.
    JSCValue* text = value;
    JSCValue* byte_args = nullptr;
    if (!jsc_value_is_string(value) && jsc_value_is_object(value)) {
      text = jsc_value_object_get_property(value, "message");
      byte_args = jsc_value_object_get_property(value, "bytes");
    }
    auto release = [&] {
      if (text != value) g_object_unref(text);
      if (byte_args) g_object_unref(byte_args);
    };
    if (!w || !w->web_view() || !view_is_app_page(w->web_view()) || !text ||
        !jsc_value_is_string(text)) {
      release();
      responder->reject("IPC is not allowed from this page");
      return TRUE;
    }
    char* raw = jsc_value_to_string(text);
    // Parsing, copying and freeing a JSON value recurse once per level: a message nested deeper
    // than any page sends is refused before it can exhaust the main thread's stack.
    if (raw && json_nesting_exceeds(raw, kMaxMessageDepth)) {
      g_free(raw);
      release();
      responder->reject("Failed to read IPC message: nested deeper than " +
                        std::to_string(kMaxMessageDepth) + " levels");
      return TRUE;
    }
    json msg = json::parse(raw ? raw : "", nullptr, false);
    g_free(raw);
    if (msg.is_object() && msg.value("kind", "") == "invoke" && byte_args)
      read_byte_arguments(byte_args, msg);
    release();
    if (!msg.is_object() || !msg.contains("token") || msg["token"] != pv->token) {
      responder->reject("IPC is not allowed from this page");
      return TRUE;
    }
    if (msg.value("kind", "") == "invoke") {
      if (auto gone = claim_stashed_arguments(pv->token, msg)) {
        responder->reject(*gone);
        return TRUE;
      }
    }
    // Nothing that a page sends may end the process: a JSON type error left anywhere below is
    // answered as the call's error.
    try {
      dispatch_message(app, w, pv, msg, responder);
    } catch (const std::exception& e) {
      responder->reject(std::string("Failed to run IPC call: ") + e.what());
    }
    return TRUE;
  }

  static void dispatch_message(App* app, Window* w, PerView* pv, json& msg,
                               const std::shared_ptr<ScriptReplyResponder>& responder) {
    auto text_of = [&msg](const char* key) {
      auto it = msg.find(key);
      return it != msg.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    std::string kind = text_of("kind");
    if (kind == "invoke") {
      Invocation inv;
      inv.command = text_of("cmd");
      if (msg.contains("bytes")) {
        inv.bytes_payload = true;
        inv.args = json::object();
      } else {
        inv.args = msg.contains("args") ? std::move(msg["args"]) : json::object();
      }
      inv.window_label = pv->label;
      inv.responder = responder;
      app->handle_invocation(std::move(inv));
    } else if (kind == "shell") {
      app->shell_operation(w, text_of("op"), msg.contains("args") ? msg["args"] : json::object(),
                           responder);
    } else {
      responder->reject("unknown IPC message");
    }
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    WindowEvent ev;
    ev.kind = WindowEventKind::CloseRequested;
    w->app_.handle_window_event(*w, ev);
    if (!ev.close_prevented) w->destroy();
    return TRUE;  // GTK never destroys on its own; destroy() above does it
  }

  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* e, gpointer data) {
    auto* w = static_cast<Window*>(data);
    int scale = gtk_widget_get_scale_factor(widget);
    auto* last = static_cast<int*>(g_object_get_data(G_OBJECT(widget), "pixmaron-geom"));
    if (!last) {
      last = g_new0(int, 5);
      g_object_set_data_full(G_OBJECT(widget), "pixmaron-geom", last, g_free);
    }
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
    if (!last[4] || last[0] != x || last[1] != y) {
      WindowEvent ev;
      ev.kind = WindowEventKind::Moved;
      ev.x = x * scale;
      ev.y = y * scale;
      w->app_.handle_window_event(*w, ev);
    }
    if (!last[4] || last[2] != e->width || last[3] != e->height) {
      WindowEvent ev;
      ev.kind = WindowEventKind::Resized;
      ev.width = static_cast<uint32_t>(e->width * scale);
      ev.height = static_cast<uint32_t>(e->height * scale);
      w->app_.handle_window_event(*w, ev);
    }
    last[0] = x;
    last[1] = y;
    last[2] = e->width;
    last[3] = e->height;
    last[4] = 1;
    return FALSE;
  }

  static gboolean on_state(GtkWidget*, GdkEventWindowState* e, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->minimized_ = (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    w->focused_ = (e->new_window_state & GDK_WINDOW_STATE_FOCUSED) != 0;
    return FALSE;
  }

  static gboolean on_focus(GtkWidget*, GdkEventFocus* e, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->focused_ = e->in != 0;
    WindowEvent ev;
    ev.kind = WindowEventKind::Focused;
    ev.focused = w->focused_;
    w->app_.handle_window_event(*w, ev);
    return FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->release_paint();
    w->destroyed_ = true;
    w->window_ = nullptr;
    w->view_ = nullptr;
    w->cover_draw_handler_ = 0;
    if (GtkWidget* cover = w->cover_) {
      w->cover_ = nullptr;
      g_signal_handlers_disconnect_by_data(cover, w);
      gtk_widget_destroy(cover);
    }
    if (w->spare_) {
      w->held_.clear();
      return;  // never a window of the application's: nobody hears of it
    }
    trim_heap_soon();
    WindowEvent ev;
    ev.kind = WindowEventKind::Destroyed;
    w->app_.handle_window_event(*w, ev);
    w->app_.forget_window(w);
  }

  static void on_view_close(WebKitWebView*, gpointer data) {
    static_cast<Window*>(data)->destroy();
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<Window*>(data);
    // A new document starts without listeners.
    if (event == WEBKIT_LOAD_COMMITTED) w->listened_events.clear();
    if (event == WEBKIT_LOAD_STARTED) w->hold_paint();
    if (event == WEBKIT_LOAD_FINISHED) w->release_paint();
  }

  static gboolean on_view_draw(GtkWidget*, cairo_t*, gpointer data) {
    return static_cast<Window*>(data)->paint_held_;  // true: the view's own drawing is skipped
  }

  static gboolean on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                        gpointer) {
    // Every view shares one web process: reload them all. Each view reports the crash; the
    // handler hears of it once.
    if (g_app) {
      // The hidden host view too: views created later are related to it and share its process.
      if (auto* host = static_cast<WebKitWebView*>(g_app->host_view_))
        if (view != host) webkit_web_view_load_uri(host, "about:blank");
      for (const auto& label : g_app->window_labels())
        if (auto* w = g_app->window(label); w && w->web_view()) webkit_web_view_reload(w->web_view());
      (void)g_app->post([] {
        if (g_app) g_app->discard_prepared_windows();
      });
      if (!g_app->web_process_report_pending_) {
        g_app->web_process_report_pending_ = true;
        (void)g_app->post([] {
          if (!g_app) return;
          g_app->web_process_report_pending_ = false;
          if (g_app->web_process_) g_app->web_process_(*g_app);
        });
      }
    }
    (void)view;
    return FALSE;
  }

  // A window of ours never leaves the application's own pages: any other address is refused, and
  // a link to one that the URL opener may open goes to the opener instead.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (!w->app_window_ || (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                            type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION))
      return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    std::string address = uri ? uri : "";
    if (address.rfind(std::string(kAppOrigin) + "/", 0) == 0 ||
        address.rfind(std::string("blob:") + kAppOrigin + "/", 0) == 0 ||
        address.rfind("about:", 0) == 0)
      return FALSE;
    webkit_policy_decision_ignore(decision);
    if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        g_app) {
      char* scheme = g_uri_parse_scheme(address.c_str());
      std::string sc = scheme ? scheme : "";
      g_free(scheme);
      for (auto& c : sc) c = static_cast<char>(g_ascii_tolower(c));
      bool allowed = false;
      for (const auto& o : g_app->config().capabilities.opener_schemes) allowed |= o == sc;
      if (allowed) (void)g_app_info_launch_default_for_uri(address.c_str(), nullptr, nullptr);
    }
    return TRUE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;  // pages never open windows of their own
  }

  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) {
    return !g_getenv("PIXMARON_DEVTOOLS");
  }

  static void on_activate(GApplication*, gpointer) {
    if (g_app) g_app->on_second_instance({}, "");
  }

  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) {
    static int n = 0;
    WindowConfig cfg;
    cfg.label = "automation-" + std::to_string(n++);
    cfg.url = "";
    auto w = g_app->create_window(cfg);
    return w.ok() ? (*w)->web_view() : nullptr;
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "pixmaron");
    const auto& id = g_app->config().identity;
    webkit_application_info_set_version(info, id.version_major, id.version_minor, id.version_patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
  }
};

namespace {
WebKitWebContext* g_context = nullptr;
GApplication* g_gapp = nullptr;
int g_lock_fd = -1;
GMainLoop* g_loop = nullptr;

// Single instance: the first start owns the application id on the session bus; a second start
// activates the first and ends. Without a session bus, a lock file keeps a second start out.
bool claim_single_instance() {
  g_gapp = g_application_new("app.pixmaron", G_APPLICATION_DEFAULT_FLAGS);
  GError* e = nullptr;
  if (g_application_register(g_gapp, nullptr, &e)) {
    if (g_application_get_is_remote(g_gapp)) {
      g_application_activate(g_gapp);
      // Let the activation reach the bus before this copy ends.
      GDBusConnection* bus = g_application_get_dbus_connection(g_gapp);
      if (bus) g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      return false;
    }
    g_signal_connect(g_gapp, "activate", G_CALLBACK(AppInternals::on_activate), nullptr);
    g_application_set_default(g_gapp);
    return true;
  }
  g_clear_error(&e);
  const char* runtime = g_get_user_runtime_dir();
  std::string lock = std::string(runtime ? runtime : "/tmp") + "/pixmaron-" +
                     std::to_string(getuid()) + ".lock";
  g_lock_fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (g_lock_fd >= 0 && flock(g_lock_fd, LOCK_EX | LOCK_NB) != 0) return false;
  return true;
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// Giving freed memory back

namespace {

// How long after the last window was hidden or closed the heap is trimmed.
constexpr guint kHeapTrimDelayMs = 2000;
guint g_heap_trim_timer = 0;

// A capture's pixels, its encodings and its replies are freed on the threads that made them,
// into the allocator's per-thread arenas, which keep the pages for the next allocation: a
// program left in the tray after a series of captures held tens of megabytes of them. Once the
// windows of a capture are gone (or the main window went to the tray) and nothing followed for a
// moment, the free pages of every arena go back to the system. The walk runs off the loop.
void trim_heap_soon() {
  if (g_heap_trim_timer) g_source_remove(g_heap_trim_timer);
  g_heap_trim_timer = g_timeout_add(kHeapTrimDelayMs, [](gpointer) -> gboolean {
    g_heap_trim_timer = 0;
    spawn_blocking([] { malloc_trim(0); });
    return G_SOURCE_REMOVE;
  }, nullptr);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Window

namespace {
void remove_cover_when_free(GtkWidget* cover);
}  // namespace

GtkWindow* Window::gtk_window() const { return window_ ? GTK_WINDOW(window_) : nullptr; }
void Window::show() {
  if (!window_) return;
  gtk_widget_show_all(window_);
  if (cover_ && !cover_draw_handler_) {
    // The cover goes once this window's first frame with its page has been drawn, a moment
    // later from the loop, so that the toolkit has sent the window's pixels before the cover is
    // unmapped.
    cover_draw_handler_ = g_signal_connect_after(
        window_, "draw", G_CALLBACK(+[](GtkWidget* win, cairo_t*, gpointer d) -> gboolean {
          auto* self = static_cast<Window*>(d);
          if (self->paint_held_) return FALSE;  // the page is not drawn yet: the cover stays
          g_signal_handler_disconnect(win, self->cover_draw_handler_);
          self->cover_draw_handler_ = 0;
          if (GtkWidget* cover = self->cover_) {
            g_timeout_add(20, [](gpointer c) -> gboolean {
              remove_cover_when_free(GTK_WIDGET(c));
              g_object_unref(c);
              return G_SOURCE_REMOVE;
            }, g_object_ref(cover));
          }
          return FALSE;
        }), this);
  }
}

void Window::hide() {
  if (!window_) return;
  gtk_widget_hide(window_);
  trim_heap_soon();
}
void Window::focus() {
  if (!window_) return;
  gtk_widget_realize(window_);
  const guint32 when = stamp_request_time(window_);
  gtk_window_present_with_time(GTK_WINDOW(window_), when);
  if (GdkWindow* gw = gtk_widget_get_window(window_)) gdk_window_focus(gw, when);
}
void Window::unminimize() {
  if (window_) gtk_window_deiconify(GTK_WINDOW(window_));
}
void Window::minimize() {
  if (window_) gtk_window_iconify(GTK_WINDOW(window_));
}
bool Window::is_visible() const { return window_ && gtk_widget_get_visible(window_); }
bool Window::is_minimized() const { return minimized_; }
bool Window::is_focused() const {
  return window_ && (focused_ || gtk_window_is_active(GTK_WINDOW(window_)));
}
void Window::destroy() {
  if (window_ && !destroyed_) gtk_widget_destroy(window_);
}
void Window::request_close() {
  if (!window_) return;
  AppInternals::on_delete(window_, nullptr, this);
}
double Window::scale_factor() const {
  return window_ ? static_cast<double>(gtk_widget_get_scale_factor(window_)) : 1.0;
}
void Window::set_always_on_top(bool on) {
  if (window_) gtk_window_set_keep_above(GTK_WINDOW(window_), on);
}
void Window::set_title(const std::string& title) {
  if (window_) gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
}
std::pair<double, double> Window::position() const {
  int x = 0, y = 0;
  if (window_) gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  return {x, y};
}
std::pair<double, double> Window::size() const {
  int w = 0, h = 0;
  if (window_) gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
  return {w, h};
}

namespace {

struct CoverState {
  std::shared_ptr<const CoverPicture> picture;
  CoverGesture gesture;
  bool dragging = false;             // pressed on the cover and not yet released
  bool leave_when_released = false;  // its window has been drawn meanwhile
};

constexpr const char* kCoverStateKey = "pixmaron-cover-state";

CoverState* cover_state(GtkWidget* cover) {
  return static_cast<CoverState*>(g_object_get_data(G_OBJECT(cover), kCoverStateKey));
}

// The drag's rectangle, corners in any order.
void drag_box(const CoverGesture& g, double& x, double& y, double& w, double& h) {
  x = std::min(g.start_x, g.end_x);
  y = std::min(g.start_y, g.end_y);
  w = std::abs(g.end_x - g.start_x);
  h = std::abs(g.end_y - g.start_y);
}

void draw_drag(cairo_t* cr, const CoverPicture& p, const CoverGesture& g, int w, int h) {
  double bx, by, bw, bh;
  drag_box(g, bx, by, bw, bh);
  // Everything outside the rectangle is dimmed.
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_rectangle(cr, 0, 0, w, h);
  cairo_rectangle(cr, bx, by, bw, bh);
  cairo_set_source_rgba(cr, 0, 0, 0, std::min(1.0, p.drag_dim));
  cairo_fill(cr);
  const double r = ((p.drag_rgb >> 16) & 0xff) / 255.0, gr = ((p.drag_rgb >> 8) & 0xff) / 255.0,
               b = (p.drag_rgb & 0xff) / 255.0;
  const double border = p.drag_border;
  if (bw > 0 && bh > 0 && border > 0) {
    // The border lies inside the rectangle.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_rectangle(cr, bx, by, bw, bh);
    if (bw > 2 * border && bh > 2 * border)
      cairo_rectangle(cr, bx + border, by + border, bw - 2 * border, bh - 2 * border);
    cairo_set_source_rgb(cr, r, gr, b);
    cairo_fill(cr);
  }
  // Its size above it.
  const std::string text = std::to_string(std::lround(bw)) + " x " + std::to_string(std::lround(bh));
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 12);
  cairo_font_extents_t fe;
  cairo_font_extents(cr, &fe);
  cairo_text_extents_t te;
  cairo_text_extents(cr, text.c_str(), &te);
  const double lx = bx, ly = std::max(0.0, by - 28);
  const double lw = te.x_advance + 12, lh = fe.height + 4;
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  cairo_rectangle(cr, lx, ly, lw, lh);
  cairo_set_source_rgba(cr, r, gr, b, 0.9);
  cairo_fill(cr);
  cairo_move_to(cr, lx + 6, ly + 2 + fe.ascent);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_show_text(cr, text.c_str());
}

gboolean draw_cover(GtkWidget* widget, cairo_t* cr, gpointer) {
  const CoverState* st = cover_state(widget);
  if (!st) return FALSE;
  const CoverPicture& p = *st->picture;
  const int w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      const_cast<uint8_t*>(p.pixels), CAIRO_FORMAT_RGB24, p.width, p.height, p.stride);
  cairo_save(cr);
  // On a scaled display the picture's pixels are the device's pixels.
  cairo_scale(cr, double(w) / p.width, double(h) / p.height);
  cairo_set_source_surface(cr, surface, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_FAST);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_surface_destroy(surface);
  if (st->gesture.seq > 0) {
    draw_drag(cr, p, st->gesture, w, h);
  } else if (p.dim > 0) {
    cairo_set_source_rgba(cr, 0, 0, 0, std::min(1.0, p.dim));
    cairo_paint(cr);
  }
  return TRUE;
}

// Holds the pointer for `widget`'s window from a press of the first button: without it the
// implicit grab of the press passes moves and the release over another window of the program to
// that window, and the drag loses its end.
void grab_pointer_for_drag(GtkWidget* widget, GdkEvent* press) {
  GdkWindow* gw = gtk_widget_get_window(widget);
  GdkDevice* device = gdk_event_get_device(press);
  if (!gw || !device) return;
  GdkSeat* seat = gdk_device_get_seat(device);
  if (!seat) return;
  (void)gdk_seat_grab(seat, gw, GDK_SEAT_CAPABILITY_ALL_POINTING, FALSE, nullptr, press, nullptr,
                      nullptr);
}

void release_pointer_for_drag(GdkEvent* release) {
  GdkDevice* device = gdk_event_get_device(release);
  if (GdkSeat* seat = device ? gdk_device_get_seat(device) : nullptr) gdk_seat_ungrab(seat);
}

// A press, move or release of the first button on a cover: the grab taken at the press keeps
// the moves and the release on the cover wherever the pointer goes.
gboolean on_cover_pointer(GtkWidget* cover, GdkEvent* e, gpointer) {
  CoverState* st = cover_state(cover);
  if (!st || !st->picture->on_gesture) return FALSE;
  double x = 0, y = 0;
  if (!gdk_event_get_coords(e, &x, &y)) return FALSE;
  x = std::clamp(x, 0.0, double(gtk_widget_get_allocated_width(cover)));
  y = std::clamp(y, 0.0, double(gtk_widget_get_allocated_height(cover)));
  CoverGesture& g = st->gesture;
  const GdkEventType type = gdk_event_get_event_type(e);
  guint button = 0;
  gdk_event_get_button(e, &button);
  if (type == GDK_BUTTON_PRESS && button == 1 && !st->dragging) {
    grab_pointer_for_drag(cover, e);
    st->dragging = true;
    g.start_x = g.end_x = x;
    g.start_y = g.end_y = y;
    g.pressed = true;
  } else if (type == GDK_MOTION_NOTIFY && st->dragging) {
    g.end_x = x;
    g.end_y = y;
  } else if (type == GDK_BUTTON_RELEASE && button == 1 && st->dragging) {
    release_pointer_for_drag(e);
    st->dragging = false;
    g.end_x = x;
    g.end_y = y;
    g.pressed = false;
  } else {
    return FALSE;
  }
  ++g.seq;
  gtk_widget_queue_draw(cover);
  const CoverGesture copy = g;
  const bool leave = !st->dragging && st->leave_when_released;
  st->picture->on_gesture(copy);  // may destroy the cover
  if (leave) remove_cover_when_free(cover);
  return TRUE;
}

// Destroys a cover, or, while it is being dragged on, once the button is released.
void remove_cover_when_free(GtkWidget* cover) {
  CoverState* st = cover_state(cover);
  if (st && st->dragging) {
    st->leave_when_released = true;
    return;
  }
  gtk_widget_destroy(cover);
}

}  // namespace

void Window::keep_pointer_during_drags() {
  if (!view_ || g_object_get_data(G_OBJECT(view_), "pixmaron-drag-grab")) return;
  g_object_set_data(G_OBJECT(view_), "pixmaron-drag-grab", GINT_TO_POINTER(1));
  // Connected before the view's own handlers run: the view still takes every press and release.
  g_signal_connect(view_, "button-press-event", G_CALLBACK(+[](GtkWidget* v, GdkEventButton* e,
                                                             gpointer) -> gboolean {
    if (e->type == GDK_BUTTON_PRESS && e->button == 1)
      grab_pointer_for_drag(v, reinterpret_cast<GdkEvent*>(e));
    return FALSE;
  }), nullptr);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* e,
                                                               gpointer) -> gboolean {
    if (e->button == 1) release_pointer_for_drag(reinterpret_cast<GdkEvent*>(e));
    return FALSE;
  }), nullptr);
}

bool Window::show_cover(std::shared_ptr<const CoverPicture> picture, double x, double y,
                        double width, double height) {
  if (!window_ || !picture || !picture->pixels || picture->width <= 0 || picture->height <= 0 ||
      picture->stride < picture->width * 4 || !(width >= 1 && height >= 1))
    return false;
  if (GtkWidget* old = cover_) {
    cover_ = nullptr;
    g_signal_handlers_disconnect_by_data(old, this);
    gtk_widget_destroy(old);
  }
  // A popup: the window manager neither places nor frames it, so it is on the screen as soon as
  // the toolkit has drawn it; it takes no focus.
  GtkWidget* cover = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_set_default_size(GTK_WINDOW(cover), int(std::lround(width)), int(std::lround(height)));
  gtk_window_move(GTK_WINDOW(cover), int(std::lround(x)), int(std::lround(y)));
  gtk_widget_set_app_paintable(cover, TRUE);
  const bool takes_drags = bool(picture->on_gesture);
  g_object_set_data_full(G_OBJECT(cover), kCoverStateKey, new CoverState{std::move(picture)},
                         [](gpointer d) { delete static_cast<CoverState*>(d); });
  g_signal_connect(cover, "draw", G_CALLBACK(draw_cover), nullptr);
  if (takes_drags) {
    // Selected before the window exists, so that a press is taken as soon as it is mapped.
    gtk_widget_add_events(cover, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                     GDK_POINTER_MOTION_MASK);
    for (const char* signal : {"button-press-event", "motion-notify-event", "button-release-event"})
      g_signal_connect(cover, signal, G_CALLBACK(on_cover_pointer), nullptr);
    g_signal_connect(cover, "realize", G_CALLBACK(+[](GtkWidget* c, gpointer) {
      GdkWindow* gw = gtk_widget_get_window(c);
      if (GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(gw), "crosshair")) {
        gdk_window_set_cursor(gw, cursor);
        g_object_unref(cursor);
      }
    }), nullptr);
  }
  cover_ = cover;
  g_signal_connect(cover, "destroy", G_CALLBACK(+[](GtkWidget* c, gpointer d) {
    auto* self = static_cast<Window*>(d);
    if (self->cover_ == c) self->cover_ = nullptr;
  }), this);
  gtk_widget_show(cover);
  return true;
}

namespace {
// The longest the view of a loading page paints nothing.
constexpr guint kPaintHoldMs = 1000;
}  // namespace

void Window::hold_paint() {
  paint_held_ = true;
  if (paint_deadline_) return;
  paint_deadline_ = g_timeout_add(kPaintHoldMs, [](gpointer d) -> gboolean {
    auto* w = static_cast<Window*>(d);
    w->paint_deadline_ = 0;
    w->release_paint();
    return G_SOURCE_REMOVE;
  }, this);
}

void Window::release_paint() {
  if (paint_deadline_) g_source_remove(paint_deadline_);
  paint_deadline_ = 0;
  if (!paint_held_) return;
  paint_held_ = false;
  if (view_) gtk_widget_queue_draw(GTK_WIDGET(view_));
}

void Window::load_page(const std::string& url) {
  if (!view_) return;
  std::string u = url;
  if (!u.empty() && u[0] == '/') u = u.substr(1);
  // Held from here: the web process starts on the page before the load reports its start.
  hold_paint();
  webkit_web_view_load_uri(view_, ("pixmaron://localhost/" + u).c_str());
}

// ---------------------------------------------------------------------------------------------
// App

App* App::current() { return g_app; }
bool App::is_main_thread() { return std::this_thread::get_id() == g_main_thread; }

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

Status App::run_on_main_thread(std::function<void()> task) {
  if (is_main_thread()) {
    task();
    return Ok{};
  }
  return post(std::move(task));
}

Status App::post(std::function<void()> task) {
  auto& q = main_queue();
  std::unique_lock lk(q.mu);
  if (q.closed) {
    lk.unlock();
    task = nullptr;
    return err(std::string("the event loop is not running"));
  }
  q.tasks.push_back(std::move(task));
  if (!q.scheduled) {
    q.scheduled = true;
    g_idle_add_full(G_PRIORITY_HIGH, drain_main_queue, nullptr, nullptr);
  }
  return Ok{};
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
    if (g_gapp) g_application_quit(g_gapp);
    if (g_gapp) g_object_unref(g_gapp);
    g_gapp = nullptr;
    if (g_lock_fd >= 0) close(g_lock_fd);
    run_exit_cleanups();
    // The executable as started: after an update the file there is the new version.
    const std::string& exe = executable_path();
    execv(exe.empty() ? "/proc/self/exe" : exe.c_str(), args.data());
  }
  return code;
}

}  // namespace pixmaron::shell
