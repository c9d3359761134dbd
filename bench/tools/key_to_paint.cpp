// Times a key press to a painted region overlay as a user would see it, from outside the
// program: sends the key through XTest and then watches the screen itself until the frozen
// picture shows, dimmed as the overlay's idle layer dims it.
//
//   key_to_paint <key, e.g. ctrl+alt+2> <screen.png shown on the root> [x y width height] [timeout ms]
//                [drag]
//
// The root shows `screen.png` tiled from the top-left corner (display -window root), so the
// undimmed colour of every point is known without reading the screen while windows cover it.
// Of sixteen points away from the centre (where the overlay's hint box sits), those that show the
// root before the key are read about every millisecond. Printed as one JSON line: the wall-clock time the key was sent (ms since the
// epoch), the time until any point changed and the time until every point showed its colour
// dimmed to 70 % (the overlay painted).
// With "drag" it also finds when a drag would be taken: the moment a new override-redirect window
// of the watched rectangle's size lies under the pointer (the frozen screen's cover, which takes
// the pointer as it maps), presses the first button there at once and moves 6 px, and stamps
// when that rectangle's border shows on the screen (the press was taken); then releases (a drag
// that small selects nothing). Printed as "accepting" and "drawn"; the points then count as
// painted dimmed to 60 % as well (the outside of a rectangle being dragged).
// Our headers first: Xlib defines Status as a macro.
#include "screenshot/image.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

double mono_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}
double wall_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

std::vector<uint8_t> read_file(const char* path) {
  std::vector<uint8_t> out;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  uint8_t buf[1 << 16];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.insert(out.end(), buf, buf + n);
  close(fd);
  return out;
}

struct Probe {
  int x, y;
  int r, g, b;  // the picture's colour at this point
};

bool near(int have, int want) { return std::abs(have - want) <= 3; }

}  // namespace

int main(int argc, char** argv) {
  const bool drag_probe = argc == 9 && std::string(argv[8]) == "drag";
  if (argc != 3 && argc != 7 && argc != 8 && !drag_probe) {
    std::fprintf(stderr, "usage: %s <key> <screen.png> [x y width height] [timeout ms] [drag]\n", argv[0]);
    return 2;
  }
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  int ev, er, major, minor;
  if (!XTestQueryExtension(dpy, &ev, &er, &major, &minor)) {
    std::fprintf(stderr, "the X server has no XTest\n");
    return 1;
  }
  const Window root = DefaultRootWindow(dpy);
  int rx = 0, ry = 0;
  int rw = DisplayWidth(dpy, DefaultScreen(dpy)), rh = DisplayHeight(dpy, DefaultScreen(dpy));
  if (argc >= 7) {
    rx = std::atoi(argv[3]);
    ry = std::atoi(argv[4]);
    rw = std::atoi(argv[5]);
    rh = std::atoi(argv[6]);
  }
  const double timeout = argc >= 8 ? std::atof(argv[7]) : 10000;

  const auto bytes = read_file(argv[2]);
  auto picture = pixmaron::screenshot::decode_png(bytes);
  if (!picture || picture->width == 0 || picture->height == 0) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 1;
  }
  std::vector<Probe> probes;
  for (double fy : {0.1, 0.3, 0.7, 0.9})
    for (double fx : {0.1, 0.3, 0.7, 0.9}) {
      Probe p{rx + int(rw * fx), ry + int(rh * fy), 0, 0, 0};
      const size_t at = (size_t(p.y % picture->height) * picture->width + p.x % picture->width) * 4;
      p.r = picture->pixels[at];
      p.g = picture->pixels[at + 1];
      p.b = picture->pixels[at + 2];
      probes.push_back(p);
    }

  // The key and its modifiers, pressed in order and released in reverse.
  std::vector<KeyCode> codes;
  std::string combo = argv[1];
  for (size_t start = 0; start <= combo.size();) {
    size_t end = combo.find('+', start);
    if (end == std::string::npos) end = combo.size();
    std::string name = combo.substr(start, end - start);
    if (name == "ctrl") name = "Control_L";
    if (name == "alt") name = "Alt_L";
    if (name == "shift") name = "Shift_L";
    if (name == "super") name = "Super_L";
    const KeySym sym = XStringToKeysym(name.c_str());
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym);
    if (!code) {
      std::fprintf(stderr, "unknown key %s\n", name.c_str());
      return 2;
    }
    codes.push_back(code);
    start = end + 1;
  }

  auto read_point = [&](const Probe& p, int& r, int& g, int& b) {
    XImage* img = XGetImage(dpy, root, p.x, p.y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return false;
    const unsigned long px = XGetPixel(img, 0, 0);
    r = int((px >> 16) & 0xFF);
    g = int((px >> 8) & 0xFF);
    b = int(px & 0xFF);
    XDestroyImage(img);
    return true;
  };
  std::vector<int> before(probes.size() * 3);
  for (size_t i = 0; i < probes.size(); ++i)
    read_point(probes[i], before[i * 3], before[i * 3 + 1], before[i * 3 + 2]);

  // A point that a window covers before the key (the automation session's window, say) may or
  // may not be in the frozen picture: only points that show the root are watched.
  {
    std::vector<Probe> open_points;
    std::vector<int> open_before;
    for (size_t i = 0; i < probes.size(); ++i) {
      const Probe& p = probes[i];
      if (before[i * 3] != p.r || before[i * 3 + 1] != p.g || before[i * 3 + 2] != p.b) continue;
      open_points.push_back(p);
      open_before.insert(open_before.end(), {p.r, p.g, p.b});
    }
    if (open_points.size() < 4) {
      std::fprintf(stderr, "windows cover the screen: only %zu of %zu points show the root\n",
                   open_points.size(), probes.size());
      return 1;
    }
    probes = std::move(open_points);
    before = std::move(open_before);
  }

  // The top-level windows before the key, and where the pointer is.
  std::vector<Window> before_children;
  {
    Window r = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    if (XQueryTree(dpy, root, &r, &parent, &kids, &n)) {
      before_children.assign(kids, kids + n);
      if (kids) XFree(kids);
    }
  }
  int pointer_x = 0, pointer_y = 0;
  {
    Window r = 0, child = 0;
    int wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(dpy, root, &r, &child, &pointer_x, &pointer_y, &wx, &wy, &mask);
  }
  // A new override-redirect window of the watched rectangle's size under the pointer.
  auto cover_under_pointer = [&]() {
    Window r = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(dpy, root, &r, &child, &x, &y, &wx, &wy, &mask) || child == None) return false;
    for (Window w : before_children)
      if (w == child) return false;
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, child, &a)) return false;
    return a.override_redirect && a.map_state == IsViewable && a.width >= rw && a.height >= rh;
  };
  auto is_border = [&](int x, int y) {
    XImage* img = XGetImage(dpy, root, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return false;
    const unsigned long px = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    return near(int((px >> 16) & 0xFF), 0x00) && near(int((px >> 8) & 0xFF), 0x78) &&
           near(int(px & 0xFF), 0xd4);
  };
  double accepting = -1, drawn = -1;

  const double sent_wall = wall_ms();
  const double sent = mono_ms();
  for (KeyCode c : codes) XTestFakeKeyEvent(dpy, c, True, CurrentTime);
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(dpy, *it, False, CurrentTime);
  XFlush(dpy);

  double changed = -1, painted = -1;
  while (mono_ms() - sent < timeout) {
    bool all_dimmed = true, any_changed = false;
    for (size_t i = 0; i < probes.size(); ++i) {
      int r = 0, g = 0, b = 0;
      if (!read_point(probes[i], r, g, b)) {
        all_dimmed = false;
        continue;
      }
      if (r != before[i * 3] || g != before[i * 3 + 1] || b != before[i * 3 + 2]) any_changed = true;
      const Probe& p = probes[i];
      auto dim = [](int v) { return int(v * 0.7 + 0.5); };
      auto dim6 = [](int v) { return int(v * 0.6 + 0.5); };
      const bool idle = near(r, dim(p.r)) && near(g, dim(p.g)) && near(b, dim(p.b));
      const bool dragging = near(r, dim6(p.r)) && near(g, dim6(p.g)) && near(b, dim6(p.b));
      if (!idle && !(drag_probe && accepting >= 0 && dragging)) all_dimmed = false;
    }
    const double at = mono_ms() - sent;
    if (any_changed && changed < 0) changed = at;
    if (drag_probe && accepting < 0 && cover_under_pointer()) {
      accepting = mono_ms() - sent;
      XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
      XTestFakeMotionEvent(dpy, -1, pointer_x + 6, pointer_y + 6, CurrentTime);
      XFlush(dpy);
    }
    if (accepting >= 0 && drawn < 0 && is_border(pointer_x + 1, pointer_y + 1)) {
      drawn = mono_ms() - sent;
      XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
      XFlush(dpy);
    }
    if (all_dimmed && painted < 0) painted = at;
    if (painted >= 0 && (!drag_probe || drawn >= 0)) break;
    usleep(500);
  }
  if (painted < 0)
    for (size_t i = 0; i < probes.size(); ++i) {
      int r = 0, g = 0, b = 0;
      read_point(probes[i], r, g, b);
      std::fprintf(stderr, "point %d,%d: picture %d %d %d, before %d %d %d, now %d %d %d\n",
                   probes[i].x, probes[i].y, probes[i].r, probes[i].g, probes[i].b, before[i * 3],
                   before[i * 3 + 1], before[i * 3 + 2], r, g, b);
    }
  if (accepting >= 0 && drawn < 0) {
    XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    XFlush(dpy);
  }
  std::printf("{\"sent\":%.1f,\"changed\":%.1f,\"painted\":%.1f,\"accepting\":%.1f,\"drawn\":%.1f}\n",
              sent_wall, changed, painted, accepting, drawn);
  XCloseDisplay(dpy);
  return painted < 0 || (drag_probe && drawn < 0) ? 1 : 0;
}
