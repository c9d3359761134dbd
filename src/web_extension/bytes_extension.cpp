// The program's extension in the web process: it receives the bytes of a long answer in a memory
// file (and a picture's decoded pixels in a second one) and hands them to the page's bridge as
// ArrayBuffers, read straight into the buffers.

#include <gio/gunixfdlist.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstring>

#include "common/bytes_channel.hpp"

namespace {

namespace bc = pixmaron::bytes_channel;

constexpr const char* kFrameKey = "pixmaron-main-frame";

// Reads `size` bytes of `fd` from its start into `dst`.
bool read_all(int fd, void* dst, gsize size) {
  auto* out = static_cast<char*>(dst);
  gsize at = 0;
  while (at < size) {
    ssize_t n = ::pread(fd, out + at, size - at, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<gsize>(n);
  }
  return true;
}

// An ArrayBuffer of the page's engine holding the `size` bytes of `fd`; nullptr when it could not
// be made or read. The buffer is made by the engine, in its own heap: memory from elsewhere cannot
// become an ArrayBuffer in this process.
JSCValue* buffer_of(JSCContext* ctx, int fd, guint64 size) {
  JSCValue* ctor = jsc_context_get_value(ctx, "ArrayBuffer");
  JSCValue* buffer = jsc_value_constructor_call(ctor, G_TYPE_DOUBLE, static_cast<double>(size),
                                                G_TYPE_NONE);
  g_object_unref(ctor);
  gsize got = 0;
  void* data = buffer && jsc_value_is_array_buffer(buffer)
                   ? jsc_value_array_buffer_get_data(buffer, &got)
                   : nullptr;
  if ((data || size == 0) && got == size && (size == 0 || read_all(fd, data, size))) return buffer;
  if (buffer) g_object_unref(buffer);
  return nullptr;
}

struct Pixels {
  int fd = -1;
  guint64 size = 0;
  guint32 width = 0, height = 0;
};

// Hands the bytes (and the pixels, when there are) to the bridge of the page's main frame; false
// when the page has no bridge (not one of the program's pages, or not loaded yet) or a buffer
// could not be made. Pixels that cannot be handed over leave the bytes to go alone.
bool deliver(WebKitWebPage* page, const char* id, int fd, guint64 size, const Pixels& pixels) {
  auto* frame = static_cast<WebKitFrame*>(g_object_get_data(G_OBJECT(page), kFrameKey));
  const char* uri = webkit_web_page_get_uri(page);
  if (!frame || !uri || !g_str_has_prefix(uri, "pixmaron://localhost/")) return false;
  JSCContext* ctx = webkit_frame_get_js_context(frame);
  bool ok = false;
  JSCValue* bridge = jsc_context_evaluate(ctx, "window.pixmaron", -1);
  JSCValue* take = bridge && jsc_value_is_object(bridge)
                       ? jsc_value_object_get_property(bridge, "__bytes")
                       : nullptr;
  if (take && jsc_value_is_function(take)) {
    JSCValue* buffer = buffer_of(ctx, fd, size);
    JSCValue* rgba = buffer && pixels.fd >= 0 && pixels.size > 0 &&
                             pixels.size == guint64(pixels.width) * pixels.height * 4
                         ? buffer_of(ctx, pixels.fd, pixels.size)
                         : nullptr;
    if (buffer) {
      JSCValue* r =
          rgba ? jsc_value_function_call(take, G_TYPE_STRING, id, JSC_TYPE_VALUE, buffer,
                                         JSC_TYPE_VALUE, rgba, G_TYPE_UINT, pixels.width,
                                         G_TYPE_UINT, pixels.height, G_TYPE_NONE)
               : jsc_value_function_call(take, G_TYPE_STRING, id, JSC_TYPE_VALUE, buffer,
                                         G_TYPE_NONE);
      ok = jsc_context_get_exception(ctx) == nullptr;
      jsc_context_clear_exception(ctx);
      if (r) g_object_unref(r);
    }
    if (rgba) g_object_unref(rgba);
    if (buffer) g_object_unref(buffer);
  }
  jsc_context_clear_exception(ctx);
  if (take) g_object_unref(take);
  if (bridge) g_object_unref(bridge);
  g_object_unref(ctx);
  return ok;
}

gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), bc::kBytesMessage) != 0) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  bool ok = false;
  const int files = fds ? g_unix_fd_list_get_length(fds) : 0;
  if (params && g_variant_is_of_type(params, G_VARIANT_TYPE(bc::kBytesParams)) && files >= 1) {
    const char* id = nullptr;
    guint64 size = 0;
    Pixels pixels;
    g_variant_get(params, "(&sttuu)", &id, &size, &pixels.size, &pixels.width, &pixels.height);
    int fd = g_unix_fd_list_get(fds, 0, nullptr);
    if (files >= 2 && pixels.size > 0) pixels.fd = g_unix_fd_list_get(fds, 1, nullptr);
    if (fd >= 0) ok = deliver(page, id, fd, size, pixels);
    if (fd >= 0) ::close(fd);
    if (pixels.fd >= 0) ::close(pixels.fd);
  }
  webkit_user_message_send_reply(
      message, webkit_user_message_new(ok ? bc::kBytesMessage : bc::kFailedReply, nullptr));
  return TRUE;
}

void on_window_object_cleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  g_object_set_data_full(G_OBJECT(page), kFrameKey, g_object_ref(frame), g_object_unref);
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(bc::kReadyMessage, g_variant_new_uint32(bc::kVersion)),
      nullptr, nullptr, nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
