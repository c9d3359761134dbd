// The tray icon "main-tray" with its localised menu, and the small set of actions that the tray
// and the global shortcuts perform on the rest of the program.
#pragma once
#include <filesystem>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "shell/app.hpp"

namespace pixmaron::app {

inline constexpr const char* kMainTrayId = "main-tray";
inline constexpr const char* kMainTrayTooltip = "Pixmaron";

// What the tray and shortcut callbacks do to the rest of the program. The running program uses
// the shell adapter of shell_callback_target(); tests substitute a recorder.
class CallbackTarget {
 public:
  virtual ~CallbackTarget() = default;
  // Whether the window "main" exists.
  virtual bool has_main_window() = 0;
  // Shows, unminimises and focuses "main", in that order, ignoring each step's failure.
  virtual void bring_main_to_front() = 0;
  // Broadcasts an event with a null payload to every page; failures are ignored.
  virtual void emit(const std::string& event) = 0;
  // Asks the application to exit with the code.
  virtual void exit_app(int32_t code) = 0;
  // Runs a job detached on the blocking pool.
  virtual void run_blocking(std::function<void()> job) = 0;
};

std::shared_ptr<CallbackTarget> shell_callback_target(shell::App& app);

// ---- the menu model ----

// The nineteen language codes, English first.
extern const std::array<const char*, 19> kTrayLanguages;
// Ids of the capture items, in menu order.
extern const std::array<const char*, 9> tray_capture_item_ids;

// One of the nineteen codes; anything else (longer tags, upper case) is "en".
std::string normalize_tray_language(std::string_view language);
// The label of `key` in `language`; English for unknown languages, the key itself for unknown keys.
std::string tray_label(std::string_view key, std::string_view language);
// The stored language, "en" when none is stored.
std::string current_tray_language();

using ShortcutTexts = std::map<std::string, std::string>;
// A stored shortcut ("CommandOrControl+Option+1", "Control+Alt+8") with the key names of a Linux
// keyboard, one spelling for each: "Ctrl", "Alt", "Shift", "Super"; a one-letter key upper-cased.
std::string linux_shortcut_text(std::string_view stored);
// The shortcut text shown beside a capture item: the stored text in Linux key names, or the
// default for the key when nothing is stored for it.
std::string format_accelerator_text(std::string_view key,
                                    const std::optional<ShortcutTexts>& snapshot);
// The label alone, or the label, two spaces and the shortcut text.
std::string tray_item_text(std::string_view label, std::string_view shortcut);
// "capture_<word>" -> "tray-capture-<word>" for the capture words; nothing for other ids.
std::optional<std::string> tray_capture_event_name(std::string_view item_id);

struct TrayMenuEntry {
  std::string id;    // empty for a separator
  std::string text;  // empty for a separator
  bool separator() const { return id.empty(); }
};
using TrayMenu = std::vector<TrayMenuEntry>;

// The whole menu for a language, with the stored shortcut texts (or the defaults).
Result<TrayMenu> build_tray_menu(std::string_view language);

// ---- the tray icon ----

// Removes the tray icon folders ("pixmaron-tray-XXXXXX") that runs which ended without their
// clean-up (a crash, a kill) left in `temp`: ours, not locked by a running copy, and holding
// nothing but the icon. Called before the tray writes its own icon.
void sweep_stale_tray_icon_dirs(const std::filesystem::path& temp);

// Builds the tray icon, its menu and its handlers. An error aborts start-up.
Status create_main_tray(shell::App& app);
// Creates "main-tray" acting on `target` (create_main_tray passes the shell adapter).
Status create_main_tray_with(std::shared_ptr<CallbackTarget> target);
// Removes the tray icon again (used when a test tears its tray down).
void destroy_main_tray();

// Stores the language when one is given, then rebuilds the menu and puts it on the tray.
Status refresh_tray(const std::optional<std::string>& language);
// Replaces the stored shortcut texts and refreshes the tray.
Status update_tray_shortcut_texts(ShortcutTexts texts);
// The menu that the tray currently shows (empty when there is no tray).
TrayMenu current_tray_menu();

// Handlers of the tray's events (main thread).
void on_tray_menu_event(CallbackTarget& target, std::string_view item_id);
enum class TrayMouseButton { Left, Right, Middle };
enum class TrayButtonState { Up, Down };
struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave } kind = Kind::Click;
  TrayMouseButton button = TrayMouseButton::Left;
  TrayButtonState state = TrayButtonState::Up;
};
void on_tray_icon_event(CallbackTarget& target, const TrayIconEvent& event);

// Test hooks: the process-wide language slot and shortcut texts, and the icon's folder.
void reset_tray_state_for_tests();
void poison_tray_shortcut_texts_for_tests();
void poison_tray_language_for_tests();

}  // namespace pixmaron::app
