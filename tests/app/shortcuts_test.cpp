/*
 * Follows a shortcut from its text to the event a window receives: parsing, the portal's trigger
 * form, the configuration reader, the list of rows to register, the callbacks and real key grabs.
 * The first tests call these functions directly and use a recording target, which stores events
 * and queued jobs instead of acting on them. The X11 tests start an Xvfb for each test, set
 * DISPLAY to it before registering, press keys through xdotool and iterate the default main
 * context until the event shows up. They share the process-wide shortcut service and the
 * printscreen_enabled flag, so teardown resets both before it stops the server.
 */
#include "app/shortcuts.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/dispatcher.hpp"
#include "app/portal_shortcuts.hpp"

namespace pixmaron::app {
namespace {

// The keys the desktop portal is asked to bind: its modifier names and the key's own name.
TEST(PortalShortcuts, TriggersInThePortalsForm) {
  struct Case {
    const char* text;
    const char* trigger;
  };
  // Modifiers come out in a fixed order, not the written one: "Super+Alt+F5" gives "ALT+LOGO+F5".
  // Letters turn to lower case, and named keys take their keysym spelling, as PageDown gives
  // Page_Down.
  for (const Case& c : {Case{"CommandOrControl+Option+2", "CTRL+ALT+2"},
                        Case{"Ctrl+Shift+G", "CTRL+SHIFT+g"}, Case{"Super+Alt+F5", "ALT+LOGO+F5"},
                        Case{"Shift+PrintScreen", "SHIFT+Print"}, Case{"Ctrl+PageDown", "CTRL+Page_Down"},
                        Case{"Alt+Space", "ALT+space"}}) {
    auto hotkey = parse_shortcut_text(c.text);
    ASSERT_TRUE(hotkey.ok()) << c.text;
    EXPECT_EQ(portal_trigger(*hotkey), c.trigger) << c.text;
  }
}

// ---- the shortcut-text parser ----

TEST(ParseShortcutText, AcceptedTexts) {
  struct Case {
    const char* text;
    // A bit mask, so a modifier named twice counts once: "Shift+Shift+PrintScreen" and
    // "cmd+Command+z" each carry a single bit.
    uint8_t modifiers;
    // The key's one code, whatever way the text spells it: "a" gives KeyA, "pageup" gives PageUp
    // and "`" gives Backquote.
    const char* code;
  } cases[] = {
      {"CommandOrControl+Option+1", kModControl | kModAlt, "Digit1"},
      {" ctrl + shift + a ", kModControl | kModShift, "KeyA"},
      {"Ctrl+Alt+2", kModControl | kModAlt, "Digit2"},
      {"Control+Shift+G", kModControl | kModShift, "KeyG"},
      {"SUPER+f12", kModSuper, "F12"},
      {"Meta+F1", kModSuper, "F1"},
      {"cmd+Command+z", kModSuper, "KeyZ"},
      {"Shift+Shift+PrintScreen", kModShift, "PrintScreen"},
      {"Alt+`", kModAlt, "Backquote"},
      {"Alt+-", kModAlt, "Minus"},
      {"Alt+=", kModAlt, "Equal"},
      {"Alt+[", kModAlt, "BracketLeft"},
      {"Alt+]", kModAlt, "BracketRight"},
      {"Alt+\\", kModAlt, "Backslash"},
      {"Alt+;", kModAlt, "Semicolon"},
      {"Alt+'", kModAlt, "Quote"},
      {"Alt+,", kModAlt, "Comma"},
      {"Alt+.", kModAlt, "Period"},
      {"Alt+/", kModAlt, "Slash"},
      {"Alt+bracketRight", kModAlt, "BracketRight"},
      {"Ctrl+pageup", kModControl, "PageUp"},
      {"Ctrl+ArrowLeft", kModControl, "ArrowLeft"},
      {"Ctrl+Space", kModControl, "Space"},
      {"Ctrl+Escape", kModControl, "Escape"},
      // Unicode white space around the parts is trimmed (no-break space, ideographic space).
      {"\xc2\xa0"
       "Ctrl"
       "\xe3\x80\x80"
       "+"
       "\xe2\x80\x83"
       "X",
       kModControl, "KeyX"},
  };
  for (const auto& c : cases) {
    auto r = parse_shortcut_text(c.text);
    // Has to stop the test, since the lines below dereference the result. The streamed error is
    // evaluated only when the assertion fails, so a good result is not asked for its error.
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(r->modifiers, c.modifiers) << c.text;
    EXPECT_EQ(r->code, c.code) << c.text;
  }
}

TEST(ParseShortcutText, RefusedTextsNameTheWholeText) {
  const char* cases[] = {
      "F5",                 // a key alone
      "",                   // nothing
      "Ctrl+",              // no key
      "+A",                 // empty modifier
      "Ctrl++A",            // empty part in the middle
      "CmdOrCtrl+Shift+A",  // not a modifier name here
      "Hyper+A",
      "Ctrl+F13",  // beyond F12
      "Ctrl+F0",
      "Ctrl+F01",
      "Ctrl+Numpad1",
      "Ctrl+MediaPlayPause",
      "Ctrl+AB",
      "Ctrl+A+Shift",  // the key must be last
      "Ctrl+é",
  };
  for (const char* text : cases) {
    auto r = parse_shortcut_text(text);
    ASSERT_FALSE(r.ok()) << text;
    // The text is quoted as it was given, so the empty text leaves a message that ends right after
    // the colon and space.
    EXPECT_EQ(r.error(), std::string("Invalid hotkey format: ") + text);
  }
}

// ---- HotkeyConfig ----

json full_config() {
  // A valid base that tests alter one key at a time. All ten keys are present with distinct
  // combinations, except captureScroll, whose null means that no shortcut is set. A braced list
  // made up of pairs that start with a string becomes a JSON object.
  return json{{"captureScreen", "Ctrl+Alt+1"}, {"captureRegion", "Ctrl+Alt+2"},
              {"captureWindow", "Ctrl+Alt+3"}, {"captureOcr", "Ctrl+Alt+4"},
              {"captureQuick", "Ctrl+Alt+5"},  {"captureBeautify", "Ctrl+Alt+6"},
              {"captureGif", "Ctrl+Shift+G"},  {"captureTranslate", "Ctrl+Alt+7"},
              {"captureScroll", nullptr},      {"captureMarkup", "Ctrl+Alt+9"}};
}

TEST(HotkeyConfigReader, ReadsObjectFormAndBuildsTheRegistrationList) {
  json j = full_config();
  j.erase("captureScreen");
  j["capture"] = "Alt+S";   // the older name of the screen shortcut
  j["somethingElse"] = 42;  // ignored
  auto r = read_hotkey_config(j);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->capture_screen, "Alt+S");
  EXPECT_EQ(r->capture_markup, "Ctrl+Alt+9");
  EXPECT_FALSE(r->capture_scroll.has_value());

  // Without the second argument the markup row is left out, even though the configuration holds a
  // text for it.
  auto rows = registration_list(*r);
  std::vector<std::string> got;
  // One string per row keeps a failed comparison readable and checks label, text, id and row order
  // at once.
  for (const auto& row : rows) got.push_back(row.label + "|" + row.text + "|" + row.id);
  // Without Quick Markup the markup shortcut is left out; an absent scroll shortcut is empty.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "Capture|Alt+S|hotkey-capture",
                     "Capture Region|Ctrl+Alt+2|hotkey-capture-region",
                     "Capture Window|Ctrl+Alt+3|hotkey-capture-window",
                     "Capture OCR|Ctrl+Alt+4|hotkey-capture-ocr",
                     "Quick Capture|Ctrl+Alt+5|hotkey-capture-quick",
                     "Capture Beautify|Ctrl+Alt+6|hotkey-capture-beautify",
                     "GIF Recording|Ctrl+Shift+G|hotkey-capture-gif",
                     "Scrolling Screenshot||hotkey-capture-scroll",
                     "Capture Translate|Ctrl+Alt+7|hotkey-capture-translate",
                 }));
  // Where Quick Markup can copy, its shortcut comes last.
  rows = registration_list(*r, true);
  // The nine rows from above plus the markup row. It must stop the test here, because back() needs
  // a row.
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_EQ(rows.back().label + "|" + rows.back().text + "|" + rows.back().id,
            "Quick Markup|Ctrl+Alt+9|hotkey-capture-markup");
}

TEST(HotkeyConfigReader, RefusedForms) {
  auto without = [](const char* key) {
    json j = full_config();
    j.erase(key);
    return j;
  };
  auto with = [](const char* key, json v) {
    json j = full_config();
    j[key] = std::move(v);
    return j;
  };
  // captureScroll may be null, but captureRegion may not. Adding "capture" to a full configuration
  // gives the same field twice, and the error uses the newer name although the older key is the
  // extra one. A value that is neither an object nor an array is refused by its type, and an array
  // that is too short by its length.
  struct Case {
    json value;
    std::string reason;
  } cases[] = {
      {without("captureRegion"), "missing field `captureRegion`"},
      {without("captureTranslate"), "missing field `captureTranslate`"},
      {with("capture", "Alt+S"), "duplicate field `captureScreen`"},
      {with("captureGif", 5), "invalid type: integer `5`, expected a string"},
      {with("captureRegion", nullptr), "invalid type: null, expected a string"},
      {with("captureScroll", true), "invalid type: boolean `true`, expected a string"},
      {json("Ctrl+A"), "invalid type: string \"Ctrl+A\", expected struct HotkeyConfig"},
      {json::array({"a", "b"}), "invalid length 2, expected struct HotkeyConfig with 10 elements"},
  };
  for (const auto& c : cases) {
    auto r = read_hotkey_config(c.value);
    ASSERT_FALSE(r.ok()) << c.value.dump();
    EXPECT_EQ(r.error(), c.reason) << c.value.dump();
  }
}

TEST(HotkeyConfigReader, ArrayFormMayLeaveOutTheMarkupShortcut) {
  // Position decides the field: the eighth element, null, is the scroll shortcut and the ninth is
  // translate. The markup shortcut would be the tenth, so nine elements still make a whole
  // configuration. The strings are not checked as shortcuts at this stage; that happens on
  // registration.
  json nine = json::array({"A+1", "A+2", "A+3", "A+4", "A+5", "A+6", "A+7", nullptr, "A+8"});
  auto r = read_hotkey_config(nine);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->capture_translate, "A+8");
  EXPECT_FALSE(r->capture_markup.has_value());
}

TEST(HotkeyConfigReader, DispatcherRefusesBeforeUnregistering) {
  json j = full_config();
  j.erase("captureOcr");
  auto r = dispatch_for_test("update_shortcuts", json{{"config", j}});
  ASSERT_FALSE(r.ok());
  // The reader's own reason stands at the end, after the names of the argument and the command,
  // and the whole error is a JSON string.
  EXPECT_EQ(r.error(), json("invalid args `config` for command `update_shortcuts`: missing field "
                            "`captureOcr`"));
}

// ---- callbacks ----

struct RecordingTarget : CallbackTarget {
  // The answer to has_main_window(); a test sets it to false to play an application whose main
  // window is gone.
  bool main = true;
  // Window calls, emitted events and exits share one list, so a comparison also checks their order
  // and that nothing else happened.
  std::vector<std::string> events;
  // Jobs are kept and not run, so a test can count them and choose when the trace is written.
  std::vector<std::function<void()>> jobs;
  bool has_main_window() override { return main; }
  void bring_main_to_front() override { events.push_back("front"); }
  void emit(const std::string& e) override { events.push_back(e); }
  void exit_app(int32_t code) override { events.push_back("exit " + std::to_string(code)); }
  void run_blocking(std::function<void()> job) override { jobs.push_back(std::move(job)); }
};

TEST(ShortcutCallbacks, PressSendsAndTracesReleaseAndMissingMainDoNothing) {
  RecordingTarget t;
  on_global_shortcut(t, "hotkey-capture-ocr", ShortcutState::Released);
  EXPECT_TRUE(t.events.empty());
  on_global_shortcut(t, "hotkey-capture-ocr", ShortcutState::Pressed);
  EXPECT_EQ(t.events, std::vector<std::string>{"hotkey-capture-ocr"});
  EXPECT_EQ(t.jobs.size(), 1u);  // the trace runs on the blocking pool

  // Without a main window a press adds neither an event nor a job, so both counts stay at 1.
  t.main = false;
  on_global_shortcut(t, "hotkey-capture-ocr", ShortcutState::Pressed);
  EXPECT_EQ(t.events.size(), 1u);
  EXPECT_EQ(t.jobs.size(), 1u);

  // PrintScreen needs no window and writes no trace.
  on_printscreen_pressed(t, ShortcutState::Released);
  // The target still has no main window here, which is what shows that PrintScreen does not depend
  // on one.
  on_printscreen_pressed(t, ShortcutState::Pressed);
  EXPECT_EQ(t.events, (std::vector<std::string>{"hotkey-capture-ocr", "printscreen-pressed"}));
  EXPECT_EQ(t.jobs.size(), 1u);
}

// ---- real key grabs on a private X server ----

class ScopedEnv {
 public:
  // A null value removes the variable for the lifetime of the object. The old value is copied
  // first, because the pointer from getenv may not outlive the setenv that follows.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // Puts back the earlier state, and keeps a variable that was unset apart from one that was set
  // to an empty text.
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

bool have_program(const char* name) {
  // The path is a newly allocated string that the caller must free; g_free accepts the null that
  // stands for "not found".
  gchar* path = g_find_program_in_path(name);
  bool found = path != nullptr;
  g_free(path);
  return found;
}

// Iterates the default main context until `done` holds or the time is up.
template <class F>
bool pump_until(F done, std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
  // The steady clock keeps the limit right even when the system time is changed during the wait.
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    // Dispatches whatever is ready without blocking, so that the condition and the time limit are
    // looked at again after each batch.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last round picks up events that arrived during the final sleep. With a condition that is
  // always false the function simply pumps for the whole time, which tests use to show that
  // nothing more arrives.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  return done();
}

// Gives each test an X server, a data directory and a recording target of its own, so key grabs
// and trace lines stay away from the user's session.
class X11Shortcuts : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping leaves out the test body, but TearDown still runs, so it has to cope with a server
    // that was not started.
    if (!have_program("Xvfb") || !have_program("xdotool"))
      GTEST_SKIP() << "Xvfb or xdotool missing";
    // Read end of the server's standard output. With "-displayfd 1" Xvfb picks a free display
    // number and writes it there, so several runs can go on side by side without agreeing on a
    // number.
    int out = -1;
    const char* argv[] = {"Xvfb",       "-displayfd", "1",   "-screen", "0",
                          "640x480x24", "-nolisten",  "tcp", nullptr};
    // G_SPAWN_DO_NOT_REAP_CHILD below leaves the child to this fixture; without it the waitpid in
    // TearDown would have no process to wait for.
    GError* error = nullptr;
    ASSERT_TRUE(g_spawn_async_with_pipes(
        nullptr, const_cast<char**>(argv), nullptr,
        static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL |
                                 G_SPAWN_DO_NOT_REAP_CHILD),
        nullptr, nullptr, &xvfb_, nullptr, &out, nullptr, &error))
        << (error ? error->message : "");
    std::string number;
    // The loop below blocks until the server has written its number and a newline, so the server
    // is up once it ends. If Xvfb exits early, read meets the end of the pipe and the number stays
    // empty, which the assertion catches.
    char c;
    while (read(out, &c, 1) == 1 && c != '\n') number += c;
    close(out);
    ASSERT_FALSE(number.empty()) << "Xvfb did not report its display";
    display_ = ":" + number;
    display_env_.emplace("DISPLAY", display_.c_str());
    // Taken away so that a test started inside a Wayland session still sees an X display and
    // nothing else.
    wayland_env_.emplace("WAYLAND_DISPLAY", nullptr);
    data_dir_ = std::filesystem::temp_directory_path() /
                ("pixmaron-shortcuts-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(data_dir_);
    data_env_.emplace("XDG_DATA_HOME", data_dir_.c_str());
    target_ = std::make_shared<RecordingTarget>();
    // The flag belongs to the process, so a value left by an earlier test would make
    // update_shortcuts bind PrintScreen as well.
    printscreen_enabled.store(false);
  }

  void TearDown() override {
    // Comes before the kill, while the X connection still has a server at its other end.
    GlobalShortcutService::instance().shutdown();
    printscreen_enabled.store(false);
    // Zero when SetUp skipped or failed before the spawn. kill with pid 0 would signal the test's
    // whole process group.
    if (xvfb_ > 0) {
      kill(xvfb_, SIGTERM);
      waitpid(xvfb_, nullptr, 0);
      g_spawn_close_pid(xvfb_);
    }
    // The overload with an error code does not throw, so a failed clean-up cannot hide the result
    // of the test.
    std::error_code ec;
    if (!data_dir_.empty()) std::filesystem::remove_all(data_dir_, ec);
  }

  // Presses keys with xdotool on the private server and gives the events time to arrive.
  void press(const std::string& keys) {
    // Several key groups separated by spaces become separate arguments.
    std::vector<std::string> parts;
    std::istringstream in(keys);
    for (std::string p; in >> p;) parts.push_back(p);
    std::vector<char*> full{const_cast<char*>("xdotool"), const_cast<char*>("key"),
                            const_cast<char*>("--delay"), const_cast<char*>("20")};
    // These pointers lead into the strings of `parts`, so that vector must be complete before this
    // loop and stay unchanged until xdotool has run.
    for (auto& p : parts) full.push_back(p.data());
    full.push_back(nullptr);
    int status = 0;
    GError* error = nullptr;
    ASSERT_TRUE(g_spawn_sync(nullptr, full.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                             nullptr, nullptr, &status, &error))
        << (error ? error->message : "");
    EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << "xdotool key " << keys;
  }

  size_t count(const std::string& event) const {
    return static_cast<size_t>(std::count(target_->events.begin(), target_->events.end(), event));
  }

  // Answers an empty text when the file does not exist, so a missing trace shows up as a failed
  // search.
  std::string trace_text() const {
    std::ifstream in(data_dir_ / "app.pixmaron" / "pixmaron-support-trace.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  GPid xvfb_ = 0;
  std::string display_;
  // Destroyed after TearDown has run, so the environment returns to its old state only once the
  // service is shut down.
  std::optional<ScopedEnv> display_env_, wayland_env_, data_env_;
  std::filesystem::path data_dir_;
  std::shared_ptr<RecordingTarget> target_;
};

TEST_F(X11Shortcuts, RegisteredCombinationSendsItsEventWhateverTheLocks) {
  HotkeyConfig config = *read_hotkey_config(full_config());
  testing::internal::CaptureStdout();
  auto errors = update_shortcuts(target_, config);
  std::string out = testing::internal::GetCapturedStdout();
  // front() is evaluated only when the expectation fails, and then the list has at least one
  // entry.
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_NE(out.find("Registered shortcut: Ctrl+Alt+2 -> hotkey-capture-region\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Registered shortcut: Ctrl+Shift+G -> hotkey-capture-gif\n"),
            std::string::npos);
  // Nine non-empty rows (the markup shortcut last, an X display being there); the empty
  // scroll row prints nothing.
  EXPECT_NE(out.find("Registered shortcut: Ctrl+Alt+9 -> hotkey-capture-markup\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 9);

  press("ctrl+alt+9");
  ASSERT_TRUE(pump_until([&] { return count("hotkey-capture-markup") >= 1; }));
  // Cleared so that the exact comparison and the job count further down see the next press alone.
  target_->events.clear();
  target_->jobs.clear();
  press("ctrl+alt+2");
  ASSERT_TRUE(pump_until([&] { return count("hotkey-capture-region") >= 1; }));
  // The release of the key sends nothing more.
  pump_until([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(target_->events, std::vector<std::string>{"hotkey-capture-region"});

  // The trace line follows on the blocking pool.
  ASSERT_EQ(target_->jobs.size(), 1u);
  // The recording target only stored the job, so the test runs it by hand before it looks for the
  // trace line.
  target_->jobs[0]();
  EXPECT_NE(trace_text().find("\tshortcut.emitted\thotkey-capture-region\n"), std::string::npos)
      << trace_text();

  // With CapsLock and with NumLock on, the combination still works.
  press("Caps_Lock ctrl+shift+g Caps_Lock");
  ASSERT_TRUE(pump_until([&] { return count("hotkey-capture-gif") == 1; }));
  // The lock key is tapped before and after the combination: the first tap turns it on, the second
  // turns it off again for the next step. X reports an active lock as a modifier, so a grab for
  // the plain combination alone would miss this press.
  press("Num_Lock ctrl+alt+3 Num_Lock");
  ASSERT_TRUE(pump_until([&] { return count("hotkey-capture-window") == 1; }));

  // Other modifiers do not match: Ctrl+Alt+Shift+2 is not Ctrl+Alt+2.
  press("ctrl+alt+shift+2");
  pump_until([] { return false; }, std::chrono::milliseconds(200));
  // Still the one event from the first press of Ctrl+Alt+2.
  EXPECT_EQ(count("hotkey-capture-region"), 1u);

  // A new configuration replaces the old one entirely.
  json j = full_config();
  j["captureRegion"] = "Super+R";
  ASSERT_TRUE(update_shortcuts(target_, *read_hotkey_config(j)).empty());
  press("ctrl+alt+2");
  press("super+r");
  // One event from before plus the one for Super+R makes 2. An old grab left in place could reach
  // 2 as well, so the next line asks the service itself about Ctrl+Alt+2.
  ASSERT_TRUE(pump_until([&] { return count("hotkey-capture-region") == 2; }));
  EXPECT_FALSE(GlobalShortcutService::instance().is_registered(*parse_shortcut_text("Ctrl+Alt+2")));
}

// Grabs Ctrl+Alt+<digit> as another X client would, over its own connection.
struct OtherClientGrab {
  xcb_connection_t* conn = nullptr;
  explicit OtherClientGrab(const std::string& display, xcb_keysym_t keysym, uint16_t mods) {
    // xcb_connect returns an object even when it fails, so the error has to be asked for
    // separately and the object still needs xcb_disconnect.
    conn = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(conn)) return;
    const xcb_setup_t* setup = xcb_get_setup(conn);
    xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
    uint8_t first = setup->min_keycode;
    // The range includes both ends, hence the 1: keycodes 8 to 255 give 248, which still fits in
    // eight bits.
    uint8_t n = setup->max_keycode - setup->min_keycode + 1;
    auto* map =
        xcb_get_keyboard_mapping_reply(conn, xcb_get_keyboard_mapping(conn, first, n), nullptr);
    xcb_keycode_t keycode = 0;
    if (map) {
      xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
      // The table lists the keysyms key by key, a fixed number for each. With 7 per key and a
      // first keycode of 8, index 15 belongs to 8 + 15 / 7 = 10.
      for (int i = 0; i < n * map->keysyms_per_keycode && !keycode; ++i) {
        if (syms[i] == keysym) keycode = first + i / map->keysyms_per_keycode;
      }
      free(map);
    }
    auto cookie = xcb_grab_key_checked(conn, 1, screen->root, mods, keycode, XCB_GRAB_MODE_ASYNC,
                                       XCB_GRAB_MODE_ASYNC);
    // Waits for the server's answer, so the grab is in force when the constructor returns. A
    // non-null result means it was refused, and the caller has to free it.
    if (auto* e = xcb_request_check(conn, cookie)) {
      free(e);
      keycode = 0;
    }
    grabbed = keycode != 0;
  }
  ~OtherClientGrab() {
    // Closing the connection makes the server drop the grab, so the combination is free again when
    // the object goes out of scope.
    if (conn) xcb_disconnect(conn);
  }
  bool grabbed = false;
};

TEST_F(X11Shortcuts, FailuresAreListedInRegistrationOrder) {
  // Must exist before update_shortcuts runs, since the server gives a key to the first client that
  // asks. For plain ASCII characters the keysym equals the character code, so '5' serves as one.
  OtherClientGrab other(display_, '5', XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1);
  ASSERT_TRUE(other.grabbed);

  json j = full_config();
  j["captureWindow"] = "F5";
  j["captureOcr"] = "CmdOrCtrl+4";
  j["captureScroll"] = "";
  j["captureMarkup"] = "not a shortcut";  // registered last (an X display is there): its error last
  j["captureTranslate"] = "Ctrl+Alt+2";   // the same combination as the region shortcut
  auto errors = update_shortcuts(target_, *read_hotkey_config(j));
  // Window, OCR, quick, translate and markup fail, in that order. The empty scroll text counts as
  // no shortcut and adds no error.
  ASSERT_EQ(errors.size(), 5u);
  EXPECT_EQ(errors[4], "Quick Markup (not a shortcut): Invalid hotkey format: not a shortcut");
  EXPECT_EQ(errors[0], "Capture Window (F5): Invalid hotkey format: F5");
  EXPECT_EQ(errors[1], "Capture OCR (CmdOrCtrl+4): Invalid hotkey format: CmdOrCtrl+4");
  // rfind with position 0 matches only at the start, so this checks the label and the text and
  // leaves the rest of the message open.
  EXPECT_EQ(errors[2].rfind("Quick Capture (Ctrl+Alt+5): ", 0), 0u) << errors[2];
  EXPECT_NE(errors[2].find("already grabbed by another program"), std::string::npos) << errors[2];
  // The region shortcut comes earlier in the list and keeps Ctrl+Alt+2; the later row with the
  // same combination is the one refused.
  EXPECT_EQ(errors[3].rfind("Capture Translate (Ctrl+Alt+2): ", 0), 0u) << errors[3];

  // The refused combination is left wholly to the other client; the rest work.
  auto& service = GlobalShortcutService::instance();
  EXPECT_FALSE(service.is_registered(*parse_shortcut_text("Ctrl+Alt+5")));
  press("ctrl+alt+1");
  ASSERT_TRUE(pump_until([&] { return count("hotkey-capture") == 1; }));
  EXPECT_EQ(count("hotkey-capture-quick"), 0u);

  // Through the command the answer is the same list as JSON.
  auto r = dispatch_for_test("update_shortcuts", json{{"config", j}});
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r->is_array());
  // The same five again: grabs from the first call are given up before new ones are made,
  // otherwise Ctrl+Alt+1 and the other working rows would be refused too.
  EXPECT_EQ(r->size(), 5u);
  EXPECT_EQ((*r)[0], "Capture Window (F5): Invalid hotkey format: F5");
}

TEST_F(X11Shortcuts, CombinationsEveryApplicationUsesAreNotGrabbed) {
  json j = full_config();
  j["captureScreen"] = "Control+C";
  j["captureRegion"] = "CommandOrControl+V";
  j["captureWindow"] = "Ctrl+Shift+Z";
  j["captureOcr"] = "Ctrl+Shift+C";  // a terminal's copy, not one of every application's
  auto errors = update_shortcuts(target_, *read_hotkey_config(j));
  // The parsed combination decides, not its spelling, so "Control+C" and "CommandOrControl+V" are
  // both caught, while the message repeats the text as written.
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0], "Capture (Control+C): used by every application of the desktop; not taken globally");
  EXPECT_EQ(errors[1].rfind("Capture Region (CommandOrControl+V): used by every application", 0), 0u) << errors[1];
  EXPECT_EQ(errors[2].rfind("Capture Window (Ctrl+Shift+Z): used by every application", 0), 0u) << errors[2];
  auto& service = GlobalShortcutService::instance();
  EXPECT_FALSE(service.is_registered(*parse_shortcut_text("Ctrl+C")));
  EXPECT_FALSE(service.is_registered(*parse_shortcut_text("Ctrl+V")));
  EXPECT_TRUE(service.is_registered(*parse_shortcut_text("Ctrl+Shift+C")));
}

TEST_F(X11Shortcuts, PrintScreenBindsOnceAndFollowsUpdates) {
  auto& service = GlobalShortcutService::instance();
  // Built directly, because the parser refuses a key without a modifier.
  Hotkey print{0, "PrintScreen"};
  testing::internal::CaptureStderr();
  set_printscreen_enabled(target_, true);
  set_printscreen_enabled(target_, true);  // already bound: nothing changes
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(service.is_registered(print));

  press("Print");
  ASSERT_TRUE(pump_until([&] { return count("printscreen-pressed") >= 1; }));
  // The wait above ends at the first event; these extra 200 ms give a second one, from a double
  // binding or the key's release, time to show up.
  pump_until([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(count("printscreen-pressed"), 1u);  // bound once: one event per press
  EXPECT_TRUE(target_->jobs.empty());           // no trace line for PrintScreen

  // update_shortcuts removes everything and binds PrintScreen again while it is enabled.
  ASSERT_TRUE(update_shortcuts(target_, *read_hotkey_config(full_config())).empty());
  EXPECT_TRUE(service.is_registered(print));

  // Disabling unbinds it and leaves the capture shortcuts alone.
  set_printscreen_enabled(target_, false);
  EXPECT_FALSE(service.is_registered(print));
  EXPECT_TRUE(service.is_registered(*parse_shortcut_text("Ctrl+Alt+1")));
  press("Print");
  pump_until([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(count("printscreen-pressed"), 1u);
  // The flag is off now, so this update binds the capture shortcuts and leaves PrintScreen alone.
  ASSERT_TRUE(update_shortcuts(target_, *read_hotkey_config(full_config())).empty());
  EXPECT_FALSE(service.is_registered(print));

  // A PrintScreen grab held by another client is reported with the registration text.
  OtherClientGrab other(display_, 0xff61 /* Print */, 0);
  // Succeeds because the service has let go of the key; a grab still held by it would make the
  // server refuse this one.
  ASSERT_TRUE(other.grabbed);
  testing::internal::CaptureStderr();
  set_printscreen_enabled(target_, true);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(
      err.rfind("[PrintScreen] Registration failed: Failed to register PrintScreen shortcut: ", 0),
      0u)
      << err;
  // The flag stayed on although the grab failed, so the update tries PrintScreen again and lists
  // the failure beside nine capture shortcuts that work.
  auto errors = update_shortcuts(target_, *read_hotkey_config(full_config()));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("PrintScreen: Failed to register PrintScreen shortcut: ", 0), 0u);
}

TEST_F(X11Shortcuts, PrintScreenIsRefusedOnPureWayland) {
  // Hides the fixture's server for this test. Both locals are undone at the end of the body, so
  // TearDown sees DISPLAY as SetUp left it.
  ScopedEnv no_display("DISPLAY", nullptr);
  ScopedEnv wayland("WAYLAND_DISPLAY", "");  // an empty value counts as present
  testing::internal::CaptureStderr();
  set_printscreen_enabled(target_, true);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[PrintScreen] Registration failed: PrintScreen global shortcut not supported on pure "
            "Wayland\n");
  EXPECT_TRUE(printscreen_enabled.load());  // stored before the refusal

  json j = full_config();
  // Empty texts register nothing and give no error, which leaves PrintScreen as the one possible
  // entry in the list.
  for (auto& [key, v] : j.items()) v = "";
  auto errors = update_shortcuts(target_, *read_hotkey_config(j));
  EXPECT_EQ(errors, std::vector<std::string>{
                        "PrintScreen: PrintScreen global shortcut not supported on pure Wayland"});
}

}  // namespace
}  // namespace pixmaron::app
