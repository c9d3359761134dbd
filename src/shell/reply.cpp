// The reply envelope of a page invocation and the channel that sends it back to the page.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "shell/app_internal.hpp"
#include "shell/runtime.hpp"

namespace pixmaron::shell {

// A long string value (a screenshot's data URL, base64 text) made only of characters that JSON
// leaves as they are is put between the envelope's quotes directly, instead of being scanned and
// copied again by the serialiser.
std::string reply_text(bool ok, ordered_json value) {
  // The envelope's own keys stand as they always did ("error" before "ok" before "value").
  const char* head = ok ? R"({"ok":true,"value":")" : R"({"error":")";
  const char* tail = ok ? "\"}" : R"(","ok":false})";
  if (value.is_string()) {
    const std::string& v = value.get_ref<const std::string&>();
    const bool plain =
        v.size() >= 4096 && std::all_of(v.begin(), v.end(), [](char c) {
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

ScriptReplyResponder::ScriptReplyResponder(WebKitScriptMessageReply* reply, JSCContext* ctx)
    : reply_(webkit_script_message_reply_ref(reply)), ctx_(JSC_CONTEXT(g_object_ref(ctx))) {}

ScriptReplyResponder::~ScriptReplyResponder() {
  // The reply, the context and the view belong to the main thread.
  auto* reply = reply_;
  auto* ctx = ctx_;
  auto* view = bytes_view_;
  auto release = [reply, ctx, view] {
    webkit_script_message_reply_unref(reply);
    g_object_unref(ctx);
    if (view) g_object_unref(view);
  };
  if (App::is_main_thread())
    release();
  else if (g_app)
    (void)g_app->post(release);
}

void ScriptReplyResponder::answer_as_bytes(WebKitWebView* view, bool picture) {
  if (view && !bytes_view_) bytes_view_ = WEBKIT_WEB_VIEW(g_object_ref(view));
  picture_ = picture;
}

namespace {

// Below this, text costs less than a trip through the channel.
constexpr size_t kBytesFrom = 256 * 1024;

// The base64 part of a long answer: the whole text, or what follows the comma of a base64 data
// URL. Nothing for any other answer.
std::optional<std::string_view> base64_part(const ordered_json& value) {
  if (!value.is_string()) return std::nullopt;
  std::string_view v = value.get_ref<const std::string&>();
  if (v.size() < kBytesFrom) return std::nullopt;
  if (v.rfind("data:", 0) != 0) return v;
  size_t comma = v.find(',');
  if (comma == std::string_view::npos || comma > 256) return std::nullopt;
  std::string_view head = v.substr(0, comma);
  if (head.size() < 7 || head.substr(head.size() - 7) != ";base64") return std::nullopt;
  return v.substr(comma + 1);
}

}  // namespace

void ScriptReplyResponder::deliver(bool ok, ordered_json value) {
  if (!ok || !bytes_view_ || !base64_part(value)) {
    send_text(ok, std::move(value));
    return;
  }
  // The page's bridge takes the bytes under this id, then the reply that names it; should the
  // bytes not reach the page, the answer goes as text after all.
  static std::atomic<uint64_t> counter{0};
  std::string id = "b" + std::to_string(++counter);
  auto held = std::make_shared<ordered_json>(std::move(value));
  auto* reply = webkit_script_message_reply_ref(reply_);
  auto* ctx = JSC_CONTEXT(g_object_ref(ctx_));
  auto* view = WEBKIT_WEB_VIEW(g_object_ref(bytes_view_));
  const bool picture = picture_;
  auto decode = [reply, ctx, view, id, held, picture] {
    uint64_t size = 0;
    int fd = bytes_file_of_base64(*base64_part(*held), &size);
    // A picture's pixels, decoded here in a fraction of the time the page's own decoding of the
    // PNG takes; a PNG this cannot decode goes alone and the page decodes it.
    BytesPixels pixels;
    if (picture && fd >= 0) pixels.fd = pixels_file_of_png(fd, size, &pixels.width, &pixels.height);
    auto send = [reply, ctx, view, id, fd, size, held, pixels] {
      auto answer = [reply, ctx, id, held](bool sent) {
        std::string text = sent ? R"({"ok":true,"bytes":")" + id + "\"}" : reply_text(true, std::move(*held));
        JSCValue* v = jsc_value_new_string(ctx, text.c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
        webkit_script_message_reply_unref(reply);
        g_object_unref(ctx);
      };
      if (fd < 0)
        answer(false);
      else
        send_bytes(view, id, fd, size, pixels, answer);
      g_object_unref(view);
    };
    if (g_app) (void)g_app->post(std::move(send));
  };
  // Decoding tens of megabytes of text is no work for the main thread.
  if (App::is_main_thread())
    spawn_blocking(std::move(decode));
  else
    decode();
}

void ScriptReplyResponder::send_text(bool ok, ordered_json value) {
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

}  // namespace pixmaron::shell
