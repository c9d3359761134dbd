// The Wayland roads on a real compositor (headless sway): the compositor's outputs and scales as
// monitors, the full-screen capture through the Wayland chain against grim's own picture, and
// the data-control clipboard read back with wl-paste.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <tuple>

#include "../common/sway_session.hpp"
#include "../screenshot/png_check.hpp"
#include "clipboard/clipboard_backend.hpp"
#include "common/json.hpp"
#include "screenshot/capture_jobs.hpp"
#include "screenshot/grab.hpp"
#include "screenshot/image.hpp"
#include "screenshot/monitors.hpp"
#include "screenshot/wayland_outputs.hpp"

namespace fs = std::filesystem;

namespace pixmaron::screenshot {
namespace {

using test::SwaySession;

// Every pixel differs from its neighbours, so a shifted or scaled copy compares unequal.
RgbaImage pattern(uint32_t w, uint32_t h) {
  RgbaImage img = RgbaImage::blank(w, h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &img.pixels[(size_t(y) * w + x) * 4];
      p[0] = uint8_t(x * 7 + y * 3);
      p[1] = uint8_t(x * 5 + y * 11 + 64);
      p[2] = uint8_t(x ^ y);
      p[3] = 255;
    }
  return img;
}

void expect_same_pixels(const RgbaImage& a, const RgbaImage& b) {
  ASSERT_EQ(a.width, b.width);
  ASSERT_EQ(a.height, b.height);
  for (size_t i = 0; i < a.pixels.size(); i += 4)
    if (std::memcmp(&a.pixels[i], &b.pixels[i], 4) != 0) {
      const size_t n = i / 4;
      FAIL() << "pixel (" << n % a.width << ", " << n / a.width << ") differs";
    }
}

class WaylandSession : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    session_ = new SwaySession();
    skip_reason_ = new std::string(session_->start());
  }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
    delete skip_reason_;
  }

  void SetUp() override {
    if (!skip_reason_->empty()) {
      if (session_->not_answering()) FAIL() << *skip_reason_;
      GTEST_SKIP() << "no headless sway here: " << *skip_reason_;
    }
    for (const char* k : {"XDG_RUNTIME_DIR", "WAYLAND_DISPLAY", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS"})
      if (const char* v = std::getenv(k)) saved_.emplace_back(k, v);
    session_->enter();
    // No desktop portal answers here: the chain goes on to grim.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/pixmaron-no-bus", 1);
    ASSERT_TRUE(session_->swaymsg({"output", "HEADLESS-1", "scale", "1"}));
  }
  void TearDown() override {
    for (const char* k : {"XDG_RUNTIME_DIR", "WAYLAND_DISPLAY", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS"})
      unsetenv(k);
    for (auto& [k, v] : saved_) setenv(k.c_str(), v.c_str(), 1);
  }

  // grim's own picture of the whole desktop.
  RgbaImage grim_picture() {
    auto r = session_->run_as_user({"grim", "-"});
    EXPECT_TRUE(r.ok() && r->success) << (r.ok() ? r->err : r.error().text);
    if (!r.ok() || !r->success) return {};
    auto img = decode_png(r->out);
    EXPECT_TRUE(img.ok());
    return img.ok() ? *img : RgbaImage{};
  }

  // grim's picture once two in a row are the same: the compositor has drawn what it was last
  // asked to (a new scale, a window moved).
  RgbaImage settled_picture() {
    RgbaImage last;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      RgbaImage now = grim_picture();
      if (now.width == 0) return now;
      if (now.width == last.width && now.height == last.height && now.pixels == last.pixels)
        return now;
      last = std::move(now);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the screen did not settle within 30 s";
    return last;
  }

  // Whether `shot` shows `p` unscaled with its top-left corner at (ox, oy), at nine points.
  static bool shows_at(const RgbaImage& shot, const RgbaImage& p, uint32_t ox, uint32_t oy) {
    if (shot.width < ox + p.width || shot.height < oy + p.height) return false;
    for (uint32_t y : {0u, p.height / 2, p.height - 1})
      for (uint32_t x : {0u, p.width / 2, p.width - 1})
        if (std::memcmp(test::px(shot, ox + x, oy + y), test::px(p, x, y), 3) != 0) return false;
    return true;
  }

  // Waits until the pattern window is drawn, unscaled, where sway placed it. Answers the last
  // picture taken and the window's place then, which the caller checks.
  struct Drawn {
    RgbaImage shot;
    uint32_t x = 0, y = 0;
  };
  Drawn pattern_drawn(const RgbaImage& p) {
    Drawn d;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
      std::tie(d.x, d.y) = pattern_origin();
      d.shot = grim_picture();
      if (shows_at(d.shot, p, d.x, d.y)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return d;
  }

  // Shows a pattern image through XWayland at the desktop's top-left corner.
  void show_pattern(uint32_t w, uint32_t h) {
    const std::string file = session_->runtime_dir() + "/pattern.png";
    auto png = encode_png(pattern(w, h));
    ASSERT_TRUE(png.ok());
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
    chmod(file.c_str(), 0644);
    // The viewer resamples its image to whatever size its window is given, and a copy scaled to
    // a tiled size and back is no longer the pattern. So the window floats at the corner from
    // the moment it maps, by a rule set before it starts, and never takes a tiled size.
    const std::string rule = "floating enable, move position 0 0, border none";
    ASSERT_TRUE(session_->swaymsg({"for_window [title=\"^wl-pattern$\"] \"" + rule + "\""}));
    const std::string viewer = "display -title wl-pattern -borderwidth 0 " + file;
    ASSERT_TRUE(session_->swaymsg({"exec", viewer}));
    // A window can still come up centred, or stay undrawn until it is configured again: the move
    // is repeated until the pattern shows at the corner. A viewer at the corner that shows
    // something else for seconds is replaced by a fresh one.
    const RgbaImage p = pattern(w, h);
    Drawn d;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto wrong_since = std::chrono::steady_clock::time_point::max();
    while (std::chrono::steady_clock::now() < deadline) {
      auto tree = session_->swaymsg({"-t", "get_tree"});
      if (tree && tree->find("\"wl-pattern\"") != std::string::npos) {
        // Not checked: a viewer just replaced may be gone between the tree and the command.
        session_->swaymsg({"[title=\"^wl-pattern$\"] " + rule});
        std::tie(d.x, d.y) = pattern_origin();
        d.shot = grim_picture();
        if (d.x == 0 && d.y == 0) {
          if (shows_at(d.shot, p, 0, 0)) return;
          const auto now = std::chrono::steady_clock::now();
          if (wrong_since == std::chrono::steady_clock::time_point::max()) wrong_since = now;
          if (now - wrong_since > std::chrono::seconds(10)) {
            ASSERT_TRUE(session_->swaymsg({"[title=\"^wl-pattern$\"] kill"}));
            ASSERT_TRUE(session_->swaymsg({"exec", viewer}));
            wrong_since = std::chrono::steady_clock::time_point::max();
          }
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    FAIL() << "the pattern window was not drawn at the corner: it is at " << d.x << "," << d.y;
  }

  // Where the pattern window's content sits on the desktop.
  std::pair<uint32_t, uint32_t> pattern_origin() {
    auto tree = session_->swaymsg({"-t", "get_tree"});
    if (!tree) return {0, 0};
    std::function<std::optional<std::pair<uint32_t, uint32_t>>(const json&)> find =
        [&](const json& node) -> std::optional<std::pair<uint32_t, uint32_t>> {
      if (node.value("name", json()).is_string() && node["name"] == "wl-pattern")
        return std::pair{node["rect"]["x"].get<uint32_t>() + node["window_rect"]["x"].get<uint32_t>(),
                         node["rect"]["y"].get<uint32_t>() + node["window_rect"]["y"].get<uint32_t>()};
      for (const char* k : {"nodes", "floating_nodes"})
        if (node.contains(k))
          for (const auto& child : node[k])
            if (auto r = find(child)) return r;
      return std::nullopt;
    };
    return find(json::parse(*tree)).value_or(std::pair{0u, 0u});
  }

  static SwaySession* session_;
  static std::string* skip_reason_;
  std::vector<std::pair<std::string, std::string>> saved_;
};
SwaySession* WaylandSession::session_ = nullptr;
std::string* WaylandSession::skip_reason_ = nullptr;

TEST_F(WaylandSession, MonitorsAreTheCompositorsOutputsInLogicalPixelsWithTheirScales) {
  struct Case {
    const char* scale;
    uint32_t width, height;
    double factor;
  } cases[] = {{"1", 1920, 1080, 1.0}, {"2", 960, 540, 2.0}, {"1.5", 1280, 720, 1.5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("scale ") + c.scale);
    ASSERT_TRUE(session_->swaymsg({"output", "HEADLESS-1", "scale", c.scale}));
    auto outputs = read_wayland_outputs();
    ASSERT_TRUE(outputs.ok()) << outputs.error();
    ASSERT_EQ(outputs->size(), 1u);
    EXPECT_EQ((*outputs)[0].pixel_width, 1920u);
    EXPECT_EQ((*outputs)[0].pixel_height, 1080u);

    auto monitors = list_monitors_with_geometry(nullptr);
    ASSERT_TRUE(monitors.ok()) << monitors.error();
    ASSERT_EQ(monitors->size(), 1u);
    const MonitorInfo& m = monitors->front();
    EXPECT_EQ(m.name, "HEADLESS-1");
    EXPECT_EQ(m.width, c.width);
    EXPECT_EQ(m.height, c.height);
    EXPECT_EQ(m.x, 0);
    EXPECT_EQ(m.y, 0);
    EXPECT_TRUE(m.is_primary);
    EXPECT_DOUBLE_EQ(m.scale_factor, c.factor);
    // The plain list keeps the scale at 1.
    auto plain = get_monitors();
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(plain->front().width, c.width);
    EXPECT_DOUBLE_EQ(plain->front().scale_factor, 1.0);
  }
}

TEST_F(WaylandSession, SecondOutputIsListedBesideTheFirst) {
  // A compositor of its own: sway keeps a created output for the rest of its life.
  SwaySession own;
  if (auto why = own.start(); !why.empty()) {
    if (own.not_answering()) FAIL() << why;
    GTEST_SKIP() << "no second headless sway here: " << why;
  }
  own.enter();
  ASSERT_TRUE(own.swaymsg({"output", "HEADLESS-1", "scale", "2"}));
  ASSERT_TRUE(own.swaymsg({"create_output"}));
  ASSERT_TRUE(own.swaymsg({"output", "HEADLESS-2", "resolution", "1280x720", "position", "960", "0"}));
  auto monitors = list_monitors_with_geometry(nullptr);
  ASSERT_TRUE(monitors.ok()) << monitors.error();
  ASSERT_EQ(monitors->size(), 2u);
  const MonitorInfo& b = (*monitors)[1];
  EXPECT_EQ(b.name, "HEADLESS-2");
  EXPECT_EQ(b.x, 960);
  EXPECT_EQ(b.width, 1280u);
  EXPECT_DOUBLE_EQ(b.scale_factor, 1.0);
  EXPECT_FALSE(b.is_primary);
  EXPECT_TRUE((*monitors)[0].is_primary);
  EXPECT_DOUBLE_EQ((*monitors)[0].scale_factor, 2.0);
}

TEST_F(WaylandSession, FullScreenAndMonitorCapturesGoThroughTheChainToGrim) {
  show_pattern(400, 300);
  for (const char* scale : {"1", "2"}) {
    SCOPED_TRACE(std::string("scale ") + scale);
    ASSERT_TRUE(session_->swaymsg({"output", "HEADLESS-1", "scale", scale}));
    const RgbaImage want = settled_picture();
    ASSERT_EQ(want.width, 1920u);  // physical pixels at either scale

    testing::internal::CaptureStdout();
    auto full = capture_fullscreen_job();
    const std::string notes = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(full.ok()) << full.error();
    EXPECT_NE(notes.find("Portal failed: "), std::string::npos) << notes;
    expect_same_pixels(test::decode_png_base64(*full), want);

    // One monitor: its logical rectangle is cut from grim's picture in physical pixels.
    auto ids = open_grab_library()->list_monitors();
    ASSERT_TRUE(ids.ok() && ids->size() == 1);
    testing::internal::CaptureStdout();
    auto mon = capture_monitor_job(ids->front());
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(mon.ok()) << mon.error();
    expect_same_pixels(test::decode_png_base64(*mon), want);
  }
  // The pattern itself is on the picture where sway placed it, unscaled at scale 1.
  ASSERT_TRUE(session_->swaymsg({"output", "HEADLESS-1", "scale", "1"}));
  const RgbaImage p = pattern(400, 300);
  const auto [shot, ox, oy] = pattern_drawn(p);
  ASSERT_GE(shot.width, ox + 400u);
  ASSERT_GE(shot.height, oy + 300u);
  for (uint32_t y : {0u, 150u, 299u})
    for (uint32_t x : {0u, 200u, 399u})
      EXPECT_EQ(std::memcmp(test::px(shot, ox + x, oy + y), test::px(p, x, y), 3), 0)
          << x << "," << y;
}

// Processes of this test program other than itself: the detached clipboard servers.
std::vector<pid_t> detached_servers() {
  std::vector<pid_t> out;
  const auto self = fs::read_symlink("/proc/self/exe");
  for (auto& e : fs::directory_iterator("/proc")) {
    const std::string n = e.path().filename();
    if (n.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    auto exe = fs::read_symlink(e.path() / "exe", ec);
    if (!ec && exe == self && pid_t(std::stol(n)) != getpid()) out.push_back(pid_t(std::stol(n)));
  }
  return out;
}

TEST_F(WaylandSession, ClipboardImageIsServedUntilAnotherClientTakesTheSelection) {
  const RgbaImage img = pattern(321, 123);
  {
    auto handle = clipboard::open_clipboard();
    ASSERT_TRUE(handle);
    std::vector<uint8_t> copy(img.pixels.begin(), img.pixels.end());
    ASSERT_TRUE(handle->set_image(std::move(copy), img.width, img.height));
    handle->drop();
  }
  // The handle is gone; the detached server serves every paste, byte for byte the same image.
  for (int round = 0; round < 2; ++round) {
    auto types = session_->run_as_user({"wl-paste", "--list-types"});
    ASSERT_TRUE(types.ok() && types->success);
    EXPECT_EQ(std::string(types->out.begin(), types->out.end()), "image/png\n");
    auto paste = session_->run_as_user({"wl-paste", "-t", "image/png"});
    ASSERT_TRUE(paste.ok() && paste->success) << (paste.ok() ? paste->err : paste.error().text);
    auto got = decode_png(paste->out);
    ASSERT_TRUE(got.ok()) << got.error();
    expect_same_pixels(*got, img);
  }
  // Another type is refused without a transfer.
  auto text = session_->run_as_user({"wl-paste", "-t", "text/plain"});
  ASSERT_TRUE(text.ok());
  EXPECT_FALSE(text->success);

  ASSERT_FALSE(detached_servers().empty());
  auto copy = session_->run_as_user({"sh", "-c", "printf taken | wl-copy >/dev/null 2>&1"});
  ASSERT_TRUE(copy.ok() && copy->success);
  auto taken = session_->run_as_user({"wl-paste", "-n"});
  ASSERT_TRUE(taken.ok() && taken->success);
  EXPECT_EQ(std::string(taken->out.begin(), taken->out.end()), "taken");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!detached_servers().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(detached_servers().empty()) << "the server outlived its selection";
}

TEST_F(WaylandSession, NoClipboardOpensWhenTheCompositorDoesNotAnswer) {
  // A Wayland display that does not answer: without DISPLAY no clipboard can be opened, which
  // the helper reports as a refused clipboard.
  setenv("WAYLAND_DISPLAY", "wayland-nobody", 1);
  EXPECT_FALSE(clipboard::open_clipboard());
  EXPECT_FALSE(clipboard::open_wayland_clipboard());
}

}  // namespace
}  // namespace pixmaron::screenshot
