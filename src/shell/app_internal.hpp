// What the files of the shell's App and Window share and nobody outside the shell uses: the
// process-wide application, the main-thread queue, the bridge's per-view record, the scheme
// handlers, the byte stash, the reply channel and the window glue that GTK and WebKit reach.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "common/json.hpp"
#include "shell/app.hpp"

namespace pixmaron::shell {

inline std::thread::id g_main_thread;
inline App* g_app = nullptr;
// Set once the loop has been asked to quit: the queue's drain stops taking closures.
inline std::atomic<bool> g_quitting{false};

// Main-thread queue (main_queue.cpp). open/close frame one run of the loop.
void open_main_queue();
void close_main_queue();

// Deepest nesting of arrays and objects that a bridge message may carry.
inline constexpr size_t kMaxMessageDepth = 512;

inline constexpr const char* kAppOrigin = "pixmaron://localhost";

// The object data of a view that holds its bridge token.
inline constexpr const char* kViewTokenKey = "pixmaron-token";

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

// pixmaron://localhost/<path> and asset://localhost/<path> (schemes.cpp).
void app_scheme_cb(WebKitURISchemeRequest* request, gpointer);
void asset_scheme_cb(WebKitURISchemeRequest* request, gpointer);
// Answers a scheme request with `stream` (taken) of `length` bytes, with `bytes`, or with an
// error (404: not found; otherwise refused).
void finish_with_stream(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length,
                        const std::string& type, const std::string& csp, bool cors_app);
void finish_with_bytes(WebKitURISchemeRequest* request, GBytes* bytes, const std::string& type,
                       const std::string& csp, bool cors_app);
void finish_error(WebKitURISchemeRequest* request, int code, const char* message);

// The view shows one of the application's own pages (messages.cpp).
bool view_is_app_page(WebKitWebView* view);

// Byte uploads sent ahead of their invocation (byte_stash.cpp). Main thread only.
// POST pixmaron://localhost/.bytes.
void receive_byte_upload(WebKitURISchemeRequest* request);
// Drops what the view with `token` sent, or everything when `token` is null.
void drop_byte_stash(const std::string* token);
// Moves the invocation's stashed byte arguments into its arguments; the error of the call when
// one is not wholly held for this view.
std::optional<std::string> claim_stashed_arguments(const std::string& token, json& msg);

// The bytes channel (bytes_channel.cpp): the extension in the web process that hands a page the
// bytes of a long answer as an ArrayBuffer.
// Points the context at the extension, when the executable's folder holds it.
void use_web_extensions(WebKitWebContext* context);
// Learns from the extension whether it serves the view's page.
void watch_bytes_channel(WebKitWebView* view);
bool has_bytes_channel(WebKitWebView* view);
// A sealed memory file holding the bytes of the base64 text, and their number in `size`; -1 when
// the text is not base64 or the file could not be made.
int bytes_file_of_base64(std::string_view text, uint64_t* size);
// A sealed memory file holding the RGBA pixels of the PNG in `png_fd` (its `size` bytes), and
// their picture's size in `width`, `height`; -1 when it is not a plain PNG, is compressed to less
// than three fifths of its pixels' size (the page then decodes it itself, sooner), or the file
// could not be made.
int pixels_file_of_png(int png_fd, uint64_t size, uint32_t* width, uint32_t* height);
// A picture's decoded pixels sent beside its bytes (fd -1: none).
struct BytesPixels {
  int fd = -1;
  uint32_t width = 0, height = 0;
};
// Sends the bytes of `fd` (taken) to the view's page under `id`, with the pixels of `pixels`
// (taken) when it has a file; `done(true)` once the page's bridge holds them, `done(false)` when
// they could not be handed over.
void send_bytes(WebKitWebView* view, const std::string& id, int fd, uint64_t size,
                BytesPixels pixels, std::function<void(bool)> done);

// The reply of one page invocation, sent back through WebKit's message reply (reply.cpp).
class ScriptReplyResponder : public Responder {
 public:
  ScriptReplyResponder(WebKitScriptMessageReply* reply, JSCContext* ctx);
  ~ScriptReplyResponder() override;
  // A long text answer (base64, or a base64 data URL) goes to the page as bytes through the
  // view's bytes channel, and the reply names them; any other answer goes as text. With
  // `picture`, a PNG's decoded pixels go beside its bytes.
  void answer_as_bytes(WebKitWebView* view, bool picture = false);

 protected:
  void deliver(bool ok, ordered_json value) override;

 private:
  void send_text(bool ok, ordered_json value);
  WebKitScriptMessageReply* reply_;
  JSCContext* ctx_;
  WebKitWebView* bytes_view_ = nullptr;
  bool picture_ = false;
};

// Trims the heap a moment after the last window went (heap_trim.cpp).
void trim_heap_soon();

// Single instance (single_instance.cpp): false when another copy runs and was activated.
bool claim_single_instance();
// Gives the application id and the lock file up (before the process restarts itself).
void release_single_instance();

// Per-window glue that GTK and WebKit callbacks reach.
struct AppInternals {
  // Page messages (messages.cpp).
  static gboolean on_message(WebKitUserContentManager* ucm, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data);
  static void dispatch_message(App* app, Window* w, PerView* pv, json& msg,
                               const std::shared_ptr<ScriptReplyResponder>& responder);
  // The window and its view (window_signals.cpp).
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* e, gpointer data);
  static gboolean on_state(GtkWidget*, GdkEventWindowState* e, gpointer data);
  static gboolean on_focus(GtkWidget*, GdkEventFocus* e, gpointer data);
  static void on_destroy(GtkWidget*, gpointer data);
  static void on_view_close(WebKitWebView*, gpointer data);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
  static gboolean on_view_draw(GtkWidget*, cairo_t*, gpointer data);
  static gboolean on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                        gpointer);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer);
  // A second start (single_instance.cpp).
  static void on_activate(GApplication*, gpointer);
  // WebDriver sessions (app.cpp).
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer);
};

}  // namespace pixmaron::shell
