/*
 * Watches painting on the root window through the Damage extension and returns once a rectangle
 * has been painted over, has stayed quiet long enough or has used up its time. The order carries
 * the result: the watch starts before the wait for the covering windows, then the events queued up
 * to a round trip are thrown away, and counting begins after that. Without an X connection that
 * offers Damage, the function returns after the first wait.
 */
#include "screenshot/screen_repaint.hpp"

#include <poll.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "common/session.hpp"
#include "screenshot/backends.hpp"

namespace pixmaron::screenshot {

namespace {

using Clock = std::chrono::steady_clock;

// Which parts of the rectangle have been painted, in cells of 8 × 8 pixels.
class Coverage {
 public:
  // Cell counts round up, so a width of 20 gives (20 + 7) / 8 = 3 columns, the last one partly
  // outside the rectangle.
  Coverage(int32_t x, int32_t y, uint32_t w, uint32_t h)
      : x_(x), y_(y), cols_((w + 7) / 8), rows_((h + 7) / 8), w_(w), h_(h),
        cells_(size_t(cols_) * rows_, false), left_(size_t(cols_) * rows_) {}

  // True when the painted rectangle touches ours.
  bool add(int32_t x, int32_t y, uint32_t w, uint32_t h) {
    // The sums are made in 64 bits, so a position near the 32-bit limit plus a width cannot
    // overflow.
    const int64_t x0 = std::max<int64_t>(x, x_), y0 = std::max<int64_t>(y, y_);
    const int64_t x1 = std::min<int64_t>(int64_t(x) + w, int64_t(x_) + w_);
    const int64_t y1 = std::min<int64_t>(int64_t(y) + h, int64_t(y_) + h_);
    if (x0 >= x1 || y0 >= y1) return false;
    // A cell counts as painted once any pixel of it is. With x_ = 0, painting from 4 up to 17
    // marks columns 0 to 2, as the last pixel is 16.
    for (int64_t r = (y0 - y_) / 8; r <= (y1 - 1 - y_) / 8; ++r)
      for (int64_t c = (x0 - x_) / 8; c <= (x1 - 1 - x_) / 8; ++c) {
        auto&& cell = cells_[size_t(r) * cols_ + size_t(c)];
        // left_ drops on a cell's first painting only; repeated painting of one spot would
        // otherwise make full() true too early.
        if (!cell) {
          cell = true;
          --left_;
        }
      }
    return true;
  }
  bool full() const { return left_ == 0; }

 private:
  int32_t x_, y_;
  uint32_t cols_, rows_, w_, h_;
  std::vector<bool> cells_;
  size_t left_;
};

struct Connection {
  xcb_connection_t* c = nullptr;
  Connection() {
    if (std::getenv("DISPLAY")) c = xcb_connect(nullptr, nullptr);
  }
  ~Connection() {
    if (c) xcb_disconnect(c);
  }
  bool ok() const { return c && xcb_connection_has_error(c) == 0; }
};

// The server answers requests in order, so when this reply is in, it has handled everything sent
// before.
void round_trip(xcb_connection_t* c) {
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

}  // namespace

void wait_for_repaint(const std::function<bool()>& covered, int32_t x, int32_t y, uint32_t width,
                      uint32_t height, const RepaintTiming& timing) {
  // The screen's painting is watched from before the windows above go, so that none is missed.
  std::unique_ptr<Connection> conn;
  xcb_damage_damage_t damage = 0;
  uint8_t damage_event = 0;
  if (!wayland_session() && width > 0 && height > 0) {
    conn = std::make_unique<Connection>();
    const auto* ext = conn->ok() ? xcb_get_extension_data(conn->c, &xcb_damage_id) : nullptr;
    if (ext && ext->present) {
      // The extension requires the version exchange before its other requests.
      std::free(xcb_damage_query_version_reply(conn->c, xcb_damage_query_version(conn->c, 1, 1),
                                               nullptr));
      const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn->c)).data;
      damage = xcb_generate_id(conn->c);
      // Raw rectangles are reported for each painting without the client having to subtract damage
      // in between.
      xcb_damage_create(conn->c, damage, screen->root, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
      damage_event = ext->first_event + XCB_DAMAGE_NOTIFY;
    } else {
      conn.reset();
    }
  }

  const auto cover_end = Clock::now() + timing.cover_limit;
  while (covered() && Clock::now() < cover_end) std::this_thread::sleep_for(timing.poll);
  if (!conn) return;
  xcb_connection_t* c = conn->c;

  // What arrives ahead of this reply was painted while the windows went: the server's own
  // background fill, and the closed windows' last frames.
  round_trip(c);
  while (xcb_generic_event_t* ev = xcb_poll_for_queued_event(c)) std::free(ev);

  Coverage painted(x, y, width, height);
  const auto start = Clock::now();
  auto last = start;
  const int fd = xcb_get_file_descriptor(c);
  while (!painted.full() && xcb_connection_has_error(c) == 0) {
    const auto now = Clock::now();
    // Each painting pushes the quiet end back, but not past the limit: with 80 and 600 ms,
    // painting at 550 ms gives 600, not 630.
    auto until = std::min(last + timing.quiet, start + timing.limit);
    if (now >= until) break;
    pollfd p{fd, POLLIN, 0};
    // The cast rounds down, so one is added: with 0.4 ms left, poll waits 1 ms rather than
    // spinning on 0.
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
    (void)poll(&p, 1, int(std::min<long long>(wait + 1, 20)));
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
      // The top bit marks events sent by another client and is masked off before comparing.
      if ((ev->response_type & 0x7f) == damage_event) {
        auto* d = reinterpret_cast<xcb_damage_notify_event_t*>(ev);
        // Painting elsewhere on the screen does not extend the wait.
        if (painted.add(d->area.x, d->area.y, d->area.width, d->area.height)) last = Clock::now();
      }
      std::free(ev);
    }
  }
  xcb_damage_destroy(c, damage);
  round_trip(c);
}

}  // namespace pixmaron::screenshot
