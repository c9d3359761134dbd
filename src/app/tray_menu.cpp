/*
 * Builds the tray menu as plain data, without touching any widget. build_tray_menu walks a fixed
 * layout and joins each capture item's translated label with its shortcut text, taken from the
 * stored texts or else from the defaults. The language and the shortcut texts sit in two guarded
 * process-wide slots that other code fills; the menu reads the shortcut slot itself but takes the
 * language as an argument. An item's id later leads to its event through tray_capture_event_name.
 */
#include "app/tray_menu.hpp"

#include <cctype>

#include "app/tray_labels.hpp"

namespace pixmaron::app {

const std::array<const char*, 19> kTrayLanguages = {"en", "vi", "zh", "ja", "ko", "es", "fr",
                                                    "de", "pt", "ru", "tr", "ar", "it", "th",
                                                    "hi", "id", "nl", "pl", "uk"};

// Has the same ids in the same order as kCaptureItems below. Nothing checks this, so a change to
// one list needs the same change in the other.
const std::array<const char*, 9> tray_capture_item_ids = {
    "capture_screen", "capture_region",   "capture_window", "capture_ocr",   "capture_translate",
    "capture_quick",  "capture_beautify", "capture_gif",    "capture_scroll"};

namespace {

// The menu layout: item id, label key and shortcut key (empty for items without a shortcut).
struct ItemSpec {
  const char* id;
  const char* label_key;
  const char* shortcut_key;
};
// Id, label key and shortcut key are separate names: "capture_screen" shows the shortcut stored
// under "capture", and "capture_ocr" takes the label "ocr_capture".
const ItemSpec kCaptureItems[] = {
    {"capture_screen", "capture_screen", "capture"},
    {"capture_region", "capture_region", "capture_region"},
    {"capture_window", "capture_window", "capture_window"},
    {"capture_ocr", "ocr_capture", "capture_ocr"},
    {"capture_translate", "translate_capture", "capture_translate"},
    {"capture_quick", "quick_capture", "capture_quick"},
    {"capture_beautify", "capture_beautify", "capture_beautify"},
    {"capture_gif", "capture_gif", "capture_gif"},
    {"capture_scroll", "capture_scroll", "capture_scroll"},
};

// The text for a shortcut key that the stored texts lack. It is shown as written, without passing
// through linux_shortcut_text, so it must already use Linux key names. "capture_scroll" has no row
// and shows its label alone until a shortcut is stored.
struct DefaultShortcut {
  const char* key;
  const char* text;
};
const DefaultShortcut kDefaultShortcuts[] = {
    {"capture", "Ctrl+Alt+1"},           {"capture_region", "Ctrl+Alt+2"},
    {"capture_window", "Ctrl+Alt+3"},    {"capture_ocr", "Ctrl+Alt+4"},
    {"capture_quick", "Ctrl+Alt+5"},     {"capture_beautify", "Ctrl+Alt+6"},
    {"capture_translate", "Ctrl+Alt+7"}, {"capture_markup", "Ctrl+Alt+9"},
    {"capture_gif", "Ctrl+Shift+G"},
};

// The name a Linux keyboard gives a modifier of a stored shortcut, or empty for a key that is no
// modifier. Command, Cmd and Meta are bound to the logo key here, so they read "Super".
std::string_view linux_modifier_name(std::string_view part) {
  std::string lower(part);
  // The cast matters: std::tolower is undefined for negative values, which a plain char can hold
  // for non-ASCII bytes.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "commandorcontrol" || lower == "cmdorctrl" || lower == "control" || lower == "ctrl") {
    return "Ctrl";
  }
  if (lower == "alt" || lower == "option") return "Alt";
  if (lower == "shift") return "Shift";
  if (lower == "super" || lower == "meta" || lower == "command" || lower == "cmd") return "Super";
  return {};
}

}  // namespace

// The slot is built on first use, so it is ready even for a caller that runs during static
// initialisation.
Guarded<std::optional<std::string>>& tray_language_slot() {
  static Guarded<std::optional<std::string>> slot;
  return slot;
}

Guarded<std::optional<ShortcutTexts>>& tray_shortcut_texts() {
  static Guarded<std::optional<ShortcutTexts>> texts;
  return texts;
}

// Splits the text at "+" and renames part by part: "CommandOrControl+Option+a" becomes
// "Ctrl+Alt+A". Empty text stays empty.
std::string linux_shortcut_text(std::string_view stored) {
  std::string out;
  size_t start = 0;
  while (start <= stored.size()) {
    size_t plus = stored.find('+', start);
    // A "+" right after a separator (or at the very end) is the plus key itself.
    if (plus == start && plus != std::string_view::npos) plus = stored.find('+', start + 1);
    auto part = stored.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    bool last = plus == std::string_view::npos;
    if (!out.empty()) out += '+';
    auto modifier = linux_modifier_name(part);
    // A modifier name is translated just in front of another part. In last place it counts as the
    // key and keeps its stored spelling.
    if (!last && !modifier.empty()) {
      out += modifier;
    } else if (last && part.size() == 1) {
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(part[0])));
    } else {
      out += part;
    }
    if (last) break;
    start = plus + 1;
  }
  return out;
}

std::string normalize_tray_language(std::string_view language) {
  if (language.size() != 2) return "en";
  for (const char* code : kTrayLanguages) {
    if (language == code) return code;
  }
  return "en";
}

// The rows may come in any language order, so the English text is remembered while the scan goes
// on for the wanted language.
std::string tray_label(std::string_view key, std::string_view language) {
  const char* english = nullptr;
  for (const auto& row : tray_label_texts()) {
    if (key != row.key) continue;
    if (language == row.language) return row.text;
    if (std::string_view(row.language) == "en") english = row.text;
  }
  return english ? std::string(english) : std::string(key);
}

std::string current_tray_language() {
  auto guard = tray_language_slot().lock();
  // A poisoned lock is treated like an empty slot, so the tray still gets a language.
  if (guard.poisoned() || !guard->has_value()) return "en";
  return normalize_tray_language(**guard);
}

std::string format_accelerator_text(std::string_view key,
                                    const std::optional<ShortcutTexts>& snapshot) {
  if (snapshot) {
    auto it = snapshot->find(std::string(key));
    // A stored entry wins even when its text is empty: the item then shows no shortcut, and the
    // default is not used.
    if (it != snapshot->end()) {
      return linux_shortcut_text(it->second);
    }
  }
  for (const auto& d : kDefaultShortcuts) {
    if (key == d.key) return d.text;
  }
  return "";
}

std::string tray_item_text(std::string_view label, std::string_view shortcut) {
  std::string text(label);
  if (!shortcut.empty()) {
    text += "  ";
    text += shortcut;
  }
  return text;
}

// The word must match exactly: "capture_gif" gives "tray-capture-gif", while "capture_" or
// "capture_gif2" gives nothing.
std::optional<std::string> tray_capture_event_name(std::string_view item_id) {
  static constexpr std::string_view kPrefix = "capture_";
  static constexpr const char* kWords[] = {"screen", "region",   "window", "ocr",    "translate",
                                           "quick",  "beautify", "gif",    "scroll", "markup"};
  if (item_id.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  auto word = item_id.substr(kPrefix.size());
  for (const char* w : kWords) {
    if (word == w) return "tray-capture-" + std::string(word);
  }
  return std::nullopt;
}

Result<TrayMenu> build_tray_menu(std::string_view language) {
  std::optional<ShortcutTexts> snapshot;
  {
    // The texts are copied out, so the lock is held for this block alone and not while the labels
    // are built. If it is poisoned, the snapshot stays empty and the defaults apply.
    auto guard = tray_shortcut_texts().lock();
    if (!guard.poisoned()) snapshot = *guard;
  }
  TrayMenu menu;
  for (const auto& item : kCaptureItems) {
    menu.push_back({item.id, tray_item_text(tray_label(item.label_key, language),
                                            format_accelerator_text(item.shortcut_key, snapshot))});
  }
  auto plain = [&](const char* id, const char* key) {
    menu.push_back({id, tray_label(key, language)});
  };
  plain("upload_last_screenshot", "upload_last_screenshot");
  // An entry with an empty id is a separator.
  menu.push_back({});
  // The id and the label key differ here: the item "show" reads as "open".
  plain("show", "open");
  plain("preferences", "preferences");
  menu.push_back({});
  plain("about", "about");
  plain("check_updates", "check_updates");
  menu.push_back({});
  plain("quit", "quit");
  return menu;
}

}  // namespace pixmaron::app
