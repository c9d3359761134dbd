// The two schemes of the pages: the embedded pages under pixmaron://localhost and the files
// below the temporary directory under asset://localhost, with the headers of their answers.

#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "config/app_config.hpp"
#include "shell/app_internal.hpp"
#include "shell/assets.hpp"
#include "shell/runtime.hpp"

namespace pixmaron::shell {

namespace {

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

}  // namespace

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
  GError* e = g_error_new_literal(
      G_IO_ERROR, code == 404 ? G_IO_ERROR_NOT_FOUND : G_IO_ERROR_PERMISSION_DENIED, message);
  webkit_uri_scheme_request_finish_error(request, e);
  g_error_free(e);
}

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

}  // namespace pixmaron::shell
