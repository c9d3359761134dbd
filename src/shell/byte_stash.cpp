// Large byte arguments take a faster road than base64 text in the message: the bridge posts the
// bytes, in parts of a few megabytes sent at once (WebKit copies each request body several times
// on its way here, and parts overlap those copies), as the bodies of requests to
// pixmaron://localhost/.bytes, each with its view's token, the whole length, the part's offset
// and a random key that the page picked for this argument. The parts are put together here in
// one buffer, kept under that key for the sending view alone, and the invocation names the key
// instead of carrying the bytes: the command then takes that very buffer. Bytes that no
// invocation claims are dropped a short time after their last part, or when their view goes, so
// memory is not held for nothing. Main thread only.

#include <gio/gio.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "shell/app_internal.hpp"
#include "shell/byte_upload.hpp"

namespace pixmaron::shell {

namespace {

constexpr const char* kTokenHeader = "X-Pixmaron-Token";
constexpr const char* kLengthHeader = "X-Pixmaron-Length";
constexpr const char* kKeyHeader = "X-Pixmaron-Stash";
constexpr const char* kOffsetHeader = "X-Pixmaron-Offset";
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
  int reading = 0;      // parts whose body is still being read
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

}  // namespace

// Drops what the view with `token` sent, or everything when `token` is null.
void drop_byte_stash(const std::string* token) {
  auto& s = byte_stash();
  std::erase_if(s.entries, [token](const auto& e) { return !token || e.first.first == *token; });
  if (s.entries.empty() && s.sweep) {
    g_source_remove(s.sweep);
    s.sweep = 0;
  }
}

namespace {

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
  size_t offset = 0;           // where the part starts in the whole
  std::vector<uint8_t> bytes;  // what has been read of it
  size_t asked = 0;            // the size of the read in progress
  uint8_t probe[1];            // a read past the whole length, which must find the end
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
  part->bytes.resize(part->bytes.size() - part->asked +
                     (n > 0 && !past_end ? static_cast<size_t>(n) : 0));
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
    room = std::min<size_t>(
        {length - at, kStashReadChunk, std::max<size_t>(kStashFirstRead, part->bytes.size())});
    part->bytes.resize(part->bytes.size() + room);
    into = part->bytes.data() + part->bytes.size() - room;
  }
  part->asked = at < length ? room : 0;
  g_input_stream_read_async(part->body, into, room, G_PRIORITY_DEFAULT, nullptr, on_part_read,
                            part);
}

}  // namespace

// POST pixmaron://localhost/.bytes: only the application's own pages, with their view's token.
void receive_byte_upload(WebKitURISchemeRequest* request) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const char* token =
      view ? static_cast<const char*>(g_object_get_data(G_OBJECT(view), kViewTokenKey)) : nullptr;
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
    finish_error(request, 403,
                 "Failed to read the bytes: this window holds too many uploads at once");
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
  if (!stashed.is_object() || !msg.contains("args") || !msg["args"].is_object())
    return std::nullopt;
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

}  // namespace pixmaron::shell
