// The capture windows in a real application under the test's X display: pins, the countdown,
// the thumbnail and the overlay start-up on the display's monitor. Each test builds its own
// application, so each runs in a process of its own (as ctest runs them).
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include "../common/gui_app.hpp"
#include "../common/x_server.hpp"
#include "app/startup.hpp"
#include "capture/capture_coordinator.hpp"
#include "config/app_config.hpp"
#include "core/main_thread.hpp"
#include "windows/countdown.hpp"
#include "windows/overlay.hpp"
#include "windows/pin.hpp"
#include "windows/thumbnail.hpp"

using namespace pixmaron;
using namespace std::chrono_literals;
using capture::CaptureAction;
using capture::CaptureContinuation;

namespace {

struct PinWindowsGui : pixmaron::testing::LiveApp {};
struct CountdownWindowGui : pixmaron::testing::LiveApp {};
struct ThumbnailWindowGui : pixmaron::testing::LiveApp {};
struct OverlayStartupGui : pixmaron::testing::LiveApp {};

using pixmaron::testing::on_main;
using pixmaron::testing::set_lease;

using Geometry = pixmaron::testing::WindowView;

Geometry geometry(shell::App& app, const std::string& label) {
  return pixmaron::testing::window_view(app, label);
}

// Waits until the window reports the expected placement (the X server answers asynchronously).
Geometry settled(shell::App& app, const std::string& label, double x, double y, double w,
                 double h) {
  Geometry g;
  for (int i = 0; i < 100; ++i) {
    g = geometry(app, label);
    if (g.exists && g.x == x && g.y == y && g.w == w && g.h == h) break;
    std::this_thread::sleep_for(20ms);
  }
  return g;
}

#define EXPECT_PLACED(g, ex, ey, ew, eh) \
  do {                                   \
    EXPECT_TRUE((g).exists);             \
    EXPECT_EQ((g).x, ex);                \
    EXPECT_EQ((g).y, ey);                \
    EXPECT_EQ((g).w, ew);                \
    EXPECT_EQ((g).h, eh);                \
  } while (0)

std::vector<std::string> pin_labels(windows::PinState& s) { return s.open_labels; }

// The screen's colour at (x, y), read on the main thread.
std::array<int, 3> screen_colour(shell::App& app, int x, int y) {
  return on_main<std::array<int, 3>>(app, [x, y] {
    std::array<int, 3> c{-1, -1, -1};
    GdkPixbuf* pb = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
    if (!pb) return c;
    const guchar* p = gdk_pixbuf_get_pixels(pb);
    c = {p[0], p[1], p[2]};
    g_object_unref(pb);
    return c;
  });
}

// Plain windows that no label names (the overlay's cover), of the given size.
int unnamed_popups(shell::App& app, int w, int h) {
  return on_main<int>(app, [&app, w, h] {
    int n = 0;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next) {
      GtkWindow* win = GTK_WINDOW(l->data);
      if (gtk_window_get_window_type(win) != GTK_WINDOW_POPUP || !gtk_widget_get_mapped(GTK_WIDGET(win)))
        continue;
      int ww = 0, hh = 0;
      gtk_window_get_size(win, &ww, &hh);
      if (ww == w && hh == h) ++n;
    }
    g_list_free(all);
    (void)app;
    return n;
  });
}

template <class F>
bool eventually(F&& f, std::chrono::milliseconds within = 5000ms) {
  for (auto until = std::chrono::steady_clock::now() + within;
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(20ms))
    if (f()) return true;
  return f();
}

}  // namespace

TEST_F(PinWindowsGui, FiveSlotsEvictionAndDestroyedWindows) {
  run([](shell::App* app) {
    auto state = windows::get_pin_state(*app);
    ASSERT_TRUE(state);
    for (int i = 0; i < 5; ++i) {
      auto r = windows::show_pin_window(*app, *state, "img" + std::to_string(i), 1600, 900);
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(*r, "pin-" + std::to_string(i));
    }
    for (int i = 0; i < 5; ++i) {
      const double at = 80 + 30 * i;
      auto g = settled(*app, "pin-" + std::to_string(i), at, at, 800, 450);
      SCOPED_TRACE(i);
      EXPECT_PLACED(g, at, at, 800, 450);
      EXPECT_NE(g.uri.find("pin.html?label=pin-" + std::to_string(i)), std::string::npos) << g.uri;
    }

    // A sixth pin replaces the oldest one under its label, at the fifth place.
    auto sixth = windows::show_pin_window(*app, *state, "img5", 100, 50);
    ASSERT_TRUE(sixth.ok()) << sixth.error();
    EXPECT_EQ(*sixth, "pin-0");
    EXPECT_PLACED(settled(*app, "pin-0", 200, 200, 150, 120), 200, 200, 150, 120);
    auto data = windows::get_pin_data(*state, "pin-0");
    ASSERT_TRUE(data);
    EXPECT_EQ(*data, (windows::PinData{"img5", 100, 50}));
    EXPECT_EQ(pin_labels(*state->lock()),
              (std::vector<std::string>{"pin-1", "pin-2", "pin-3", "pin-4", "pin-0"}));

    // A window destroyed by any means frees only its own slot.
    on_main<bool>(*app, [app] {
      app->window("pin-3")->destroy();
      return true;
    });
    EXPECT_FALSE(windows::get_pin_data(*state, "pin-3"));
    EXPECT_EQ(windows::get_pin_data(*state, "pin-2")->image_base64, "img2");
    EXPECT_EQ(pin_labels(*state->lock()),
              (std::vector<std::string>{"pin-1", "pin-2", "pin-4", "pin-0"}));
    auto again = windows::show_pin_window(*app, *state, "img6", 10, 10);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, "pin-3");
    EXPECT_PLACED(settled(*app, "pin-3", 200, 200, 150, 120), 200, 200, 150, 120);

    // Closing by command forgets the image at once; the window follows its close request.
    auto closed =
        on_main<bool>(*app, [&] { return windows::close_pin_window(*app, *state, "pin-1").ok(); });
    EXPECT_TRUE(closed);
    EXPECT_FALSE(windows::get_pin_data(*state, "pin-1"));
    Geometry g;
    for (int i = 0; i < 100 && (g = geometry(*app, "pin-1")).exists; ++i)
      std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(g.exists);
    EXPECT_TRUE(
        on_main<bool>(*app, [&] { return windows::close_pin_window(*app, *state, "pin-1").ok(); }));

    EXPECT_TRUE(
        on_main<bool>(*app, [&] { return windows::close_all_pin_windows(*app, *state).ok(); }));
    EXPECT_TRUE(state->lock()->open_labels.empty());
    EXPECT_TRUE(state->lock()->pins.empty());
    for (int i = 0; i < 5; ++i)
      EXPECT_FALSE(geometry(*app, "pin-" + std::to_string(i)).exists) << i;

    // A poisoned lock refuses with the lock text and changes nothing.
    state->poison();
    auto refused = windows::show_pin_window(*app, *state, "img7", 10, 10);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "poisoned lock: another task failed inside");
    EXPECT_FALSE(geometry(*app, "pin-0").exists);
    state->clear_poison();
  });
}

TEST_F(CountdownWindowGui, CentredOnThePointerMonitorAndBoundToTheLease) {
  run([](shell::App* app) {
    auto coord = capture::capture_coordinator_state(app);
    const CaptureContinuation c{Uuid::v4(), Uuid::v4(), CaptureAction::Region};
    set_lease(*coord, c, capture::CapturePhase::Delayed);

    auto shown = windows::show_countdown_window(*app, *coord, 3, c);
    ASSERT_TRUE(shown.ok()) << shown.error();
    auto g = settled(*app, "countdown", 860, 440, 200, 200);
    EXPECT_PLACED(g, 860, 440, 200, 200);
    EXPECT_NE(g.uri.find(windows::countdown_page_address(3, c)), std::string::npos) << g.uri;

    // A second call replaces the window: one countdown, the new page.
    ASSERT_TRUE(windows::show_countdown_window(*app, *coord, 7, c).ok());
    g = geometry(*app, "countdown");
    EXPECT_NE(g.uri.find("seconds=7&"), std::string::npos) << g.uri;
    auto labels = on_main<std::vector<std::string>>(*app, [app] { return app->window_labels(); });
    EXPECT_EQ(std::count(labels.begin(), labels.end(), "countdown"), 1);

    // A stale continuation is refused with the coordinator's text; the window stays.
    CaptureContinuation stale = c;
    stale.request_id = Uuid::v4();
    auto refused = windows::close_countdown_window(*app, *coord, stale);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "StaleRequest { request_id: " + stale.request_id.str() + " }");
    EXPECT_TRUE(geometry(*app, "countdown").exists);
    auto not_shown = windows::show_countdown_window(*app, *coord, 3, stale);
    EXPECT_FALSE(not_shown.ok());

    ASSERT_TRUE(windows::close_countdown_window(*app, *coord, c).ok());
    EXPECT_FALSE(geometry(*app, "countdown").exists);
    EXPECT_TRUE(windows::close_countdown_window(*app, *coord, c).ok());  // nothing to close
  });
}

TEST_F(ThumbnailWindowGui, ReplacedAtTheBottomRightAndShown) {
  run([](shell::App* app) {
    auto monitor = on_main<std::optional<core::MonitorDescription>>(
        *app, [app] { return core::primary_monitor(*app); });
    ASSERT_TRUE(monitor);
    const auto [ex, ey] = windows::thumbnail_position(monitor->x, monitor->y, monitor->width,
                                                      monitor->height, monitor->scale_factor);
    for (int round = 0; round < 2; ++round) {
      auto r = on_main<bool>(*app, [app] {
        auto s = windows::show_thumbnail_window(*app);
        EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error());
        return s.ok();
      });
      EXPECT_TRUE(r);
    }
    auto g = settled(*app, "thumbnail", ex, ey, 560, 120);
    EXPECT_PLACED(g, ex, ey, 560, 120);
    EXPECT_TRUE(g.visible);
    EXPECT_NE(g.uri.find("thumbnail.html"), std::string::npos) << g.uri;
    auto labels = on_main<std::vector<std::string>>(*app, [app] { return app->window_labels(); });
    EXPECT_EQ(std::count(labels.begin(), labels.end(), "thumbnail"), 1);
  });
}

TEST_F(OverlayStartupGui, OneOverlayPerMonitorWithItsScreenshotThenClosed) {
  if (getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "X11 path only";
  if (!getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
  // A display of its own: the test reads the frozen screen's pixels, which a window of another
  // test on a shared display could cover. The server lives as long as this process (the
  // application keeps its connection to the end) and goes with it.
  auto* own = new pixmaron::test::XvfbServer;
  ASSERT_TRUE(own->start(1920, 1080));
  run([](shell::App* app) {
    auto coord = capture::capture_coordinator_state(app);
    const CaptureContinuation c{Uuid::v4(), Uuid::v4(), CaptureAction::Region};

    // No lease: refused before anything happens.
    auto none = windows::show_overlay_window_all_monitors(*app, coord, c);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), "StaleRequest { request_id: " + c.request_id.str() + " }");

    // A patch of a known colour in the corner, so that the frozen screen can be recognised.
    GtkWidget* patch = on_main<GtkWidget*>(*app, [] {
      GtkWidget* p = gtk_window_new(GTK_WINDOW_POPUP);
      gtk_window_set_default_size(GTK_WINDOW(p), 64, 64);
      gtk_window_move(GTK_WINDOW(p), 0, 0);
      gtk_widget_set_app_paintable(p, TRUE);
      g_signal_connect(p, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
        cairo_set_source_rgb(cr, 200 / 255.0, 100 / 255.0, 50 / 255.0);
        cairo_paint(cr);
        return TRUE;
      }), nullptr);
      gtk_widget_show(p);
      return p;
    });
    ASSERT_TRUE(eventually([&] { return screen_colour(*app, 10, 10) == std::array<int, 3>{200, 100, 50}; }));

    set_lease(*coord, c, capture::CapturePhase::Selecting);
    auto shown = windows::show_overlay_window_all_monitors(*app, coord, c);
    ASSERT_TRUE(shown.ok()) << shown.error();
    // The frozen screen is on the screen at once, dimmed as the page's idle layer dims it, in a
    // cover of its own while the page's window is still hidden.
    std::array<int, 3> dimmed{};
    EXPECT_TRUE(eventually([&] {
      dimmed = screen_colour(*app, 10, 10);
      return std::abs(dimmed[0] - 140) <= 1 && std::abs(dimmed[1] - 70) <= 1 &&
             std::abs(dimmed[2] - 35) <= 1;
    }, 2000ms)) << dimmed[0] << " " << dimmed[1] << " " << dimmed[2];
    on_main<bool>(*app, [patch] {
      gtk_widget_destroy(patch);
      return true;
    });

    auto monitor = on_main<std::optional<core::MonitorDescription>>(
        *app, [app] { return core::primary_monitor(*app); });
    ASSERT_TRUE(monitor);
    const double w = monitor->width / monitor->scale_factor,
                 h = monitor->height / monitor->scale_factor;
    auto g = settled(*app, "region-overlay-0", 0, 0, w, h);
    EXPECT_PLACED(g, 0, 0, w, h);
    EXPECT_FALSE(g.visible);  // the page shows its own window
    EXPECT_EQ(unnamed_popups(*app, int(w), int(h)), 1);
    EXPECT_FALSE(geometry(*app, "region-overlay-1").exists);
    EXPECT_EQ(*windows::lock_overlay_labels(), (std::vector<std::string>{"region-overlay-0"}));

    const std::string l0 = "region-overlay-0";
    json mon = windows::get_overlay_monitor_for_window(l0, l0, c);
    EXPECT_EQ(mon["width"], monitor->width);
    EXPECT_EQ(mon["height"], monitor->height);
    CaptureContinuation wrong = c;
    wrong.session_id = Uuid::v4();
    EXPECT_TRUE(windows::take_screenshot_data(l0, l0, wrong).is_null());
    json shot = windows::take_screenshot_data(l0, l0, c);
    ASSERT_TRUE(shot.is_string());
    EXPECT_EQ(shot.get<std::string>().rfind("data:image/png;base64,iVBORw0KGgo", 0), 0u);
    EXPECT_TRUE(windows::take_screenshot_data(l0, l0, c).is_null());
    // Once the page shows its window and the window has been drawn, the cover goes.
    EXPECT_EQ(unnamed_popups(*app, int(w), int(h)), 1);
    on_main<bool>(*app, [app, l0] {
      app->window(l0)->show();
      return true;
    });
    EXPECT_TRUE(eventually([&] { return unnamed_popups(*app, int(w), int(h)) == 0; }));

    // Closing: another window or a foreign capture answers false and leaves everything.
    auto by_other = windows::close_overlay_window(*app, "region-overlay-1", l0, c);
    ASSERT_TRUE(by_other.ok());
    EXPECT_FALSE(*by_other);
    auto stale = c;
    stale.request_id = Uuid::v4();
    auto refused = windows::close_overlay_capture(*app, *coord, stale);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().rfind("StaleRequest", 0), 0u);
    EXPECT_TRUE(geometry(*app, l0).exists);

    auto closed = windows::close_overlay_capture(*app, *coord, c);
    ASSERT_TRUE(closed.ok()) << closed.error();
    EXPECT_TRUE(*closed);
    EXPECT_FALSE(geometry(*app, l0).exists);
    EXPECT_TRUE(windows::lock_overlay_registry()->empty());
    EXPECT_TRUE(windows::lock_overlay_labels()->empty());
    auto again = windows::close_overlay_window(*app, l0, l0, c);
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(*again);
  });
}
