// Quick Markup windows in a real application under the test's X display: destroying the session's
// window, and promoting an overlay selection across three overlay windows. One application per
// process (ctest runs each test in its own process). The file sorts after the other capture
// tests so that, run in one process, they do not meet the application left behind.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "../common/gui_app.hpp"
#include "app/startup.hpp"
#include "capture/quick_markup.hpp"
#include "capture_flow/quick_markup_promotion.hpp"
#include "capture_test_support.hpp"
#include "common/base64.hpp"
#include "config/app_config.hpp"
#include "core/main_thread.hpp"
#include "screenshot/image.hpp"
#include "windows/overlay.hpp"

namespace pixmaron::capture {
namespace {

using namespace std::chrono_literals;
using testing::TraceCapture;
using P = CapturePhase;

struct QuickMarkupGui : pixmaron::testing::LiveApp {};

using pixmaron::testing::on_main;

// Checks pred on the calling thread about every 10 ms. The extra call after the deadline catches a
// change made during the last sleep, and means pred runs at least once even with a limit of zero.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = 5000ms) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

// Creates the window inside on_main, as the lookups and destroy calls of these tests do.
void open_window(shell::App& app, const std::string& label) {
  on_main<bool>(app, [&] {
    shell::WindowConfig w;
    w.label = label;
    w.url = "qm-test-blank.html";
    w.width = 200;
    w.height = 150;
    return app.create_window(w).ok();
  });
}
bool window_exists(shell::App& app, const std::string& label) {
  return on_main<bool>(app, [&] { return app.window(label) != nullptr; });
}

// A markup lease in "selecting" without a session.
CaptureContinuation markup_lease(Guarded<CaptureCoordinator>& coord) {
  // Fresh ids on each call keep a second lease in the same test apart from the session before it.
  CaptureContinuation c{Uuid::v4(), Uuid::v4(), CaptureAction::Markup};
  pixmaron::testing::set_lease(coord, c, P::Selecting);
  return c;
}

// Installs the session while holding the coordinator's guard and drops the guard on return, before
// the test goes on to begin_finalize. The source is a single byte, so it is no decodable image. A
// failed ASSERT_TRUE here leaves only this helper; the calling test carries on.
void promote_in_place(Guarded<CaptureCoordinator>& coord, const CaptureContinuation& c,
                      const std::string& label) {
  auto g = coord.lock();
  QuickMarkupSessionInput in;
  in.source_png = {1};
  in.window_label = label;
  in.source_bounds = {1, 1};
  ASSERT_TRUE(install_quick_markup_session(*g, c, in).ok());
}

TEST_F(QuickMarkupGui, DestroyedSessionWindow) {
  TraceCapture trace;
  run([&](shell::App* app) {
    auto coord = capture_coordinator_state(app);
    ASSERT_TRUE(coord);
    const std::string label = "region-overlay-1";

    // While finalising nothing happens.
    auto c = markup_lease(*coord);
    promote_in_place(*coord, c, label);
    ASSERT_TRUE(begin_finalize(*coord, c.session_id, Uuid::v4(), FinalizeKind::Save, label).ok());
    open_window(*app, label);
    on_main<bool>(*app, [&] {
      app->window(label)->destroy();
      return true;
    });
    // A fixed wait, because the test looks for something that must not happen: eventually() would
    // return at once, as the lease is already there.
    std::this_thread::sleep_for(500ms);
    {
      // The guard lives only in this block, so that the markup_lease call further down can take
      // the coordinator again.
      auto g = coord->lock();
      ASSERT_TRUE(g->lease);
      EXPECT_EQ(g->lease->phase, P::Finalizing);
      EXPECT_FALSE(g->lease->terminal);
    }
    // This has to be checked before the second half, which makes the same origin appear in the
    // same trace.
    EXPECT_EQ(trace.text().find("origin=quick-markup-window-destroyed"), std::string::npos);

    // Another overlay's window going away leaves the session alone; its own window ends it.
    c = markup_lease(*coord);
    // The session is tied to its window by this label, so the window opened below under the same
    // name is the one whose end counts.
    promote_in_place(*coord, c, label);
    open_window(*app, "region-overlay-0");
    open_window(*app, label);
    on_main<bool>(*app, [&] {
      app->window("region-overlay-0")->destroy();
      return true;
    });
    std::this_thread::sleep_for(300ms);
    // The guard is a temporary that is gone at the end of the statement, so the clean-up after the
    // next destroy can lock the coordinator.
    EXPECT_TRUE(coord->lock()->lease.has_value());
    on_main<bool>(*app, [&] {
      app->window(label)->destroy();
      return true;
    });
    // Here a change is expected, so polling replaces the fixed wait. Each poll takes the lock anew
    // and lets it go, which leaves room for the clean-up in between.
    EXPECT_TRUE(eventually([&] { return !coord->lock()->lease.has_value(); }));
    // The trace is polled on its own, so the test does not depend on whether the lease or the
    // trace line changes first.
    EXPECT_TRUE(eventually([&] {
      return trace.text().find(
                 "\tcapture.cleanup.started\torigin=quick-markup-window-destroyed "
                 "action=Markup") != std::string::npos;
    })) << trace.text();
  });
}

// The size given here is what the promotion test later expects back as source_bounds. The
// encoder's result is dereferenced unchecked, so w and h must be a size it can encode.
std::string png_data_url(uint32_t w, uint32_t h) {
  auto png = screenshot::encode_png(screenshot::RgbaImage::blank(w, h));
  return std::string("data:image/png;base64,") + base64_encode(*png);
}

// Empties the registry first, then holds both guards until the end so that entries and label list
// change together. Each entry carries the same continuation c. Labels should be distinct: a
// repeated one would give one registry entry but two list entries.
void fill_overlays(const CaptureContinuation& c, const std::vector<std::string>& labels) {
  windows::clear_overlay_registry();
  auto reg = windows::lock_overlay_registry();
  auto list = windows::lock_overlay_labels();
  for (const auto& l : labels) {
    (*reg)[l] = windows::OverlayEntry{png_data_url(8, 5), std::nullopt, c};
    list->push_back(l);
  }
}

TEST_F(QuickMarkupGui, PromotionAcrossThreeOverlays) {
  TraceCapture trace;
  run([&](shell::App* app) {
    auto coord = capture_coordinator_state(app);
    ASSERT_TRUE(coord);
    const std::vector<std::string> labels = {"region-overlay-0", "region-overlay-1",
                                             "region-overlay-2"};
    auto c = markup_lease(*coord);
    fill_overlays(c, labels);
    for (const auto& l : labels) open_window(*app, l);

    // The rectangle is smaller than the 8 by 5 image, so the checks below can tell crop and
    // source_bounds apart.
    auto r = promote_overlay_to_quick_markup(app, coord, "region-overlay-1", c.session_id,
                                             "region-overlay-1", {2, 1, 3, 2});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->source_bounds, (SourceBounds{8, 5}));
    EXPECT_EQ(r->crop, (PixelRect{2, 1, 3, 2}));
    EXPECT_EQ(r->active_window_label, "region-overlay-1");
    EXPECT_TRUE(screenshot::has_png_signature(r->png.data(), r->png.size()));
    // No polling here: both other windows must already be gone when the promotion returns.
    EXPECT_FALSE(window_exists(*app, "region-overlay-0"));
    EXPECT_FALSE(window_exists(*app, "region-overlay-2"));
    EXPECT_TRUE(on_main<bool>(*app, [&] {
      auto* w = app->window("region-overlay-1");
      return w && w->is_visible();
    }));
    // The promoted label stays in the list, while the registry loses its entry along with the
    // others.
    EXPECT_EQ(*windows::lock_overlay_labels(), std::vector<std::string>{"region-overlay-1"});
    EXPECT_TRUE(windows::lock_overlay_registry()->empty());
    std::this_thread::sleep_for(300ms);  // the other windows' destroyed clean-ups have run
    {
      // The session must outlive the closing of the two other windows, which were part of the same
      // capture.
      auto g = coord->lock();
      ASSERT_TRUE(g->lease);
      EXPECT_EQ(g->lease->phase, P::Annotating);
      EXPECT_EQ(g->lease->active_window_label, "region-overlay-1");
    }
    // Through the dispatcher the session now answers only its window.
    auto view = testing::call("capture_session_view", {{"sessionId", c.session_id.str()}},
                              "region-overlay-0");
    // The session id is right and only the calling window's label is wrong, so the refusal comes
    // from the window check.
    EXPECT_EQ(view.value["code"], "unauthorizedWindow");

    // The promoted window is gone before the window work: the capture is cancelled.
    on_main<bool>(*app, [&] {
      app->window("region-overlay-1")->destroy();
      return true;
    });
    // Waits for the first session to end before the next lease is set, so that its late clean-up
    // cannot meet the new one.
    EXPECT_TRUE(eventually([&] { return !coord->lock()->lease.has_value(); }));
    auto c2 = markup_lease(*coord);
    // The label is registered but no window is opened for it, which is how the promotion comes to
    // find its window missing.
    fill_overlays(c2, {"region-overlay"});
    auto gone = promote_overlay_to_quick_markup(app, coord, "region-overlay", c2.session_id,
                                                "region-overlay", {0, 0, 8, 5});
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error(),
              "Quick Markup promotion committed but window cleanup failed: Promoted overlay "
              "window region-overlay no longer exists");
    // Checked without polling: the failed call must itself have dropped the lease before
    // returning.
    EXPECT_FALSE(coord->lock()->lease.has_value());
  });
}

}  // namespace
}  // namespace pixmaron::capture
