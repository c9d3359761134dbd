/*
 * Builds the monitor and window lists by joining two sources: the grab library, which gives ids,
 * names and geometry, and GDK, which gives scale factors. The two share no ids, so a monitor finds
 * its toolkit entry by position. The cursor lookup adds the pointer position, read through an Xlib
 * loaded at run time. Failing to list the ids ends a call with that error, while single properties
 * pass through or_default, so one that cannot be read does not lose the whole list.
 */
#include "screenshot/monitors.hpp"

#include <dlfcn.h>
#include <gdk/gdk.h>
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "common/session.hpp"
#include "core/main_thread.hpp"
#include "screenshot/backends.hpp"
#include "screenshot/capture_jobs.hpp"
#include "screenshot/geometry.hpp"
#include "screenshot/process.hpp"
#include "shell/app.hpp"

namespace pixmaron::screenshot {

// ordered_json keeps insertion order, so the order of these assignments is the key order in the
// output.
ordered_json to_json(const MonitorInfo& m) {
  ordered_json j;
  j["id"] = m.id;
  j["name"] = m.name;
  j["width"] = m.width;
  j["height"] = m.height;
  j["x"] = m.x;
  j["y"] = m.y;
  j["is_primary"] = m.is_primary;
  j["scale_factor"] = m.scale_factor;
  return j;
}

ordered_json to_json(const WindowInfo& w) {
  ordered_json j;
  j["id"] = w.id;
  j["app_name"] = w.app_name;
  j["title"] = w.title;
  j["x"] = w.x;
  j["y"] = w.y;
  j["width"] = w.width;
  j["height"] = w.height;
  return j;
}

namespace {

// Stays locked while the installed source runs, so a source must not call
// set_toolkit_monitor_source or read_toolkit_monitors itself: the mutex is not recursive.
std::mutex g_toolkit_mu;
std::function<std::vector<ToolkitMonitor>()> g_toolkit_source;

std::vector<ToolkitMonitor> read_gdk_monitors() {
  std::vector<ToolkitMonitor> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  // May be null, for instance where the display names no primary. No entry is then marked primary,
  // and find_cursor_monitor keeps its scale of 1.0.
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    if (!m) continue;
    GdkRectangle r;
    gdk_monitor_get_geometry(m, &r);
    // GDK gives whole numbers only, which is why list_monitors_with_geometry asks the grab library
    // for a scale first.
    const int scale = gdk_monitor_get_scale_factor(m);
    out.push_back({geometry::toolkit_physical(r.x, scale), geometry::toolkit_physical(r.y, scale),
                   double(scale), m == primary});
  }
  return out;
}

}  // namespace

void set_toolkit_monitor_source(std::function<std::vector<ToolkitMonitor>()> source) {
  std::lock_guard lk(g_toolkit_mu);
  g_toolkit_source = std::move(source);
}

std::vector<ToolkitMonitor> read_toolkit_monitors(shell::App* app) {
  {
    // This block drops the lock before the hop to the main thread. Held while waiting there, it
    // would deadlock with a main thread that needs the same mutex.
    std::lock_guard lk(g_toolkit_mu);
    if (g_toolkit_source) return g_toolkit_source();
  }
  // GDK is not thread-safe: off the main thread the list is read there.
  if (app && !shell::App::is_main_thread()) {
    auto r = core::run_on_main_thread_and_wait<std::vector<ToolkitMonitor>>(
        *app, [] { return Result<std::vector<ToolkitMonitor>, std::string>(read_gdk_monitors()); });
    // A failed hop counts as an empty list, so callers go on with their default scale instead of
    // failing.
    return r.ok() ? *r : std::vector<ToolkitMonitor>{};
  }
  return read_gdk_monitors();
}

MonitorInfo read_monitor_info(GrabLibrary& lib, uint32_t id) {
  MonitorInfo m;
  m.id = id;
  m.name = or_default(lib.monitor_name(id));
  m.width = or_default(lib.monitor_width(id));
  m.height = or_default(lib.monitor_height(id));
  m.x = or_default(lib.monitor_x(id));
  m.y = or_default(lib.monitor_y(id));
  m.is_primary = or_default(lib.monitor_is_primary(id));
  // A starting value that list_monitors_with_geometry replaces when it learns the real scale.
  m.scale_factor = 1.0;
  return m;
}

Result<std::vector<MonitorInfo>, std::string> get_monitors() {
  auto lib = open_grab_library();
  auto ids = lib->list_monitors();
  if (!ids) return err(std::move(ids).error());
  std::vector<MonitorInfo> out;
  for (uint32_t id : *ids) out.push_back(read_monitor_info(*lib, id));
  return out;
}

Result<std::vector<MonitorInfo>, std::string> list_monitors_with_geometry(shell::App* app) {
  const auto toolkit = read_toolkit_monitors(app);
  auto lib = open_grab_library();
  auto ids = lib->list_monitors();
  if (!ids) return err(std::move(ids).error());
  std::vector<MonitorInfo> out;
  for (uint32_t id : *ids) {
    MonitorInfo m = read_monitor_info(*lib, id);
    // A Wayland compositor tells each output's scale itself (fractional ones too).
    if (auto own = lib->monitor_scale(id)) {
      m.scale_factor = *own;
      out.push_back(std::move(m));
      continue;
    }
    // The first entry at a matching position wins, so mirrored outputs share one scale. Without a
    // match the 1.0 from read_monitor_info stays.
    for (const auto& t : toolkit) {
      if (geometry::toolkit_position_matches(m.x, m.y, t.x, t.y)) {
        m.scale_factor = t.scale_factor;
        break;
      }
    }
    out.push_back(std::move(m));
  }
  return out;
}

namespace {

// The X11 client library, loaded on first use and kept for the life of the process.
struct Xlib {
  using OpenDisplay = void* (*)(const char*);
  using DefaultScreen = int (*)(void*);
  using RootWindow = unsigned long (*)(void*, int);
  using QueryPointer = int (*)(void*, unsigned long, unsigned long*, unsigned long*, int*, int*,
                               int*, int*, unsigned int*);
  using CloseDisplay = int (*)(void*);
  OpenDisplay open = nullptr;
  DefaultScreen default_screen = nullptr;
  RootWindow root_window = nullptr;
  QueryPointer query_pointer = nullptr;
  CloseDisplay close = nullptr;
  // Empty only when all five pointers are set; check it before calling through any of them.
  std::string error;
};

// The static is set up once, even when threads race for the first call. A failure is kept too, so
// a missing library is not looked for again.
const Xlib& xlib() {
  static Xlib lib = [] {
    Xlib l;
    void* h = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!h) h = dlopen("libX11.so", RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      l.error = "the X11 client library cannot be loaded";
      return l;
    }
    l.open = reinterpret_cast<Xlib::OpenDisplay>(dlsym(h, "XOpenDisplay"));
    l.default_screen = reinterpret_cast<Xlib::DefaultScreen>(dlsym(h, "XDefaultScreen"));
    l.root_window = reinterpret_cast<Xlib::RootWindow>(dlsym(h, "XRootWindow"));
    l.query_pointer = reinterpret_cast<Xlib::QueryPointer>(dlsym(h, "XQueryPointer"));
    l.close = reinterpret_cast<Xlib::CloseDisplay>(dlsym(h, "XCloseDisplay"));
    if (!l.open || !l.default_screen || !l.root_window || !l.query_pointer || !l.close)
      l.error = "the X11 client library lacks a needed function";
    return l;
  }();
  return lib;
}

std::optional<std::pair<int, int>> pointer_position() {
  const Xlib& x = xlib();
  if (!x.error.empty()) return std::nullopt;
  // The null name selects the display from the environment. This connection is private to the
  // call, so it shares no state with GDK's and can be used off the main thread.
  void* dpy = x.open(nullptr);
  if (!dpy) return std::nullopt;
  const unsigned long root = x.root_window(dpy, x.default_screen(dpy));
  unsigned long root_ret = 0, child_ret = 0;
  // The -1 values survive if the query writes no position, and the check after closing the display
  // relies on that, as the query's return value is not used.
  int rx = -1, ry = -1, wx = 0, wy = 0;
  unsigned int mask = 0;
  x.query_pointer(dpy, root, &root_ret, &child_ret, &rx, &ry, &wx, &wy, &mask);
  x.close(dpy);
  if (rx == -1 || ry == -1) return std::nullopt;
  return std::pair{rx, ry};
}

}  // namespace

Result<MonitorInfo, std::string> find_cursor_monitor(shell::App* app) {
  auto lib = open_grab_library();
  auto ids = lib->list_monitors();
  if (!ids) return err(std::move(ids).error());
  auto pointer = pointer_position();
  if (!pointer) return err(std::string("Failed to get cursor position"));
  // One scale, the primary monitor's, goes into the hit test for every monitor, whatever scale the
  // others have.
  double s = 1.0;
  for (const auto& t : read_toolkit_monitors(app))
    if (t.is_primary) s = geometry::usable_scale(t.scale_factor);
  std::vector<MonitorInfo> monitors;
  for (uint32_t id : *ids) monitors.push_back(read_monitor_info(*lib, id));
  for (const auto& m : monitors)
    if (geometry::pointer_test_rect(m.x, m.y, m.width, m.height, s)
            .contains(pointer->first, pointer->second))
      return m;
  // Reached when the pointer lies in no rectangle, such as the gap beside a shorter monitor.
  for (const auto& m : monitors)
    if (m.is_primary) return m;
  return err(std::string("No monitor found"));
}

std::optional<std::string> check_wayland() {
  // Tested first so that other sessions do not start a process for a tool they do not need.
  if (!wayland_session()) return std::nullopt;
  auto run = run_program({"which", "grim"}, std::chrono::milliseconds(2000));
  // If `which` itself cannot be run, that counts as grim missing and the install text is returned.
  if (run && run->success) return std::nullopt;
  return std::string(kGrimInstallText);
}

std::string wm_class_name(const std::vector<uint8_t>& bytes) {
  // The whole property must be UTF-8; NUL separators are valid characters of it (GLib's
  // validator stops at NUL, so each field is checked on its own).
  std::vector<std::string> fields(1);
  // The bytes "term", NUL, "Term", NUL become the fields "term", "Term" and an empty one, and the
  // second is the answer. "term" without a NUL gives a single field and so an empty name.
  for (uint8_t b : bytes) {
    if (b == 0)
      fields.emplace_back();
    else
      fields.back().push_back(char(b));
  }
  // One invalid field empties the result, even when the field that would be returned is valid.
  for (const auto& f : fields)
    if (!g_utf8_validate(f.data(), gssize(f.size()), nullptr)) return {};
  return fields.size() >= 2 ? fields[1] : std::string();
}

Result<std::vector<WindowInfo>, std::string> list_windows_job() {
  // Atoms predefined by the X11 protocol, equal on every server, so no lookup by name is needed.
  constexpr uint32_t kWmClassAtom = 67, kStringAtom = 31;
  auto lib = open_grab_library();
  auto ids = lib->list_windows();
  if (!ids) return err(std::move(ids).error());
  std::vector<WindowInfo> out;
  for (uint32_t id : *ids) {
    WindowInfo w;
    w.id = id;
    w.title = or_default(lib->window_title(id));
    w.width = or_default(lib->window_width(id));
    w.height = or_default(lib->window_height(id));
    // Drops untitled and small windows before their class and position are read: 99 by 600 goes,
    // 100 by 100 stays.
    if (w.title.empty() || w.width < 100 || w.height < 100) continue;
    auto cls = lib->window_property(id, kWmClassAtom, kStringAtom);
    if (cls) w.app_name = wm_class_name(*cls);
    w.x = or_default(lib->window_x(id));
    w.y = or_default(lib->window_y(id));
    out.push_back(std::move(w));
  }
  return out;
}

Result<std::string, std::string> window_thumbnail_job(uint32_t window_id, uint32_t max_size) {
  if (max_size == 0 || max_size > kMaxThumbnailSize)
    return err("Invalid thumbnail size: maxSize must be between 1 and " +
               std::to_string(kMaxThumbnailSize));
  auto lib = open_grab_library();
  auto ids = lib->list_windows();
  if (!ids) return err(std::move(ids).error());
  // Checking the current list first gives an id that is gone the fixed not-found text. A window
  // that closes after this point shows up as the grab's own error.
  if (std::find(ids->begin(), ids->end(), window_id) == ids->end())
    return err(std::string(kWindowNotFound));
  auto img = lib->grab_window(window_id);
  if (!img) return err(std::move(img).error());
  // Works from the size of the grabbed image, not the window's reported one, because the window
  // may have been resized in between.
  auto [w, h] = geometry::thumbnail_size(img->width, img->height, max_size);
  return encode_png_base64(resize_lanczos3(*img, w, h));
}

}  // namespace pixmaron::screenshot
