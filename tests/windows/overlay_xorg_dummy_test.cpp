// The overlay start-up on a real two-output X server: Xorg with the dummy video driver, two
// RandR outputs side by side of different sizes, openbox managing the windows. Xvfb shows the
// toolkit a single monitor; here the toolkit, RandR and the grab all see two, so this is where
// "one overlay per monitor, each over its own monitor with its own screenshot" is checked.
//
// The test starts its own server. Where Xorg or the dummy driver is missing, or the server
// cannot start (no permission for a console, for instance), it skips with the reason.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../common/gui_app.hpp"
#include "../common/x_server.hpp"
#include "app/dispatcher.hpp"
#include "capture/capture_coordinator.hpp"
#include "common/base64.hpp"
#include "screenshot/image.hpp"
#include "screenshot/monitors.hpp"
#include "windows/overlay.hpp"

using namespace pixmaron;
using namespace std::chrono_literals;
using capture::CaptureAction;
using capture::CaptureContinuation;

namespace {

struct OverlayXorgDummy : pixmaron::testing::LiveApp {};

using pixmaron::testing::on_main;

// The two outputs: a 1920 × 1080 primary on the left and a 1280 × 1024 one to its right, so that
// a window or a screenshot given the other monitor's size or origin shows.
struct Output {
  const char* name;
  int x, y, w, h;
};
constexpr Output kLeft{"DUMMY0", 0, 0, 1920, 1080};
constexpr Output kRight{"DUMMY1", 1920, 0, 1280, 1024};
constexpr int kDesktopW = 3200, kDesktopH = 1080;

std::string xorg_config() {
  std::ostringstream c;
  c << R"(Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "AutoAddGPU" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
  Option "Monitor-DUMMY0" "left"
  Option "Monitor-DUMMY1" "right"
EndSection
Section "Monitor"
  Identifier "left"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
  Modeline "1920x1080" 148.50 1920 2008 2052 2200 1080 1084 1089 1125 +hsync +vsync
  Option "PreferredMode" "1920x1080"
  Option "Primary" "true"
  Option "Position" "0 0"
EndSection
Section "Monitor"
  Identifier "right"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
  Modeline "1280x1024" 108.00 1280 1328 1440 1688 1024 1025 1028 1066 +hsync +vsync
  Option "PreferredMode" "1280x1024"
  Option "Enable" "true"
  Option "Position" "1920 0"
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "left"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual )"
    << kDesktopW << " " << kDesktopH << R"(
  EndSubSection
EndSection
)";
  return c.str();
}

// Starts a program whose life is bound to this thread: the kernel sends it SIGTERM when the
// thread ends. The toolkit keeps its connection to the server until the process exits, so the
// server must outlive every test of the process and go with it.
pid_t spawn_bound(const std::vector<std::string>& argv, int out_fd) {
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(126);
  int devnull = open("/dev/null", O_RDWR);
  dup2(devnull, 0);
  dup2(devnull, 1);
  dup2(devnull, 2);
  if (out_fd >= 0) {
    dup2(out_fd, 3);
  }
  for (int fd = 4; fd < 1024; ++fd) close(fd);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The first error lines of an Xorg log, for the skip message.
std::string log_errors(const std::string& log) {
  std::istringstream in(log);
  std::string line, out;
  int n = 0;
  while (std::getline(in, line) && n < 4)
    if (line.find("(EE)") != std::string::npos && line.find("dbus-core") == std::string::npos &&
        line.find("config directory") == std::string::npos) {
      out += "\n  " + line;
      ++n;
    }
  return out;
}

class XorgDummy {
 public:
  // Empty on success, else why the server is not there. A machine without the server, or one
  // that refuses it (it exits at once), lets the test skip; a server that is still starting when
  // the limit comes (`not_answering`) is a failure, since skipping would hide it.
  std::string start() {
    not_answering_ = false;
    if (access("/usr/lib/xorg/modules/drivers/dummy_drv.so", R_OK) != 0)
      return "the Xorg dummy video driver is not installed (xserver-xorg-video-dummy)";
    const char* base = std::getenv("TMPDIR");
    std::string dir_template = std::string(base && *base ? base : "/tmp") + "/pixmaron-xorg-XXXXXX";
    if (!mkdtemp(dir_template.data())) return "cannot create a temporary directory";
    dir_ = dir_template;
    const std::string conf = dir_ + "/xorg.conf", confdir = dir_ + "/xorg.conf.d",
                      log = dir_ + "/Xorg.log";
    mkdir(confdir.c_str(), 0700);
    std::ofstream(conf) << xorg_config();

    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    pid_ = spawn_bound(
        {"Xorg", "-displayfd", "3", "-config", conf, "-configdir", confdir, "-noreset", "-nolisten",
         "tcp", "-logfile", log, "-novtswitch", "-sharevts", "+extension", "RANDR"},
        fds[1]);
    close(fds[1]);
    std::string num;
    bool closed = false;  // the server closed the descriptor: it is ending
    // A loaded machine can take seconds; the limit only ends a wait that is lost.
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      char c;
      if (read(fds[0], &c, 1) != 1) {
        closed = true;
        break;
      }
      if (c == '\n') break;
      num.push_back(c);
    }
    close(fds[0]);
    if (num.empty()) {
      int st = 0;
      std::string why = "Xorg did not start";
      if (pid_ > 0 && waitpid(pid_, &st, closed ? 0 : WNOHANG) == pid_) {
        pid_ = -1;
        if (WIFEXITED(st) && WEXITSTATUS(st) == 127)
          why = "Xorg is not installed (xserver-xorg-core)";
        else
          why += " (exit status " + std::to_string(WIFEXITED(st) ? WEXITSTATUS(st) : -1) + ")";
      } else if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, &st, 0);
        pid_ = -1;
        not_answering_ = true;
        why += " within 60 s";
      }
      return why + log_errors(slurp(log));
    }
    display_ = ":" + num;
    // The server has read its configuration; its log stays open until it ends.
    unlink(conf.c_str());
    unlink(log.c_str());
    rmdir(confdir.c_str());
    rmdir(dir_.c_str());
    return {};
  }

  // Starts openbox (bound like the server) and waits until it manages the screen.
  bool start_window_manager(xcb_connection_t* conn, xcb_window_t root) {
    return spawn_bound({"openbox", "--sm-disable"}, -1) > 0 &&
           pixmaron::test::window_manager_ready(conn, root, 15s);
  }

  const std::string& display() const { return display_; }
  bool not_answering() const { return not_answering_; }

 private:
  pid_t pid_ = -1;
  bool not_answering_ = false;
  std::string dir_;
  std::string display_;
};

// The desktop's colours: each monitor its own fill with a marker square at its own (40, 30), and
// one-pixel columns of their own colours on either side of the border between the monitors, so a
// screenshot taken from the wrong origin or of the wrong monitor shows.
constexpr uint32_t kLeftFill = 0xc03030, kLeftMark = 0xffffff, kLeftEdge = 0xffff00;
constexpr uint32_t kRightFill = 0x3050c0, kRightMark = 0x30c050, kRightEdge = 0xff00ff;
constexpr uint32_t kOffMonitor = 0x000000;

uint32_t desktop_pixel(int x, int y) {
  if (x == kRight.x - 1) return kLeftEdge;
  if (x == kRight.x) return kRightEdge;
  if (x < kRight.x) {
    const int lx = x - kLeft.x, ly = y - kLeft.y;
    return (lx >= 40 && lx < 140 && ly >= 30 && ly < 130) ? kLeftMark : kLeftFill;
  }
  if (y >= kRight.y + kRight.h) return kOffMonitor;
  const int lx = x - kRight.x, ly = y - kRight.y;
  return (lx >= 40 && lx < 140 && ly >= 30 && ly < 130) ? kRightMark : kRightFill;
}

// Makes the pattern the root window's background, so it survives windows mapped over it.
void paint_desktop(xcb_connection_t* conn, const xcb_screen_t* screen) {
  xcb_pixmap_t pix = xcb_generate_id(conn);
  xcb_create_pixmap(conn, screen->root_depth, pix, screen->root, kDesktopW, kDesktopH);
  xcb_gcontext_t gc = xcb_generate_id(conn);
  xcb_create_gc(conn, gc, pix, 0, nullptr);
  const int rows_per_put = 60000 / (kDesktopW * 4);
  std::vector<uint32_t> buf;
  for (int y = 0; y < kDesktopH; y += rows_per_put) {
    const int rows = std::min(rows_per_put, kDesktopH - y);
    buf.assign(size_t(kDesktopW) * rows, 0);
    for (int r = 0; r < rows; ++r)
      for (int x = 0; x < kDesktopW; ++x) buf[size_t(r) * kDesktopW + x] = desktop_pixel(x, y + r);
    xcb_put_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, pix, gc, kDesktopW, uint16_t(rows), 0,
                  int16_t(y), 0, screen->root_depth, uint32_t(buf.size() * 4),
                  reinterpret_cast<const uint8_t*>(buf.data()));
  }
  xcb_change_window_attributes(conn, screen->root, XCB_CW_BACK_PIXMAP, &pix);
  xcb_clear_area(conn, 0, screen->root, 0, 0, 0, 0);
  xcb_free_gc(conn, gc);
  xcb_free_pixmap(conn, pix);
  free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
}

// The geometry `xwininfo -id` reports for the window.
std::map<std::string, int> xwininfo(unsigned long xid) {
  std::map<std::string, int> out;
  const std::string cmd = "xwininfo -id " + std::to_string(xid) + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char line[512];
  while (fgets(line, sizeof line, p)) {
    std::string s(line);
    for (const char* key :
         {"Absolute upper-left X", "Absolute upper-left Y", "Width", "Height", "Map State"}) {
      const std::string k = std::string("  ") + key + ": ";
      if (s.rfind(k, 0) != 0) continue;
      const std::string v = s.substr(k.size());
      out[key] = v.rfind("IsViewable", 0) == 0 ? 1 : std::atoi(v.c_str());
    }
  }
  pclose(p);
  return out;
}

using OverlayState = pixmaron::testing::WindowView;

OverlayState overlay_state(shell::App& app, const std::string& label) {
  return pixmaron::testing::window_view(app, label);
}

std::optional<screenshot::RgbaImage> decode_data_url(const std::string& url) {
  const std::string prefix = "data:image/png;base64,";
  if (url.rfind(prefix, 0) != 0) return std::nullopt;
  auto bytes = base64_decode(std::string_view(url).substr(prefix.size()));
  if (!bytes) return std::nullopt;
  auto img = screenshot::decode_png(bytes->data(), bytes->size());
  if (!img) return std::nullopt;
  return std::move(*img);
}

uint32_t rgb_at(const screenshot::RgbaImage& img, uint32_t x, uint32_t y) {
  const uint8_t* p = &img.pixels[(size_t(y) * img.width + x) * 4];
  return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
}

}  // namespace

TEST_F(OverlayXorgDummy, OneOverlayPerOutputOverItsMonitorWithItsOwnScreenshot) {
  if (getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "X11 path only";
  XorgDummy server;
  if (std::string why = server.start(); !why.empty()) {
    if (server.not_answering()) FAIL() << why;
    GTEST_SKIP() << why;
  }
  setenv("DISPLAY", server.display().c_str(), 1);
  // The toolkit's own scale settings would change the windows' logical sizes.
  unsetenv("GDK_SCALE");
  unsetenv("GDK_DPI_SCALE");
  setenv("NO_AT_BRIDGE", "1", 1);

  int screen_no = 0;
  xcb_connection_t* conn = xcb_connect(server.display().c_str(), &screen_no);
  ASSERT_FALSE(xcb_connection_has_error(conn));
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
  ASSERT_EQ(screen->width_in_pixels, kDesktopW);
  ASSERT_EQ(screen->height_in_pixels, kDesktopH);
  paint_desktop(conn, screen);
  ASSERT_TRUE(server.start_window_manager(conn, screen->root)) << "openbox did not take the screen";

  // The overlay pages call their commands (continuation, screenshot) before they show.
  pages_call_commands = true;
  run([](shell::App* app) {
    // The toolkit and the monitor listing both see the two outputs.
    const int gdk_monitors =
        on_main<int>(*app, [] { return gdk_display_get_n_monitors(gdk_display_get_default()); });
    ASSERT_EQ(gdk_monitors, 2);
    auto listed = screenshot::list_monitors_with_geometry(app);
    ASSERT_TRUE(listed.ok()) << listed.error();
    ASSERT_EQ(listed->size(), 2u);

    auto coord = capture::capture_coordinator_state(app);
    const CaptureContinuation c{Uuid::v4(), Uuid::v4(), CaptureAction::Region};
    pixmaron::testing::set_lease(*coord, c, capture::CapturePhase::Selecting);
    auto shown = windows::show_overlay_window_all_monitors(*app, coord, c);
    ASSERT_TRUE(shown.ok()) << shown.error();
    EXPECT_EQ(*windows::lock_overlay_labels(),
              (std::vector<std::string>{"region-overlay-0", "region-overlay-1"}));

    const auto placed_by = std::chrono::steady_clock::now() + 60s;
    const Output outputs[] = {kLeft, kRight};
    const uint32_t fills[] = {kLeftFill, kRightFill}, marks[] = {kLeftMark, kRightMark};
    for (int i = 0; i < 2; ++i) {
      const Output& o = outputs[i];
      const std::string label = "region-overlay-" + std::to_string(i);
      SCOPED_TRACE(label);

      // The page shows its window once it has the screenshot; then the window manager places it.
      // Under load the page's start takes seconds: the wait is long, and ends once it is placed.
      std::map<std::string, int> x;
      OverlayState s;
      while (std::chrono::steady_clock::now() < placed_by) {
        s = overlay_state(*app, label);
        if (s.visible && s.xid) {
          x = xwininfo(s.xid);
          // The toolkit learns the window's place from the server's configure event, a moment
          // after the server has it: both must show it.
          if (x["Map State"] == 1 && x["Absolute upper-left X"] == o.x &&
              x["Absolute upper-left Y"] == o.y && x["Width"] == o.w && x["Height"] == o.h &&
              std::make_tuple(s.x, s.y, s.w, s.h) ==
                  std::make_tuple(double(o.x), double(o.y), double(o.w), double(o.h)))
            break;
        }
        std::this_thread::sleep_for(20ms);
      }
      ASSERT_TRUE(s.exists);
      EXPECT_TRUE(s.visible) << "not shown within 60 s";
      EXPECT_EQ(x["Map State"], 1) << "not viewable";
      EXPECT_EQ(x["Absolute upper-left X"], o.x);
      EXPECT_EQ(x["Absolute upper-left Y"], o.y);
      EXPECT_EQ(x["Width"], o.w);
      EXPECT_EQ(x["Height"], o.h);
      EXPECT_EQ(std::make_tuple(s.x, s.y, s.w, s.h),
                std::make_tuple(double(o.x), double(o.y), double(o.w), double(o.h)));

      json mon = windows::get_overlay_monitor_for_window(label, label, c);
      ASSERT_TRUE(mon.is_object()) << mon.dump();
      EXPECT_EQ(mon["x"], o.x);
      EXPECT_EQ(mon["y"], o.y);
      EXPECT_EQ(mon["width"], o.w);
      EXPECT_EQ(mon["height"], o.h);

      // Refused: another window asking, a foreign session, a foreign request, another action.
      const std::string other = "region-overlay-" + std::to_string(1 - i);
      EXPECT_TRUE(windows::take_screenshot_data(other, label, c).is_null());
      EXPECT_TRUE(windows::take_screenshot_data(label, other, c).is_null());
      const std::function<void(CaptureContinuation&)> wrongs[] = {
          [](CaptureContinuation& w) { w.session_id = Uuid::v4(); },
          [](CaptureContinuation& w) { w.request_id = Uuid::v4(); },
          [](CaptureContinuation& w) { w.action = CaptureAction::Markup; },
      };
      for (const auto& make_wrong : wrongs) {
        CaptureContinuation wrong = c;
        make_wrong(wrong);
        EXPECT_TRUE(windows::take_screenshot_data(label, label, wrong).is_null())
            << capture::to_json(wrong).dump();
      }

      // Handed over once, under the right continuation: this monitor's pixels, at its size.
      json shot = windows::take_screenshot_data(label, label, c);
      ASSERT_TRUE(shot.is_string());
      EXPECT_TRUE(windows::take_screenshot_data(label, label, c).is_null());
      EXPECT_TRUE(windows::get_screenshot_data(label, label, c).is_null());
      auto img = decode_data_url(shot.get<std::string>());
      ASSERT_TRUE(img);
      ASSERT_EQ(img->width, uint32_t(o.w));
      ASSERT_EQ(img->height, uint32_t(o.h));
      EXPECT_EQ(rgb_at(*img, 10, 10), fills[i]);
      EXPECT_EQ(rgb_at(*img, 40, 30), marks[i]);
      EXPECT_EQ(rgb_at(*img, 139, 129), marks[i]);
      EXPECT_EQ(rgb_at(*img, 140, 130), fills[i]);
      EXPECT_EQ(rgb_at(*img, o.w / 2, o.h - 1), fills[i]);
      if (i == 0) EXPECT_EQ(rgb_at(*img, o.w - 1, 500), kLeftEdge);
      if (i == 1) EXPECT_EQ(rgb_at(*img, 0, 500), kRightEdge);
      if (i == 1) EXPECT_EQ(rgb_at(*img, o.w - 1, 500), kRightFill);
    }

    // Closing the capture closes both windows and empties the store.
    auto closed = windows::close_overlay_capture(*app, *coord, c);
    ASSERT_TRUE(closed.ok()) << closed.error();
    EXPECT_TRUE(*closed);
    EXPECT_FALSE(overlay_state(*app, "region-overlay-0").exists);
    EXPECT_FALSE(overlay_state(*app, "region-overlay-1").exists);
    EXPECT_TRUE(windows::lock_overlay_registry()->empty());
    EXPECT_TRUE(windows::lock_overlay_labels()->empty());
  });
  xcb_disconnect(conn);
}
