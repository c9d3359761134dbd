// A page message: its checks (the application's own page, this view's token, a bounded nesting),
// its byte arguments, and its dispatch to a command or a shell operation.

#include <memory>
#include <string>

#include "common/base64.hpp"
#include "common/json_args.hpp"
#include "shell/app_internal.hpp"

namespace pixmaron::shell {

namespace {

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

}  // namespace

bool view_is_app_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri && g_str_has_prefix(uri, "pixmaron://localhost/");
}

gboolean AppInternals::on_message(WebKitUserContentManager* ucm, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer data) {
  auto* pv = static_cast<PerView*>(data);
  App* app = g_app;
  if (app) {
    auto spare = app->spares_.find(pv->label);
    if (spare != app->spares_.end() && spare->second->view_ &&
        webkit_web_view_get_user_content_manager(spare->second->view_) == ucm) {
      // A prepared window's page waits until its window exists under its label.
      auto held =
          std::shared_ptr<void>(new HeldMessage{WEBKIT_USER_CONTENT_MANAGER(g_object_ref(ucm)),
                                                JSC_VALUE(g_object_ref(value)),
                                                webkit_script_message_reply_ref(reply), pv},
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
    const std::string answer = msg.value("answer", "");
    if ((answer == "bytes" || answer == "picture") && has_bytes_channel(w->web_view()))
      responder->answer_as_bytes(w->web_view(), answer == "picture");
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

void AppInternals::dispatch_message(App* app, Window* w, PerView* pv, json& msg,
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

}  // namespace pixmaron::shell
