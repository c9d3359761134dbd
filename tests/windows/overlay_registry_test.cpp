// The overlay screenshot store, the start-up generation and the placement rules of the capture
// windows, without a display.
#include <gtest/gtest.h>

#include "capture/capture_coordinator.hpp"
#include "windows/countdown.hpp"
#include "windows/overlay.hpp"
#include "windows/pin.hpp"
#include "windows/thumbnail.hpp"

using namespace pixmaron;
using capture::CaptureAction;
using capture::CaptureContinuation;
using windows::OverlayEntry;
using windows::OverlayMonitor;

namespace {

// Both ids are new random UUIDs on each call, so two continuations made here differ even when
// their action is the same. That is what lets the tests tell one capture from another.
CaptureContinuation cont_of(CaptureAction a = CaptureAction::Region) {
  return {Uuid::v4(), Uuid::v4(), a};
}

const std::string kShot = "data:image/png;base64,iVBORw0KGgo=";

// Three overlays of one capture plus one entry of another capture.
struct Fixture {
  // The members are initialised before the constructor body runs, so the entries written there
  // hold copies of these same ids.
  CaptureContinuation mine = cont_of();
  CaptureContinuation other = cont_of();
  Fixture() {
    // The registry is shared by the whole process. Entries left by another test would break the
    // count of four that one test checks, so it is emptied here as well as in the destructor.
    windows::clear_overlay_registry();
    auto reg = windows::lock_overlay_registry();
    // The index goes into the label, the monitor and the end of the screenshot text, so an answer
    // from the wrong entry shows. For i = 1 the entry is region-overlay-1, monitor 1 at x 1920,
    // with a text ending in "1".
    for (int i = 0; i < 3; ++i)
      (*reg)["region-overlay-" + std::to_string(i)] =
          OverlayEntry{kShot + std::to_string(i),
                       OverlayMonitor{static_cast<uint32_t>(i), 1920, 1080, 1920 * i, 0}, mine};
    (*reg)["region-overlay"] = OverlayEntry{"data:image/png;base64,b3RoZXI=", std::nullopt, other};
  }
  ~Fixture() { windows::clear_overlay_registry(); }
};

// Reads the stored text directly, past the caller and continuation checks, so a test can see what
// is really kept. The text is copied while the lock is held, and `at` throws when the label has no
// entry.
std::string shot_of(const std::string& label) {
  auto reg = windows::lock_overlay_registry();
  return reg->at(label).screenshot;
}

}  // namespace

// A request is answered when the caller is the labelled window itself and the continuation equals
// the entry's in request, session and action. A refusal is a null JSON value, not an error.
TEST(ScreenshotStore, AnswersOnlyTheOwningWindowOfTheOwningCapture) {
  Fixture f;
  const std::string l1 = "region-overlay-1";
  // Each copy differs from the owner's continuation in one field, so a check that skipped that
  // field would let its case through.
  CaptureContinuation other_request = f.mine, other_session = f.mine, other_action = f.mine;
  other_request.request_id = Uuid::v4();
  other_session.session_id = Uuid::v4();
  other_action.action = CaptureAction::Markup;
  struct Case {
    const char* name;
    std::string caller, label;
    CaptureContinuation cont;
  };
  const Case refused[] = {
      {"another window's label", "region-overlay-0", l1, f.mine},
      {"no entry", "region-overlay-5", "region-overlay-5", f.mine},
      {"another request", l1, l1, other_request},
      {"another session", l1, l1, other_session},
      {"another action", l1, l1, other_action},
      {"another capture's entry", "region-overlay", "region-overlay", f.mine},
  };
  // A drag on the covers of both captures, kept for their pages.
  windows::CoverGesture drag{4, 10.5, 20, 300, 200.25, true};
  {
    // The inner block releases the lock before the calls below, which work on the same registry.
    auto reg = windows::lock_overlay_registry();
    for (auto& [label, entry] : *reg) entry.gesture = drag;
  }
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(windows::get_overlay_cover_gesture(c.caller, c.label, c.cont).is_null());
    EXPECT_TRUE(windows::get_screenshot_data(c.caller, c.label, c.cont).is_null());
    EXPECT_TRUE(windows::get_overlay_monitor_for_window(c.caller, c.label, c.cont).is_null());
    EXPECT_TRUE(windows::take_screenshot_data(c.caller, c.label, c.cont).is_null());
    // Clearing returns nothing, so its refusal can be seen only in the screenshots read after the
    // loop. An accepted take or clear would have emptied them.
    windows::clear_screenshot_data(c.caller, c.label, c.cont);
  }
  // Nothing above changed a screenshot.
  EXPECT_EQ(shot_of(l1), kShot + "1");
  EXPECT_EQ(shot_of("region-overlay"), "data:image/png;base64,b3RoZXI=");

  EXPECT_EQ(windows::get_screenshot_data(l1, l1, f.mine), kShot + "1");
  EXPECT_EQ(windows::get_screenshot_data(l1, l1, f.mine), kShot + "1");  // get leaves it
  // Comparing the dumped text also fixes the order of the keys and the number format: the 20 given
  // above is written as 20.0 because coordinates are floating point.
  EXPECT_EQ(windows::get_overlay_cover_gesture(l1, l1, f.mine).dump(),
            R"({"seq":4,"startX":10.5,"startY":20.0,"endX":300.0,"endY":200.25,"pressed":true})");
  EXPECT_EQ(windows::get_overlay_monitor_for_window(l1, l1, f.mine),
            json({{"id", 1}, {"width", 1920}, {"height", 1080}, {"x", 1920}, {"y", 0}}));
}

TEST(ScreenshotStore, TakeHandsOverOnceAndKeepsTheEntry) {
  Fixture f;
  const std::string l0 = "region-overlay-0";
  EXPECT_EQ(windows::take_screenshot_data(l0, l0, f.mine), kShot + "0");
  // An emptied screenshot is answered as null, not as an empty string, so a page sees the same
  // answer as for a refusal.
  EXPECT_TRUE(windows::take_screenshot_data(l0, l0, f.mine).is_null());
  EXPECT_TRUE(windows::get_screenshot_data(l0, l0, f.mine).is_null());
  // The entry stays: continuation and monitor are still answered.
  EXPECT_EQ(windows::get_overlay_capture_continuation(l0), capture::to_json(f.mine));
  EXPECT_FALSE(windows::get_overlay_monitor_for_window(l0, l0, f.mine).is_null());
  // The other overlays still hold theirs.
  EXPECT_EQ(shot_of("region-overlay-1"), kShot + "1");
}

TEST(ScreenshotStore, ClearEmptiesEveryScreenshotOfTheCaptureOnly) {
  Fixture f;
  // One overlay clears for its whole capture: the call names only overlay 2, yet 0 and 1 are
  // emptied too because they carry the same continuation.
  windows::clear_screenshot_data("region-overlay-2", "region-overlay-2", f.mine);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(shot_of("region-overlay-" + std::to_string(i)), "");
  EXPECT_EQ(shot_of("region-overlay"), "data:image/png;base64,b3RoZXI=");
  // Taken after the `shot_of` calls, which lock the registry themselves. Being declared after the
  // fixture, this lock is released before the fixture's destructor clears the registry.
  auto reg = windows::lock_overlay_registry();
  EXPECT_EQ(reg->size(), 4u);  // entries remain
}

TEST(ScreenshotStore, AGrabbedPictureStandsForItsScreenshotUntilTakenOrCleared) {
  Fixture f;
  screenshot::RgbaImage img = screenshot::RgbaImage::blank(3, 2);
  img.pixels[0] = 9;
  auto picture = screenshot::FrozenPicture::start(img);
  const std::string url = *screenshot::encode_png_data_url(img);
  // An image without pixels cannot be encoded, which gives a picture whose PNG fails.
  auto unencodable = screenshot::FrozenPicture::start(screenshot::RgbaImage{});
  {
    auto reg = windows::lock_overlay_registry();
    // The text is left empty in these entries, so a screenshot answered for them can come only
    // from the picture. Overlays 0 and 1 share one picture, and taking it from 0 must not depend
    // on 1.
    for (int i = 0; i < 2; ++i)
      (*reg)["region-overlay-" + std::to_string(i)] = OverlayEntry{"", std::nullopt, f.mine, picture};
    (*reg)["region-overlay-2"] = OverlayEntry{"", std::nullopt, f.mine, unencodable};
  }
  const std::string l0 = "region-overlay-0", l1 = "region-overlay-1", l2 = "region-overlay-2";
  // Its PNG is waited for: get answers it and leaves it, take hands it over once.
  EXPECT_EQ(windows::get_screenshot_data(l0, l0, f.mine), url);
  EXPECT_EQ(windows::get_screenshot_data(l0, l0, f.mine), url);
  EXPECT_EQ(windows::take_screenshot_data(l0, l0, f.mine), url);
  EXPECT_TRUE(windows::take_screenshot_data(l0, l0, f.mine).is_null());
  EXPECT_TRUE(windows::get_screenshot_data(l0, l0, f.mine).is_null());
  // A picture whose PNG could not be made counts as no screenshot.
  EXPECT_TRUE(windows::get_screenshot_data(l2, l2, f.mine).is_null());
  // Clearing lets the capture's pictures go too.
  windows::clear_screenshot_data(l1, l1, f.mine);
  EXPECT_TRUE(windows::get_screenshot_data(l1, l1, f.mine).is_null());
  auto reg = windows::lock_overlay_registry();
  // The entry must let go of the picture itself, not merely answer null, or the pixels would stay
  // in memory as long as the entry does.
  EXPECT_FALSE(reg->at(l1).picture);
  EXPECT_EQ(reg->at("region-overlay").screenshot, "data:image/png;base64,b3RoZXI=");
}

TEST(ScreenshotStore, TheSelectionIsCutOutOfTheScreenshotAndHandedOverOnce) {
  Fixture f;
  screenshot::RgbaImage img = screenshot::RgbaImage::blank(4, 3);
  // The 4 × 3 image has 48 bytes, and i * 5 + 1 runs from 1 to 236 without wrapping, so no two
  // bytes are equal and a cut from a wrong place shows. Pixel (1, 1) starts at byte 20, with the
  // value 101.
  for (size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = uint8_t(i * 5 + 1);
  auto picture = screenshot::FrozenPicture::start(img);
  // The picture's pixels are shared with the cover that shows them.
  auto shown = picture->shown_pixel_buffer();
  const std::string url = *screenshot::encode_png_data_url(img);
  {
    // Overlay 0 holds its screenshot as a picture and overlay 1 as encoded text. Both forms must
    // give the same cut in the loop below.
    auto reg = windows::lock_overlay_registry();
    (*reg)["region-overlay-0"] = OverlayEntry{"", OverlayMonitor{0, 4, 3, 0, 0}, f.mine, picture};
    (*reg)["region-overlay-1"].screenshot = url;  // as the Wayland overlay stores it
  }
  const screenshot::RegionRect r{1, 1, 2, 2};
  // The expected cut uses the numbers of `r` unchanged, so a region is measured in the pixels of
  // the screenshot.
  const auto expected = *screenshot::encode_png_data_url(
      screenshot::crop(img, screenshot::CropRect{1, 1, 2, 2}));
  for (const std::string label : {"region-overlay-0", "region-overlay-1"}) {
    SCOPED_TRACE(label);
    CaptureContinuation foreign = f.mine;
    foreign.action = CaptureAction::Ocr;
    // The refusals come before the accepted call, because afterwards the screenshot is gone and
    // null would prove nothing. A refusal is a successful result holding null.
    EXPECT_TRUE(windows::take_screenshot_region("region-overlay-2", label, f.mine, r)->is_null());
    EXPECT_TRUE(windows::take_screenshot_region(label, label, foreign, r)->is_null());
    auto first = windows::take_screenshot_region(label, label, f.mine, r);
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(*first, expected);
    // The first cut uses up the whole screenshot, not just the selected part, so a second
    // selection and a plain get both find nothing.
    EXPECT_TRUE(windows::take_screenshot_region(label, label, f.mine, r)->is_null());
    EXPECT_TRUE(windows::get_screenshot_data(label, label, f.mine).is_null());
    EXPECT_EQ(windows::get_overlay_capture_continuation(label), capture::to_json(f.mine));
  }
  EXPECT_FALSE(windows::get_overlay_monitor_for_window("region-overlay-0", "region-overlay-0", f.mine)
                   .is_null());
  // Another overlay of the capture keeps its screenshot.
  EXPECT_EQ(shot_of("region-overlay-2"), kShot + "2");
  // A screenshot that cannot be cut is an error, and it is gone as after a take.
  {
    auto reg = windows::lock_overlay_registry();
    (*reg)["region-overlay-2"].screenshot = "data:image/png;base64,AAAA";
  }
  // Here the owner asks correctly but the image cannot be loaded. The error keeps this apart from
  // the null that stands for "not yours" or "already taken".
  auto bad = windows::take_screenshot_region("region-overlay-2", "region-overlay-2", f.mine, r);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Failed to load image for cropping");
  EXPECT_EQ(shot_of("region-overlay-2"), "");
}

TEST(ScreenshotStore, ContinuationAndMonitorOfTheCallingWindow) {
  Fixture f;
  // This call needs only the window's own label. A page can thus learn its continuation first and
  // then pass it to the calls that demand one.
  EXPECT_EQ(windows::get_overlay_capture_continuation("region-overlay"), capture::to_json(f.other));
  EXPECT_TRUE(windows::get_overlay_capture_continuation("main").is_null());
  // The spanning overlay has no monitor.
  EXPECT_TRUE(windows::get_overlay_monitor_for_window("region-overlay", "region-overlay", f.other)
                  .is_null());
  const json c = windows::get_overlay_capture_continuation("region-overlay-0");
  EXPECT_EQ(c["action"], "region");
  EXPECT_EQ(c["requestId"], f.mine.request_id.str());
  // This removes the entries themselves, so the continuation is no longer answered, unlike after
  // clear_screenshot_data, which leaves them in place.
  windows::clear_overlay_registry();
  EXPECT_TRUE(windows::get_overlay_capture_continuation("region-overlay-0").is_null());
  EXPECT_TRUE(windows::lock_overlay_labels()->empty());
}

namespace {

// Writes the lease straight into the coordinator, replacing any earlier one, so that a start-up
// with the same request, session and action is accepted.
void set_lease(Guarded<capture::CaptureCoordinator>& g, const CaptureContinuation& c) {
  auto l = g.lock();
  capture::ActiveLease lease;
  lease.request_id = c.request_id;
  lease.session_id = c.session_id;
  lease.action = c.action;
  lease.phase = capture::CapturePhase::Selecting;
  l->lease = lease;
}

// The counter belongs to the process and goes on from test to test, so tests compare it with an
// earlier reading and never with a fixed number.
uint64_t generation() { return *windows::lock_overlay_startup(); }

}  // namespace

TEST(OverlayStartup, TokensAreInvalidatedByCancelAndByANewerStartup) {
  Guarded<capture::CaptureCoordinator> coord;
  const auto c = cont_of();
  set_lease(coord, c);

  auto first = windows::begin_overlay_startup(coord, c);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_TRUE(windows::check_overlay_startup_current(*first).ok());

  // The lease and continuation are unchanged, so it is the newer start-up alone that makes the
  // first token stale.
  auto second = windows::begin_overlay_startup(coord, c);
  ASSERT_TRUE(second.ok());
  EXPECT_GT(*second, *first);
  auto stale = windows::check_overlay_startup_current(*first);
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error(), "Capture overlay startup was cancelled");

  windows::cancel_overlay_startup();
  EXPECT_FALSE(windows::check_overlay_startup_current(*second).ok());
  auto third = windows::begin_overlay_startup(coord, c);
  ASSERT_TRUE(third.ok());
  // Cancelling must move the generation on by itself. If the second token is 7, the cancel brings
  // at least 8 and the next start-up at least 9, hence the comparison with second + 1.
  EXPECT_GT(*third, *second + 1);
}

TEST(OverlayStartup, ForeignContinuationFailsWithTheCoordinatorTextAndKeepsTheGeneration) {
  Guarded<capture::CaptureCoordinator> coord;
  const auto c = cont_of();
  const uint64_t before = generation();

  auto none = windows::begin_overlay_startup(coord, c);  // no lease at all
  ASSERT_FALSE(none.ok());
  // `rfind(text, 0) == 0` tests whether the error starts with the text; the rest of the message is
  // left open.
  EXPECT_EQ(none.error().rfind("StaleRequest", 0), 0u) << none.error();

  set_lease(coord, c);
  CaptureContinuation wrong_action = c;
  wrong_action.action = CaptureAction::Ocr;
  auto refused = windows::begin_overlay_startup(coord, wrong_action);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("InvalidAction", 0), 0u) << refused.error();

  // Poisoning comes last because the refusals above need a coordinator whose lock still works. The
  // poisoned lock must be reported as an error result, not thrown.
  coord.poison();
  auto poisoned = windows::check_overlay_continuation_locked(coord, c);
  ASSERT_FALSE(poisoned.ok());
  EXPECT_NE(poisoned.error().find("capture coordinator lock poisoned"), std::string::npos)
      << poisoned.error();
  // A refused start-up leaves the generation alone; otherwise a stale request could cancel a
  // start-up that is under way.
  EXPECT_EQ(generation(), before);
}

TEST(OverlayWindows, ScaleAndWindowProperties) {
  EXPECT_EQ(windows::effective_scale(2.0), 2.0);
  // 1e-310 is positive and finite, so a test for "above zero" would accept it, yet dividing a
  // monitor's 1920 pixels by it overflows to infinity.
  for (double bad : {0.0, -1.0, 1e-310, std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()})
    EXPECT_EQ(windows::effective_scale(bad), 1.0) << bad;

  windows::OverlayPlan p{"region-overlay-1", kShot, 960, 0, 1280, 720, std::nullopt};
  auto b = windows::overlay_window_config(p);
  EXPECT_EQ(b.url, "overlay.html");
  EXPECT_EQ(b.title, "");
  EXPECT_EQ(*b.x, 960);
  EXPECT_EQ(b.width, 1280);
  // The window is created hidden, and its page shows it once it has the screenshot.
  EXPECT_FALSE(b.visible);
  EXPECT_FALSE(b.resizable);
  EXPECT_FALSE(b.decorations);
  EXPECT_TRUE(b.always_on_top);
  EXPECT_TRUE(b.skip_taskbar);
  EXPECT_TRUE(b.focus);
  EXPECT_FALSE(b.transparent);
}

TEST(WindowPlacement, CountdownCentresOnTheMonitorAndCarriesTheContinuation) {
  struct Case {
    int32_t x, y;
    uint32_t w, h;
    double s;
    double ex, ey;
  };
  // The positions are logical and fit a 200 × 200 window: (1920 - 200) / 2 = 860 and (1080 - 200)
  // / 2 = 440. At scale 2 the 3840 × 2160 monitor counts as 1920 × 1080. The third monitor adds
  // its origin: 1920 + (2560 - 200) / 2 = 3100.
  for (const Case& c : {Case{0, 0, 1920, 1080, 1, 860, 440}, Case{0, 0, 3840, 2160, 2, 860, 440},
                        Case{1920, 0, 2560, 1440, 1, 3100, 620}}) {
    auto [x, y] = windows::countdown_position(c.x, c.y, c.w, c.h, c.s);
    EXPECT_DOUBLE_EQ(x, c.ex);
    EXPECT_DOUBLE_EQ(y, c.ey);
  }
  CaptureContinuation c{*Uuid::parse_hyphenated("0b9f6f7e-8c43-4f7e-9a51-2d1c3b4a5e6f"),
                        *Uuid::parse_hyphenated("7d3e2c1b-0a9f-4e8d-8c7b-6a5f4e3d2c1b"),
                        CaptureAction::Region};
  EXPECT_EQ(windows::countdown_page_address(5, c),
            "countdown.html?seconds=5&requestId=0b9f6f7e-8c43-4f7e-9a51-2d1c3b4a5e6f"
            "&sessionId=7d3e2c1b-0a9f-4e8d-8c7b-6a5f4e3d2c1b&action=region");
  // Zero seconds is still written into the address rather than left out.
  EXPECT_NE(windows::countdown_page_address(0, c).find("seconds=0&"), std::string::npos);
}

TEST(WindowPlacement, ThumbnailSitsAtTheBottomRightOfThePrimaryMonitor) {
  struct Case {
    int32_t x, y;
    uint32_t w, h;
    double s;
    double ex, ey;
  };
  // The window's top-left corner lies 576 logical pixels left of the monitor's right edge and 184
  // above its bottom: 1920 - 576 = 1344 and 1080 - 184 = 896. On the third monitor the right edge
  // is 1920 + 2560 = 4480, giving 3904.
  for (const Case& c : {Case{0, 0, 1920, 1080, 1, 1344, 896}, Case{0, 0, 3840, 2160, 2, 1344, 896},
                        Case{1920, 0, 2560, 1440, 1, 3904, 1256}}) {
    auto [x, y] = windows::thumbnail_position(c.x, c.y, c.w, c.h, c.s);
    EXPECT_DOUBLE_EQ(x, c.ex);
    EXPECT_DOUBLE_EQ(y, c.ey);
  }
}

TEST(WindowPlacement, PinSizeLimitsOnlyTheWidth) {
  struct Case {
    uint32_t w, h;
    double ew, eh;
  };
  // A width above 800 is cut to 800 and the height follows in proportion: 333 * 800 / 1001 = 266.1
  // becomes 266. The minimums of 150 and 120 apply afterwards to each side alone, so 4000 × 100
  // shrinks to 800 × 20 and ends as 800 × 120, without the image's proportions. An empty image
  // gets the minimum size.
  for (const Case& c : {Case{1600, 900, 800, 450}, Case{1001, 333, 800, 266},
                        Case{100, 50, 150, 120}, Case{0, 0, 150, 120}, Case{4000, 100, 800, 120},
                        Case{500, 5000, 500, 5000}, Case{1600, 3, 800, 120}}) {
    auto [w, h] = windows::pin_window_size(c.w, c.h);
    EXPECT_EQ(w, c.ew) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.eh) << c.w << "x" << c.h;
  }
  // On a scaled display the window holds as many device pixels as the image; the limits stay
  // logical. An unusable scale counts as 1.
  struct Scaled {
    uint32_t w, h;
    double scale, ew, eh;
  };
  // The scale is divided out before the limits apply: 3000 × 1000 at 2 is 1500 × 500, then 800 ×
  // 266.7, rounded to 267. 200 × 100 at 2 is 100 × 50, which the minimums raise to 150 × 120.
  for (const Scaled& c : {Scaled{652, 452, 2, 326, 226}, Scaled{3000, 1000, 2, 800, 267},
                          Scaled{200, 100, 2, 150, 120}, Scaled{600, 400, 0, 600, 400},
                          Scaled{600, 400, -1, 600, 400}, Scaled{900, 300, 1.5, 600, 200}}) {
    auto [w, h] = windows::pin_window_size(c.w, c.h, c.scale);
    EXPECT_EQ(w, c.ew) << c.w << "x" << c.h << " at " << c.scale;
    EXPECT_EQ(h, c.eh) << c.w << "x" << c.h << " at " << c.scale;
  }
  EXPECT_EQ(windows::pin_window_config("pin-0", 652, 452, 0, 2).width, 326);
  // Without a scale argument the image's pixels count as logical ones. The x checked below belongs
  // to index 2, the third argument.
  auto b = windows::pin_window_config("pin-2", 1600, 900, 2);
  EXPECT_EQ(b.url, "pin.html?label=pin-2");
  EXPECT_EQ(*b.x, 140);
  EXPECT_EQ(*b.min_width, 150);
  EXPECT_EQ(*b.min_height, 120);
  EXPECT_FALSE(b.focus);
  EXPECT_TRUE(b.transparent);
}

TEST(PinState, LockPoisonedByAFailedHolder) {
  Guarded<windows::PinState> state;
  {
    auto g = state.lock();
    // The data is stored under a lock that is released normally, so the missing answer at the end
    // cannot come from missing data.
    windows::insert_pin_data(*g, "pin-0", {"aGk=", 1, 1});
    g->open_labels.push_back("pin-0");
  }
  try {
    // The exception leaves the block while the guard is held, and the guard's destruction during
    // unwinding is what poisons the lock.
    auto g = state.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(windows::get_pin_data(state, "pin-0").has_value());  // treated as none
}
