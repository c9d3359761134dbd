// Global keyboard shortcuts: the parser of shortcut texts, the HotkeyConfig record, the X11 key
// grabber that serves as the global-shortcut service, and the PrintScreen binding.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/tray.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace pixmaron::app {

// Modifier bits of a shortcut.
enum Modifier : uint8_t {
  kModAlt = 1 << 0,
  kModControl = 1 << 1,
  kModShift = 1 << 2,
  kModSuper = 1 << 3,
};

// A key combination: modifiers and one key, the key named by its KeyboardEvent code
// ("KeyA", "Digit1", "F5", "PrintScreen", ...).
struct Hotkey {
  uint8_t modifiers = 0;
  std::string code;
  bool operator==(const Hotkey&) const = default;
  auto operator<=>(const Hotkey&) const = default;
};

// Reads "Ctrl+Shift+A" and its spellings; fails with "Invalid hotkey format: <text>".
Result<Hotkey> parse_shortcut_text(std::string_view text);

// The X keysym (the toolkit's key value) of a key code ("KeyA" -> XK_a), if it is one we know.
std::optional<uint32_t> hotkey_keysym(const std::string& code);

// Whether the combination is one that every application uses (copy, paste, undo, ...); such a
// combination is never grabbed as a global shortcut.
bool is_desktop_combination(const Hotkey& hotkey);

// The capture shortcuts handed over by the main page.
struct HotkeyConfig {
  std::string capture_screen;
  std::string capture_region;
  std::string capture_window;
  std::string capture_ocr;
  std::string capture_quick;
  std::string capture_beautify;
  std::string capture_gif;
  std::optional<std::string> capture_scroll;
  std::string capture_translate;
  std::optional<std::string> capture_markup;  // registered only with `with_markup`
};
// Reads the object form (or the array form); the error is the reason for the argument error.
Result<HotkeyConfig> read_hotkey_config(const json& value);

// One shortcut to register: its label, its text and the event it sends.
struct ShortcutRow {
  std::string label;
  std::string text;
  std::string id;
};
// The nine capture shortcuts in order; with `with_markup` the Quick Markup shortcut last.
std::vector<ShortcutRow> registration_list(const HotkeyConfig& config, bool with_markup = false);

enum class ShortcutState { Pressed, Released };
using HotkeyCallback = std::function<void(ShortcutState)>;

// The global-shortcut service: passive key grabs on the X11 root window through libX11, loaded
// at run time. Each combination is grabbed with and without CapsLock and NumLock so that it
// works whatever state those locks are in. Key events are read from the service's own X
// connection on the GLib main context; callbacks run on the main thread. Main thread only.
class GlobalShortcutService {
 public:
  static GlobalShortcutService& instance();

  Status register_hotkey(const Hotkey& hotkey, HotkeyCallback callback);
  Status unregister(const Hotkey& hotkey);
  Status unregister_all();
  bool is_registered(const Hotkey& hotkey) const;
  // Releases every grab and closes the X connection (a later registration opens a new one).
  void shutdown();

  struct Impl;

 private:
  GlobalShortcutService();
  std::unique_ptr<Impl> impl_;
};

// Whether the bare PrintScreen key is to be bound.
extern std::atomic<bool> printscreen_enabled;

// Replaces every shortcut of the program by the configured ones; the answer lists the failures.
// Callbacks act on `target` (null: pressing does nothing).
std::vector<std::string> update_shortcuts(std::shared_ptr<CallbackTarget> target,
                                          const HotkeyConfig& config);
Status register_printscreen_shortcut(std::shared_ptr<CallbackTarget> target);
void set_printscreen_enabled(std::shared_ptr<CallbackTarget> target, bool enabled);

void on_global_shortcut(CallbackTarget& target, const std::string& shortcut_id,
                        ShortcutState state);
void on_printscreen_pressed(CallbackTarget& target, ShortcutState state);
// Runs on the blocking pool: appends "shortcut.emitted" with the id.
void trace_shortcut_emitted(const std::string& shortcut_id);

}  // namespace pixmaron::app
