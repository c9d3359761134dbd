// The reply envelope of a page invocation and the channel that sends it back to the page.

#include <algorithm>
#include <cstring>
#include <string>

#include "shell/app_internal.hpp"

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

void ScriptReplyResponder::deliver(bool ok, ordered_json value) {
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
