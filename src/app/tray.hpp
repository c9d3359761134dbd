// The tray icon "main-tray" with its localised menu, and the small set of actions that the tray
// and the global shortcuts perform on the rest of the program.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/tray_menu.hpp"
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

}  // namespace pixmaron::app
