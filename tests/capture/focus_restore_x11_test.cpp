// The focus round trip of a markup capture on a real X server with a window manager: the
// acquisition records the window that had the focus, and the clean-up gives it back.
#include <gtest/gtest.h>

#include <cstdio>

#include "../common/x_server.hpp"
#include "capture/capture_coordinator.hpp"
#include "capture/capture_lifecycle.hpp"

namespace pixmaron::capture {
namespace {

using namespace std::chrono_literals;

// The active window as xdotool reports it (decimal id), 0 when it cannot tell.
unsigned long active_window() {
  FILE* p = popen("xdotool getactivewindow 2>/dev/null", "r");
  if (!p) return 0;
  unsigned long id = 0;
  if (fscanf(p, "%lu", &id) != 1) id = 0;
  pclose(p);
  return id;
}

bool activate(xcb_window_t w) {
  return test::run_wait({"xdotool", "windowactivate", "--sync", std::to_string(w)}) == 0;
}

bool becomes_active(xcb_window_t w) {
  for (int i = 0; i < 250; ++i) {
    if (active_window() == w) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(FocusRoundTrip, CleanUpGivesTheFocusBackToTheWindowThatHadIt) {
  test::XvfbServer x;
  ASSERT_TRUE(x.start(800, 600));
  ASSERT_TRUE(x.start_window_manager());
  const xcb_window_t editor = x.open_window("editor", "editor\0Editor", 300, 200, 0x3366cc);
  ASSERT_TRUE(x.wait_for_clients(1));
  ASSERT_TRUE(activate(editor));
  ASSERT_TRUE(becomes_active(editor));

  auto coord = std::make_shared<Guarded<CaptureCoordinator>>();
  const Uuid req = Uuid::v4();
  auto acquired = acquire_capture(nullptr, *coord, req, CaptureAction::Markup);
  ASSERT_TRUE(acquired.ok());
  char token[32];
  std::snprintf(token, sizeof token, "x11:0x%x", editor);
  EXPECT_EQ(coord->lock()->lease->previous_focus, std::optional<std::string>(token));

  // Something else takes the focus while the capture runs.
  const xcb_window_t other = x.open_window("other", "other\0Other", 300, 200, 0xcc6633);
  ASSERT_TRUE(x.wait_for_clients(2));
  ASSERT_TRUE(activate(other));
  ASSERT_TRUE(becomes_active(other));

  auto released = cancel_capture_session(nullptr, coord, req);
  ASSERT_TRUE(released.ok()) << released.error().to_json().dump();
  EXPECT_TRUE(becomes_active(editor)) << "active window: " << active_window();
  EXPECT_FALSE(coord->lock()->lease.has_value());
}

}  // namespace
}  // namespace pixmaron::capture
