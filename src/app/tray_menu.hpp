// The tray's menu model: the items in menu order, their labels in the nineteen interface
// languages and the shortcut texts shown beside the capture items, with the language and the
// shortcut texts the program last gave the tray.
#pragma once
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/guarded.hpp"
#include "common/result.hpp"

namespace pixmaron::app {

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

// The language of the last update_tray_language, already normalised; nothing before the first.
Guarded<std::optional<std::string>>& tray_language_slot();
// The shortcut texts of the last update_tray_shortcuts; nothing before the first.
Guarded<std::optional<ShortcutTexts>>& tray_shortcut_texts();

}  // namespace pixmaron::app
