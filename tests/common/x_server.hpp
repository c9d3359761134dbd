// A private Xvfb server per test group, with helpers that put known pixels on the root window,
// define RandR monitors, set the X resource database and open small client windows.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace pixmaron::test {

inline pid_t spawn_quiet(const std::vector<std::string>& argv, int keep_fd = -1) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  (void)keep_fd;
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

inline void stop_child(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int st = 0;
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid, &st, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &st, 0);
  pid = -1;
}

// Runs a program to completion (test helpers: xdotool).
inline int run_wait(const std::vector<std::string>& argv) {
  pid_t pid = spawn_quiet(argv);
  if (pid <= 0) return -1;
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Waits until the window manager of the screen whose root window is `root` takes requests. openbox
// sets its root window's properties (check window, client list, work area) a moment before its
// event loop runs, and a window mapped in between stays unmanaged. So a window of our own asks for
// its frame extents (_NET_REQUEST_FRAME_EXTENTS), which the window manager answers from its event
// loop only; the request is sent again until the answer is there (one sent before the window
// manager selected the root window's events reaches nobody).
inline bool window_manager_ready(xcb_connection_t* conn, xcb_window_t root,
                                 std::chrono::milliseconds timeout) {
  auto atom = [&](const char* name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
        conn, xcb_intern_atom(conn, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : 0;
    free(r);
    return a;
  };
  const xcb_atom_t request = atom("_NET_REQUEST_FRAME_EXTENTS");
  const xcb_atom_t extents = atom("_NET_FRAME_EXTENTS");
  const xcb_window_t probe = xcb_generate_id(conn);
  xcb_create_window(conn, XCB_COPY_FROM_PARENT, probe, root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
  auto answered = [&] {
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        conn, xcb_get_property(conn, 0, probe, extents, XCB_ATOM_CARDINAL, 0, 4), nullptr);
    const bool set = r && r->type == XCB_ATOM_CARDINAL;
    free(r);
    return set;
  };
  const auto until = std::chrono::steady_clock::now() + timeout;
  bool ready = false;
  for (int round = 0; !ready && std::chrono::steady_clock::now() < until; ++round) {
    if (round % 5 == 0) {
      xcb_client_message_event_t ev{};
      ev.response_type = XCB_CLIENT_MESSAGE;
      ev.format = 32;
      ev.window = probe;
      ev.type = request;
      xcb_send_event(conn, 0, root,
                     XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                     reinterpret_cast<const char*>(&ev));
    }
    ready = answered();
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  xcb_destroy_window(conn, probe);
  free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
  return ready;
}

class XvfbServer {
 public:
  // Starts Xvfb on a free display and points DISPLAY at it.
  bool start(int width, int height) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    // Through setpriv, which execs the server with a parent-death signal: a test killed at its
    // time limit takes its server along, and the server removes its lock and socket.
    std::vector<std::string> argv{"setpriv", "--pdeathsig", "TERM", "Xvfb",   "-displayfd",
                                  std::to_string(fds[1]), "-screen", "0",
                                  std::to_string(width) + "x" + std::to_string(height) + "x24",
                                  "-noreset", "-nolisten", "tcp"};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, "setpriv", &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    std::string num;
    char c;
    while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') num.push_back(c);
    close(fds[0]);
    if (num.empty()) return false;
    display_ = ":" + num;
    if (const char* old = std::getenv("DISPLAY")) saved_display_ = old;
    setenv("DISPLAY", display_.c_str(), 1);
    conn_ = xcb_connect(display_.c_str(), nullptr);
    if (xcb_connection_has_error(conn_)) return false;
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    return true;
  }

  ~XvfbServer() { stop(); }

  void stop() {
    stop_child(wm_pid_);
    if (conn_) xcb_disconnect(conn_);
    conn_ = nullptr;
    stop_child(pid_);
    if (saved_display_)
      setenv("DISPLAY", saved_display_->c_str(), 1);
    else
      unsetenv("DISPLAY");
  }

  const std::string& display() const { return display_; }
  xcb_connection_t* conn() { return conn_; }
  xcb_window_t root() const { return screen_->root; }

  // Draws pixel(x, y) → 0xRRGGBB over the rectangle of the root window.
  void paint_root(int x0, int y0, int w, int h, const std::function<uint32_t(int, int)>& pixel) {
    xcb_gcontext_t gc = xcb_generate_id(conn_);
    xcb_create_gc(conn_, gc, root(), 0, nullptr);
    const int rows_per_put = std::max(1, 60000 / (w * 4));
    std::vector<uint32_t> buf;
    for (int y = y0; y < y0 + h; y += rows_per_put) {
      const int rows = std::min(rows_per_put, y0 + h - y);
      buf.assign(size_t(w) * rows, 0);
      for (int r = 0; r < rows; ++r)
        for (int c = 0; c < w; ++c) buf[size_t(r) * w + c] = pixel(x0 + c, y + r);
      xcb_put_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, root(), gc, uint16_t(w), uint16_t(rows),
                    int16_t(x0), int16_t(y), 0, 24, uint32_t(buf.size() * 4),
                    reinterpret_cast<const uint8_t*>(buf.data()));
    }
    xcb_free_gc(conn_, gc);
    sync();
  }

  void sync() { free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }

  // Replaces the root's RESOURCE_MANAGER text (the X resource database).
  void set_resources(const std::string& text) {
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, root(), XCB_ATOM_RESOURCE_MANAGER,
                        XCB_ATOM_STRING, 8, uint32_t(text.size()), text.data());
    sync();
  }

  struct Monitor {
    std::string name;
    int x, y, w, h;
    bool primary;
    bool with_output;  // takes the server's single output
  };
  // Defines RandR 1.5 monitors through the X client libraries (as `xrandr --setmonitor` does).
  bool set_monitors(const std::vector<Monitor>& monitors);

  // Starts openbox and waits until it manages the screen.
  bool start_window_manager() {
    wm_pid_ = spawn_quiet({"openbox", "--sm-disable"});
    return wm_pid_ > 0 && window_manager_ready(conn_, root(), std::chrono::seconds(15));
  }

  xcb_atom_t atom(const char* name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
        conn_, xcb_intern_atom(conn_, 0, uint16_t(strlen(name)), name), nullptr);
    xcb_atom_t a = r ? r->atom : 0;
    free(r);
    return a;
  }

  // Opens a mapped top-level window filled with one colour.
  xcb_window_t open_window(const std::string& title, const std::string& wm_class, int w, int h,
                           uint32_t rgb) {
    xcb_window_t win = xcb_generate_id(conn_);
    const uint32_t values[] = {rgb, XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, win, root(), 10, 10, uint16_t(w), uint16_t(h),
                      0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    if (!title.empty())
      xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, win, atom("_NET_WM_NAME"),
                          atom("UTF8_STRING"), 8, uint32_t(title.size()), title.data());
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        uint32_t(wm_class.size()), wm_class.data());
    xcb_map_window(conn_, win);
    sync();
    return win;
  }

  // Waits until the window manager lists `count` clients.
  bool wait_for_clients(size_t count) {
    const xcb_atom_t list = atom("_NET_CLIENT_LIST_STACKING");
    for (int i = 0; i < 300; ++i) {
      xcb_get_property_reply_t* r = xcb_get_property_reply(
          conn_, xcb_get_property(conn_, 0, root(), list, XCB_ATOM_WINDOW, 0, 1024), nullptr);
      const size_t n = r ? size_t(xcb_get_property_value_length(r)) / 4 : 0;
      free(r);
      if (n >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
  pid_t wm_pid_ = -1;
  std::string display_;
  std::optional<std::string> saved_display_;
  xcb_connection_t* conn_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
};

inline bool XvfbServer::set_monitors(const std::vector<Monitor>& monitors) {
  // Xlib and Xrandr are loaded at run time so that the test binary needs no extra link flags.
  void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
  void* xrandr = dlopen("libXrandr.so.2", RTLD_NOW | RTLD_GLOBAL);
  if (!x11 || !xrandr) return false;
  struct XRRMonitorInfo {
    unsigned long name;
    int primary, automatic, noutput, x, y, width, height, mwidth, mheight;
    unsigned long* outputs;
  };
  using OpenDisplay = void* (*)(const char*);
  using Intern = unsigned long (*)(void*, const char*, int);
  using Sync = int (*)(void*, int);
  using Close = int (*)(void*);
  using Alloc = XRRMonitorInfo* (*)(void*, int);
  using Set = void (*)(void*, unsigned long, XRRMonitorInfo*);
  using Free = void (*)(void*);
  auto open = reinterpret_cast<OpenDisplay>(dlsym(x11, "XOpenDisplay"));
  auto intern = reinterpret_cast<Intern>(dlsym(x11, "XInternAtom"));
  auto xsync = reinterpret_cast<Sync>(dlsym(x11, "XSync"));
  auto close_display = reinterpret_cast<Close>(dlsym(x11, "XCloseDisplay"));
  auto xfree = reinterpret_cast<Free>(dlsym(x11, "XFree"));
  auto alloc = reinterpret_cast<Alloc>(dlsym(xrandr, "XRRAllocateMonitor"));
  auto set = reinterpret_cast<Set>(dlsym(xrandr, "XRRSetMonitor"));
  if (!open || !intern || !alloc || !set) return false;
  void* dpy = open(display_.c_str());
  if (!dpy) return false;
  // The server's only output (Xvfb names it "screen").
  unsigned long output = 0;
  if (auto* res = xcb_randr_get_screen_resources_current_reply(
          conn_, xcb_randr_get_screen_resources_current(conn_, root()), nullptr)) {
    if (xcb_randr_get_screen_resources_current_outputs_length(res) > 0)
      output = xcb_randr_get_screen_resources_current_outputs(res)[0];
    free(res);
  }
  for (const auto& m : monitors) {
    XRRMonitorInfo* info = alloc(dpy, 1);
    info->name = intern(dpy, m.name.c_str(), 0);
    info->primary = m.primary;
    info->automatic = 0;
    info->x = m.x;
    info->y = m.y;
    info->width = m.w;
    info->height = m.h;
    info->mwidth = m.w / 4;
    info->mheight = m.h / 4;
    info->noutput = m.with_output ? 1 : 0;
    info->outputs[0] = output;
    set(dpy, root(), info);
    xfree(info);
    xsync(dpy, 0);
  }
  close_display(dpy);
  return true;
}

}  // namespace pixmaron::test
