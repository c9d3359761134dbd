// Placement of the translation popup, and the popup window itself under the test's X display.
#include "online/translation_popup.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <thread>

#include "app/startup.hpp"
#include "config/app_config.hpp"
#include "core/main_thread.hpp"
#include "shell/app.hpp"

using namespace pixmaron;
using namespace pixmaron::online;
using screenshot::MonitorInfo;

namespace {

MonitorInfo mon(uint32_t id, int32_t x, int32_t y, uint32_t w, uint32_t h, bool primary = false,
                double scale = 1.0) {
  MonitorInfo m;
  m.id = id;
  m.x = x;
  m.y = y;
  m.width = w;
  m.height = h;
  m.is_primary = primary;
  m.scale_factor = scale;
  return m;
}

PlacementQueries queries(std::optional<uint32_t> cursor = std::nullopt,
                         std::optional<double> primary = std::nullopt) {
  return PlacementQueries{[primary] { return primary; }, [cursor] { return cursor; }};
}

using Pair = std::optional<std::pair<double, double>>;

void expect_place(const PopupPlacement& p, double x, double y, double w, double h) {
  EXPECT_DOUBLE_EQ(p.x, x);
  EXPECT_DOUBLE_EQ(p.y, y);
  EXPECT_DOUBLE_EQ(p.width, w);
  EXPECT_DOUBLE_EQ(p.height, h);
}

}  // namespace

TEST(PopupPlacement, SizeFromMemoryAndMonitor) {
  std::vector<MonitorInfo> one = {mon(1, 0, 0, 1920, 1080, true)};
  // Centred on the pointer's monitor, default size.
  expect_place(place_translation_popup(0, 0, 0, 0, {}, {}, one, queries(1)), 740, 315, 440, 450);
  auto big = place_translation_popup(0, 0, 0, 0, {}, Pair({1000, 100}), one, queries(1));
  EXPECT_DOUBLE_EQ(big.width, 800);
  EXPECT_DOUBLE_EQ(big.height, 200);
  auto tall = place_translation_popup(0, 0, 0, 0, {}, Pair({250, 950}), one, queries(1));
  EXPECT_DOUBLE_EQ(tall.width, 300);
  EXPECT_DOUBLE_EQ(tall.height, 900);

  // A monitor 600 logical pixels wide limits the width to 584 at its left margin.
  std::vector<MonitorInfo> narrow = {mon(1, 1000, 0, 600, 1080, true)};
  for (auto region :
       {std::array<int, 4>{1000, 10, 500, 50}, std::array<int, 4>{1500, 900, 10, 10}}) {
    auto p = place_translation_popup(region[0], region[1], uint32_t(region[2]), uint32_t(region[3]),
                                     {}, Pair({800, 400}), narrow, queries());
    EXPECT_DOUBLE_EQ(p.width, 584);
    EXPECT_DOUBLE_EQ(p.x, 1008);
  }
}

TEST(PopupPlacement, UnderAboveOrInsideTheRegionsMonitor) {
  std::vector<MonitorInfo> two = {mon(1, 0, 0, 1920, 1080), mon(2, 1920, 0, 2560, 1440, true, 2.0)};
  // Under the region, centred on it.
  expect_place(place_translation_popup(800, 100, 400, 200, {}, {}, two, queries()), 780, 312, 440,
               450);
  // Near the bottom: above the region.
  expect_place(place_translation_popup(800, 900, 400, 100, {}, {}, two, queries()), 780, 438, 440,
               450);
  // Fits neither below nor above: bottom edge 8 above the monitor's bottom.
  expect_place(place_translation_popup(800, 300, 400, 500, {}, {}, two, queries()), 780, 622, 440,
               450);
  // Narrow region at the left edge.
  expect_place(place_translation_popup(0, 100, 20, 20, {}, {}, two, queries()), 8, 132, 440, 450);
  // On the scaled monitor: logical coordinates are physical / 2.
  expect_place(place_translation_popup(2920, 200, 400, 200, {}, {}, two, queries()), 1340, 212, 440,
               450);
  // Centre on no monitor: the primary one (scale 2, logical rect 960..2240 × 0..720).
  expect_place(place_translation_popup(-5000, -5000, 10, 10, {}, {}, two, queries()), 968, 8, 440,
               450);
  std::vector<MonitorInfo> none_primary = {mon(1, 0, 0, 1920, 1080), mon(2, 1920, 0, 1920, 1080)};
  EXPECT_DOUBLE_EQ(place_translation_popup(-5000, -5000, 10, 10, {}, {}, none_primary, queries()).x,
                   8);
}

TEST(PopupPlacement, RememberedPosition) {
  std::vector<MonitorInfo> two = {mon(1, 0, 0, 1920, 1080, true), mon(2, 1920, 0, 1920, 1080)};
  // Used with a region, clamped into its monitor; the region's place plays no part.
  expect_place(place_translation_popup(10, 10, 10, 10, Pair({3700, 1000}), {}, two, queries()),
               3840 - 440 - 8, 1080 - 450 - 8, 440, 450);
  // Ignored without a region: centred on the pointer's monitor.
  expect_place(place_translation_popup(0, 0, 0, 0, Pair({3700, 1000}), {}, two, queries(2)),
               1920 + 740, 315, 440, 450);
  // On a monitor that is gone: the nearest one; of two at equal distance, the earlier.
  std::vector<MonitorInfo> apart = {mon(1, 0, 0, 1000, 1000), mon(2, 3000, 0, 1000, 1000)};
  EXPECT_DOUBLE_EQ(place_translation_popup(1, 1, 1, 1, Pair({2000, 100}), {}, apart, queries()).x,
                   552);
  EXPECT_DOUBLE_EQ(place_translation_popup(1, 1, 1, 1, Pair({2600, 100}), {}, apart, queries()).x,
                   3008);
  // The only monitor is used even when the point lies outside it.
  std::vector<MonitorInfo> one = {mon(1, 0, 0, 1000, 1000)};
  EXPECT_DOUBLE_EQ(place_translation_popup(1, 1, 1, 1, Pair({-300, 5000}), {}, one, queries()).y,
                   542);
}

TEST(PopupPlacement, NoMonitorsAndUnusableScales) {
  expect_place(place_translation_popup(5, 5, 5, 5, {}, Pair({1000, 1000}), {}, queries()), 40, 40,
               800, 900);
  expect_place(place_translation_popup(5, 5, 5, 5, Pair({-7, 3}), {}, {}, queries()), -7, 3, 440,
               450);
  expect_place(place_translation_popup(0, 0, 0, 0, Pair({-7, 3}), {}, {}, queries()), 40, 40, 440,
               450);

  // A monitor scale of 0 takes the primary monitor's; an unusable primary scale gives 1.0.
  std::vector<MonitorInfo> zero = {mon(1, 0, 0, 3840, 2160, true, 0.0)};
  EXPECT_DOUBLE_EQ(place_translation_popup(0, 0, 0, 0, {}, {}, zero, queries(1, 2.0)).x, 740);
  for (double bad : {0.0, std::nan(""), -1.0}) {
    EXPECT_DOUBLE_EQ(place_translation_popup(0, 0, 0, 0, {}, {}, zero, queries(1, bad)).x, 1700);
    EXPECT_DOUBLE_EQ(effective_scale_factor(std::nan(""), queries(1, bad)), 1.0);
  }
  EXPECT_DOUBLE_EQ(place_translation_popup(0, 0, 0, 0, {}, {}, zero, queries(1)).x, 1700);

  // A pointer monitor that is not listed: the primary one.
  std::vector<MonitorInfo> two = {mon(1, 0, 0, 1920, 1080), mon(2, 1920, 0, 1920, 1080, true)};
  EXPECT_DOUBLE_EQ(place_translation_popup(0, 0, 0, 0, {}, {}, two, queries(9)).x, 1920 + 740);
}

TEST(PopupPlacement, ClampIntoMonitor) {
  MonitorRect r{0, 0, 1000, 800};
  EXPECT_EQ(clamp_into_monitor(-50, -50, 100, 100, r), (std::pair<double, double>(8, 8)));
  EXPECT_EQ(clamp_into_monitor(990, 790, 100, 100, r), (std::pair<double, double>(892, 692)));
  // Wider than the monitor allows: at the left and top margins.
  EXPECT_EQ(clamp_into_monitor(500, 500, 2000, 2000, r), (std::pair<double, double>(8, 8)));
}

namespace {

shell::App& popup_app() {
  static config::AppConfig cfg = config::build_context_on_thread();
  cfg.windows.clear();
  shell::ShellOptions o;
  o.single_instance = false;
  auto app = shell::App::build(cfg, o);
  if (!app.ok()) {
    ADD_FAILURE() << app.error();
    std::abort();
  }
  app::register_managed_state((*app)->state());
  (*app)->set_window_event_handler(app::on_window_event);
  return **app;
}

// Runs `fn` on the main thread and waits for it.
template <class T>
T on_main(shell::App& app, std::function<T()> fn) {
  std::promise<T> p;
  auto f = p.get_future();
  EXPECT_TRUE(app.run_on_main_thread([&] { p.set_value(fn()); }).ok());
  return f.get();
}

struct Shown {
  bool ok = false;
  std::string error;
  shell::Window* window = nullptr;
  std::pair<double, double> position, size;
  size_t popups = 0;
};

}  // namespace

TEST(TranslationPopupWindow, OpensReplacesAndCloses) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
  auto& app = popup_app();
  auto state = app.try_state<TranslationPopupState>();
  ASSERT_TRUE(state);
  std::vector<Shown> shots;
  bool closed_gone = false, close_twice_ok = false;
  std::optional<std::pair<double, double>> remembered_after_first;
  std::thread worker;
  auto show = [&](int32_t x, int32_t y, uint32_t w, uint32_t h) {
    shots.push_back(on_main<Shown>(app, [&] {
      Shown s;
      auto st = show_translation_popup_window(app, *state, x, y, w, h);
      s.ok = st.ok();
      if (!st.ok()) s.error = st.error();
      s.window = app.window(kTranslationPopupLabel);
      if (s.window) {
        s.position = s.window->position();
        s.size = s.window->size();
      }
      for (const auto& l : app.window_labels()) s.popups += l == kTranslationPopupLabel;
      return s;
    }));
    // A shown popup's place is recorded when the X server reports its move; the next step must
    // not run before that, or a late report would overwrite what it sets.
    const Shown& s = shots.back();
    if (!s.ok || !s.window) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      {
        auto recorded = state->last_position.lock();
        if (!recorded.poisoned() && *recorded == s.position) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  auto res = app.run([&](shell::App& a, shell::RunEvent& ev) {
    if (ev.kind != shell::RunEventKind::Ready) return;
    worker = std::thread([&] {
      show(0, 0, 0, 0);  // centred on the pointer's monitor
      // The first popup's move was recorded; forget it to place the next under the region.
      remembered_after_first = *state->last_position.lock();
      *state->last_position.lock() = std::nullopt;
      show(100, 100, 200, 50);  // under the region
      *state->last_size.lock() = std::make_pair(1000.0, 100.0);
      *state->last_position.lock() = std::make_pair(3000.0, -40.0);
      show(100, 100, 200, 50);  // remembered size and position, kept inside the monitor
      // A poisoned state fails, and the old popup is gone.
      state->last_position.poison();
      show(100, 100, 200, 50);
      state->last_position.clear_poison();
      on_main<bool>(app, [&] {
        (void)show_translation_popup_window(app, *state, 0, 0, 0, 0);
        close_translation_popup(app);
        closed_gone = app.window(kTranslationPopupLabel) == nullptr;
        close_translation_popup(app);
        close_twice_ok = app.window(kTranslationPopupLabel) == nullptr;
        return true;
      });
      (void)a.request_exit(0);
    });
  });
  if (worker.joinable()) worker.join();
  ASSERT_TRUE(res.ok());
  ASSERT_EQ(shots.size(), 4u);
  for (int i = 0; i < 3; i++) {
    ASSERT_TRUE(shots[i].ok) << i << ": " << shots[i].error;
    ASSERT_NE(shots[i].window, nullptr);
    EXPECT_EQ(shots[i].popups, 1u);
  }
  // Xvfb's one monitor is 1920 × 1080.
  EXPECT_EQ(shots[0].position, (std::pair<double, double>(740, 315)));
  EXPECT_EQ(shots[0].size, (std::pair<double, double>(440, 450)));
  EXPECT_EQ(shots[1].position, (std::pair<double, double>(8, 162)));
  ASSERT_TRUE(remembered_after_first.has_value());
  EXPECT_EQ(*remembered_after_first, (std::pair<double, double>(740, 315)));
  EXPECT_EQ(shots[2].position, (std::pair<double, double>(1920 - 800 - 8, 8)));
  EXPECT_EQ(shots[2].size.first, 800);
  EXPECT_NE(shots[1].window, shots[0].window);
  EXPECT_FALSE(shots[3].ok);
  EXPECT_EQ(shots[3].error, "poisoned lock: another task failed inside");
  EXPECT_EQ(shots[3].window, nullptr);
  EXPECT_TRUE(closed_gone);
  EXPECT_TRUE(close_twice_ok);
}
