// The X11 grab library on xcb: RandR 1.5 monitors, root-window grabs at full resolution (through
// MIT-SHM when the server offers it), the EWMH client list and raw window properties.
#include <glib.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "screenshot/backends.hpp"
#include "common/session.hpp"
#include "screenshot/geometry.hpp"
#include "screenshot/grab.hpp"
#include "screenshot/x11_window_content.hpp"

namespace pixmaron::screenshot {

namespace {

// xcb hands out replies from malloc, so they must go back through free rather than delete.
template <class T>
struct FreeDeleter {
  void operator()(T* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

// The table is indexed by the core protocol's error codes, so code 3 gives "BadWindow". Codes past
// the table, such as those of extensions, are given as numbers. The caller keeps ownership of the
// error.
std::string x11_error_text(const xcb_generic_error_t* e) {
  static const char* names[] = {"Success",   "BadRequest", "BadValue",  "BadWindow",
                                "BadPixmap", "BadAtom",    "BadCursor", "BadFont",
                                "BadMatch",  "BadDrawable", "BadAccess", "BadAlloc",
                                "BadColor",  "BadGC",      "BadIDChoice", "BadName",
                                "BadLength", "BadImplementation"};
  if (!e) return "no reply from the X server";
  if (e->error_code < sizeof names / sizeof *names) return names[e->error_code];
  return "X11 error " + std::to_string(e->error_code);
}

// The codes are those of xcb_connection_has_error, which describe the connection as a whole and
// not a single request.
std::string connection_error_text(int code) {
  switch (code) {
    case XCB_CONN_ERROR: return "the X server connection failed";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED: return "an X extension is not supported";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT: return "out of memory";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED: return "request too long for the X server";
    case XCB_CONN_CLOSED_PARSE_ERR: return "the DISPLAY value cannot be parsed";
    case XCB_CONN_CLOSED_INVALID_SCREEN: return "the DISPLAY names no such screen";
    default: return "X server connection error " + std::to_string(code);
  }
}

// Each Latin-1 byte is its own code point, so those from 0x80 on take two UTF-8 bytes. For 0xE9
// the first is 0xC0 | 3 = 0xC3 and the second 0x80 | 0x29 = 0xA9.
std::string latin1_to_utf8(const uint8_t* p, size_t n) {
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    if (p[i] < 0x80) {
      out.push_back(char(p[i]));
    } else {
      out.push_back(char(0xC0 | (p[i] >> 6)));
      out.push_back(char(0x80 | (p[i] & 0x3F)));
    }
  }
  return out;
}

// A rectangle in the X server's pixels, before the desktop scale is applied.
struct PhysRect {
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;
};

// One listed monitor. The rectangle is relative to `root`, which also tells which X screen to grab
// from.
struct MonitorEntry {
  uint32_t id = 0;
  std::string name;
  PhysRect rect;
  bool primary = false;
  xcb_window_t root = 0;
};

// Maps the pages of a fresh buffer in one call. A full-screen grab touches thousands of new
// pages; taking them one fault at a time is a large part of a grab's time on virtual machines.
// Only a hint: where the kernel does not support it, the pages fault in as usual.
void prefault(void* p, size_t n) {
  static const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  // The range shrinks to the whole pages inside the buffer, as madvise needs an aligned start and
  // the neighbouring bytes belong to others. With 4096-byte pages, 0x3000 bytes at 0x1800 give
  // 0x2000 to 0x4000, which is two pages. A buffer holding no whole page is skipped.
  const uintptr_t begin = (uintptr_t(p) + page - 1) & ~(page - 1);
  const uintptr_t end = (uintptr_t(p) + n) & ~(page - 1);
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

// A w × h image whose buffer is mapped but not written: the grab fills every byte.
RgbaImage unfilled_prefaulted(uint32_t w, uint32_t h) {
  RgbaImage img;
  img.width = w;
  img.height = h;
  const size_t n = static_cast<size_t>(RgbaImage::byte_size(w, h));
  // Reserving first provides the memory to map while the vector is still empty. The resize stays
  // within that capacity, so the mapped pages are the ones the image keeps.
  img.pixels.reserve(n);
  prefault(img.pixels.data(), n);
  img.pixels.resize(n);
  return img;
}

// One X connection for the whole process (per DISPLAY value) and one shared-memory segment
// that every grab reuses: a connection and a fresh segment per grab cost the X server more than
// reading the pixels. A link whose server has gone is replaced at the next use.
class XLink {
 public:
  explicit XLink(std::string display) : display_(std::move(display)) {
    int screen = 0;
    // xcb_connect returns a connection object even when it fails, so success is judged by
    // error_code() and not by the pointer. The null name makes it read DISPLAY itself.
    conn_ = xcb_connect(nullptr, &screen);
  }
  // The server's attachment is dropped while the connection still exists, then ours. The segment
  // was already marked for removal when it was made, so the kernel frees it after the last detach.
  ~XLink() {
    if (mem_) {
      if (attached_) xcb_shm_detach(conn_, seg_);
      shmdt(mem_);
    }
    if (conn_) xcb_disconnect(conn_);
  }
  XLink(const XLink&) = delete;
  XLink& operator=(const XLink&) = delete;

  xcb_connection_t* conn() const { return conn_; }
  int error_code() const { return xcb_connection_has_error(conn_); }

  // The shared link for the current DISPLAY; a failed connection is answered but not kept.
  static std::shared_ptr<XLink> acquire() {
    const char* d = std::getenv("DISPLAY");
    std::string display = d ? d : "";
    static std::mutex mu;
    static std::shared_ptr<XLink> shared;
    // The lock is held through the liveness check and the connecting, so threads that arrive
    // together share one new link instead of opening one each.
    std::lock_guard lk(mu);
    if (shared && shared->display_ == display && shared->alive()) return shared;
    auto link = std::make_shared<XLink>(display);
    // Since a failed link is not stored, the next call tries to connect again. Replacing `shared`
    // does not close the former link while a grab library still holds it.
    if (link->error_code() == 0) shared = link;
    return link;
  }

  // Held while a grab reads through the segment.
  std::mutex& segment_mutex() { return seg_mu_; }

  // A segment of at least n bytes attached on both sides, or null when shared memory cannot be
  // used (no extension, a remote server, no memory). Call with segment_mutex() held.
  uint8_t* segment(size_t n) {
    // The extension is asked about once per link, and the answer is kept for later grabs.
    if (!shm_checked_) {
      shm_checked_ = true;
      const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn_, &xcb_shm_id);
      if (ext && ext->present) {
        Reply<xcb_shm_query_version_reply_t> v(
            xcb_shm_query_version_reply(conn_, xcb_shm_query_version(conn_), nullptr));
        shm_ok_ = bool(v);
      }
    }
    if (!shm_ok_) return nullptr;
    // A larger segment serves smaller grabs as it is, so the segment grows to the largest size
    // asked for and does not shrink.
    if (mem_ && size_ >= n) return static_cast<uint8_t*>(mem_);
    // The old segment goes before the new one is made. If a later step fails, mem_ is null and the
    // next call starts afresh.
    release_segment();
    static const size_t page = size_t(sysconf(_SC_PAGESIZE));
    // The size rounds up to whole pages: a 1366 × 768 grab needs 4196352 bytes, or 1024.5 pages of
    // 4096, and gets 1025 pages, 4198400 bytes.
    const size_t size = (n + page - 1) / page * page;
    const int shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    // Failing to get memory leaves shm_ok_ set, so this grab uses plain requests but a later one
    // tries shared memory again.
    if (shmid < 0) return nullptr;
    void* mem = shmat(shmid, nullptr, 0);
    if (mem == reinterpret_cast<void*>(-1)) {
      // Without the removal mark the segment would outlive the process, as nothing else refers to
      // it.
      shmctl(shmid, IPC_RMID, nullptr);
      return nullptr;
    }
    prefault(mem, size);
    const xcb_shm_seg_t seg = xcb_generate_id(conn_);
    // The checked form waits for the server's answer, so the segment is attached there before its
    // removal is marked below and before a grab names it.
    xcb_generic_error_t* e = xcb_request_check(conn_, xcb_shm_attach_checked(conn_, seg, shmid, 0));
    shmctl(shmid, IPC_RMID, nullptr);  // freed once both sides have detached
    if (e) {
      std::free(e);
      shmdt(mem);
      shm_ok_ = false;  // a remote server: plain requests from now on
      return nullptr;
    }
    // The members are set after both sides have attached, so a non-null mem_ means a segment that
    // the server can write to.
    mem_ = mem;
    size_ = size;
    seg_ = seg;
    attached_ = true;
    return static_cast<uint8_t*>(mem_);
  }
  xcb_shm_seg_t segment_id() const { return seg_; }

 private:
  // A round trip tells whether the server still answers; events nobody asked for are dropped.
  bool alive() {
    // A recorded error is final for an xcb connection, so the round trip is skipped.
    if (error_code() != 0) return false;
    while (xcb_generic_event_t* ev = xcb_poll_for_event(conn_)) std::free(ev);
    Reply<xcb_get_input_focus_reply_t> r(
        xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    return r && error_code() == 0;
  }
  // Called from segment(), thus with the segment mutex held. The server is told to detach before
  // the memory is unmapped here.
  void release_segment() {
    if (!mem_) return;
    if (attached_) xcb_shm_detach(conn_, seg_);
    shmdt(mem_);
    mem_ = nullptr;
    size_ = 0;
    attached_ = false;
  }

  // The DISPLAY value this link was opened for; acquire() compares it to notice a change.
  std::string display_;
  xcb_connection_t* conn_ = nullptr;
  // Guards the shared-memory state below, and the segment's content while a grab converts it.
  std::mutex seg_mu_;
  bool shm_checked_ = false, shm_ok_ = false;
  void* mem_ = nullptr;
  size_t size_ = 0;
  xcb_shm_seg_t seg_ = 0;
  bool attached_ = false;
};

// Output-less RandR monitors (as defined by a monitor configuration without outputs) are listed
// under their name atom with this bit set, which keeps them apart from output ids.
constexpr uint32_t kOutputlessMonitorBit = 0x40000000;

// Answers monitor and window questions over the shared link. Monitors are read once, at first use,
// and kept; windows are asked of the server at each call. Monitor positions and sizes are reported
// in desktop units, while grabs work in the server's pixels, so a grabbed image can be larger than
// the reported monitor. A connection failure is stored as text, and the public methods return it
// before sending requests.
class X11Grab final : public GrabLibrary {
 public:
  X11Grab() : link_(XLink::acquire()), conn_(link_->conn()) {
    // The constructor does not throw; the failure is kept in error_ and comes out of the first
    // method called.
    if (int code = link_->error_code(); code != 0) {
      const char* display = std::getenv("DISPLAY");
      error_ = "Failed to connect to the X server" +
               (display ? std::string(" at ") + display : std::string(" (DISPLAY is not set)")) +
               ": " + connection_error_text(code);
    }
  }

  GrabResult<std::vector<uint32_t>> list_monitors() override {
    // An empty text means success here and wherever load_monitors() is used.
    if (auto e = load_monitors(); !e.empty()) return err(e);
    std::vector<uint32_t> ids;
    for (const auto& m : monitors_) ids.push_back(m.id);
    return ids;
  }
  GrabResult<int32_t> monitor_x(uint32_t id) override {
    auto m = monitor(id);
    if (!m) return err(std::move(m).error());
    // monitor() has to run first, since it loads scale_ along with the list. The other three
    // measures depend on it in the same way.
    return geometry::to_desktop((*m)->rect.x, scale_);
  }
  GrabResult<int32_t> monitor_y(uint32_t id) override {
    auto m = monitor(id);
    if (!m) return err(std::move(m).error());
    return geometry::to_desktop((*m)->rect.y, scale_);
  }
  GrabResult<uint32_t> monitor_width(uint32_t id) override {
    auto m = monitor(id);
    if (!m) return err(std::move(m).error());
    return geometry::to_desktop((*m)->rect.width, scale_);
  }
  GrabResult<uint32_t> monitor_height(uint32_t id) override {
    auto m = monitor(id);
    if (!m) return err(std::move(m).error());
    return geometry::to_desktop((*m)->rect.height, scale_);
  }
  GrabResult<std::string> monitor_name(uint32_t id) override {
    auto m = monitor(id);
    if (!m) return err(std::move(m).error());
    return (*m)->name;
  }
  GrabResult<bool> monitor_is_primary(uint32_t id) override {
    auto m = monitor(id);
    if (!m) return err(std::move(m).error());
    return (*m)->primary;
  }
  GrabResult<RgbaImage> grab_monitor(uint32_t id) override {
    auto m = monitor(id);
    if (!m) return err(std::move(m).error());
    const MonitorEntry& e = **m;
    // The depth and the bounds come from the monitor's own root, as X screens may differ in both.
    const xcb_screen_t* s = screen_of(e.root);
    if (!s) return err(std::string("Failed to grab monitor: its screen is gone"));
    auto img = grab_area(e.root, s->root_depth, s->width_in_pixels, s->height_in_pixels,
                         e.rect.x, e.rect.y, e.rect.width, e.rect.height, true);
    if (!img) return err("Failed to grab monitor " + e.name + ": " + img.error());
    return img;
  }
  // Reads just the wanted part from the server instead of the whole monitor as the base class
  // does. The region is in pixels relative to the monitor and is clipped to it before its position
  // is added.
  GrabResult<RgbaImage> grab_monitor_region(uint32_t id, int32_t x, int32_t y, uint32_t width,
                                            uint32_t height) override {
    auto m = monitor(id);
    if (!m) return err(std::move(m).error());
    const MonitorEntry& e = **m;
    const xcb_screen_t* s = screen_of(e.root);
    if (!s) return err(std::string("Failed to grab monitor: its screen is gone"));
    const auto r = crop_rect(e.rect.width, e.rect.height, x, y, width, height);
    // A region outside the monitor is no error; it gives an empty image.
    if (!r) return RgbaImage{};
    // The clipped region moves from the monitor to the root: with a monitor at x = 1920, a region
    // at x = 100 is read from root x = 2020.
    auto img = grab_area(e.root, s->root_depth, s->width_in_pixels, s->height_in_pixels,
                         e.rect.x + int32_t(r->x), e.rect.y + int32_t(r->y), r->width, r->height,
                         true);
    if (!img) return err("Failed to grab monitor " + e.name + ": " + img.error());
    return img;
  }

  GrabResult<std::vector<uint32_t>> list_windows() override {
    if (!error_.empty()) return err(error_);
    const xcb_atom_t stacking = atom("_NET_CLIENT_LIST_STACKING");
    std::vector<uint32_t> ids;
    bool any_screen = false;
    // With several X screens only the one holding the pointer is listed; the others answer
    // same_screen as false and are skipped.
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(conn_)); it.rem; xcb_screen_next(&it)) {
      const xcb_window_t root = it.data->root;
      Reply<xcb_query_pointer_reply_t> ptr(
          xcb_query_pointer_reply(conn_, xcb_query_pointer(conn_, root), nullptr));
      if (!ptr || !ptr->same_screen) continue;
      any_screen = true;
      Reply<xcb_get_property_reply_t> prop(xcb_get_property_reply(
          conn_, xcb_get_property(conn_, 0, root, stacking, XCB_ATOM_WINDOW, 0, 1 << 20), nullptr));
      if (!prop) return err(std::string("Failed to read _NET_CLIENT_LIST_STACKING"));
      // A missing property comes back with type None. It is reported as an error rather than as an
      // empty list, which would claim that no windows are open.
      if (prop->type != XCB_ATOM_WINDOW || prop->format != 32)
        return err(std::string(
            "Failed to list windows: _NET_CLIENT_LIST_STACKING is not set (no EWMH window "
            "manager?)"));
      const auto* w = static_cast<const xcb_window_t*>(xcb_get_property_value(prop.get()));
      // The length is in bytes and a window id takes four.
      const int n = xcb_get_property_value_length(prop.get()) / 4;
      // The property lists windows from bottom to top, so reading it backwards puts the topmost
      // window first.
      for (int i = n - 1; i >= 0; --i) ids.push_back(w[i]);
    }
    if (!any_screen) return err(std::string("Failed to list windows: no screen holds the pointer"));
    return ids;
  }

  // Looks for a title on the window itself, then on its ancestors below the root, and returns an
  // empty string if none has one. On each window _NET_WM_NAME is preferred to the older WM_NAME.
  GrabResult<std::string> window_title(uint32_t id) override {
    if (!error_.empty()) return err(error_);
    xcb_window_t w = id;
    // The cap of 64 levels bounds the number of round trips. The test for 0 ends the climb when
    // the window asked about is a root, which has no parent.
    for (int depth = 0; depth < 64 && w != 0; ++depth) {
      auto net = raw_property(w, atom("_NET_WM_NAME"), atom("UTF8_STRING"));
      if (net.ok() && !net->empty()) {
        if (!g_utf8_validate(reinterpret_cast<const char*>(net->data()), gssize(net->size()),
                             nullptr))
          return err(std::string("_NET_WM_NAME is not valid UTF-8"));
        return std::string(net->begin(), net->end());
      }
      Reply<xcb_get_property_reply_t> name(xcb_get_property_reply(
          conn_, xcb_get_property(conn_, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0,
                                  1 << 16),
          nullptr));
      if (name && name->format == 8 && xcb_get_property_value_length(name.get()) > 0) {
        const auto* p = static_cast<const uint8_t*>(xcb_get_property_value(name.get()));
        const size_t n = size_t(xcb_get_property_value_length(name.get()));
        // The STRING type is defined as Latin-1. Text of another type is tried as UTF-8 first and
        // read as Latin-1 if that fails, so the result is valid UTF-8 either way.
        if (name->type == XCB_ATOM_STRING) return latin1_to_utf8(p, n);
        std::string s(reinterpret_cast<const char*>(p), n);
        if (g_utf8_validate(s.data(), gssize(s.size()), nullptr)) return s;
        return latin1_to_utf8(p, n);
      }
      Reply<xcb_query_tree_reply_t> tree(
          xcb_query_tree_reply(conn_, xcb_query_tree(conn_, w), nullptr));
      if (!tree) return err(std::string("Failed to read the window title: no such window"));
      // The climb stops below the root, whose own name is not a title of this window.
      if (tree->parent == tree->root) break;
      w = tree->parent;
    }
    return std::string();
  }
  GrabResult<int32_t> window_x(uint32_t id) override {
    auto g = geometry_of(id);
    if (!g) return err(std::move(g).error());
    return int32_t(g->x);
  }
  GrabResult<int32_t> window_y(uint32_t id) override {
    auto g = geometry_of(id);
    if (!g) return err(std::move(g).error());
    return int32_t(g->y);
  }
  GrabResult<uint32_t> window_width(uint32_t id) override {
    auto g = geometry_of(id);
    if (!g) return err(std::move(g).error());
    return uint32_t(g->width);
  }
  GrabResult<uint32_t> window_height(uint32_t id) override {
    auto g = geometry_of(id);
    if (!g) return err(std::move(g).error());
    return uint32_t(g->height);
  }
  GrabResult<std::vector<uint8_t>> window_property(uint32_t id, uint32_t property,
                                                   uint32_t type) override {
    if (!error_.empty()) return err(error_);
    return raw_property(id, property, type);
  }

  GrabResult<RgbaImage> grab_window(uint32_t id) override {
    if (!error_.empty()) return err(error_);
    // The window's own pixels, whatever covers it; the screen only where the server cannot keep
    // a window's contents.
    if (auto content = grab_window_content(id)) {
      if (!*content) return err(std::move(*content).error());
      return std::move(**content).image;
    }
    xcb_generic_error_t* e = nullptr;
    Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, id), &e));
    if (!g) {
      std::string text = "Failed to grab window " + std::to_string(id) + ": " + x11_error_text(e);
      std::free(e);
      return err(text);
    }
    Reply<xcb_get_window_attributes_reply_t> attrs(xcb_get_window_attributes_reply(
        conn_, xcb_get_window_attributes(conn_, id), nullptr));
    // The server refuses to read the pixels of a window that is not viewable, so that is checked
    // first to give a clear message.
    if (!attrs || attrs->map_state != XCB_MAP_STATE_VIEWABLE)
      return err("Failed to grab window " + std::to_string(id) + ": the window is not viewable");
    // Translating the window's (0, 0) gives its place on the root whatever its parents are; the
    // position in its geometry is relative to the parent.
    Reply<xcb_translate_coordinates_reply_t> pos(xcb_translate_coordinates_reply(
        conn_, xcb_translate_coordinates(conn_, id, g->root, 0, 0), nullptr));
    const xcb_screen_t* s = screen_of(g->root);
    if (!pos || !s) return err("Failed to grab window " + std::to_string(id) + ": no root window");
    // Only the part of the window inside the screen can be read; the rest stays transparent.
    auto img = grab_area(id, g->depth, s->width_in_pixels, s->height_in_pixels, 0, 0, g->width,
                         g->height, false, pos->dst_x, pos->dst_y);
    if (!img) return err("Failed to grab window " + std::to_string(id) + ": " + img.error());
    return img;
  }

 private:
  // Returns a pointer into the connection's setup data, valid as long as link_ is held, or null
  // for an unknown root.
  const xcb_screen_t* screen_of(xcb_window_t root) const {
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(conn_)); it.rem; xcb_screen_next(&it))
      if (it.data->root == root) return it.data;
    return nullptr;
  }

  // The atom is created if the server does not know it yet, so None comes back only when the
  // request fails. Each call costs a round trip.
  xcb_atom_t atom(const char* name) {
    Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(
        conn_, xcb_intern_atom(conn_, 0, uint16_t(std::strlen(name)), name), nullptr));
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
  }

  std::string atom_name(xcb_atom_t a) {
    Reply<xcb_get_atom_name_reply_t> r(
        xcb_get_atom_name_reply(conn_, xcb_get_atom_name(conn_, a), nullptr));
    if (!r) return {};
    return std::string(xcb_get_atom_name_name(r.get()), size_t(xcb_get_atom_name_name_length(r.get())));
  }

  GrabResult<std::vector<uint8_t>> raw_property(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
    xcb_generic_error_t* e = nullptr;
    Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
        conn_, xcb_get_property(conn_, 0, w, prop, type, 0, 1 << 22), &e));
    if (!r) {
      std::string text = "Failed to read window property: " + x11_error_text(e);
      std::free(e);
      return err(text);
    }
    // The server answers a request for a property that is not set with type None and no error, so
    // that case needs its own check.
    if (r->type == XCB_ATOM_NONE) return err(std::string("Failed to read window property: not set"));
    // When the types differ, the server sends the actual type but no value, which would otherwise
    // look like an empty property.
    if (r->type != type && type != XCB_GET_PROPERTY_TYPE_ANY)
      return err(std::string("Failed to read window property: unexpected type"));
    const auto* p = static_cast<const uint8_t*>(xcb_get_property_value(r.get()));
    const size_t n = size_t(xcb_get_property_value_length(r.get())) * (r->format / 8);
    return std::vector<uint8_t>(p, p + n);
  }

  // The x and y of the reply are relative to the window's parent and so match root coordinates
  // just for children of the root.
  GrabResult<xcb_get_geometry_reply_t> geometry_of(uint32_t id) {
    if (!error_.empty()) return err(error_);
    xcb_generic_error_t* e = nullptr;
    Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, id), &e));
    if (!g) {
      std::string text = "Failed to read window geometry: " + x11_error_text(e);
      std::free(e);
      return err(text);
    }
    return *g;
  }

  // Loads the RandR monitor list and the desktop scale once per library instance.
  std::string load_monitors() {
    if (!error_.empty()) return error_;
    if (loaded_) return monitors_error_;
    // Set before the work starts, so a failure is remembered too: later calls return
    // monitors_error_ without asking the server again.
    loaded_ = true;
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn_, &xcb_randr_id);
    if (!ext || !ext->present)
      return monitors_error_ = "Failed to list monitors: the X server has no RandR extension";
    Reply<xcb_randr_query_version_reply_t> v(xcb_randr_query_version_reply(
        conn_, xcb_randr_query_version(conn_, 1, 6), nullptr));
    // The monitor list request came with version 1.5, and the server may agree to less than the
    // version asked for.
    if (!v || v->major_version < 1 || (v->major_version == 1 && v->minor_version < 5))
      return monitors_error_ = "Failed to list monitors: RandR 1.5 is not available";

    bool first_screen = true;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(conn_)); it.rem; xcb_screen_next(&it)) {
      const xcb_window_t root = it.data->root;
      // The resource database is read from the first screen's root, and the scale found there
      // applies to the monitors of all screens. A missing property leaves dpi empty, and
      // desktop_scale then decides by itself.
      if (first_screen) {
        first_screen = false;
        Reply<xcb_get_property_reply_t> res(xcb_get_property_reply(
            conn_, xcb_get_property(conn_, 0, root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0,
                                    1 << 20),
            nullptr));
        std::optional<float> dpi;
        if (res && res->format == 8) {
          std::string_view db(static_cast<const char*>(xcb_get_property_value(res.get())),
                              size_t(xcb_get_property_value_length(res.get())));
          dpi = geometry::parse_xft_dpi(db);
        }
        scale_ = geometry::desktop_scale(dpi);
      }
      xcb_generic_error_t* e = nullptr;
      Reply<xcb_randr_get_monitors_reply_t> mons(
          xcb_randr_get_monitors_reply(conn_, xcb_randr_get_monitors(conn_, root, 1), &e));
      if (!mons) {
        monitors_error_ = "Failed to list monitors: " + x11_error_text(e);
        std::free(e);
        return monitors_error_;
      }
      for (auto m = xcb_randr_get_monitors_monitors_iterator(mons.get()); m.rem;
           xcb_randr_monitor_info_next(&m)) {
        const xcb_randr_monitor_info_t* info = m.data;
        PhysRect rect{info->x, info->y, info->width, info->height};
        const int n = xcb_randr_monitor_info_outputs_length(info);
        const xcb_randr_output_t* outs = xcb_randr_monitor_info_outputs(info);
        if (n == 0) {
          // The name atom serves as the id because there is no output to take one from; atom 300
          // (0x12C) is listed as 0x4000012C.
          monitors_.push_back({kOutputlessMonitorBit | info->name, atom_name(info->name), rect,
                               bool(info->primary), root});
          continue;
        }
        // Each output gets its own entry, so a monitor made of two outputs appears twice with the
        // same rectangle and the same primary flag.
        for (int i = 0; i < n; ++i) {
          Reply<xcb_randr_get_output_info_reply_t> oi(xcb_randr_get_output_info_reply(
              conn_, xcb_randr_get_output_info(conn_, outs[i], XCB_CURRENT_TIME), nullptr));
          std::string name;
          // If the output's details cannot be read, it is still listed, with an empty name.
          if (oi)
            name.assign(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(oi.get())),
                        size_t(xcb_randr_get_output_info_name_length(oi.get())));
          monitors_.push_back({outs[i], name, rect, bool(info->primary), root});
        }
      }
    }
    // Without a primary output (Xvfb, or a desktop where none was chosen) the first monitor is
    // the primary one, as the desktop places its panels there.
    if (!monitors_.empty() &&
        std::none_of(monitors_.begin(), monitors_.end(), [](auto& m) { return m.primary; })) {
      // The flag goes by id, so other entries that share the first one's id become primary with
      // it.
      const uint32_t first = monitors_.front().id;
      for (auto& m : monitors_) m.primary = (m.id == first);
    }
    return {};
  }

  // The returned pointer leads into monitors_, which does not change once loaded, so it stays
  // valid for the life of this object.
  GrabResult<const MonitorEntry*> monitor(uint32_t id) {
    if (auto e = load_monitors(); !e.empty()) return err(e);
    for (const auto& m : monitors_)
      if (m.id == id) return &m;
    return err(std::string("Monitor ") + std::to_string(id) + " is not listed");
  }

  // `why` is filled when `ok` is false; `msb` has a meaning only when it is true.
  struct Format {
    bool ok = false;
    bool msb = false;
    std::string why;
  };
  Format pixel_format(uint8_t depth) {
    const xcb_setup_t* setup = xcb_get_setup(conn_);
    uint8_t bpp = 0;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
      if (it.data->depth == depth) bpp = it.data->bits_per_pixel;
    // The conversion works on four bytes per pixel, so other layouts are refused here. A depth the
    // server does not list leaves bpp at 0 and is refused as well.
    if ((depth != 24 && depth != 32) || bpp != 32)
      return {false, false,
              "unsupported pixel format (depth " + std::to_string(depth) + ", " +
                  std::to_string(bpp) + " bits per pixel)"};
    return {true, setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST, {}};
  }

  // Reads the rectangle (x, y, w, h) of a drawable into a w × h RGBA image. `origin_x/y` place
  // the drawable on its root; only the part inside the root's w_root × h_root is read and the
  // rest stays transparent.
  GrabResult<RgbaImage> grab_area(xcb_drawable_t d, uint8_t depth, uint32_t root_w,
                                  uint32_t root_h, int32_t x, int32_t y, uint32_t w, uint32_t h,
                                  bool is_root, int32_t origin_x = 0, int32_t origin_y = 0) {
    Format fmt = pixel_format(depth);
    if (!fmt.ok) return err(fmt.why);
    // Visible part in root coordinates.
    const int64_t ax = int64_t(origin_x) + x, ay = int64_t(origin_y) + y;
    // A window at x = -100, 800 wide, on a 1920-wide root is visible from 0 to 700. So vw = 700,
    // dx = 100 is where reading starts in the window, and off_x = 100 is where the pixels go in
    // the image.
    const int64_t vx0 = std::max<int64_t>(ax, 0), vy0 = std::max<int64_t>(ay, 0);
    const int64_t vx1 = std::min<int64_t>(ax + w, root_w), vy1 = std::min<int64_t>(ay + h, root_h);
    RgbaImage out = unfilled_prefaulted(w, h);
    // Nothing is visible, so no request is sent. The buffer must still be cleared, as it has not
    // been filled.
    if (vx1 <= vx0 || vy1 <= vy0) {
      std::memset(out.pixels.data(), 0, out.pixels.size());
      return out;
    }
    const uint32_t vw = uint32_t(vx1 - vx0), vh = uint32_t(vy1 - vy0);
    const int32_t dx = int32_t(vx0 - origin_x), dy = int32_t(vy0 - origin_y);  // drawable coords
    const uint32_t off_x = uint32_t(vx0 - ax), off_y = uint32_t(vy0 - ay);       // in the image
    // The fourth byte is kept as alpha for windows of depth 32; a grab of the root does not keep
    // it, even at that depth.
    const bool keep_alpha = depth == 32 && !is_root;
    // Only a window reaching past the screen leaves pixels that the server does not send: they
    // stay transparent.
    if (vw != w || vh != h) std::memset(out.pixels.data(), 0, out.pixels.size());

    auto convert = [&](const uint8_t* src) {
      // When the full width is visible, rows follow each other without gaps in both buffers and
      // are converted in one run. Otherwise each row of vw pixels goes to its place in a row of w
      // pixels.
      if (vw == w) {
        convert_x_pixels(src, out.pixels.data() + size_t(off_y) * w * 4, size_t(vw) * vh, fmt.msb,
                         keep_alpha);
        return;
      }
      for (uint32_t r = 0; r < vh; ++r)
        convert_x_pixels(src + size_t(r) * vw * 4,
                         out.pixels.data() + (size_t(off_y + r) * w + off_x) * 4, vw, fmt.msb,
                         keep_alpha);
    };

    const size_t bytes = size_t(vw) * vh * 4;
    {
      // The lock covers the request and the conversion: another grab could overwrite the segment,
      // or replace it with a larger one, while its pixels are still being read.
      std::lock_guard lk(link_->segment_mutex());
      if (uint8_t* mem = link_->segment(bytes)) {
        xcb_generic_error_t* ge = nullptr;
        Reply<xcb_shm_get_image_reply_t> r(xcb_shm_get_image_reply(
            conn_,
            xcb_shm_get_image(conn_, d, int16_t(dx), int16_t(dy), uint16_t(vw), uint16_t(vh), ~0u,
                              XCB_IMAGE_FORMAT_Z_PIXMAP, link_->segment_id(), 0),
            &ge));
        // The reply arrives after the server has written the pixels, so the segment is complete at
        // this point.
        if (r) {
          convert(mem);
          return out;
        }
        // A failed shared-memory read is not reported; the plain request below tries again, and
        // its error is the one returned.
        std::free(ge);
      }
    }
    xcb_generic_error_t* e = nullptr;
    Reply<xcb_get_image_reply_t> r(xcb_get_image_reply(
        conn_,
        xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, d, int16_t(dx), int16_t(dy), uint16_t(vw),
                      uint16_t(vh), ~0u),
        &e));
    if (!r) {
      std::string text = x11_error_text(e);
      std::free(e);
      return err(text);
    }
    // The conversion reads exactly `bytes` bytes, so a shorter reply would be read past its end.
    if (size_t(xcb_get_image_data_length(r.get())) < bytes)
      return err(std::string("the X server sent a short image"));
    convert(xcb_get_image_data(r.get()));
    return out;
  }

  // Holding the link keeps conn_ open even after acquire() has moved on to another one. It is
  // declared before conn_ because the constructor takes conn_ from it, and members are initialised
  // in this order.
  std::shared_ptr<XLink> link_;
  xcb_connection_t* conn_ = nullptr;
  std::string error_;
  bool loaded_ = false;
  // Kept apart from error_ so that a failure to list monitors, such as a missing RandR, does not
  // block the window methods.
  std::string monitors_error_;
  std::vector<MonitorEntry> monitors_;
  float scale_ = 1.0f;
};

// Guards g_factory, which may be set and read from different threads.
std::mutex g_factory_mu;
std::function<std::unique_ptr<GrabLibrary>()> g_factory;

}  // namespace

// The default for libraries without a region grab of their own: it takes the whole monitor and
// cuts the region out. A region outside the image, or an image whose buffer is incomplete, gives
// an empty image and not an error.
GrabResult<RgbaImage> GrabLibrary::grab_monitor_region(uint32_t id, int32_t x, int32_t y,
                                                       uint32_t width, uint32_t height) {
  auto img = grab_monitor(id);
  if (!img) return img;
  const auto r = crop_rect(img->width, img->height, x, y, width, height);
  if (!r || !img->complete()) return RgbaImage{};
  return crop(*img, *r);
}

std::unique_ptr<GrabLibrary> open_x11_grab_library() { return std::make_unique<X11Grab>(); }

std::unique_ptr<GrabLibrary> open_grab_library() {
  std::function<std::unique_ptr<GrabLibrary>()> f;
  {
    // The factory is copied under the lock and called after its release, so a factory that itself
    // opens or sets a library does not deadlock.
    std::lock_guard lk(g_factory_mu);
    f = g_factory;
  }
  // A factory that has been set takes precedence over the session's own library, and its result is
  // returned as it is.
  if (f) return f();
  // If the Wayland outputs cannot be read, the call falls through to the X11 library, which may
  // still reach an X display.
  if (wayland_session())
    if (auto wayland = open_wayland_grab_library()) return wayland;
  return open_x11_grab_library();
}

// Applies to libraries opened afterwards; those already open are unaffected. An empty function
// brings back the choice by session.
void set_grab_library_factory(std::function<std::unique_ptr<GrabLibrary>()> factory) {
  std::lock_guard lk(g_factory_mu);
  g_factory = std::move(factory);
}

}  // namespace pixmaron::screenshot
