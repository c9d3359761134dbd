// X11 clipboard for the helper process: an unmapped window that owns CLIPBOARD and answers
// TARGETS, TIMESTAMP, MULTIPLE and image/png (INCR for large images), the clipboard-manager
// hand-over (CLIPBOARD_MANAGER / SAVE_TARGETS), and the detached server that keeps the image
// available after the helper has exited when no manager takes it; and the application's own
// lasting owner, a selection server on a thread of the running process.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "clipboard/clipboard_backend.hpp"

namespace pixmaron::clipboard {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kHandoverLimit = std::chrono::seconds(5);
// Bounds one property even on a server that accepts larger requests.
constexpr uint64_t kMaxPropertyBytes = uint64_t(64) << 20;

template <class T>
struct FreeDeleter {
  void operator()(T* p) const { std::free(p); }
};
template <class T>
using XcbReply = std::unique_ptr<T, FreeDeleter<T>>;

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  XcbReply<xcb_intern_atom_reply_t> r(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr));
  return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// One selection owner on one connection.
class SelectionServer {
 public:
  static std::unique_ptr<SelectionServer> connect() {
    int screen_no = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen_no);
    if (!c || xcb_connection_has_error(c)) {
      if (c) xcb_disconnect(c);
      return nullptr;
    }
    return std::unique_ptr<SelectionServer>(new SelectionServer(c, screen_no));
  }

  ~SelectionServer() {
    if (window_ != XCB_WINDOW_NONE) xcb_destroy_window(c_, window_);
    xcb_disconnect(c_);
  }

  bool broken() const { return xcb_connection_has_error(c_) != 0; }
  void set_data(std::shared_ptr<const std::vector<uint8_t>> png) { png_ = std::move(png); }

  // Takes CLIPBOARD with a fresh server timestamp and confirms the ownership.
  bool own() {
    if (!server_time(timestamp_)) return false;
    xcb_set_selection_owner(c_, window_, clipboard_, timestamp_);
    XcbReply<xcb_get_selection_owner_reply_t> r(
        xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, clipboard_), nullptr));
    owning_ = r && r->owner == window_;
    return owning_;
  }
  bool owning() const { return owning_; }
  // Asks the X server, instead of trusting a SelectionClear that may not have arrived yet.
  bool confirmed_owner() {
    XcbReply<xcb_get_selection_owner_reply_t> r(
        xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, clipboard_), nullptr));
    return r && r->owner == window_;
  }

  bool manager_present() {
    XcbReply<xcb_get_selection_owner_reply_t> r(
        xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, manager_), nullptr));
    return r && r->owner != XCB_WINDOW_NONE;
  }

  // Asks the clipboard manager to save our targets and serves its requests until it answers.
  bool hand_over(Clock::duration limit) {
    xcb_atom_t targets[] = {png_atom_};
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, save_prop_, XCB_ATOM_ATOM, 32, 1,
                        targets);
    xcb_convert_selection(c_, window_, manager_, save_targets_, save_prop_, timestamp_);
    xcb_flush(c_);
    auto deadline = Clock::now() + limit;
    while (!handover_done_ && !broken()) {
      auto left = deadline - Clock::now();
      if (left <= Clock::duration::zero()) return false;
      pump(std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1);
    }
    return handover_done_ && handover_ok_;
  }

  // Serves until another client takes the selection over or the server goes away.
  void serve_until_cleared() {
    while (owning_ && !broken()) pump(-1);
  }

  // As above, but also ends when `stop` is set (looked at at least every 200 ms).
  void serve_until_cleared_or(const std::atomic<bool>& stop) {
    while (owning_ && !broken() && !stop.load()) pump(200);
  }

 private:
  SelectionServer(xcb_connection_t* c, int screen_no) : c_(c) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    auto it = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screen_no && it.rem; ++i) xcb_screen_next(&it);
    xcb_screen_t* screen = it.data;
    window_ = xcb_generate_id(c);
    uint32_t mask = XCB_CW_EVENT_MASK;
    uint32_t values[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, mask, values);
    clipboard_ = intern(c, "CLIPBOARD");
    targets_ = intern(c, "TARGETS");
    timestamp_atom_ = intern(c, "TIMESTAMP");
    multiple_ = intern(c, "MULTIPLE");
    png_atom_ = intern(c, "image/png");
    incr_ = intern(c, "INCR");
    atom_pair_ = intern(c, "ATOM_PAIR");
    manager_ = intern(c, "CLIPBOARD_MANAGER");
    save_targets_ = intern(c, "SAVE_TARGETS");
    save_prop_ = intern(c, "PIXMARON_CLIPBOARD_SAVE");
    // The largest property one request can write: an image up to that size goes in one
    // property, a larger one by INCR in pieces of that size, so that a requestor reads a
    // screenshot with one round trip instead of one per piece.
    uint32_t max_words = xcb_get_maximum_request_length(c);
    uint64_t max_bytes = uint64_t(max_words) * 4;
    chunk_ = static_cast<size_t>(
        std::min<uint64_t>(kMaxPropertyBytes, max_bytes > 4096 ? max_bytes - 1024 : 1024));
  }

  // A server timestamp from a zero-length property append on our own window.
  bool server_time(xcb_timestamp_t& out) {
    xcb_change_property(c_, XCB_PROP_MODE_APPEND, window_, save_prop_, XCB_ATOM_ATOM, 32, 0,
                        nullptr);
    xcb_flush(c_);
    auto deadline = Clock::now() + std::chrono::seconds(5);
    for (;;) {
      xcb_generic_event_t* ev = xcb_poll_for_event(c_);
      if (!ev) {
        if (broken() || Clock::now() > deadline) return false;
        pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      bool found = false;
      if ((ev->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
        auto* pn = reinterpret_cast<xcb_property_notify_event_t*>(ev);
        if (pn->window == window_ && pn->atom == save_prop_) {
          out = pn->time;
          found = true;
        }
      }
      // Nothing else can arrive for us before we own anything; other events are dropped.
      std::free(ev);
      if (found) return true;
    }
  }

  // Handles pending events, then waits up to `timeout_ms` (-1: no limit) for more.
  void pump(long timeout_ms) {
    bool any = false;
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c_)) {
      handle(ev);
      std::free(ev);
      any = true;
    }
    xcb_flush(c_);
    if (any || broken()) return;
    pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
    int t = timeout_ms < 0 ? -1 : static_cast<int>(std::min<long>(timeout_ms, 1000));
    ::poll(&p, 1, t);
  }

  void handle(xcb_generic_event_t* ev) {
    switch (ev->response_type & 0x7f) {
      case XCB_SELECTION_REQUEST:
        on_request(*reinterpret_cast<xcb_selection_request_event_t*>(ev));
        break;
      case XCB_SELECTION_CLEAR: {
        auto* sc = reinterpret_cast<xcb_selection_clear_event_t*>(ev);
        if (sc->selection == clipboard_ && sc->owner == window_) owning_ = false;
        break;
      }
      case XCB_SELECTION_NOTIFY: {
        auto* sn = reinterpret_cast<xcb_selection_notify_event_t*>(ev);
        if (sn->selection == manager_) {
          handover_done_ = true;
          handover_ok_ = sn->property != XCB_ATOM_NONE;
        }
        break;
      }
      case XCB_PROPERTY_NOTIFY: {
        auto* pn = reinterpret_cast<xcb_property_notify_event_t*>(ev);
        if (pn->state == XCB_PROPERTY_DELETE) on_property_deleted(pn->window, pn->atom);
        break;
      }
      default:
        break;
    }
  }

  void notify(const xcb_selection_request_event_t& rq, xcb_atom_t property) {
    xcb_selection_notify_event_t sn{};
    sn.response_type = XCB_SELECTION_NOTIFY;
    sn.time = rq.time;
    sn.requestor = rq.requestor;
    sn.selection = rq.selection;
    sn.target = rq.target;
    sn.property = property;
    xcb_send_event(c_, 0, rq.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<char*>(&sn));
  }

  // Writes one target into a property of the requestor; false when the target is not offered.
  bool convert(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property) {
    if (target == targets_) {
      xcb_atom_t list[] = {targets_, timestamp_atom_, multiple_, png_atom_};
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM, 32, 4,
                          list);
      return true;
    }
    if (target == timestamp_atom_) {
      uint32_t t = timestamp_;
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_INTEGER, 32, 1,
                          &t);
      return true;
    }
    if (target != png_atom_ || !png_) return false;
    if (png_->size() <= chunk_) {
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, requestor, property, png_atom_, 8,
                          static_cast<uint32_t>(png_->size()), png_->data());
      return true;
    }
    // Large data goes by INCR: announce the size, then write one chunk each time the requestor
    // deletes the property.
    uint32_t events[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_change_window_attributes(c_, requestor, XCB_CW_EVENT_MASK, events);
    uint32_t size = static_cast<uint32_t>(std::min<size_t>(png_->size(), UINT32_MAX));
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, requestor, property, incr_, 32, 1, &size);
    transfers_[{requestor, property}] = Transfer{png_, 0};
    return true;
  }

  void on_request(const xcb_selection_request_event_t& rq) {
    xcb_atom_t property = rq.property == XCB_ATOM_NONE ? rq.target : rq.property;
    bool stale = rq.time != XCB_CURRENT_TIME && rq.time < timestamp_;
    if (rq.selection != clipboard_ || !owning_ || stale) {
      notify(rq, XCB_ATOM_NONE);
      return;
    }
    if (rq.target == multiple_) {
      if (rq.property == XCB_ATOM_NONE) {
        notify(rq, XCB_ATOM_NONE);
        return;
      }
      XcbReply<xcb_get_property_reply_t> r(xcb_get_property_reply(
          c_, xcb_get_property(c_, 0, rq.requestor, property, atom_pair_, 0, 0x1fffffff), nullptr));
      if (!r || r->format != 32) {
        notify(rq, XCB_ATOM_NONE);
        return;
      }
      int n = xcb_get_property_value_length(r.get()) / 4;
      auto* raw = static_cast<xcb_atom_t*>(xcb_get_property_value(r.get()));
      std::vector<xcb_atom_t> pairs(raw, raw + n);
      for (int i = 0; i + 1 < n; i += 2)
        if (!convert(rq.requestor, pairs[i], pairs[i + 1])) pairs[i + 1] = XCB_ATOM_NONE;
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, rq.requestor, property, atom_pair_, 32,
                          static_cast<uint32_t>(pairs.size()), pairs.data());
      notify(rq, property);
      return;
    }
    notify(rq, convert(rq.requestor, rq.target, property) ? property : xcb_atom_t(XCB_ATOM_NONE));
  }

  void on_property_deleted(xcb_window_t window, xcb_atom_t property) {
    auto it = transfers_.find({window, property});
    if (it == transfers_.end()) return;
    Transfer& t = it->second;
    size_t left = t.data->size() - t.offset;
    size_t n = std::min(left, chunk_);
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, property, png_atom_, 8,
                        static_cast<uint32_t>(n), t.data->data() + t.offset);
    t.offset += n;
    // The zero-length write that ends the transfer has just been made.
    if (n == 0) transfers_.erase(it);
  }

  struct Transfer {
    std::shared_ptr<const std::vector<uint8_t>> data;
    size_t offset = 0;
  };

  xcb_connection_t* c_;
  xcb_window_t window_ = XCB_WINDOW_NONE;
  xcb_atom_t clipboard_ = 0, targets_ = 0, timestamp_atom_ = 0, multiple_ = 0, png_atom_ = 0,
             incr_ = 0, atom_pair_ = 0, manager_ = 0, save_targets_ = 0, save_prop_ = 0;
  xcb_timestamp_t timestamp_ = 0;
  size_t chunk_ = 1 << 16;
  bool owning_ = false;
  bool handover_done_ = false, handover_ok_ = false;
  std::shared_ptr<const std::vector<uint8_t>> png_;
  std::map<std::pair<xcb_window_t, xcb_atom_t>, Transfer> transfers_;
};

// A detached process that owns the clipboard with the image and serves it until another owner
// takes over. Returns once that process has confirmed its ownership.
bool start_detached_selection_server(std::shared_ptr<const std::vector<uint8_t>> png) {
  return start_detached_server([png](const std::function<void(bool)>& confirm) {
    auto server = SelectionServer::connect();
    if (!server) return;
    server->set_data(png);
    if (!server->own()) return;
    confirm(true);
    server->serve_until_cleared();
  });
}

// The application's own clipboard owner: one selection server on a thread of the running
// process. The process lives on in the tray after its windows close, so the image stays
// available for as long as the program runs, and the ownership was confirmed by the X server
// before the copy is reported done.
struct InProcessOwner {
  std::mutex m;
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> stop;
  // A process that ends without the exit hook (tests, a failed start) still stops the server
  // instead of destroying a running thread.
  ~InProcessOwner() {
    if (!thread.joinable()) return;
    stop->store(true);
    thread.join();
  }
};
InProcessOwner& in_process_owner() {
  static InProcessOwner o;
  return o;
}

// Stops the running server thread, if any (a server that still owns the selection then offers
// the image to the clipboard manager before it goes).
void stop_in_process_owner_locked(InProcessOwner& o) {
  if (!o.thread.joinable()) return;
  o.stop->store(true);
  o.thread.join();
}

class X11Clipboard : public ClipboardHandle {
 public:
  explicit X11Clipboard(std::unique_ptr<SelectionServer> s) : server_(std::move(s)) {}

  bool set_image(std::vector<uint8_t> rgba, uint32_t width, uint32_t height,
                 std::shared_ptr<const std::vector<uint8_t>> encoded) override {
    auto png = clipboard_png(std::move(rgba), width, height, std::move(encoded));
    if (png->empty()) return false;
    png_ = png;
    if (server_->manager_present()) {
      // Own the selection here; dropping the handle asks the manager to take it over.
      server_->set_data(png);
      return server_->own();
    }
    detached_ = true;
    return start_detached_selection_server(png);
  }

  void drop() override {
    if (!detached_ && server_->owning()) {
      // A manager that refuses or does not answer in time: keep the image with a detached
      // server instead of letting it vanish with the helper.
      if (!server_->hand_over(kHandoverLimit) && server_->owning() && png_)
        start_detached_selection_server(png_);
    }
    server_.reset();
  }

 private:
  std::unique_ptr<SelectionServer> server_;
  std::shared_ptr<const std::vector<uint8_t>> png_;
  bool detached_ = false;
};

}  // namespace

bool in_process_owner_available() {
  const char* display = std::getenv("DISPLAY");
  return display && *display;
}

bool own_png_in_process(std::vector<uint8_t> png) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (png.size() < 8 || std::memcmp(png.data(), kSignature, 8) != 0) return false;
  if (!in_process_owner_available()) return false;
  auto& o = in_process_owner();
  std::lock_guard lock(o.m);
  auto server = SelectionServer::connect();
  if (!server) return false;
  auto data = std::make_shared<const std::vector<uint8_t>>(std::move(png));
  server->set_data(data);
  if (!server->own()) return false;
  // One image at a time: the new server has taken the selection from the earlier one, which
  // therefore ends without offering its image to the clipboard manager.
  stop_in_process_owner_locked(o);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  o.stop = stop;
  o.thread = std::thread([server = std::move(server), stop]() mutable {
    server->serve_until_cleared_or(*stop);
    // Ending while still the owner (the program exits): offer the image to the clipboard
    // manager, which keeps it after the process is gone.
    if (server->owning() && !server->broken() && server->confirmed_owner() &&
        server->manager_present())
      (void)server->hand_over(kHandoverLimit);
    server.reset();
  });
  return true;
}

void release_in_process_owner() {
  auto& o = in_process_owner();
  std::lock_guard lock(o.m);
  stop_in_process_owner_locked(o);
}

std::unique_ptr<ClipboardHandle> open_x11_clipboard() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return nullptr;
  auto server = SelectionServer::connect();
  if (!server) return nullptr;
  return std::make_unique<X11Clipboard>(std::move(server));
}

}  // namespace pixmaron::clipboard
