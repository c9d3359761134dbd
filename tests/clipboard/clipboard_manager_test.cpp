// The hand-over to a clipboard manager: a small manager of our own owns CLIPBOARD_MANAGER and,
// asked for SAVE_TARGETS, fetches image/png from the helper, takes CLIPBOARD over and answers.
// With a manager the helper leaves no detached server behind.
#include <gtest/gtest.h>
#include <poll.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "clipboard/clipboard_backend.hpp"
#include "clipboard_test_support.hpp"

namespace pixmaron::clipboard {
namespace {

using namespace testing;

// The constructor does the X set-up on the test's thread; after that the loop thread alone uses
// the connection and data_, until the destructor has joined it. The test reads only the atomics
// behind saved() and bytes(). An object must be created after the PrivateXServer whose display it
// connects to, and destroyed before it.
class StandInManager {
 public:
  explicit StandInManager(bool answer) : answer_(answer) {
    c_ = xcb_connect(nullptr, nullptr);
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    win_ = xcb_generate_id(c_);
    // The chunks of an INCR transfer are announced by property changes on this window, so without
    // this mask fetch() would wait for them in vain.
    uint32_t ev[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, win_, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, XCB_CW_EVENT_MASK, ev);
    manager_ = atom("CLIPBOARD_MANAGER");
    save_ = atom("SAVE_TARGETS");
    clipboard_ = atom("CLIPBOARD");
    png_ = atom("image/png");
    targets_ = atom("TARGETS");
    incr_ = atom("INCR");
    prop_ = atom("STAND_IN_DATA");
    // Ownership is requested before the constructor returns, so a helper started afterwards finds
    // a manager. The flush is needed because xcb only buffers the request.
    xcb_set_selection_owner(c_, win_, manager_, XCB_CURRENT_TIME);
    xcb_flush(c_);
    // Started last, since loop() reads the atoms and the window set above.
    thread_ = std::thread([this] { loop(); });
  }
  // next() looks at stop_ after each wait of at most 20 ms, so the join is short. The connection
  // may be closed only once the thread no longer uses it.
  ~StandInManager() {
    stop_ = true;
    thread_.join();
    xcb_disconnect(c_);
  }
  bool saved() const { return saved_.load(); }
  size_t bytes() const { return data_size_.load(); }

 private:
  xcb_atom_t atom(const char* n) {
    auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::strlen(n), n), nullptr);
    xcb_atom_t a = r->atom;
    std::free(r);
    return a;
  }
  // Returns an event the caller must free, or null on timeout or stop; a negative timeout waits
  // until stop. Time is counted in slices of 20 ms, not by the clock: next(100) gives up after
  // five slices, and a slice cut short by incoming data counts in full.
  xcb_generic_event_t* next(int timeout_ms) {
    for (int waited = 0; !stop_; waited += 20) {
      // Asked before poll(), because xcb may already hold events in memory that the descriptor no
      // longer signals.
      if (auto* e = xcb_poll_for_event(c_)) return e;
      if (timeout_ms >= 0 && waited >= timeout_ms) return nullptr;
      pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
      ::poll(&p, 1, 20);
    }
    return nullptr;
  }
  // Reads the whole property and deletes it in the same request. In an INCR transfer that deletion
  // tells the owner to send the next chunk. Without a reply incr keeps the caller's value and the
  // result is empty.
  std::vector<uint8_t> read_prop(bool& incr) {
    std::vector<uint8_t> out;
    auto* r = xcb_get_property_reply(
        c_, xcb_get_property(c_, 1, win_, prop_, XCB_GET_PROPERTY_TYPE_ANY, 0, 0x1fffffff),
        nullptr);
    if (!r) return out;
    incr = r->type == incr_;
    auto* v = static_cast<uint8_t*>(xcb_get_property_value(r));
    out.assign(v, v + xcb_get_property_value_length(r));
    std::free(r);
    xcb_flush(c_);
    return out;
  }
  // Fetches CLIPBOARD image/png from its owner, following INCR.
  bool fetch() {
    xcb_convert_selection(c_, win_, clipboard_, png_, prop_, XCB_CURRENT_TIME);
    xcb_flush(c_);
    for (;;) {
      auto* e = next(5000);
      if (!e) return false;
      // The mask removes the bit that marks events sent with SendEvent, which is how a selection
      // owner delivers its answer.
      bool notify = (e->response_type & 0x7f) == XCB_SELECTION_NOTIFY;
      // Property 0 is None: the owner refused the conversion.
      bool ok = notify && reinterpret_cast<xcb_selection_notify_event_t*>(e)->property != 0;
      std::free(e);
      if (!notify) continue;
      if (!ok) return false;
      break;
    }
    bool incr = false;
    data_ = read_prop(incr);
    if (!incr) return true;
    // For INCR the first value is only a size hint, not image data, and must not end up in front
    // of the chunks.
    data_.clear();
    for (;;) {
      auto* e = next(5000);
      if (!e) return false;
      // Only new values count. The deletions made by read_prop also raise property events on this
      // window, with another state, and are skipped.
      bool chunk =
          (e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
          reinterpret_cast<xcb_property_notify_event_t*>(e)->state == XCB_PROPERTY_NEW_VALUE &&
          reinterpret_cast<xcb_property_notify_event_t*>(e)->atom == prop_;
      std::free(e);
      if (!chunk) continue;
      bool more = false;
      auto part = read_prop(more);
      // An empty chunk is the owner's mark for the end of the transfer.
      if (part.empty()) return true;
      data_.insert(data_.end(), part.begin(), part.end());
    }
  }
  // Answers with the request's own time, selection and target so the requestor can match it; a
  // property of XCB_ATOM_NONE means refusal.
  void reply(const xcb_selection_request_event_t& rq, xcb_atom_t property) {
    xcb_selection_notify_event_t sn{};
    sn.response_type = XCB_SELECTION_NOTIFY;
    sn.time = rq.time;
    sn.requestor = rq.requestor;
    sn.selection = rq.selection;
    sn.target = rq.target;
    sn.property = property;
    xcb_send_event(c_, 0, rq.requestor, 0, reinterpret_cast<char*>(&sn));
    xcb_flush(c_);
  }
  void loop() {
    while (!stop_) {
      auto* e = next(100);
      if (!e) continue;
      if ((e->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
        auto rq = *reinterpret_cast<xcb_selection_request_event_t*>(e);
        if (rq.selection == manager_ && rq.target == save_) {
          // The image is fetched while the helper still owns CLIPBOARD; taking the selection first
          // would make this window ask itself. The reply goes out last, so whoever receives it can
          // rely on the take-over and on saved_.
          if (answer_ && fetch()) {
            data_size_ = data_.size();
            xcb_set_selection_owner(c_, win_, clipboard_, XCB_CURRENT_TIME);
            saved_ = true;
            reply(rq, rq.property);
          } else if (answer_) {
            reply(rq, XCB_ATOM_NONE);
          }
          // A manager that does not answer leaves the helper to its time limit.
        } else if (rq.selection == clipboard_ && rq.target == png_ && saved_) {
          xcb_change_property(c_, XCB_PROP_MODE_REPLACE, rq.requestor, rq.property, png_, 8,
                              static_cast<uint32_t>(data_.size()), data_.data());
          reply(rq, rq.property);
        } else if (rq.selection == clipboard_ && rq.target == targets_ && saved_) {
          // TARGETS lists itself and image/png, the two conversions offered once an image is
          // saved.
          xcb_atom_t list[] = {targets_, png_};
          xcb_change_property(c_, XCB_PROP_MODE_REPLACE, rq.requestor, rq.property, XCB_ATOM_ATOM,
                              32, 2, list);
          reply(rq, rq.property);
        } else {
          reply(rq, XCB_ATOM_NONE);
        }
      }
      std::free(e);
    }
  }

  bool answer_;
  xcb_connection_t* c_;
  xcb_window_t win_;
  xcb_atom_t manager_, save_, clipboard_, png_, targets_, incr_, prop_;
  // Belongs to the loop thread; its size is copied to data_size_ for the test's thread.
  std::vector<uint8_t> data_;
  std::atomic<size_t> data_size_{0};
  std::atomic<bool> saved_{false}, stop_{false};
  std::thread thread_;
};

// Compares by pixels rather than by file bytes, so a PNG encoded differently on the way still
// matches. An empty result never equals the expected pixels.
std::optional<std::vector<uint8_t>> clipboard_rgba(uint32_t& w, uint32_t& h) {
  auto png = xclip_read_png();
  if (!png) return std::nullopt;
  return decode_rgba(*png, w, h);
}

TEST(ClipboardManager, HandsTheImageOverAndLeavesNoServerBehind) {
  PrivateXServer x;
  ASSERT_TRUE(x.ok());
  StandInManager manager(true);
  for (auto [w, h] : {std::pair<uint32_t, uint32_t>{40, 30}, {900, 700}}) {  // plain and INCR
    const Uuid op = Uuid::v4();
    auto path = payload_path_for(op);
    // Noise hardly compresses: 900 x 700 x 4 is 2,520,000 bytes, well over the server's request
    // limit of 1 MiB, while 40 x 30 x 4 is only 4,800.
    auto rgba = w > 100 ? noise_rgba(w, h) : test_rgba(w, h);
    write_file(path, make_png(w, h, PNG_COLOR_TYPE_RGB_ALPHA, 8, rgba), 0600);
    // The identity is taken after write_file, which creates a new file and so a new inode each
    // time.
    auto r = run_helper({"--operation-id", op.str(), "--png", path.string(), "--payload-identity",
                         identity_of(path)});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(manager.saved());
    EXPECT_GT(manager.bytes(), 0u);
    EXPECT_EQ(count_detached_servers(x.display()), 0);
    uint32_t gw = 0, gh = 0;
    EXPECT_EQ(clipboard_rgba(gw, gh), rgba);
  }
}

TEST(ClipboardManager, ARefusedHandOverFallsBackToADetachedServer) {
  PrivateXServer x;
  ASSERT_TRUE(x.ok());
  // With false the manager still owns CLIPBOARD_MANAGER but leaves SAVE_TARGETS unanswered.
  StandInManager manager(false);
  const Uuid op = Uuid::v4();
  auto path = payload_path_for(op);
  auto rgba = test_rgba(20, 10);
  write_file(path, make_png(20, 10, PNG_COLOR_TYPE_RGB_ALPHA, 8, rgba), 0600);
  auto r = run_helper({"--operation-id", op.str(), "--png", path.string(), "--payload-identity",
                       identity_of(path)});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(manager.saved());
  uint32_t gw = 0, gh = 0;
  // The manager never took CLIPBOARD, so the image read here has to come from a server that
  // outlived the helper.
  EXPECT_EQ(clipboard_rgba(gw, gh), rgba);
}

TEST(ClipboardManager, TheApplicationsOwnOwnerHandsItsImageOverAtExit) {
  PrivateXServer x;
  ASSERT_TRUE(x.ok());
  StandInManager manager(true);
  auto rgba = test_rgba(30, 20);
  auto png = make_png(30, 20, PNG_COLOR_TYPE_RGB_ALPHA, 8, rgba);
  ASSERT_TRUE(own_png_in_process(png));
  // While the program runs it serves the image itself; nothing went to the manager yet.
  EXPECT_EQ(xclip_read_png(), png);
  EXPECT_FALSE(manager.saved());
  // At exit the image goes to the manager, which serves it from then on.
  release_in_process_owner();
  // No polling: release_in_process_owner must return only after the manager has the image.
  EXPECT_TRUE(manager.saved());
  // Equal sizes show that the manager received the PNG itself and not a new encoding.
  EXPECT_EQ(manager.bytes(), png.size());
  uint32_t gw = 0, gh = 0;
  EXPECT_EQ(clipboard_rgba(gw, gh), rgba);
}

}  // namespace
}  // namespace pixmaron::clipboard
