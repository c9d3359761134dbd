// The command table and the argument rules every command shares.
#include <gtest/gtest.h>

#include <set>

#include "app/dispatcher.hpp"

using namespace pixmaron;
using namespace pixmaron::app;

TEST(CommandTable, HoldsEachNameOnce) {
  // The 95 commands of the capture, windows and online services, the four of the credential
  // store, the clipboard image read for a paste, the two that take a page's raw pixels (save
  // and copy), the three of an image composed ahead (prepare, save, copy), the overlay cover's
  // drag read by the overlay page and its cut-out selection, the settings storage check, the
  // two of a recorded GIF kept natively (its save and its release), and whether global shortcuts
  // reach every application.
  std::set<std::string> names;
  for (const auto& c : command_table()) names.insert(c.name);
  EXPECT_EQ(command_table().size(), 111u);
  EXPECT_EQ(names.size(), 111u);
  for (const char* n : {"credential_get", "credential_set", "credential_delete", "credential_store_status",
                        "read_clipboard_image", "save_image_pixels", "copy_image_pixels_to_clipboard",
                        "prepare_image_pixels", "save_prepared_image", "copy_prepared_image_to_clipboard",
                        "get_overlay_cover_gesture", "take_screenshot_region", "check_settings_storage",
                        "save_recorded_gif", "release_recorded_gif", "global_shortcuts_support"})
    EXPECT_TRUE(names.count(n)) << n;
}

TEST(CommandTable, NamesMatchWholeAndCaseSensitively) {
  EXPECT_NE(find_command("set_close_to_tray"), nullptr);
  for (const char* near : {"Set_close_to_tray", "set_close_to_tray ", " set_close_to_tray",
                           "set_close_to", "set_close_to_tray2", ""})
    EXPECT_EQ(find_command(near), nullptr) << '"' << near << '"';
}

TEST(CommandTable, KindsOfRepresentativeCommands) {
  struct Row {
    const char* name;
    CommandKind kind;
    bool caller;
  };
  const Row rows[] = {
      {"set_close_to_tray", CommandKind::Sync, false},
      {"set_start_minimized", CommandKind::Async, false},
      {"convert_to_webp", CommandKind::Async, false},
      {"get_monitors", CommandKind::Sync, false},
      {"check_wayland", CommandKind::Sync, false},
      {"start_gif_recording", CommandKind::Sync, false},
      {"start_scroll_capture", CommandKind::Sync, false},
      {"cleanup_scroll_capture_result", CommandKind::Sync, false},
      {"acknowledge_legacy_consumer", CommandKind::Async, true},
      {"capture_region", CommandKind::Async, false},
      {"save_file", CommandKind::Async, false},
      {"install_finalized_png", CommandKind::Sync, true},
      {"upload_to_cloud", CommandKind::Async, false},
  };
  for (const auto& r : rows) {
    const auto* c = find_command(r.name);
    ASSERT_NE(c, nullptr) << r.name;
    EXPECT_EQ(c->kind, r.kind) << r.name;
    EXPECT_EQ(c->caller, r.caller) << r.name;
  }
}

namespace {
std::string check(const char* name, const json& args, bool bytes = false) {
  auto e = check_arguments(*find_command(name), args, bytes);
  return e ? *e : "ok";
}
}  // namespace

TEST(ArgumentRules, MissingWrongAndOptionalValues) {
  struct Row {
    const char* name;
    json args;
    std::string expected;
  };
  const std::string webp = "invalid args `imageData` for command `convert_to_webp`: ";
  const std::string q = "invalid args `quality` for command `convert_to_webp`: ";
  const Row rows[] = {
      {"set_close_to_tray", json::object(),
       "invalid args `value` for command `set_close_to_tray`: command set_close_to_tray missing "
       "required key value"},
      {"set_close_to_tray", {{"value", nullptr}},
       "invalid args `value` for command `set_close_to_tray`: invalid type: null, expected a boolean"},
      {"set_close_to_tray", {{"value", true}, {"other", 3}}, "ok"},
      {"set_close_to_tray", {{"value", 1}},
       "invalid args `value` for command `set_close_to_tray`: invalid type: integer `1`, expected a "
       "boolean"},
      {"convert_to_webp", {{"imageData", "x"}}, "ok"},
      {"convert_to_webp", {{"imageData", "x"}, {"quality", nullptr}}, "ok"},
      {"convert_to_webp", {{"imageData", "x"}, {"quality", 0.5}}, "ok"},
      {"convert_to_webp", {{"imageData", "x"}, {"quality", "high"}},
       q + "invalid type: string \"high\", expected f64"},
      {"convert_to_webp", {{"imageData", 12}}, webp + "invalid type: integer `12`, expected a string"},
      {"save_file", {{"path", "/tmp/a"}, {"data", {0, 255, 7}}}, "ok"},
      {"save_file", {{"path", "/tmp/a"}, {"data", {0, 256}}},
       "invalid args `data` for command `save_file`: invalid value: integer `256`, expected u8"},
      {"save_file", {{"path", "/tmp/a"}, {"data", {1.5}}},
       "invalid args `data` for command `save_file`: invalid type: floating point `1.5`, expected u8"},
      {"get_window_thumbnail", {{"windowId", 4294967295u}, {"maxSize", 0}}, "ok"},
      {"get_window_thumbnail", {{"windowId", 4294967296u}, {"maxSize", 0}},
       "invalid args `windowId` for command `get_window_thumbnail`: invalid value: integer "
       "`4294967296`, expected u32"},
      {"get_window_thumbnail", {{"windowId", -1}, {"maxSize", 0}},
       "invalid args `windowId` for command `get_window_thumbnail`: invalid value: integer `-1`, "
       "expected u32"},
      {"get_window_thumbnail", {{"windowId", 1.5}, {"maxSize", 0}},
       "invalid args `windowId` for command `get_window_thumbnail`: invalid type: floating point "
       "`1.5`, expected u32"},
      {"show_recording_toolbar",
       {{"regionX", -2147483648LL}, {"regionY", 2147483647}, {"regionWidth", 1}, {"regionHeight", 1}},
       "ok"},
      {"show_recording_toolbar",
       {{"regionX", -2147483649LL}, {"regionY", 0}, {"regionWidth", 1}, {"regionHeight", 1}},
       "invalid args `regionX` for command `show_recording_toolbar`: invalid value: integer "
       "`-2147483649`, expected i32"},
      {"cancel_capture", {{"requestId", "not-a-uuid"}},
       "invalid args `requestId` for command `cancel_capture`: UUID parsing failed: invalid length: "
       "expected length 32 for simple format, found 10"},
      {"cancel_capture", {{"requestId", "6F9619FF-8B86-D011-B42D-00C04FC964FF"}}, "ok"},
  };
  for (const auto& r : rows) EXPECT_EQ(check(r.name, r.args), r.expected) << r.name << ' ' << r.args;
}

// Bytes that the bridge read from a typed array arrive as a binary value: a byte argument takes
// them as they are; any other argument answers as it did for the typed array sent as JSON (an
// object, "map").
TEST(ArgumentRules, BinaryValuesAreByteArguments) {
  const json data = json::binary({0, 255, 7});
  EXPECT_EQ(check("save_file", {{"path", "/tmp/a"}, {"data", data}}), "ok");
  EXPECT_EQ(check("save_file", {{"path", data}, {"data", {1}}}),
            "invalid args `path` for command `save_file`: invalid type: map, expected a string");
  core::CommandContext ctx;
  ctx.args = {{"data", data}, {"list", {1, 2}}};
  EXPECT_EQ(ctx.bytes("data"), (std::vector<uint8_t>{0, 255, 7}));
  EXPECT_EQ(ctx.take_bytes("data"), (std::vector<uint8_t>{0, 255, 7}));
  EXPECT_EQ(ctx.take_bytes("list"), (std::vector<uint8_t>{1, 2}));
}

TEST(ArgumentRules, FirstFailingArgumentInTableOrderWins) {
  // Both `windowId` and `maxSize` are wrong: only the first is reported.
  EXPECT_EQ(check("get_window_thumbnail", {{"windowId", "a"}, {"maxSize", "b"}}),
            "invalid args `windowId` for command `get_window_thumbnail`: invalid type: string "
            "\"a\", expected u32");
  // A command without arguments accepts anything.
  EXPECT_EQ(check("capture_status", {{"junk", 1}}), "ok");
}

TEST(ArgumentRules, BytesPayloadFailsEveryKeyedArgument) {
  EXPECT_EQ(check("set_close_to_tray", json::object(), true),
            "invalid args `value` for command `set_close_to_tray`: command set_close_to_tray "
            "expected a value for key value but the IPC call used a bytes payload");
  EXPECT_EQ(check("capture_status", json::object(), true), "ok");
}

TEST(Dispatch, UnknownOrUnbuiltNamesAreNotHandled) {
  // Not handled means the shell answers "Command {} not found" with the name as sent.
  pixmaron::shell::Invocation inv;
  inv.command = "Set_close_to_tray";
  EXPECT_FALSE(invoke_handler(inv));
}
