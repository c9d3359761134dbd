#include "app/tray.hpp"

#include <dlfcn.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <set>
#include <map>
#include <thread>

#include "app/dispatcher.hpp"
#include "app/tray_icon_file.hpp"
#include "app/tray_labels.hpp"
#include "common/guarded.hpp"

namespace pixmaron::app {
namespace {

// Stands in for the program behind the tray and logs calls in order, so a test can compare the
// sequence as well as the content. Setting main to false plays a missing main window. exit_app
// merely logs, which lets a test go on after Quit, and run_blocking runs the job inline, so its
// effects are there when the call returns.
struct RecordingTarget : CallbackTarget {
  bool main = true;
  std::vector<std::string> log;
  bool has_main_window() override { return main; }
  void bring_main_to_front() override { log.push_back("front"); }
  void emit(const std::string& e) override { log.push_back("emit " + e); }
  void exit_app(int32_t code) override { log.push_back("exit " + std::to_string(code)); }
  void run_blocking(std::function<void()> job) override { job(); }
};

// What a test needs between its trays: no stored language or shortcut texts, no poisoned slot and
// no icon folder (a test process never runs the exit clean-up, which removes it).
void reset_tray_state() {
  // The icon folder and both slots are shared by the whole process. Whatever one test stored would
  // otherwise show up in the next test's menu, as creating a tray starts from the stored values.
  remove_tray_icon_file();
  tray_language_slot().lock()->reset();
  tray_language_slot().clear_poison();
  tray_shortcut_texts().lock()->reset();
  tray_shortcut_texts().clear_poison();
}

// Poisons a slot as a holder that fails inside its lock does.
template <class T>
void poison_by_throwing(Guarded<T>& slot) {
  try {
    // The guard lives inside the try block, so it is destroyed while the exception unwinds, before
    // the handler runs. That is what marks the slot; a guard declared outside would be released
    // normally.
    auto guard = slot.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

// Separators become "---", which keeps positions in the list equal to positions in the menu. The
// indexes used further down rely on that: 1 is the region capture, 8 scrolling, 11 open and 17
// quit.
std::vector<std::string> texts_of(const TrayMenu& menu) {
  std::vector<std::string> out;
  for (const auto& e : menu) out.push_back(e.separator() ? "---" : e.text);
  return out;
}

class TrayModel : public ::testing::Test {
 protected:
  void SetUp() override { reset_tray_state(); }
  void TearDown() override { reset_tray_state(); }
};

TEST_F(TrayModel, EnglishMenuWithDefaultShortcutTexts) {
  // No shortcut map is stored at this point, so the texts after the labels are the defaults. Two
  // spaces divide label and shortcut, and items without a default, such as the scrolling
  // screenshot, show the bare label.
  auto menu = build_tray_menu("en");
  ASSERT_TRUE(menu.ok());
  EXPECT_EQ(texts_of(*menu), (std::vector<std::string>{
                                 "Capture Screen  Ctrl+Alt+1",
                                 "Capture Region  Ctrl+Alt+2",
                                 "Capture Window  Ctrl+Alt+3",
                                 "OCR Capture  Ctrl+Alt+4",
                                 "Translate Screen  Ctrl+Alt+7",
                                 "Quick Capture  Ctrl+Alt+5",
                                 "Capture & Beautify  Ctrl+Alt+6",
                                 "Record GIF  Ctrl+Shift+G",
                                 "Scrolling Screenshot",
                                 "Upload Last Screenshot",
                                 "---",
                                 "Open Pixmaron",
                                 "Preferences…",
                                 "---",
                                 "About Pixmaron",
                                 "Check for Updates…",
                                 "---",
                                 "Quit Pixmaron",
                             }));
  // The ids are what a click hands to on_tray_menu_event, so their order has to match the labels
  // above. Separators carry an empty id.
  std::vector<std::string> ids;
  for (const auto& e : *menu) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"capture_screen", "capture_region", "capture_window",
                                           "capture_ocr", "capture_translate", "capture_quick",
                                           "capture_beautify", "capture_gif", "capture_scroll",
                                           "upload_last_screenshot", "", "show", "preferences", "",
                                           "about", "check_updates", "", "quit"}));
}

TEST_F(TrayModel, NineteenLanguages) {
  struct Case {
    const char* lang;
    const char* region;
    const char* scroll;
    const char* open;
    const char* quit;
  } cases[] = {
      {"en", "Capture Region", "Scrolling Screenshot", "Open Pixmaron", "Quit Pixmaron"},
      {"vi", "Chụp Vùng Chọn", "Chụp cuộn trang", "Mở Pixmaron", "Thoát Pixmaron"},
      {"zh", "区域截图", "滚动截图", "打开 Pixmaron", "退出 Pixmaron"},
      {"ja", "範囲をキャプチャ", "スクロールスクリーンショット", "Pixmaron を開く",
       "Pixmaron を終了"},
      {"ko", "영역 캡처", "스크롤 스크린샷", "Pixmaron 열기", "Pixmaron 종료"},
      {"es", "Capturar Región", "Captura con Desplazamiento", "Abrir Pixmaron",
       "Salir de Pixmaron"},
      {"fr", "Capturer une Région", "Capture par Défilement", "Ouvrir Pixmaron",
       "Quitter Pixmaron"},
      {"de", "Bereich aufnehmen", "Scrolling-Screenshot", "Pixmaron öffnen", "Pixmaron beenden"},
      {"pt", "Capturar Região", "Captura com Rolagem", "Abrir Pixmaron", "Sair do Pixmaron"},
      {"ru", "Снимок области", "Скриншот с прокруткой", "Открыть Pixmaron", "Выйти из Pixmaron"},
      {"tr", "Bölge Yakala", "Kaydırmalı Ekran Görüntüsü", "Pixmaron'ı Aç", "Pixmaron'tan Çık"},
      {"ar", "التقاط منطقة", "لقطة تمرير", "فتح Pixmaron", "إنهاء Pixmaron"},
      {"it", "Cattura Regione", "Cattura a Scorrimento", "Apri Pixmaron", "Esci da Pixmaron"},
      {"th", "จับภาพพื้นที่", "ภาพหน้าจอเลื่อน", "เปิด Pixmaron", "ออกจาก Pixmaron"},
      {"hi", "क्षेत्र कैप्चर", "स्क्रॉलिंग स्क्रीनशॉट", "Pixmaron खोलें", "Pixmaron छोड़ें"},
      {"id", "Tangkap Area", "Tangkapan Gulir", "Buka Pixmaron", "Keluar Pixmaron"},
      {"nl", "Gebied vastleggen", "Scrollend Schermopname", "Pixmaron openen",
       "Pixmaron afsluiten"},
      {"pl", "Zrzut obszaru", "Zrzut Przewijany", "Otwórz Pixmaron", "Zakończ Pixmaron"},
      {"uk", "Знімок області", "Скріншот з прокруткою", "Відкрити Pixmaron", "Вийти з Pixmaron"},
  };
  // A language added to the tray without a row here fails at once, before the loop could pass over
  // it.
  ASSERT_EQ(std::size(cases), kTrayLanguages.size());
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_tray_language(c.lang), c.lang);
    auto menu = build_tray_menu(c.lang);
    ASSERT_TRUE(menu.ok());
    // The shortcut part is the same in all languages; just the label in front of it is translated.
    EXPECT_EQ((*menu)[1].text, std::string(c.region) + "  Ctrl+Alt+2") << c.lang;
    EXPECT_EQ((*menu)[8].text, c.scroll) << c.lang;
    EXPECT_EQ((*menu)[11].text, c.open) << c.lang;
    EXPECT_EQ((*menu)[17].text, c.quit) << c.lang;
    // Every label of a language is its own text: no key leaks through as a label.
    for (const auto& e : *menu) {
      // tray_label returns the key itself when it finds no text, so an underscore in a menu text,
      // as in "capture_region", gives away a label that was not found.
      EXPECT_EQ(e.text.find('_'), std::string::npos) << c.lang << ": " << e.text;
    }
  }
  // Two languages may share a text: both open labels are "Abrir Pixmaron". The lines after it
  // cover a label that the menu does not show, an unknown key, which comes back unchanged, and an
  // unknown language, which reads as English.
  EXPECT_EQ(tray_label("open", "es"), tray_label("open", "pt"));
  EXPECT_EQ(tray_label("capture_markup", "de"), "Schnell markieren");
  EXPECT_EQ(tray_label("no_such_key", "de"), "no_such_key");
  EXPECT_EQ(tray_label("quit", "xx"), "Quit Pixmaron");
}

TEST_F(TrayModel, EveryLanguageHasEveryLabel) {
  // The labels come from the pages' catalogues: each of the nineteen languages has its own text
  // for every label English has, so no item falls back to English.
  std::map<std::string, std::set<std::string>> keys_of;
  // Collects the keys by language. insert reports false in second when the key is already there,
  // so a key listed twice for one language fails as well as an empty text.
  for (const auto& row : tray_label_texts()) {
    EXPECT_STRNE(row.text, "") << row.language << " " << row.key;
    EXPECT_TRUE(keys_of[row.language].insert(row.key).second) << row.language << " " << row.key;
  }
  // The 18 menu entries less 3 separators leave 15 item labels, and capture_markup, which has a
  // label but no menu item, makes 16.
  EXPECT_EQ(keys_of["en"].size(), 16u);
  // The number of languages is checked before the loop, because operator[] quietly adds an empty
  // set for a language that is missing. Comparing whole key sets then finds missing and surplus
  // keys.
  ASSERT_EQ(keys_of.size(), kTrayLanguages.size());
  for (const char* lang : kTrayLanguages) EXPECT_EQ(keys_of[lang], keys_of["en"]) << lang;
}

// Codes are matched exactly. Another letter case ("DE"), a script suffix ("zh-Hans") or a
// three-letter code ("deu") is not reduced to a known language but falls back to English.
TEST_F(TrayModel, LanguageCodesAreNormalisedToTheNineteen) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"de", "de"}, {"uk", "uk"}, {"DE", "en"},  {"zh-Hans", "en"}, {"zh", "zh"},
               {"", "en"},   {"x", "en"},  {"deu", "en"}, {"xx", "en"},      {"en", "en"}};
  for (const auto& c : cases) EXPECT_EQ(normalize_tray_language(c.in), c.out) << c.in;
}

TEST_F(TrayModel, AcceleratorTexts) {
  // The keys are those of the shortcut settings, not the menu ids: the text of the item
  // capture_screen is stored under "capture".
  ShortcutTexts stored = {{"capture", "CommandOrControl+Option+1"},
                          {"capture_region", "CmdOrCtrl+Shift+R"},
                          {"capture_window", "Command+W"},
                          {"capture_ocr", "Cmd+Alt+O"},
                          {"capture_quick", ""},
                          {"capture_scroll", "Alt+S"}};
  struct Case {
    const char* key;
    bool with_snapshot;
    const char* shown;
  } cases[] = {
      {"capture", true, "Ctrl+Alt+1"},
      {"capture_region", true, "Ctrl+Shift+R"},
      {"capture_window", true, "Super+W"},  // Command is bound to the logo key
      {"capture_ocr", true, "Super+Alt+O"},
      {"capture_quick", true, ""},  // stored empty: no text
      {"capture_scroll", true, "Alt+S"},
      {"capture_gif", true, "Ctrl+Shift+G"},  // not stored: the default
      {"capture_markup", false, "Ctrl+Alt+9"},
      {"capture_translate", false, "Ctrl+Alt+7"},
      {"capture_scroll", false, ""},  // no default
      {"unknown", false, ""},
  };
  for (const auto& c : cases) {
    // An absent snapshot means that no map was ever stored. A present map that lacks the key leads
    // to the default too, but a key stored with an empty text does not: that shows no shortcut.
    auto snapshot = c.with_snapshot ? std::optional(stored) : std::nullopt;
    EXPECT_EQ(format_accelerator_text(c.key, snapshot), c.shown) << c.key;
  }
  // Every spelling a stored or re-recorded shortcut can have reads in one Linux form.
  struct Spelling {
    const char* stored;
    const char* shown;
  } spellings[] = {
      {"CommandOrControl+Option+1", "Ctrl+Alt+1"}, {"Control+Alt+8", "Ctrl+Alt+8"},
      {"ctrl+shift+g", "Ctrl+Shift+G"},            {"Super+Shift+F5", "Super+Shift+F5"},
      {"Meta+Alt+P", "Super+Alt+P"},               {"Control+Shift++", "Ctrl+Shift++"},
      {"Alt+Space", "Alt+Space"},                  {"", ""},
  };
  // In "Control+Shift++" the last plus is the key itself and not a divider, so cutting the text at
  // each plus sign would lose it. Letter case is evened out as well: "ctrl+shift+g" reads
  // "Ctrl+Shift+G".
  for (const auto& c : spellings) EXPECT_EQ(linux_shortcut_text(c.stored), c.shown) << c.stored;
  // With no shortcut the two dividing spaces are left out too, so the label has no trailing
  // blanks.
  EXPECT_EQ(tray_item_text("Capture Screen", ""), "Capture Screen");
  EXPECT_EQ(tray_item_text("Capture Screen", "Ctrl+1"), "Capture Screen  Ctrl+1");
}

TEST_F(TrayModel, CaptureEventNames) {
  for (const char* id : tray_capture_item_ids) {
    auto name = tray_capture_event_name(id);
    ASSERT_TRUE(name.has_value()) << id;
    // substr(8) cuts off "capture_", which is eight characters long: "capture_region" gives
    // "region" and so the event "tray-capture-region".
    EXPECT_EQ(*name, "tray-capture-" + std::string(id).substr(8));
  }
  EXPECT_EQ(tray_capture_event_name("capture_markup"), "tray-capture-markup");
  // Ids are matched whole, so neither the bare prefix nor a known id with an extra letter yields
  // an event. The upload item has no capture event; its handler emits "tray-upload-last" instead.
  EXPECT_EQ(tray_capture_event_name("capture_"), std::nullopt);
  EXPECT_EQ(tray_capture_event_name("capture_regions"), std::nullopt);
  EXPECT_EQ(tray_capture_event_name("upload_last_screenshot"), std::nullopt);
}

TEST_F(TrayModel, PoisonedLocks) {
  // A poisoned shortcut map: the menu falls back to the defaults, the update is refused.
  poison_by_throwing(tray_shortcut_texts());
  auto menu = build_tray_menu("en");
  ASSERT_TRUE(menu.ok());
  EXPECT_EQ((*menu)[0].text, "Capture Screen  Ctrl+Alt+1");
  // The refused update reports the lock error itself, unlike the language refresh below, which
  // carries on past its poisoned slot.
  auto s = update_tray_shortcut_texts({{"capture", "Alt+1"}});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "poisoned lock: another task failed inside");

  // A poisoned language slot: nothing is stored, English is used, the refresh goes on.
  poison_by_throwing(tray_language_slot());
  // This fixture creates no tray, so the refresh is bound to fail. That it fails with the missing
  // icon and not with the lock error shows that it went on after the language could not be stored.
  auto r = refresh_tray(std::string("de"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Tray icon not found");
  EXPECT_EQ(current_tray_language(), "en");
}

// ---- handlers ----

class TrayHandlers : public ::testing::Test {
 protected:
  // Sends the support trace to a folder of this process, so the quit test reads back nothing but
  // its own lines and parallel runs do not mix. The id of the process in the name keeps them
  // apart.
  void SetUp() override {
    dir_ =
        std::filesystem::temp_directory_path() / ("pixmaron-tray-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    // An optional keeps "was unset" distinct from "was empty", so TearDown can restore either
    // state exactly.
    if (const char* old = std::getenv("XDG_DATA_HOME")) old_ = old;
    setenv("XDG_DATA_HOME", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (old_) {
      setenv("XDG_DATA_HOME", old_->c_str(), 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
    std::error_code ec;
    // The overload with an error code does not throw for a file system error, so a failed clean-up
    // does not fail the test.
    std::filesystem::remove_all(dir_, ec);
  }
  // Returns an empty text when no trace file exists, so a caller's search simply finds nothing.
  std::string trace() const {
    std::ifstream in(dir_ / "app.pixmaron" / "pixmaron-support-trace.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::filesystem::path dir_;
  std::optional<std::string> old_;
};

TEST_F(TrayHandlers, MenuItems) {
  struct Case {
    const char* id;
    bool main;
    std::vector<std::string> log;
  } cases[] = {
      {"capture_region", true, {"emit tray-capture-region"}},  // the window is not shown
      {"capture_scroll", true, {"emit tray-capture-scroll"}},
      {"capture_region", false, {}},
      {"upload_last_screenshot", true, {"emit tray-upload-last"}},
      {"upload_last_screenshot", false, {}},
      {"show", true, {"front"}},
      {"show", false, {}},
      {"preferences", true, {"front", "emit tray-preferences"}},
      {"about", true, {"front", "emit tray-about"}},
      {"check_updates", true, {"front", "emit tray-check-updates"}},
      {"check_updates", false, {}},
      {"no_such_item", true, {}},
  };
  // Each row gets a fresh target, and whole logs are compared. That also checks order, since the
  // window has to come to the front before the event that opens a page in it, and it proves that
  // nothing happens when the main window is missing.
  for (const auto& c : cases) {
    RecordingTarget t;
    t.main = c.main;
    on_tray_menu_event(t, c.id);
    EXPECT_EQ(t.log, c.log) << c.id << (c.main ? "" : " without main");
  }
}

TEST_F(TrayHandlers, QuickCapturePrintsEvenWithoutMain) {
  for (bool main : {true, false}) {
    RecordingTarget t;
    t.main = main;
    // GetCapturedStdout ends the capture begun here, so the two have to stay paired within one
    // round of the loop. The printed line is expected even when no event can be emitted.
    testing::internal::CaptureStdout();
    on_tray_menu_event(t, "capture_quick");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Tray: Quick Capture\n");
    EXPECT_EQ(t.log, main ? std::vector<std::string>{"emit tray-capture-quick"}
                          : std::vector<std::string>{});
  }
}

TEST_F(TrayHandlers, QuitTracesThenExitsWithZero) {
  RecordingTarget t;
  // Quit is the item that has to work without a main window: the exit is logged although main is
  // false.
  t.main = false;
  on_tray_menu_event(t, "quit");
  EXPECT_EQ(t.log, std::vector<std::string>{"exit 0"});
  std::string text = trace();
  // Searched for as a part of the trace, because other fields come before it on the line. The tab
  // right before the newline means that the last field is empty.
  EXPECT_NE(text.find("\t1.26.1\tboundary-v1\ttray.quit_received\t\n"), std::string::npos) << text;
}

// Left button, release and plain click must all hold; the other rows break one of these conditions
// each. Were the press to count as well, a single click could raise the window twice.
TEST_F(TrayHandlers, OnlyALeftButtonReleaseShowsMain) {
  using K = TrayIconEvent::Kind;
  struct Case {
    TrayIconEvent event;
    bool shows;
  } cases[] = {
      {{K::Click, TrayMouseButton::Left, TrayButtonState::Up}, true},
      {{K::Click, TrayMouseButton::Left, TrayButtonState::Down}, false},
      {{K::Click, TrayMouseButton::Right, TrayButtonState::Up}, false},
      {{K::Click, TrayMouseButton::Middle, TrayButtonState::Up}, false},
      {{K::DoubleClick, TrayMouseButton::Left, TrayButtonState::Up}, false},
      {{K::Enter, TrayMouseButton::Left, TrayButtonState::Up}, false},
  };
  for (const auto& c : cases) {
    RecordingTarget t;
    on_tray_icon_event(t, c.event);
    EXPECT_EQ(t.log.size(), c.shows ? 1u : 0u);
  }
}

// ---- the tray icon itself ----

bool gtk_ready() {
  // The static makes GTK start up once for the whole process and keeps the answer for later
  // callers. Unlike gtk_init, gtk_init_check reports a missing display instead of ending the
  // process.
  static bool ok = gtk_init_check(nullptr, nullptr);
  return ok;
}

// Waits for a condition while serving the main loop, since the tray answers D-Bus calls and runs
// its timers from there. The condition may itself make a client call, which enters this function
// again.
template <class F>
bool pump_until(F done, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    // Handles what is ready without blocking: FALSE makes the iteration return at once when
    // nothing is pending. The condition is tested after that, and the short sleep further down
    // keeps the wait from using a full core.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A last look after the deadline, which also means that the condition is tested at least once
  // with a limit of zero.
  return done();
}

class TrayIcon : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_tray_state();
    if (!gtk_ready()) GTEST_SKIP() << "no display for GTK";
  }
  void TearDown() override {
    // The tray goes first, as the reset removes the folder that its icon is read from. This also
    // runs after a test that created no tray or was skipped in SetUp.
    destroy_main_tray();
    reset_tray_state();
  }
};

TEST_F(TrayIcon, RefreshNeedsTheTrayAndKeepsWhatWasStored) {
  // Before the tray exists the language is stored, and the call fails.
  auto r = dispatch_for_test("update_tray_language", json{{"language", "de"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), json("Tray icon not found"));
  // Stored in spite of the error, like the language above. The tray created next shows both: the
  // German label with the Alt+1 given here.
  r = dispatch_for_test("update_tray_shortcuts", json{{"shortcuts", {{"capture", "Alt+1"}}}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), json("Tray icon not found"));

  auto target = std::make_shared<RecordingTarget>();
  ASSERT_TRUE(create_main_tray_with(target).ok());
  // The tray starts with whatever was stored (at start-up that is nothing: English).
  EXPECT_EQ(current_tray_menu()[0].text, "Bildschirm aufnehmen  Alt+1");

  r = dispatch_for_test("update_tray_shortcuts",
                        json{{"shortcuts", {{"capture_region", "CommandOrControl+Shift+2"}}}});
  ASSERT_TRUE(r.ok()) << r.error().dump();
  // Success carries no value, which the command layer reports as a JSON null.
  EXPECT_EQ(*r, json(nullptr));
  auto menu = current_tray_menu();
  EXPECT_EQ(menu[0].text, "Bildschirm aufnehmen  Ctrl+Alt+1");  // the whole map was replaced
  EXPECT_EQ(menu[1].text, "Bereich aufnehmen  Ctrl+Shift+2");

  // An unknown code is not an error: "DE" is normalised to English, so the German menu turns
  // English.
  r = dispatch_for_test("update_tray_language", json{{"language", "DE"}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(current_tray_menu()[17].text, "Quit Pixmaron");
}

TEST_F(TrayIcon, ShortcutMapArgumentMustHoldTexts) {
  // No tray exists here, yet the error is not about the icon: arguments are checked before the
  // command does its work. The nested braces build a JSON object, because the inner list is a pair
  // that starts with a string.
  auto r = dispatch_for_test("update_tray_shortcuts", json{{"shortcuts", {{"capture", 1}}}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), json("invalid args `shortcuts` for command `update_tray_shortcuts`: "
                            "invalid type: integer `1`, expected a string"));
  r = dispatch_for_test("update_tray_shortcuts", json{{"shortcuts", json::array()}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), json("invalid args `shortcuts` for command `update_tray_shortcuts`: "
                            "invalid type: sequence, expected a map"));
}

// ---- the tray over D-Bus, against a stand-in tray host on a private session bus ----

const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// The tray host's side: a StatusNotifierWatcher that records the item that registers, and a
// client that reads and clicks the item's exported menu. Runs on a thread of its own with its
// own connection, so the tray under test answers from the main loop as it does in the program.
class StandInHost {
 public:
  // Returns once the host thread has made its attempt to take the watcher name. owns_name_ is
  // written before started_ is set under the mutex, so callers may read it afterwards without a
  // lock.
  StandInHost() {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return started_; });
  }
  ~StandInHost() {
    if (context_) {
      // The quit is queued on the host's context instead of being called directly. The thread
      // reports itself started just before it enters its loop, and a quit that came in that gap
      // would be lost, leaving the join below waiting forever.
      g_main_context_invoke(
          context_,
          [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_);
    }
    thread_.join();
  }
  bool owns_name() const { return owns_name_; }
  // Hands out a copy made under the lock, as the host thread may replace the item when another
  // indicator registers.
  std::optional<std::pair<std::string, std::string>> item() {
    std::lock_guard lk(mu_);
    return item_;
  }

 private:
  void run() {
    context_ = g_main_context_new();
    // GDBus delivers calls for an object to the context that was the thread default when the
    // object was registered. This therefore has to come before the connection and the
    // registration, or the calls would go to the main loop.
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // A private connection, not the shared one of the process, so host and tray have different bus
    // names and talk over the bus like two programs. With no bus address it stays null, and
    // owns_name() then reports false.
    conn_ =
        address
            ? g_dbus_connection_new_for_address_sync(
                  address,
                  static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                  nullptr, nullptr, nullptr)
            : nullptr;
    g_free(address);
    if (conn_) {
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
      static const GDBusInterfaceVTable vtable = {&StandInHost::on_call, &StandInHost::on_get,
                                                  nullptr};
      // The object is exported before the name is requested, so whoever sees the name appear finds
      // the object behind it. The registration holds its own reference to the interface
      // description, which lets the node be released next.
      g_dbus_connection_register_object(conn_, "/StatusNotifierWatcher", info->interfaces[0],
                                        &vtable, this, nullptr, nullptr);
      g_dbus_node_info_unref(info);
      // Flag 4 is D-Bus's do-not-queue: if another watcher owns the name, the call returns at once
      // instead of waiting in line. Reply code 1 means that this connection became the primary
      // owner.
      GVariant* reply = g_dbus_connection_call_sync(
          conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
      if (reply) {
        guint32 code = 0;
        g_variant_get(reply, "(u)", &code);
        owns_name_ = code == 1;
        g_variant_unref(reply);
      }
    }
    {
      std::lock_guard lk(mu_);
      started_ = true;
    }
    cv_.notify_all();
    g_main_loop_run(loop_);
    // Released on the thread that used them, after the loop has ended, with the context popped
    // before its last reference is dropped.
    if (conn_) g_object_unref(conn_);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                      const gchar* method, GVariant* params, GDBusMethodInvocation* inv,
                      gpointer self_ptr) {
    auto* self = static_cast<StandInHost*>(self_ptr);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
      // With "&s" the text is borrowed from params and not copied, so it is turned into a string
      // of its own before the call ends.
      const gchar* service = nullptr;
      g_variant_get(params, "(&s)", &service);
      std::lock_guard lk(self->mu_);
      // The item names either its object path or its bus name.
      std::string path = service[0] == '/' ? service : "/StatusNotifierItem";
      // The sender's unique bus name is kept in either case. A service text such as "/a/b" is
      // taken as the object path, and one without a leading slash leads to the default path. A
      // later registration replaces an earlier one.
      self->item_ = {sender, path};
    }
    // Registering a host is answered as well, with an empty reply, so that its caller does not
    // wait for a timeout.
    g_dbus_method_invocation_return_value(inv, nullptr);
  }
  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* property, GError**, gpointer self_ptr) {
    auto* self = static_cast<StandInHost*>(self_ptr);
    if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0)
      return g_variant_new_boolean(TRUE);
    if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    const gchar* none[] = {nullptr};
    std::lock_guard lk(self->mu_);
    if (self->item_) {
      // Bus name and path are joined without a divider, for example ":1.7/StatusNotifierItem". The
      // variant copies the strings, so the local text may go when the function returns.
      std::string entry = self->item_->first + self->item_->second;
      const gchar* items[] = {entry.c_str(), nullptr};
      return g_variant_new_strv(items, 1);
    }
    return g_variant_new_strv(none, 0);
  }

  std::thread thread_;
  // Guards started_ and item_, which both threads use while the host runs. The pointers below are
  // set up by the host thread before it reports that it has started.
  std::mutex mu_;
  std::condition_variable cv_;
  bool started_ = false;
  bool owns_name_ = false;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* conn_ = nullptr;
  std::optional<std::pair<std::string, std::string>> item_;
};

// A plain client connection for the reads and clicks; its sync calls run on the calling thread.
class MenuClient {
 public:
  MenuClient() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    conn_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
  }
  ~MenuClient() {
    if (conn_) g_object_unref(conn_);
  }
  // Calls on a side thread while the main loop keeps serving the tray.
  GVariant* call(const std::string& dest, const std::string& path, const char* iface,
                 const char* method, GVariant* params) {
    // Takes firm hold of the parameters, which arrive as a floating reference. The D-Bus call
    // would otherwise consume that reference on the side thread, and the release after the wait
    // would be one too many.
    g_variant_ref_sink(params);
    // A blocking call on the main thread would stall the loop that the tray answers from, and so
    // run into its 3000 ms timeout. Capturing locals by reference works because get() at the end
    // waits for the thread before they go.
    auto fut = std::async(std::launch::async, [&] {
      GError* error = nullptr;
      GVariant* v =
          g_dbus_connection_call_sync(conn_, dest.c_str(), path.c_str(), iface, method, params,
                                      nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
      if (error) {
        // Written on the side thread and read by tests after get(), which orders the two. A later
        // success does not clear it, so it means something only right after a failure.
        last_error_ = error->message;
        g_error_free(error);
      }
      return v;
    });
    // The default limit of five seconds is longer than the timeout of the call, so a tray that
    // does not answer ends in an error text and not in an endless wait.
    pump_until(
        [&] { return fut.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; });
    g_variant_unref(params);
    return fut.get();
  }
  std::string property(const std::string& dest, const std::string& path, const char* name,
                       std::string* text = nullptr) {
    GVariant* v = call(dest, path, "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    // An empty result stands for a failed call as well as for a value that is not text;
    // last_error_ helps to tell them apart.
    if (!v) return "";
    GVariant* inner = nullptr;
    g_variant_get(v, "(v)", &inner);
    // Object paths are accepted next to strings because the item gives its menu as an object path.
    // Asking any other type for its string would raise a GLib critical.
    std::string out = g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING) ||
                              g_variant_is_of_type(inner, G_VARIANT_TYPE_OBJECT_PATH)
                          ? g_variant_get_string(inner, nullptr)
                          : "";
    g_variant_unref(inner);
    g_variant_unref(v);
    return out;
  }
  struct Item {
    int32_t id;
    std::string label;  // "---" for a separator
  };
  // Reads the top level of the exported menu. A failed call gives an empty list, which the polling
  // callers treat as "not yet".
  std::vector<Item> layout(const std::string& dest, const std::string& path) {
    const gchar* none[] = {nullptr};
    // Parent 0 is the root of the menu, depth -1 asks for all levels, and an empty name list asks
    // for all properties.
    GVariant* v = call(dest, path, "com.canonical.dbusmenu", "GetLayout",
                       g_variant_new("(ii^as)", 0, -1, none));
    std::vector<Item> items;
    if (!v) return items;
    guint32 revision = 0;
    GVariant* root = nullptr;
    g_variant_get(v, "(u@(ia{sv}av))", &revision, &root);
    // A node is a triple of id, properties and children, so index 2 is the child list. Each child
    // is boxed in a variant, which has to be opened before its own triple can be read.
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      int32_t id = 0;
      GVariant* props = nullptr;
      g_variant_get_child(child, 0, "i", &id);
      props = g_variant_get_child_value(child, 1);
      const gchar* type = nullptr;
      const gchar* label = nullptr;
      // The lookup leaves its target untouched when the property is missing, hence the null
      // starting values. The texts found are borrowed from props, so the label is copied into the
      // item before props is released.
      g_variant_lookup(props, "type", "&s", &type);
      g_variant_lookup(props, "label", "&s", &label);
      bool visible = true;
      g_variant_lookup(props, "visible", "b", &visible);
      if (visible) {
        items.push_back({id, g_strcmp0(type, "separator") == 0 ? "---" : (label ? label : "")});
      }
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(v);
    return items;
  }
  // Sends what a tray host sends when the user picks an entry. True means that the tray answered
  // the call, not that the handler has run, which is why the tests wait for the target's log
  // afterwards.
  bool click(const std::string& dest, const std::string& path, int32_t id) {
    GVariant* v = call(dest, path, "com.canonical.dbusmenu", "Event",
                       g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (v) g_variant_unref(v);
    return v != nullptr;
  }
  std::string last_error_;

 private:
  GDBusConnection* conn_ = nullptr;
};

std::vector<std::string> labels_of(const std::vector<MenuClient::Item>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.label);
  return out;
}

// Runs in a child process inside its own session bus (see TrayOverDbus.MenuReadAndClicked).
TEST(TrayOverDbus, Child) {
  // In a normal run this test skips itself; the parent test sets the variable and starts this same
  // binary again inside a private bus.
  if (!std::getenv("PIXMARON_TRAY_BUS_CHILD")) GTEST_SKIP() << "runs inside MenuReadAndClicked";
  ASSERT_TRUE(gtk_ready());
  auto dir = std::filesystem::temp_directory_path() /
             ("pixmaron-tray-bus-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // Set before the tray exists, so the trace line of the quit at the end lands in this folder.
  setenv("XDG_DATA_HOME", dir.c_str(), 1);
  reset_tray_state();
  // However the test ends, the tray and its icon folder go.
  struct TrayGone {
    ~TrayGone() {
      destroy_main_tray();
      reset_tray_state();
    }
  } tray_gone;

  StandInHost host;
  ASSERT_TRUE(host.owns_name());
  auto target = std::make_shared<RecordingTarget>();
  ASSERT_TRUE(create_main_tray_with(target).ok());
  // An indicator that missed the host is built again after a while (see HostSeenBeforeTheBus).
  ASSERT_TRUE(pump_until([&] { return host.item().has_value(); }, std::chrono::seconds(15)))
      << "the tray did not register";
  // The pair is copied out of the temporary, so both names stay valid even if another indicator
  // registers later.
  auto [bus_name, item_path] = *host.item();

  MenuClient client;
  EXPECT_EQ(client.property(bus_name, item_path, "Id"), "main-tray");
  EXPECT_EQ(client.property(bus_name, item_path, "Title"), "Pixmaron");
  std::string icon = client.property(bus_name, item_path, "IconName");
  std::string theme = client.property(bus_name, item_path, "IconThemePath");
  // A theme icon name resolved in the item's icon theme path, never a file path as the name.
  EXPECT_EQ(icon.find('/'), std::string::npos) << icon;
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(theme) / (icon + ".png")))
      << icon << " in " << theme;
  // The pixels themselves too, for hosts that cannot resolve names: one 32 x 32 ARGB image whose
  // centre dot is opaque, by Get and among GetAll's properties.
  auto pixmap_ok = [](GVariant* pixmaps) {
    // A property that is missing comes in as null and one of another type is turned away, so the
    // test reports a failure instead of reading foreign data.
    if (!pixmaps || !g_variant_is_of_type(pixmaps, G_VARIANT_TYPE("a(iiay)")) ||
        g_variant_n_children(pixmaps) != 1)
      return false;
    gint32 w = 0, h = 0;
    GVariant* bytes = nullptr;
    g_variant_get_child(pixmaps, 0, "(ii@ay)", &w, &h, &bytes);
    gsize n = 0;
    const auto* p = static_cast<const guint8*>(g_variant_get_fixed_array(bytes, &n, 1));
    // Four bytes a pixel make 4096 in all. Row 16, column 16 is pixel 528, so its bytes start at
    // 2112, and in ARGB order the first of them is alpha; 0xff is fully opaque.
    const bool ok = w == 32 && h == 32 && n == 32 * 32 * 4 && p[(16 * 32 + 16) * 4] == 0xff;
    g_variant_unref(bytes);
    return ok;
  };
  GVariant* got = client.call(bus_name, item_path, "org.freedesktop.DBus.Properties", "Get",
                              g_variant_new("(ss)", "org.kde.StatusNotifierItem", "IconPixmap"));
  ASSERT_NE(got, nullptr) << client.last_error_;
  GVariant* one = nullptr;
  // Get wraps its answer in a variant, which is opened here. GetAll returns a dictionary instead,
  // so the second check looks the property up by name.
  g_variant_get(got, "(v)", &one);
  EXPECT_TRUE(pixmap_ok(one));
  g_variant_unref(one);
  g_variant_unref(got);
  GVariant* all = client.call(bus_name, item_path, "org.freedesktop.DBus.Properties", "GetAll",
                              g_variant_new("(s)", "org.kde.StatusNotifierItem"));
  ASSERT_NE(all, nullptr) << client.last_error_;
  GVariant* dict = g_variant_get_child_value(all, 0);
  GVariant* listed = g_variant_lookup_value(dict, "IconPixmap", G_VARIANT_TYPE("a(iiay)"));
  EXPECT_TRUE(pixmap_ok(listed));
  GVariant* listed_name = g_variant_lookup_value(dict, "IconName", G_VARIANT_TYPE_STRING);
  ASSERT_NE(listed_name, nullptr);
  // Both ways of reading have to agree on the icon name, since hosts differ in which one they use.
  EXPECT_EQ(std::string(g_variant_get_string(listed_name, nullptr)), icon);
  g_variant_unref(listed_name);
  if (listed) g_variant_unref(listed);
  g_variant_unref(dict);
  g_variant_unref(all);

  std::string menu_path = client.property(bus_name, item_path, "Menu");
  ASSERT_FALSE(menu_path.empty()) << client.last_error_;

  std::vector<std::string> english = {"Capture Screen  Ctrl+Alt+1",
                                      "Capture Region  Ctrl+Alt+2",
                                      "Capture Window  Ctrl+Alt+3",
                                      "OCR Capture  Ctrl+Alt+4",
                                      "Translate Screen  Ctrl+Alt+7",
                                      "Quick Capture  Ctrl+Alt+5",
                                      "Capture & Beautify  Ctrl+Alt+6",
                                      "Record GIF  Ctrl+Shift+G",
                                      "Scrolling Screenshot",
                                      "Upload Last Screenshot",
                                      "---",
                                      "Open Pixmaron",
                                      "Preferences…",
                                      "---",
                                      "About Pixmaron",
                                      "Check for Updates…",
                                      "---",
                                      "Quit Pixmaron"};
  std::vector<MenuClient::Item> items;
  // Asked again until the whole list matches, as the menu may be exported later than the item.
  // items is declared outside so that the failure message can show the last answer.
  ASSERT_TRUE(pump_until([&] {
    items = client.layout(bus_name, menu_path);
    return labels_of(items) == english;
  })) << testing::PrintToString(labels_of(items))
      << client.last_error_;

  auto r = dispatch_for_test("update_tray_language", json{{"language", "de"}});
  ASSERT_TRUE(r.ok());
  std::string de_region = "Bereich aufnehmen  Ctrl+Alt+2";
  ASSERT_TRUE(pump_until([&] {
    // The path is read anew on each try, so a menu that the refresh exports under another path is
    // still found.
    menu_path = client.property(bus_name, item_path, "Menu");
    items = client.layout(bus_name, menu_path);
    // The size is tested first, which keeps the two index reads within bounds while the answer is
    // empty or incomplete.
    return items.size() == 18 && items[1].label == de_region &&
           items[17].label == "Pixmaron beenden";
  })) << testing::PrintToString(labels_of(items));

  // Uses the id from the layout just read. Ids belong to the exported menu, so one remembered from
  // before the language change might name nothing.
  ASSERT_TRUE(client.click(bus_name, menu_path, items[1].id)) << client.last_error_;
  // The handler runs on this thread while the loop is pumped, so the log needs no lock.
  ASSERT_TRUE(pump_until([&] {
    return std::find(target->log.begin(), target->log.end(), "emit tray-capture-region") !=
           target->log.end();
  })) << testing::PrintToString(target->log);

  // Quit comes last, and as the target just logs the exit, the trace file can still be read in the
  // same process.
  ASSERT_TRUE(client.click(bus_name, menu_path, items[17].id)) << client.last_error_;
  ASSERT_TRUE(pump_until([&] {
    return std::find(target->log.begin(), target->log.end(), "exit 0") != target->log.end();
  }));
  std::ifstream in(dir / "app.pixmaron" / "pixmaron-support-trace.log");
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_NE(ss.str().find("\ttray.quit_received\t\n"), std::string::npos) << ss.str();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// The indicator library asks GIO for its bus connection (g_bus_get, which this test binary
// exports in GIO's place) while it starts watching the tray host's name. While `g_hold_bus` is set,
// the library's own request is answered only once the library has tried to reach the host without
// a connection (GIO's critical from g_dbus_proxy_new), as happens on a busy machine.
std::atomic<bool> g_hold_bus{false};
std::atomic<bool> g_tried_without_bus{false};

// Carries the library's callback and data from the bus answer to the timer that delivers it late.
// The timer owns it and deletes it after that one delivery.
struct HeldBus {
  GAsyncReadyCallback callback;
  gpointer data;
  GAsyncResult* result = nullptr;
  int ticks = 0;
};

}  // namespace
}  // namespace pixmaron::app

// Defined with C linkage and outside the unnamed namespaces, so the dynamic linker binds the
// indicator library's call to this function ahead of the one in GIO.
extern "C" void g_bus_get(GBusType type, GCancellable* cancellable, GAsyncReadyCallback callback,
                          gpointer data) {
  using Real = void (*)(GBusType, GCancellable*, GAsyncReadyCallback, gpointer);
  // RTLD_NEXT finds the next definition after this one, which is GIO's own. A plain call by name
  // would come back here without end.
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "g_bus_get"));
  using pixmaron::app::HeldBus;
  Dl_info caller{};
  // The return address lies in the code that called, and dladdr names the library file that holds
  // it. This way the program's own requests and those of GTK pass through untouched.
  bool from_indicator = dladdr(__builtin_return_address(0), &caller) && caller.dli_fname &&
                        std::strstr(caller.dli_fname, "appindicator");
  // exchange takes the flag and clears it in one step, so a single request is held back. Other
  // callers fail the first test and do not use the flag up, and the fresh indicator gets its
  // answer without delay.
  if (!from_indicator || !pixmaron::app::g_hold_bus.exchange(false))
    return real(type, cancellable, callback, data);
  real(
      type, cancellable,
      [](GObject*, GAsyncResult* result, gpointer held) {
        // GIO drops the result when this callback returns, so a reference is taken to keep it
        // alive until the timer hands it on.
        static_cast<HeldBus*>(held)->result = G_ASYNC_RESULT(g_object_ref(result));
        g_timeout_add(
            10,
            [](gpointer p) -> gboolean {
              auto* h = static_cast<HeldBus*>(p);
              // Looks every 10 ms and gives up at the 1000th tick, about ten seconds in all, so
              // the library gets its connection even if the expected critical never comes.
              if (!pixmaron::app::g_tried_without_bus && ++h->ticks < 1000)
                return G_SOURCE_CONTINUE;
              h->callback(nullptr, h->result, h->data);
              g_object_unref(h->result);
              delete h;
              return G_SOURCE_REMOVE;
            },
            held);
      },
      new HeldBus{callback, data});
}

namespace pixmaron::app {
namespace {

// The tray host is there before the indicator has its bus connection: the tray still registers
// (with a fresh indicator), and its menu is read and clicked.
TEST(TrayOverDbus, HostSeenBeforeTheBusChild) {
  if (!std::getenv("PIXMARON_TRAY_BUS_CHILD")) GTEST_SKIP() << "runs inside MenuReadAndClicked";
  ASSERT_TRUE(gtk_ready());
  auto dir = std::filesystem::temp_directory_path() /
             ("pixmaron-tray-late-bus-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  setenv("XDG_DATA_HOME", dir.c_str(), 1);
  reset_tray_state();
  // Installed before the tray is created, because the critical comes while the indicator starts
  // up. It takes over the handling of GIO's criticals until its id is removed in the clean-up
  // below.
  guint criticals = g_log_set_handler(
      "GLib-GIO", G_LOG_LEVEL_CRITICAL,
      [](const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
        if (std::strstr(message, "g_dbus_proxy_new")) g_tried_without_bus = true;
      },
      nullptr);
  // Runs on each way out, including a failed ASSERT. It also takes back the log handler and the
  // hold flag, as later tests in the same process would otherwise inherit them.
  struct TrayGone {
    guint criticals;
    std::filesystem::path dir;
    ~TrayGone() {
      destroy_main_tray();
      reset_tray_state();
      g_log_remove_handler("GLib-GIO", criticals);
      g_hold_bus = false;
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } tray_gone{criticals, dir};

  StandInHost host;
  ASSERT_TRUE(host.owns_name());
  auto target = std::make_shared<RecordingTarget>();
  // Set after the host owns its name and before the tray is made: the indicator has to find the
  // host at once, and its first bus request has to be the one held back.
  g_hold_bus = true;
  ASSERT_TRUE(create_main_tray_with(target).ok());
  // Makes sure that the awkward order really occurred. Without this check the test could pass on a
  // run where the connection came in time and nothing was put to the proof.
  ASSERT_TRUE(pump_until([&] { return g_tried_without_bus.load(); }, std::chrono::seconds(10)))
      << "the indicator reached the tray host with its connection";
  ASSERT_TRUE(pump_until([&] { return host.item().has_value(); }, std::chrono::seconds(15)))
      << "the tray did not register";
  auto [bus_name, item_path] = *host.item();
  MenuClient client;
  std::string menu_path = client.property(bus_name, item_path, "Menu");
  ASSERT_FALSE(menu_path.empty()) << client.last_error_;
  std::vector<MenuClient::Item> items;
  ASSERT_TRUE(pump_until([&] {
    items = client.layout(bus_name, menu_path);
    return items.size() == 18 && items[15].label == "Check for Updates…";
  })) << testing::PrintToString(labels_of(items))
      << client.last_error_;
  ASSERT_TRUE(client.click(bus_name, menu_path, items[15].id)) << client.last_error_;
  // Searches the log instead of comparing it, since this item brings the window to the front
  // before it emits its event.
  EXPECT_TRUE(pump_until([&] {
    return std::find(target->log.begin(), target->log.end(), "emit tray-check-updates") !=
           target->log.end();
  })) << testing::PrintToString(target->log);
}

// The program itself, under the same private bus: its tray shows the English menu, and the
// quit item ends it with code 0 after the trace line. Its icon folder goes with it, and so do the
// folders that crashed runs left; a running copy's folder, and anything not only an icon, stay.
TEST(TrayOverDbus, ProgramChild) {
  if (!std::getenv("PIXMARON_TRAY_BUS_CHILD")) GTEST_SKIP() << "runs inside MenuReadAndClicked";
  if (!std::filesystem::exists(PIXMARON_BINARY)) GTEST_SKIP() << "program not built";
  auto dir = std::filesystem::temp_directory_path() /
             ("pixmaron-tray-program-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // Becomes the program's TMPDIR, so whatever it creates or sweeps there can be listed completely
  // at the end.
  const auto tmp = dir / "tmp";
  struct Planted {
    const char* name;
    bool locked;      // held by a running copy (here: this test)
    bool extra_file;  // holds more than the icon
    bool stays;
  };
  // The rows vary one condition at a time: free and holding just the icon goes, while a lock, an
  // extra file or a foreign name keeps the folder. The first three names have six characters after
  // the last dash, the fourth has five.
  const Planted planted[] = {
      {"pixmaron-tray-Crash1", false, false, false},
      {"pixmaron-tray-Live01", true, false, true},
      {"pixmaron-tray-Xtra01", false, true, true},
      {"pixmaron-tray-other", false, false, true},  // not a name the tray makes
  };
  std::vector<int> locks;
  for (const auto& p : planted) {
    std::filesystem::create_directories(tmp / p.name);
    std::ofstream(tmp / p.name / "pixmaron-tray-icon.png") << "png";
    if (p.extra_file) std::ofstream(tmp / p.name / "notes.txt") << "mine";
    if (p.locked) {
      // The lock belongs to the open descriptor and ends when it is closed, so the descriptors are
      // kept until the folders have been checked. LOCK_NB turns a folder that is already locked
      // into a failure instead of a wait.
      int fd = ::open((tmp / p.name).c_str(), O_RDONLY | O_DIRECTORY);
      ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
      locks.push_back(fd);
    }
  }
  StandInHost host;
  ASSERT_TRUE(host.owns_name());

  const char* argv[] = {PIXMARON_BINARY, nullptr};
  // g_environ_setenv may move the list and frees the old one, so its result has to replace the
  // variable each time. g_get_environ gives a copy, which leaves the environment of the test
  // itself unchanged.
  gchar** env = g_environ_setenv(g_get_environ(), "XDG_DATA_HOME", dir.c_str(), TRUE);
  env = g_environ_setenv(env, "TMPDIR", tmp.c_str(), TRUE);
  GPid pid = 0;
  GError* error = nullptr;
  // DO_NOT_REAP_CHILD leaves the exit status for waitpid below. GLib closes other descriptors in
  // the child by default, so the program does not inherit the lock on the planted folder.
  ASSERT_TRUE(g_spawn_async(
      nullptr, const_cast<char**>(argv), env,
      static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                               G_SPAWN_STDERR_TO_DEV_NULL),
      nullptr, nullptr, &pid, &error))
      << (error ? error->message : "");
  g_strfreev(env);
  int status = -1;
  // waitpid gives 0 while the program runs and its pid once, at the end, when it also fills
  // status. After that the process is reaped, so this must not be asked again once it has returned
  // true.
  auto exited = [&] { return waitpid(pid, &status, WNOHANG) == pid; };

  bool registered =
      pump_until([&] { return host.item().has_value(); }, std::chrono::milliseconds(20000));
  if (!registered) {
    // Ended and reaped before FAIL, which leaves the test at once and would let the program run
    // on.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    FAIL() << "the program's tray did not register";
  }
  auto [bus_name, item_path] = *host.item();
  MenuClient client;
  EXPECT_EQ(client.property(bus_name, item_path, "Id"), "main-tray");
  std::string menu_path = client.property(bus_name, item_path, "Menu");
  std::vector<MenuClient::Item> items;
  pump_until([&] {
    items = client.layout(bus_name, menu_path);
    return items.size() == 18;
  });
  // The wait above drops its own result; this check reports a menu that never became complete and
  // protects the two index reads after it.
  ASSERT_EQ(items.size(), 18u) << client.last_error_;
  EXPECT_EQ(items[1].label, "Capture Region  Ctrl+Alt+2");
  EXPECT_EQ(items[17].label, "Quit Pixmaron");

  // The program may end before its answer to the click leaves: only the exit counts.
  client.click(bus_name, menu_path, items[17].id);
  bool ended = pump_until(exited, std::chrono::milliseconds(20000));
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  ASSERT_TRUE(ended) << "quit did not end the program";
  // A crash ends the program by a signal, in which case WEXITSTATUS means nothing; so a normal
  // exit is checked first.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream in(dir / "app.pixmaron" / "pixmaron-support-trace.log");
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_NE(ss.str().find("\ttray.quit_received\t\n"), std::string::npos) << ss.str();
  for (const auto& p : planted)
    EXPECT_EQ(std::filesystem::exists(tmp / p.name), p.stays) << p.name;
  // Any folder that was not planted must come from the program, so an icon folder it failed to
  // remove shows up here by name.
  for (const auto& e : std::filesystem::directory_iterator(tmp)) {
    std::string name = e.path().filename().string();
    bool known = false;
    for (const auto& p : planted) known |= name == p.name;
    EXPECT_TRUE(known) << "left behind: " << name;
  }
  // Closing releases the locks, which has to wait until the planted folders have been checked.
  for (int fd : locks) ::close(fd);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// A private X server for the child: the program started there may grab its shortcuts, which
// must not disturb other tests on the shared display.
struct PrivateXvfb {
  GPid pid = 0;
  std::string display;
  PrivateXvfb() {
    // With -displayfd 1 the server picks a free display number itself and writes it to its
    // standard output once it is ready, so parallel runs do not fight over a fixed number.
    const char* argv[] = {"Xvfb",        "-displayfd", "1",   "-screen", "0",
                          "1280x800x24", "-nolisten",  "tcp", nullptr};
    int out = -1;
    if (!g_spawn_async_with_pipes(
            nullptr, const_cast<char**>(argv), nullptr,
            static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL |
                                     G_SPAWN_DO_NOT_REAP_CHILD),
            nullptr, nullptr, &pid, nullptr, &out, nullptr, nullptr)) {
      // pid stays 0 and display empty, so the destructor has nothing to end and the caller's check
      // reports the failure.
      return;
    }
    // Reads byte by byte up to the newline, which blocks until the server is ready; "99" and a
    // newline give ":99". A server that ends early closes the pipe, so the number stays empty.
    std::string number;
    char c;
    while (read(out, &c, 1) == 1 && c != '\n') number += c;
    close(out);
    if (!number.empty()) display = ":" + number;
  }
  ~PrivateXvfb() {
    if (pid > 0) {
      // The server was started without automatic reaping, so after the signal it is waited for
      // here and leaves no zombie process behind.
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
      g_spawn_close_pid(pid);
    }
  }
};

TEST(TrayOverDbus, MenuReadAndClicked) {
  // Keeps a child from starting children of its own, should it ever be run with a wider filter.
  if (std::getenv("PIXMARON_TRAY_BUS_CHILD")) GTEST_SKIP();
  gchar* runner = g_find_program_in_path("dbus-run-session");
  gchar* xvfb = g_find_program_in_path("Xvfb");
  bool have = runner && xvfb;
  // Just the presence of the programs matters, as the spawn searches the path again. g_free
  // accepts the null of a program that was not found.
  g_free(runner);
  g_free(xvfb);
  if (!have) GTEST_SKIP() << "needs dbus-run-session and Xvfb";
  PrivateXvfb x;
  ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
  // Gives the full path of the running binary whatever the working directory or the name it was
  // started by.
  std::string self = std::filesystem::read_symlink("/proc/self/exe");
  // The pattern matches the three tests whose names end in Child. They run one after the other in
  // a single process and share one bus and one X server.
  const char* argv[] = {"dbus-run-session", "--", self.c_str(),
                        "--gtest_filter=TrayOverDbus.*Child", nullptr};
  gchar** env = g_environ_setenv(g_get_environ(), "PIXMARON_TRAY_BUS_CHILD", "1", TRUE);
  env = g_environ_setenv(env, "DISPLAY", x.display.c_str(), TRUE);
  // Together with the cleared WAYLAND_DISPLAY this keeps GTK on the private X server even when the
  // tests are run from a Wayland desktop.
  env = g_environ_setenv(env, "GDK_BACKEND", "x11", TRUE);
  env = g_environ_unsetenv(env, "WAYLAND_DISPLAY");
  // dbus-run-session provides an address of its own. Dropping the inherited one makes sure that
  // the real desktop's tray host cannot be reached through it.
  env = g_environ_unsetenv(env, "DBUS_SESSION_BUS_ADDRESS");
  gchar* out = nullptr;
  int status = 0;
  GError* error = nullptr;
  bool ran =
      g_spawn_sync(nullptr, const_cast<char**>(argv), env,
                   static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL),
                   nullptr, nullptr, &out, nullptr, &status, &error);
  g_strfreev(env);
  ASSERT_TRUE(ran) << (error ? error->message : "");
  // The child's standard output holds its test report and is attached to the failures below, the
  // one trace of what went wrong in there, since its error stream is discarded.
  std::string output = out ? out : "";
  g_free(out);
  EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << output;
  // The exit status alone is not enough, because a test run with skipped tests also ends with
  // success. The count requires that all three child tests ran and passed.
  EXPECT_NE(output.find("[  PASSED  ] 3 tests"), std::string::npos) << output;
}

}  // namespace
}  // namespace pixmaron::app
