// The commands whose answers are fixed on this platform.
#include <gtest/gtest.h>

#include "app/dispatcher.hpp"

using namespace pixmaron;
using pixmaron::app::dispatch_for_test;

TEST(FixedAnswerCommands, FixedAnswers) {
  for (const char* name : {"check_screen_permission", "request_screen_permission",
                           "check_accessibility_permission", "request_accessibility_permission"}) {
    auto r = dispatch_for_test(name, json::object());
    // Stops the test before a failed result is dereferenced below.
    ASSERT_TRUE(r.ok()) << name;
    EXPECT_EQ(*r, json(true)) << name;
  }
  // These succeed without a value, so the answer is JSON null rather than true.
  for (const char* name : {"open_screen_recording_settings", "open_accessibility_settings"}) {
    auto r = dispatch_for_test(name, json::object());
    ASSERT_TRUE(r.ok()) << name;
    EXPECT_EQ(*r, json(nullptr)) << name;
  }
  auto info = dispatch_for_test("ocr_get_info", json::object());
  ASSERT_TRUE(info.ok());
  // Compared as text, so key order and the absence of spaces are checked along with the values.
  EXPECT_EQ(info->dump(), R"({"available":false,"engine":"none","platform":"linux"})");

  auto ocr = dispatch_for_test("ocr_scan_image", {{"imageBase64", "iVBORw0KGgo="}});
  ASSERT_FALSE(ocr.ok());
  // The error is a plain JSON string, not an object.
  EXPECT_EQ(ocr.error(), json("Native OCR not available on this platform"));
}
