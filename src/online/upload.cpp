/*
 * Sends base64 images to the image host as multipart forms, turns the JSON reply into an upload
 * record, and requests the delete URL of an earlier upload. An upload is checked for size,
 * provider and key before a client is built, then tried up to three times with that client.
 * Progress goes out through a callback, which the command forwards as "upload-progress" events,
 * and a failed upload sends its message there before returning it. Deleting shares the client
 * builder but makes a single request. The commands load their settings anew on each call.
 */
#include "online/upload.hpp"

#include <cstdio>
#include <thread>

#include "common/random.hpp"
#include "core/command.hpp"
#include "online/settings.hpp"
#include "online/strict_json.hpp"
#include "shell/app.hpp"

namespace pixmaron::online {

namespace {

// Reads an object of named fields in any order (duplicates refused) or an array of exactly
// that many values in field order.
bool read_fields(const JNode& n, const std::vector<std::string>& keys,
                 const std::function<bool(size_t, const JNode&)>& read) {
  if (n.kind == JNode::Kind::Object) {
    // Names outside `keys` are passed over, while a missing key fails after the loop. `read` may
    // already have stored some values when a later field fails, so the output is usable only when
    // the result is true.
    std::vector<bool> seen(keys.size(), false);
    for (const auto& [k, v] : n.members) {
      for (size_t i = 0; i < keys.size(); i++) {
        if (k != keys[i]) continue;
        if (seen[i] || !read(i, v)) return false;
        seen[i] = true;
      }
    }
    for (bool s : seen)
      if (!s) return false;
    return true;
  }
  if (n.kind == JNode::Kind::Array) {
    if (n.items.size() != keys.size()) return false;
    for (size_t i = 0; i < keys.size(); i++)
      if (!read(i, n.items[i])) return false;
    return true;
  }
  return false;
}

std::string status_line(long status, const std::string& body) {
  return "ImgBB error " + std::to_string(status) + " " + std::string(http::reason_phrase(status)) +
         ": " + body;
}

// Sixteen random bytes become 32 hex digits, high half first (0xa7 gives "a7"). With the prefix
// that makes 41 characters, within the 70 that multipart allows.
std::string random_boundary() {
  uint8_t rnd[16];
  fill_random(rnd, sizeof rnd);
  std::string b = "pixmaron-";
  static const char* hex = "0123456789abcdef";
  for (uint8_t c : rnd) {
    b += hex[c >> 4];
    b += hex[c & 15];
  }
  return b;
}

// The blank line ends the part's headers. Name and value are inserted without escaping, so the
// value must not contain the boundary line.
std::string form_part(const std::string& boundary, const std::string& name,
                      const std::string& value) {
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
         value + "\r\n";
}

std::string one_decimal_megabytes(uint64_t bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", double(bytes) / 1048576.0);
  return buf;
}

}  // namespace

Result<ImgbbResponse, std::string> parse_imgbb_response(std::string_view body) {
  auto doc = parse_strict_json(body);
  if (!doc.ok()) return err(std::move(doc).error());
  ImgbbResponse out;
  // The index follows the key list: 0 is the "data" record, read by a nested call, and 1 is the
  // flag. A typical reply is {"data": {"url": "u", "delete_url": "d"}, "success": true}; further
  // members do not matter.
  bool ok = read_fields(*doc, {"data", "success"}, [&](size_t i, const JNode& v) {
    if (i == 1) {
      if (v.kind != JNode::Kind::Bool) return false;
      out.success = v.boolean;
      return true;
    }
    return read_fields(v, {"url", "delete_url"}, [&](size_t j, const JNode& s) {
      if (s.kind != JNode::Kind::String) return false;
      (j == 0 ? out.data.url : out.data.delete_url) = s.text;
      return true;
    });
  });
  if (!ok) return err(std::string("the reply is not an upload record"));
  return out;
}

Result<std::unique_ptr<http::Client>, std::string> build_upload_client(
    std::chrono::milliseconds timeout) {
  auto c = http::Client::build(http::ClientOptions{timeout, std::string(kUploadUserAgent), true});
  if (!c.ok()) return err("Failed to create HTTP client: " + c.error().describe());
  return std::move(*c);
}

UploadOptions default_upload_options() {
  OnlineSettings s = load_online_settings();
  UploadOptions o;
  o.upload_url = s.upload_url;
  o.api_key = s.api_key;
  // A missing key is no failure here; upload_to_cloud reports this text when it finds none.
  o.key_problem = s.key_problem;
  return o;
}

DeleteOptions default_delete_options() {
  DeleteOptions o;
  o.delete_hosts = load_online_settings().delete_hosts;
  return o;
}

Result<ordered_json, std::string> upload_to_cloud(const std::string& base64_data,
                                                  const std::string& provider,
                                                  const UploadOptions& options,
                                                  const ProgressSink& progress) {
  auto emit = [&](json payload) {
    if (progress) progress(payload);
  };
  // Every failure return below goes through here, which keeps the "error" event and the returned
  // message the same.
  auto fail = [&](std::string message) -> Result<ordered_json, std::string> {
    emit(json{{"message", message}, {"status", "error"}});
    return err(std::move(message));
  };

  const uint64_t n = base64_data.size();
  // Four base64 characters hold three bytes, so the decoded size is about 3n / 4. The bound is 4 *
  // 33554432 + 3, which allows for the rounding down: n = 44739243 gives exactly 33554432 and
  // passes, one character more gives 33554433 and is refused.
  if (3 * n > 134217731ull) {
    return fail("Image too large: " + one_decimal_megabytes(3 * n / 4) + "MB (max 32MB)");
  }
  if (provider != "imgbb") return fail("Unknown provider: " + provider);
  // Sent before the key is checked, so a listener sees "uploading" and then "error" when there is
  // no key.
  emit(json{{"progress", 0}, {"status", "uploading"}});
  if (!options.api_key || options.api_key->empty()) return fail(options.key_problem);
  auto client = build_upload_client(options.timeout);
  if (!client.ok()) return fail(client.error());

  for (int attempt = 0; attempt < 3; attempt++) {
    // Waits one second before the second attempt and two before the third, blocking the calling
    // thread.
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::seconds(attempt));
    const std::string boundary = random_boundary();
    http::Request req;
    req.method = "POST";
    req.url = options.upload_url;
    req.headers.push_back({"Content-Type", "multipart/form-data; boundary=" + boundary});
    req.body = form_part(boundary, "key", *options.api_key) +
               form_part(boundary, "image", base64_data) + "--" + boundary + "--\r\n";
    const bool last = attempt == 2;
    // True for the replies whose body is used below. A 5xx reply that will be retried is not among
    // them, but on the last attempt its text goes into the error message.
    auto sent = (*client)->send(req, [last](long s) { return last || s < 500 || s > 599; });
    if (!sent.ok()) {
      const auto& f = sent.error();
      std::string message;
      // Tested before `connect`, so a failure with both flags set is reported as a time-out.
      if (f.timeout) {
        message = "Upload timed out. Please check your internet connection and try again.";
      } else if (f.connect) {
        message =
            "Could not connect to upload server. Please check your internet connection or "
            "firewall settings.";
      } else {
        message = "Upload failed: " + f.describe();
      }
      // Only failures of the Send kind are tried again; the others end the upload at once.
      if (f.kind == http::FailureKind::Send && !last) continue;
      return fail(message);
    }
    const http::Response& resp = *sent;
    if (resp.status >= 500 && resp.status <= 599 && !last) continue;
    if (resp.status < 200 || resp.status > 299) {
      return fail(status_line(resp.status, resp.body_error ? std::string() : resp.text()));
    }
    if (resp.body_error) return fail("Failed to parse response: " + resp.body_error->describe());
    auto reply = parse_imgbb_response(resp.text());
    // The parser's own reason is dropped in favour of the HTTP layer's general decode message.
    if (!reply.ok()) {
      return fail("Failed to parse response: " +
                  http::Failure{http::FailureKind::Decode}.describe());
    }
    if (!reply->success) return fail("ImgBB API error: success=false");
    auto now = std::chrono::system_clock::now().time_since_epoch();
    uint64_t seconds =
        now.count() < 0 ? 0
                        : uint64_t(std::chrono::duration_cast<std::chrono::seconds>(now).count());
    ordered_json record;
    record["url"] = reply->data.url;
    // Holds the whole delete URL despite its name; the delete command takes it back as
    // "deleteHash".
    record["delete_hash"] = reply->data.delete_url;
    record["provider"] = "imgbb";
    record["timestamp"] = seconds;
    emit(json{{"progress", 100}, {"status", "complete"}, {"url", reply->data.url}});
    return record;
  }
  return fail("Upload failed: no attempt was made");  // not reached: the third attempt always ends
}

Status delete_cloud_upload(const std::string& delete_url, const std::string& provider,
                           const DeleteOptions& options) {
  if (provider != "imgbb") return err(std::string("Delete not supported for this provider"));
  auto client = build_upload_client(options.timeout);
  if (!client.ok()) return err(client.error());
  // Only the host's own delete pages are requested; a delete URL is whatever the reply said.
  if (auto shown = http::redact_url(delete_url); shown) {
    if (!is_delete_page_url(delete_url, options.delete_hosts)) {
      return err("Delete failed: " +
                 http::Failure{http::FailureKind::Builder, false, false, shown}.describe());
    }
  }
  http::Request req;
  req.url = delete_url;
  // The body is wanted only for a status outside 200 to 299, where it becomes part of the error.
  auto sent = (*client)->send(req, [](long s) { return s < 200 || s > 299; });
  if (!sent.ok()) return err("Delete failed: " + sent.error().describe());
  if (sent->status >= 200 && sent->status <= 299) return Ok{};
  return err(status_line(sent->status, sent->body_error ? std::string() : sent->text()));
}

PIXMARON_COMMAND(upload_to_cloud) {
  std::string data = ctx.text("base64Data");
  std::string provider = ctx.text("provider");
  shell::App* app = ctx.app;
  auto r = upload_to_cloud(data, provider, default_upload_options(), [app](const json& payload) {
    // The result of emit is ignored so that a lost progress event does not fail the upload.
    if (app) (void)app->emit("upload-progress", payload);
  });
  if (!r.ok()) return err(json(r.error()));
  return std::move(*r);
}

PIXMARON_COMMAND(delete_cloud_upload) {
  auto r =
      delete_cloud_upload(ctx.text("deleteHash"), ctx.text("provider"), default_delete_options());
  if (!r.ok()) return err(json(r.error()));
  return json(nullptr);
}

}  // namespace pixmaron::online
