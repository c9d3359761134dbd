#include "screenshot/x11_window_content.hpp"

#include <poll.h>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

#include "screenshot/job_control.hpp"

namespace pixmaron::screenshot {

namespace {

using Clock = std::chrono::steady_clock;

template <class T>
struct FreeDeleter {
  void operator()(T* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

struct Connection {
  xcb_connection_t* c = nullptr;
  Connection() { c = xcb_connect(nullptr, nullptr); }
  ~Connection() {
    if (c) xcb_disconnect(c);  // also drops a redirection still held
  }
  bool ok() const { return c && xcb_connection_has_error(c) == 0; }
};

bool check(xcb_connection_t* c, xcb_void_cookie_t cookie) {
  xcb_generic_error_t* e = xcb_request_check(c, cookie);
  if (!e) return true;
  std::free(e);
  return false;
}

// Composite 0.2 (names a window's pixmap) and Damage 1.1 are both needed.
bool extensions_ready(xcb_connection_t* c) {
  const auto* comp = xcb_get_extension_data(c, &xcb_composite_id);
  const auto* dmg = xcb_get_extension_data(c, &xcb_damage_id);
  if (!comp || !comp->present || !dmg || !dmg->present) return false;
  Reply<xcb_composite_query_version_reply_t> cv(
      xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
  Reply<xcb_damage_query_version_reply_t> dv(
      xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
  return cv && (cv->major_version > 0 || cv->minor_version >= 2) && dv;
}

// The window's ancestor that is a child of the root: the frame a window manager put around it,
// or the window itself.
std::optional<xcb_window_t> top_level_of(xcb_connection_t* c, xcb_window_t w) {
  for (int depth = 0; depth < 64; ++depth) {
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
    if (!tree) return std::nullopt;
    if (tree->parent == tree->root || tree->parent == XCB_WINDOW_NONE) return w;
    w = tree->parent;
  }
  return std::nullopt;
}

std::string fail_text(uint32_t id, const std::string& why) {
  return "Failed to grab window " + std::to_string(id) + ": " + why;
}

// Reads (x, y, w, h) of a pixmap into an RGBA image.
Result<RgbaImage, std::string> read_pixmap(xcb_connection_t* c, xcb_pixmap_t pixmap, int32_t x,
                                           int32_t y, uint32_t w, uint32_t h,
                                           bool keep_alpha_at_32) {
  Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, xcb_get_geometry(c, pixmap), nullptr));
  if (!g) return err(std::string("the window's contents are gone"));
  const xcb_setup_t* setup = xcb_get_setup(c);
  uint8_t bpp = 0;
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
    if (it.data->depth == g->depth) bpp = it.data->bits_per_pixel;
  if ((g->depth != 24 && g->depth != 32) || bpp != 32)
    return err("unsupported pixel format (depth " + std::to_string(g->depth) + ", " +
               std::to_string(bpp) + " bits per pixel)");
  RgbaImage out;
  out.width = w;
  out.height = h;
  out.pixels.resize(size_t(RgbaImage::byte_size(w, h)));
  if (w == 0 || h == 0) return out;
  // Large windows are read in bands: one reply stays well below the request length limit.
  const uint32_t band = std::max<uint32_t>(1, uint32_t((size_t(8) << 20) / (size_t(w) * 4)));
  for (uint32_t row = 0; row < h; row += band) {
    const uint32_t n = std::min(band, h - row);
    xcb_generic_error_t* e = nullptr;
    Reply<xcb_get_image_reply_t> r(xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, int16_t(x), int16_t(y + int32_t(row)),
                      uint16_t(w), uint16_t(n), ~0u),
        &e));
    if (!r) {
      std::free(e);
      return err(std::string("the window's contents cannot be read"));
    }
    if (size_t(xcb_get_image_data_length(r.get())) < size_t(w) * n * 4)
      return err(std::string("the X server sent a short image"));
    convert_x_pixels(xcb_get_image_data(r.get()), out.pixels.data() + size_t(row) * w * 4,
                     size_t(w) * n, setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST,
                     keep_alpha_at_32 && g->depth == 32);
  }
  return out;
}

// The window's rectangle inside the named pixmap of `holder` (the window itself or its top
// level): the pixmap starts at the holder's outer border corner.
Result<RgbaImage, std::string> read_named(xcb_connection_t* c, xcb_window_t holder,
                                          xcb_window_t window, uint32_t w, uint32_t h) {
  const xcb_pixmap_t pixmap = xcb_generate_id(c);
  if (!check(c, xcb_composite_name_window_pixmap_checked(c, holder, pixmap)))
    return err(std::string("not redirected"));
  int32_t dx = 0, dy = 0;
  if (holder != window) {
    Reply<xcb_translate_coordinates_reply_t> pos(xcb_translate_coordinates_reply(
        c, xcb_translate_coordinates(c, window, holder, 0, 0), nullptr));
    if (!pos) {
      xcb_free_pixmap(c, pixmap);
      return err(std::string("the window is gone"));
    }
    // From the window's inside corner to the holder's inside corner.
    dx = pos->dst_x;
    dy = pos->dst_y;
  }
  Reply<xcb_get_geometry_reply_t> hg(xcb_get_geometry_reply(c, xcb_get_geometry(c, holder), nullptr));
  if (hg) {
    dx += hg->border_width;
    dy += hg->border_width;
  }
  auto img = read_pixmap(c, pixmap, dx, dy, w, h, true);
  xcb_free_pixmap(c, pixmap);
  return img;
}

// After the redirection: waits until the window has repainted what the server asked it to (the
// server's Expose events, which this connection hears as well) and then painted nothing for a
// moment, within the bounds of `timing` and the job's own deadline. The server fills the exposed
// parts with the window's background before it sends the Expose events, so only damage that
// follows the last of them is the window's own painting.
void wait_until_drawn(xcb_connection_t* c, xcb_damage_damage_t damage, uint8_t damage_event,
                      const WindowContentTiming& timing) {
  const auto start = Clock::now();
  const auto limit = start + timing.limit;
  bool exposed = false, asked = false, painted = false;
  auto last = start;
  auto take = [&](xcb_generic_event_t* ev) {
    const uint8_t type = ev->response_type & 0x7f;
    if (type == XCB_EXPOSE) {
      exposed = true;
      asked = reinterpret_cast<xcb_expose_event_t*>(ev)->count == 0;
    } else if (type == damage_event) {
      xcb_damage_subtract(c, damage, XCB_NONE, XCB_NONE);
      if (asked) {
        painted = true;
        last = Clock::now();
      }
    }
    std::free(ev);
  };
  // Everything the redirection itself caused arrives ahead of this reply.
  Reply<xcb_get_input_focus_reply_t> sync(
      xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  while (xcb_generic_event_t* ev = xcb_poll_for_queued_event(c)) take(ev);
  xcb_flush(c);
  if (!exposed) return;  // nothing was covered: the copy is whole already

  const int fd = xcb_get_file_descriptor(c);
  for (;;) {
    if (job_stop_requested() || xcb_connection_has_error(c)) return;
    const auto now = Clock::now();
    auto until = painted ? last + timing.quiet : start + timing.first_paint;
    if (until > limit) until = limit;
    if (now >= until) return;
    pollfd p{fd, POLLIN, 0};
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
    (void)poll(&p, 1, int(std::min<long long>(wait + 1, 50)));
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) take(ev);
    xcb_flush(c);
  }
}

}  // namespace

std::optional<Result<WindowContent, std::string>> grab_window_content(
    uint32_t id, const WindowContentTiming& timing) {
  Connection conn;
  if (!conn.ok() || !extensions_ready(conn.c)) return std::nullopt;
  xcb_connection_t* c = conn.c;
  Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr));
  if (!g) return err(fail_text(id, "BadWindow"));
  Reply<xcb_get_window_attributes_reply_t> attrs(
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), nullptr));
  if (!attrs || attrs->map_state != XCB_MAP_STATE_VIEWABLE)
    return err(fail_text(id, "the window is not viewable"));
  const uint32_t w = g->width, h = g->height;

  // A compositing manager keeps the top-level window's contents already.
  if (auto top = top_level_of(c, id)) {
    auto img = read_named(c, *top, id, w, h);
    if (img) return WindowContent{std::move(*img), WindowContentSource::CompositorCopy};
  }

  // Our own redirection. The server asks the window to repaint what was covered; this
  // connection hears those requests and the window's drawing (Damage).
  const uint32_t mask = XCB_EVENT_MASK_EXPOSURE;
  xcb_change_window_attributes(c, id, XCB_CW_EVENT_MASK, &mask);
  const xcb_damage_damage_t damage = xcb_generate_id(c);
  if (!check(c, xcb_damage_create_checked(c, damage, id, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY)))
    return err(fail_text(id, "the window is gone"));
  if (!check(c, xcb_composite_redirect_window_checked(c, id, XCB_COMPOSITE_REDIRECT_AUTOMATIC))) {
    xcb_damage_destroy(c, damage);
    return std::nullopt;  // refused (another client redirects it by hand): read the screen
  }
  const uint8_t damage_event = xcb_get_extension_data(c, &xcb_damage_id)->first_event + XCB_DAMAGE_NOTIFY;
  wait_until_drawn(c, damage, damage_event, timing);
  auto img = read_named(c, id, id, w, h);
  xcb_composite_unredirect_window(c, id, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  xcb_damage_destroy(c, damage);
  const uint32_t none = 0;
  xcb_change_window_attributes(c, id, XCB_CW_EVENT_MASK, &none);
  Reply<xcb_get_input_focus_reply_t> sync(
      xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  if (!img) return err(fail_text(id, img.error()));
  return WindowContent{std::move(*img), WindowContentSource::RedirectedCopy};
}

}  // namespace pixmaron::screenshot
