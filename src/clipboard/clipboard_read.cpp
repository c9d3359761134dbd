// Reading the clipboard's image: X11 by a selection request from a window of our own (TARGETS
// first, then the image type, INCR for large images); Wayland through a data-control device,
// whose current selection offer lists its types and hands the data over a pipe.
#include "clipboard/clipboard_read.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "clipboard/data_control_globals.hpp"
#include "wlr-data-control-unstable-v1-client.h"

namespace pixmaron::clipboard {

namespace {

using Clock = std::chrono::steady_clock;

// Time left in whole milliseconds, rounded down and kept within 0 to 1,000,000 so that it fits
// poll's int. A remainder of 0.4 ms gives 0, which callers treat as expired; a passed deadline
// gives 0 too, never a negative value, which poll would take as "wait forever".
int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1'000'000));
}

// Relies on a default-constructed ClipboardImage meaning "no image".
ClipboardImage no_image() { return {}; }
ClipboardImage unavailable(std::string why) {
  ClipboardImage r;
  r.kind = ClipboardImage::Kind::Unavailable;
  r.detail = std::move(why);
  return r;
}
ClipboardImage image(std::string mime, std::vector<uint8_t> bytes) {
  ClipboardImage r;
  r.kind = ClipboardImage::Kind::Image;
  r.mime = std::move(mime);
  r.bytes = std::move(bytes);
  return r;
}

// ---- X11 ----

template <class T>
struct FreeDeleter {
  // xcb hands out replies and events allocated with malloc, so they must go back through free, not
  // delete.
  void operator()(T* p) const { std::free(p); }
};
template <class T>
using XcbPtr = std::unique_ptr<T, FreeDeleter<T>>;

// One object serves one read(): it connects, asks the owner for its target list, picks a type and
// asks again for the data. The deadline is shared by all the event waits, so a slow target list
// leaves less time for the image. The two flags record why a conversion failed, which the empty
// optional from convert() cannot say.
class X11Reader {
 public:
  explicit X11Reader(Clock::time_point deadline) : deadline_(deadline) {}
  ~X11Reader() {
    // xcb_connect returns an object even when connecting failed, and that too has to be released
    // with xcb_disconnect. The window is destroyed only if read() got as far as making its id.
    if (c_) {
      if (window_) xcb_destroy_window(c_, window_);
      xcb_disconnect(c_);
    }
  }

  ClipboardImage read() {
    int screen_no = 0;
    c_ = xcb_connect(nullptr, &screen_no);
    if (!c_ || xcb_connection_has_error(c_)) return unavailable("No X display to read the clipboard from");
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c_));
    // xcb_connect gave the number of the default screen; the iterator is stepped that many times.
    // `rem` reaches 0 when there are fewer screens.
    for (int i = 0; i < screen_no && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return unavailable("No X screen");
    window_ = xcb_generate_id(c_);
    // Property events are needed for INCR transfers, where each chunk is announced by a change of
    // our property. The 1x1 input-only window is never mapped; it exists to receive the answers.
    uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, it.data->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, it.data->root_visual, XCB_CW_EVENT_MASK, &mask);
    clipboard_ = intern("CLIPBOARD");
    incr_ = intern("INCR");
    prop_ = intern("PIXMARON_CLIPBOARD_READ");
    xcb_atom_t targets = intern("TARGETS");
    if (!clipboard_ || !incr_ || !prop_ || !targets) return unavailable("X atoms could not be made");

    XcbPtr<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, clipboard_), nullptr));
    // Without an owner the clipboard is empty, so there is nobody to ask and no reason to wait for
    // the deadline.
    if (!owner || owner->owner == XCB_WINDOW_NONE) return no_image();

    std::string mime;
    if (auto list = convert(targets)) {
      std::vector<std::string> offered;
      const auto* atoms = reinterpret_cast<const xcb_atom_t*>(list->data.data());
      // The target list is an array of 32-bit atoms, so 20 bytes hold 5 of them. In another format
      // the bytes are no atoms, and the list counts as empty.
      size_t n = list->format == 32 ? list->data.size() / 4 : 0;
      std::vector<xcb_get_atom_name_cookie_t> cookies;
      // All the name requests are sent before the first reply is awaited, so the list costs about
      // one round trip instead of one per atom.
      for (size_t i = 0; i < n; ++i) cookies.push_back(xcb_get_atom_name(c_, atoms[i]));
      for (auto ck : cookies) {
        XcbPtr<xcb_get_atom_name_reply_t> r(xcb_get_atom_name_reply(c_, ck, nullptr));
        if (r) offered.emplace_back(xcb_get_atom_name_name(r.get()), xcb_get_atom_name_name_length(r.get()));
      }
      mime = pick_image_type(offered);
      if (mime.empty()) return no_image();
    } else {
      // A timeout ends the read here, since the deadline has passed for the second request as
      // well. A refusal goes on to try PNG.
      if (timed_out_) return unavailable("The clipboard's owner did not answer");
      // An owner that does not list its targets may still have a PNG.
      mime = "image/png";
    }
    auto data = convert(intern(mime.c_str()));
    if (!data) {
      // The flags are checked before falling back to "no image": a timeout or an oversized
      // transfer is reported as such, and a plain refusal means there is nothing to paste.
      if (timed_out_) return unavailable("The clipboard's owner did not answer");
      if (too_large_) return unavailable("The clipboard's image is too large");
      return no_image();
    }
    if (data->data.empty()) return no_image();
    return image(mime, std::move(data->data));
  }

 private:
  struct Property {
    uint8_t format = 0;
    std::vector<uint8_t> data;
  };

  xcb_atom_t intern(const char* name) {
    XcbPtr<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::strlen(name), name), nullptr));
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
  }

  // The next event that `want` accepts (others are dropped), or null at the deadline.
  template <class Want>
  XcbPtr<xcb_generic_event_t> wait_for(Want want) {
    for (;;) {
      // The queue is emptied before polling, because events that xcb has already read from the
      // socket no longer make the descriptor readable.
      while (xcb_generic_event_t* ev = xcb_poll_for_event(c_)) {
        XcbPtr<xcb_generic_event_t> held(ev);
        if (want(held.get())) return held;
      }
      if (xcb_connection_has_error(c_)) return nullptr;
      int left = remaining_ms(deadline_);
      if (left == 0) {
        // Set only when the deadline passes, which lets read() tell a silent owner from one that
        // refused.
        timed_out_ = true;
        return nullptr;
      }
      pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
      if (::poll(&p, 1, left) < 0 && errno != EINTR) return nullptr;
    }
  }

  // Reads our property whole and deletes it (which also asks an INCR owner for the next chunk).
  std::optional<Property> take_property(xcb_atom_t* type) {
    // The 1 asks the server to delete the property once it has been read to the end. The length
    // counts 4-byte units, so UINT32_MAX / 4 allows nearly 4 GiB, enough to leave no remainder
    // that would prevent the deletion.
    XcbPtr<xcb_get_property_reply_t> r(xcb_get_property_reply(
        c_, xcb_get_property(c_, 1, window_, prop_, XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4), nullptr));
    if (!r) return std::nullopt;
    if (type) *type = r->type;
    Property p;
    p.format = r->format;
    const auto* v = static_cast<const uint8_t*>(xcb_get_property_value(r.get()));
    p.data.assign(v, v + xcb_get_property_value_length(r.get()));
    return p;
  }

  // Asks the owner for the clipboard as `target`; nothing when it refuses or does not answer.
  std::optional<Property> convert(xcb_atom_t target) {
    if (!target) return std::nullopt;
    xcb_convert_selection(c_, window_, clipboard_, target, prop_, XCB_CURRENT_TIME);
    xcb_flush(c_);
    auto ev = wait_for([&](xcb_generic_event_t* e) {
      // The top bit marks events sent by another client, as a selection owner's answer is. Type 31
      // arrives as 159, and masking with 0x7f gives 31 again.
      if ((e->response_type & 0x7f) != XCB_SELECTION_NOTIFY) return false;
      auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(e);
      return n->requestor == window_ && n->selection == clipboard_;
    });
    if (!ev) return std::nullopt;
    auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(ev.get());
    // A notify event without a property is the owner's way of refusing the target.
    if (n->property == XCB_ATOM_NONE) return std::nullopt;
    xcb_atom_t type = 0;
    // For an INCR answer this read fetches only the announcement, and deleting it tells the owner
    // to begin. The property event for the announcement itself came before the selection event and
    // was dropped by the wait above, so it is not mistaken for a chunk.
    auto first = take_property(&type);
    xcb_flush(c_);
    if (!first || type != incr_) return first;
    // INCR: each new value of the property is the next chunk; an empty one ends the transfer.
    Property whole;
    for (;;) {
      auto pn = wait_for([&](xcb_generic_event_t* e) {
        if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
        auto* p = reinterpret_cast<xcb_property_notify_event_t*>(e);
        // Our own deletions raise property events too; accepting only new values skips them.
        return p->window == window_ && p->atom == prop_ && p->state == XCB_PROPERTY_NEW_VALUE;
      });
      if (!pn) return std::nullopt;
      auto chunk = take_property(nullptr);
      xcb_flush(c_);
      if (!chunk) return std::nullopt;
      if (chunk->data.empty()) return whole;
      whole.format = chunk->format;
      // Tested before appending, so the buffer never grows beyond the limit; a total of exactly
      // the limit is still accepted.
      if (whole.data.size() + chunk->data.size() > kMaxClipboardImageBytes) {
        too_large_ = true;
        return std::nullopt;
      }
      whole.data.insert(whole.data.end(), chunk->data.begin(), chunk->data.end());
    }
  }

  Clock::time_point deadline_;
  xcb_connection_t* c_ = nullptr;
  xcb_window_t window_ = 0;
  xcb_atom_t clipboard_ = 0, incr_ = 0, prop_ = 0;
  bool timed_out_ = false;
  bool too_large_ = false;
};

// ---- Wayland ----

class WaylandReader {
 public:
  explicit WaylandReader(Clock::time_point deadline) : deadline_(deadline) {}
  ~WaylandReader() {
    // Offers, device and globals belong to the connection, so they are released before it is
    // closed. `offers_` holds the offers still to be destroyed, which is why a callback that
    // destroys one must also erase it.
    for (auto& [offer, types] : offers_) zwlr_data_control_offer_v1_destroy(offer);
    if (device_) zwlr_data_control_device_v1_destroy(device_);
    globals_.release();
    if (display_) wl_display_disconnect(display_);
  }

  ClipboardImage read() {
    display_ = wl_display_connect(nullptr);
    if (!display_) return unavailable("No Wayland display to read the clipboard from");
    if (!globals_.bind(display_)) return unavailable("The Wayland display went away");
    if (!globals_.manager() || !globals_.seat())
      return unavailable("The compositor offers no clipboard access (data-control)");
    device_ = zwlr_data_control_manager_v1_get_data_device(globals_.manager(), globals_.seat());
    zwlr_data_control_device_v1_add_listener(device_, &kDeviceListener, this);
    // The device announces the current selection (its offer and the offer's types) at once.
    if (wl_display_roundtrip(display_) < 0 || wl_display_roundtrip(display_) < 0)
      return unavailable("The Wayland display went away");
    // Null when the compositor announced an empty selection or none.
    if (!selection_) return no_image();
    std::string mime = pick_image_type(offers_[selection_]);
    if (mime.empty()) return no_image();

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return unavailable(std::strerror(errno));
    // libwayland duplicates the descriptor while queuing the request, so our write end can be
    // closed straight away. It has to be: while it stayed open, the read below would never see the
    // end of the data.
    zwlr_data_control_offer_v1_receive(selection_, mime.c_str(), fds[1]);
    ::close(fds[1]);
    // The request is only buffered until now. Without the flush the owner would never hear of it
    // and the loop would wait until the deadline.
    wl_display_flush(display_);
    std::vector<uint8_t> data;
    uint8_t buf[65536];
    for (;;) {
      int left = remaining_ms(deadline_);
      pollfd p{fds[0], POLLIN, 0};
      // With no time left poll is skipped and 0 stands for its timeout. When the owner closes its
      // end, poll also returns a positive value, and the read then gives 0, which ends the loop.
      int r = left > 0 ? ::poll(&p, 1, left) : 0;
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        ::close(fds[0]);
        return unavailable("The clipboard's owner did not answer");
      }
      ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      // Checked before the chunk is appended, so at most the limit is held; exactly the limit
      // still passes.
      if (data.size() + size_t(n) > kMaxClipboardImageBytes) {
        ::close(fds[0]);
        return unavailable("The clipboard's image is too large");
      }
      data.insert(data.end(), buf, buf + n);
    }
    ::close(fds[0]);
    if (data.empty()) return no_image();
    return image(mime, std::move(data));
  }

 private:
  static void offer_mime(void* data, zwlr_data_control_offer_v1* offer, const char* mime) {
    static_cast<WaylandReader*>(data)->offers_[offer].emplace_back(mime);
  }
  static constexpr zwlr_data_control_offer_v1_listener kOfferListener = {offer_mime};

  static void device_data_offer(void* data, zwlr_data_control_device_v1*,
                                zwlr_data_control_offer_v1* offer) {
    auto* self = static_cast<WaylandReader*>(data);
    // Creates an empty entry, so that the destructor frees the offer even if no type is ever
    // announced for it. The listener is attached at once because the type events follow this one.
    self->offers_[offer];
    zwlr_data_control_offer_v1_add_listener(offer, &kOfferListener, data);
  }
  static void device_selection(void* data, zwlr_data_control_device_v1*,
                               zwlr_data_control_offer_v1* offer) {
    // A null offer means that the selection is now empty. An offer replaced here stays in
    // `offers_` until the destructor.
    static_cast<WaylandReader*>(data)->selection_ = offer;
  }
  static void device_finished(void*, zwlr_data_control_device_v1*) {}
  static void device_primary_selection(void* data, zwlr_data_control_device_v1*,
                                       zwlr_data_control_offer_v1* offer) {
    auto* self = static_cast<WaylandReader*>(data);
    // The primary selection is not read, so its offer is given back at once. Erasing it first
    // keeps the destructor from destroying it a second time.
    if (offer && offer != self->selection_) {
      self->offers_.erase(offer);
      zwlr_data_control_offer_v1_destroy(offer);
    }
  }
  // libwayland keeps a pointer to the table instead of copying it, hence the static storage. The
  // entries must follow the order of events in the protocol.
  static constexpr zwlr_data_control_device_v1_listener kDeviceListener = {
      device_data_offer, device_selection, device_finished, device_primary_selection};

  Clock::time_point deadline_;
  wl_display* display_ = nullptr;
  DataControlGlobals globals_;
  zwlr_data_control_device_v1* device_ = nullptr;
  zwlr_data_control_offer_v1* selection_ = nullptr;
  std::map<zwlr_data_control_offer_v1*, std::vector<std::string>> offers_;
};

}  // namespace

const std::vector<std::string>& accepted_image_types() {
  // The order is the preference: pick_image_type returns the first entry that is on offer.
  static const std::vector<std::string> kTypes = {"image/png", "image/jpeg", "image/webp",
                                                  "image/gif", "image/bmp"};
  return kTypes;
}

// Our order decides, not the owner's: an offer of image/bmp then image/jpeg gives image/jpeg. The
// comparison is exact, so a type with parameters or other capitals does not match; the result is
// empty when nothing does.
std::string pick_image_type(const std::vector<std::string>& offered) {
  for (const auto& want : accepted_image_types())
    if (std::find(offered.begin(), offered.end(), want) != offered.end()) return want;
  return {};
}

ClipboardImage read_x11_clipboard_image(std::chrono::milliseconds limit) {
  return X11Reader(Clock::now() + limit).read();
}

ClipboardImage read_wayland_clipboard_image(std::chrono::milliseconds limit) {
  return WaylandReader(Clock::now() + limit).read();
}

ClipboardImage read_clipboard_image(std::chrono::milliseconds limit) {
  // As for copying: on a Wayland session the compositor's clipboard is the real one; XWayland's
  // is used where the compositor has no data-control protocol.
  if (std::getenv("WAYLAND_DISPLAY")) {
    auto r = read_wayland_clipboard_image(limit);
    // "No image" from Wayland is final and does not lead to X11. Only an unavailable clipboard
    // does, which includes an owner that did not answer in time, and then the X11 reader starts
    // with a full `limit` of its own: with 2 seconds the waits can add up to 4.
    if (r.kind != ClipboardImage::Kind::Unavailable) return r;
    if (!std::getenv("DISPLAY")) return r;
  }
  return read_x11_clipboard_image(limit);
}

}  // namespace pixmaron::clipboard
