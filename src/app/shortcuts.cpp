/*
 * Turns the user's shortcut settings into system-wide key grabs and key presses into events for
 * the page. Settings arrive as JSON, are checked and laid out as rows, and each row's text is
 * parsed into modifiers and a key code. On X11 the combinations are grabbed on a connection of our
 * own, whose events the GLib main loop reads and matches to callbacks; on Wayland they also go to
 * the desktop portal. One long-lived service holds the connection and the grabs, and an update
 * drops all of them before it registers the new set. Xlib is loaded at run time, so a system
 * without it gets an error text.
 */
#include "app/shortcuts.hpp"
#include "app/portal_shortcuts.hpp"

#include <dlfcn.h>
#include <glib-unix.h>
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "clipboard/clipboard_backend.hpp"
#include "core/command.hpp"
#include "core/support_trace.hpp"

// Xlib last: it defines macros (Status, Bool, None, True, False) that clash with our names.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status

namespace pixmaron::app {

// Remembers the user's choice apart from the grab itself: update_shortcuts drops all grabs and
// reads this to know whether to take PrintScreen again.
std::atomic<bool> printscreen_enabled{false};

// ---- parsing ----

namespace {

// Length of the Unicode white-space character at the start of `s`, or 0.
size_t white_space_at(std::string_view s) {
  if (s.empty()) return 0;
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  // U+0085 and U+00A0, the two white-space characters that take two bytes in UTF-8.
  if (s.size() >= 2 && c == 0xc2 && (b(1) == 0x85 || b(1) == 0xa0)) return 2;
  if (s.size() >= 3) {
    // Decodes a three-byte sequence; the value is used just after the lead and both continuation
    // bytes have been checked. The bytes e3 80 80 give 0x3000, the ideographic space.
    unsigned cp = ((c & 0x0f) << 12) | ((b(1) & 0x3f) << 6) | (b(2) & 0x3f);
    if ((c & 0xf0) == 0xe0 && (b(1) & 0xc0) == 0x80 && (b(2) & 0xc0) == 0x80) {
      if (cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 ||
          cp == 0x202f || cp == 0x205f || cp == 0x3000) {
        return 3;
      }
    }
  }
  return 0;
}

// Length of the Unicode white-space character that ends `s`, or 0.
size_t white_space_before_end(std::string_view s) {
  // Tries tails of one to three bytes and accepts one that is a single white-space character as a
  // whole. For "a" followed by c2 a0, the tail a0 alone does not match, and c2 a0 gives 2.
  for (size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    auto tail = s.substr(s.size() - len);
    if (white_space_at(tail) == len) return len;
  }
  return 0;
}

// The result points into the text passed in, which must outlive it.
std::string_view trim(std::string_view s) {
  while (size_t n = white_space_at(s)) s.remove_prefix(n);
  while (size_t n = white_space_before_end(s)) s.remove_suffix(n);
  return s;
}

// Works on ASCII letters alone and so does not depend on the locale; bytes of other characters
// pass unchanged.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Upper case as Unicode defines it, as far as it can produce a key name: ASCII letters, and the
// dotless i and the long s, whose capitals are "I" and "S".
std::string key_upper(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The bytes c4 b1 are the dotless i and c5 bf below are the long s; both bytes are consumed
    // for one output letter.
    if (i + 1 < s.size() && c == 0xc4 && static_cast<unsigned char>(s[i + 1]) == 0xb1) {
      out += 'I';
      ++i;
    } else if (i + 1 < s.size() && c == 0xc5 && static_cast<unsigned char>(s[i + 1]) == 0xbf) {
      out += 'S';
      ++i;
    } else {
      out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c);
    }
  }
  return out;
}

// "commandorcontrol" means Control here, while "command" and "cmd" alone mean Super.
std::optional<uint8_t> modifier_named(std::string_view part) {
  auto name = ascii_lower(part);
  if (name == "ctrl" || name == "control" || name == "commandorcontrol") return kModControl;
  if (name == "alt" || name == "option") return kModAlt;
  if (name == "shift") return kModShift;
  if (name == "super" || name == "meta" || name == "cmd" || name == "command") return kModSuper;
  return std::nullopt;
}

// Maps what the user may type to the key code stored in a Hotkey.
struct NamedKey {
  const char* name;  // upper case
  const char* code;
};
// Keys written as the character itself. "+" cannot be among them, since parse_shortcut_text splits
// on it.
const NamedKey kPunctuation[] = {
    {"`", "Backquote"},    {"-", "Minus"},      {"=", "Equal"},     {"[", "BracketLeft"},
    {"]", "BracketRight"}, {"\\", "Backslash"}, {";", "Semicolon"}, {"'", "Quote"},
    {",", "Comma"},        {".", "Period"},     {"/", "Slash"},
};
// Keys written as a word. A code added here also needs a row in kKeysyms, or registering it fails
// with "no key code".
const NamedKey kNamedKeys[] = {
    {"MINUS", "Minus"},
    {"EQUAL", "Equal"},
    {"QUOTE", "Quote"},
    {"COMMA", "Comma"},
    {"SLASH", "Slash"},
    {"PERIOD", "Period"},
    {"SEMICOLON", "Semicolon"},
    {"BACKQUOTE", "Backquote"},
    {"BACKSLASH", "Backslash"},
    {"BRACKETLEFT", "BracketLeft"},
    {"BRACKETRIGHT", "BracketRight"},
    {"SPACE", "Space"},
    {"ENTER", "Enter"},
    {"TAB", "Tab"},
    {"ESCAPE", "Escape"},
    {"BACKSPACE", "Backspace"},
    {"DELETE", "Delete"},
    {"INSERT", "Insert"},
    {"HOME", "Home"},
    {"END", "End"},
    {"PAGEUP", "PageUp"},
    {"PAGEDOWN", "PageDown"},
    {"ARROWUP", "ArrowUp"},
    {"ARROWDOWN", "ArrowDown"},
    {"ARROWLEFT", "ArrowLeft"},
    {"ARROWRIGHT", "ArrowRight"},
    {"PRINTSCREEN", "PrintScreen"},
};

// "a" gives "KeyA", "7" gives "Digit7", ";" gives "Semicolon" and "pageup" gives "PageUp". Case
// does not matter, as the text is put in upper case first.
std::optional<std::string> key_named(std::string_view part) {
  auto name = key_upper(part);
  if (name.size() == 1) {
    char c = name[0];
    if (c >= 'A' && c <= 'Z') return std::string("Key") + c;
    if (c >= '0' && c <= '9') return std::string("Digit") + c;
    for (const auto& k : kPunctuation) {
      if (name == k.name) return k.code;
    }
    return std::nullopt;
  }
  // Function keys F1 to F12. "F0", "F05" and "F13" are refused; at most two digits reach stoi, so
  // it cannot overflow. A lone "F" was already taken as a letter above.
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'F') {
    auto digits = name.substr(1);
    if (digits.find_first_not_of("0123456789") == std::string::npos && digits[0] != '0') {
      int n = std::stoi(digits);
      if (n >= 1 && n <= 12) return "F" + digits;
    }
    return std::nullopt;
  }
  for (const auto& k : kNamedKeys) {
    if (name == k.name) return k.code;
  }
  return std::nullopt;
}

}  // namespace

// Splits at "+" and trims the parts; the last is the key and those before it are modifiers. " ctrl
// + Shift+a" gives Control and Shift with "KeyA". "Ctrl++" splits into "Ctrl" and two empty parts
// and fails, because an empty part is no modifier.
Result<Hotkey> parse_shortcut_text(std::string_view text) {
  auto fail = [&] { return err("Invalid hotkey format: " + std::string(text)); };
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t plus = text.find('+', start);
    parts.push_back(trim(text.substr(start, plus == std::string_view::npos ? plus : plus - start)));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // At least one modifier is required, so a bare key such as "F5" is refused and cannot be taken
  // from the whole desktop.
  if (parts.size() < 2) return fail();
  Hotkey hotkey;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    auto mod = modifier_named(parts[i]);
    if (!mod) return fail();
    // Repeated modifiers merge: "Ctrl+Control+A" is the same hotkey as "Ctrl+A", and so is caught
    // as a duplicate on registration.
    hotkey.modifiers |= *mod;
  }
  auto key = key_named(parts.back());
  if (!key) return fail();
  hotkey.code = *key;
  return hotkey;
}

// ---- HotkeyConfig ----

namespace {

// Describes one setting. A field's position is a contract: the array form of the config,
// assemble() and registration_list() all use the same index, so a field inserted in the middle
// must be moved in all of them.
struct ConfigField {
  const char* key;
  // A second JSON key accepted for the same field, or null.
  const char* alias;
  // A required field must be present and a string; an optional one may be null or absent.
  bool required;
  const char* label;  // null: never registered
  const char* id;
};
// In registration order; "captureMarkup" is registered only where Quick Markup can copy
// (registration_list).
const ConfigField kConfigFields[] = {
    {"captureScreen", "capture", true, "Capture", "hotkey-capture"},
    {"captureRegion", nullptr, true, "Capture Region", "hotkey-capture-region"},
    {"captureWindow", nullptr, true, "Capture Window", "hotkey-capture-window"},
    {"captureOcr", nullptr, true, "Capture OCR", "hotkey-capture-ocr"},
    {"captureQuick", nullptr, true, "Quick Capture", "hotkey-capture-quick"},
    {"captureBeautify", nullptr, true, "Capture Beautify", "hotkey-capture-beautify"},
    {"captureGif", nullptr, true, "GIF Recording", "hotkey-capture-gif"},
    {"captureScroll", nullptr, false, "Scrolling Screenshot", "hotkey-capture-scroll"},
    {"captureTranslate", nullptr, true, "Capture Translate", "hotkey-capture-translate"},
    {"captureMarkup", nullptr, false, "Quick Markup", "hotkey-capture-markup"},
};
constexpr size_t kFieldCount = std::size(kConfigFields);

// Expects `v` in the order of kConfigFields. The readers have already made sure that required
// fields hold a string; the two optional ones, 7 and 9, keep their unset state.
HotkeyConfig assemble(std::vector<std::optional<std::string>>& v) {
  HotkeyConfig c;
  c.capture_screen = v[0].value_or("");
  c.capture_region = v[1].value_or("");
  c.capture_window = v[2].value_or("");
  c.capture_ocr = v[3].value_or("");
  c.capture_quick = v[4].value_or("");
  c.capture_beautify = v[5].value_or("");
  c.capture_gif = v[6].value_or("");
  c.capture_scroll = v[7];
  c.capture_translate = v[8].value_or("");
  c.capture_markup = v[9];
  return c;
}

// Reads one field's value: a string, or for an optional field also null.
std::optional<std::string> read_field_value(const json& value, bool required,
                                            std::optional<std::string>& out) {
  // The returned text is the error and an empty result means success, the reverse of what an
  // optional often means; the value goes to `out`.
  if (value.is_string()) {
    out = value.get<std::string>();
    return std::nullopt;
  }
  if (!required && value.is_null()) {
    out.reset();
    return std::nullopt;
  }
  return invalid_type(value, "a string");
}

}  // namespace

// Accepts an object with named fields or an array in the order of kConfigFields. The first problem
// found ends the reading and becomes the error.
Result<HotkeyConfig> read_hotkey_config(const json& value) {
  std::vector<std::optional<std::string>> values(kFieldCount);
  if (value.is_array()) {
    size_t n = value.size();
    // The array may leave out its last value, the optional "captureMarkup": nine or ten values
    // pass, and with nine the tenth stays unset.
    if (n < kFieldCount - 1) {
      return err("invalid length " + std::to_string(n) +
                 ", expected struct HotkeyConfig with 10 elements");
    }
    if (n > kFieldCount) {
      return err("invalid length " + std::to_string(n) + ", expected fewer elements in array");
    }
    for (size_t i = 0; i < n; ++i) {
      if (auto why = read_field_value(value[i], kConfigFields[i].required, values[i])) {
        return err(*why);
      }
    }
    return assemble(values);
  }
  if (!value.is_object()) return err(invalid_type(value, "struct HotkeyConfig"));
  // Tracks fields rather than keys, so an object that holds both "captureScreen" and its alias
  // "capture" is refused as a duplicate. Unknown keys are ignored.
  std::vector<bool> seen(kFieldCount, false);
  for (const auto& [key, v] : value.items()) {
    for (size_t i = 0; i < kFieldCount; ++i) {
      const auto& f = kConfigFields[i];
      if (key != f.key && !(f.alias && key == f.alias)) continue;
      if (seen[i]) return err(std::string("duplicate field `") + f.key + "`");
      seen[i] = true;
      if (auto why = read_field_value(v, f.required, values[i])) return err(*why);
    }
  }
  // Checked after all the keys were read, so a wrong type or a duplicate is reported before a
  // missing field.
  for (size_t i = 0; i < kFieldCount; ++i) {
    if (kConfigFields[i].required && !seen[i]) {
      return err(std::string("missing field `") + kConfigFields[i].key + "`");
    }
  }
  return assemble(values);
}

// Gives one row per field even when its text is empty; update_shortcuts skips the empty ones. The
// result has nine rows, or ten with Quick Markup.
std::vector<ShortcutRow> registration_list(const HotkeyConfig& c, bool with_markup) {
  // Indexed like kConfigFields. The null at index 7 stands for the optional scroll shortcut, which
  // the loop reads from its own field.
  const std::string* texts[] = {&c.capture_screen, &c.capture_region, &c.capture_window,
                                &c.capture_ocr,    &c.capture_quick,  &c.capture_beautify,
                                &c.capture_gif,    nullptr,           &c.capture_translate};
  std::vector<ShortcutRow> rows;
  for (size_t i = 0; i < 9; ++i) {
    std::string text = texts[i] ? *texts[i] : c.capture_scroll.value_or("");
    rows.push_back({kConfigFields[i].label, std::move(text), kConfigFields[i].id});
  }
  if (with_markup) rows.push_back({kConfigFields[9].label, c.capture_markup.value_or(""), kConfigFields[9].id});
  return rows;
}

namespace {
// Runs the full reader and keeps just its error, so this check and the command that uses the
// config accept the same input.
std::optional<std::string> check_hotkey_config(const json& value) {
  auto r = read_hotkey_config(value);
  if (r.ok()) return std::nullopt;
  return r.error();
}
PIXMARON_RECORD_READER("HotkeyConfig", check_hotkey_config);
}  // namespace

// ---- the X11 service ----

namespace {

// Xlib's functions as pointers, filled in by load_xlib. Code here calls through them, because the
// library is not assumed to be present.
struct Xlib {
  Display* (*OpenDisplay)(const char*);
  int (*CloseDisplay)(Display*);
  Window (*default_root_window)(Display*);
  KeyCode (*KeysymToKeycode)(Display*, KeySym);
  int (*GrabKey)(Display*, int, unsigned, Window, int, int, int);
  int (*UngrabKey)(Display*, int, unsigned, Window);
  int (*Sync)(Display*, int);
  int (*Flush)(Display*);
  int (*Pending)(Display*);
  int (*NextEvent)(Display*, XEvent*);
  XErrorHandler (*SetErrorHandler)(XErrorHandler);
  XModifierKeymap* (*GetModifierMapping)(Display*);
  int (*FreeModifiermap)(XModifierKeymap*);
  int (*connection_number)(Display*);
  int (*GetErrorText)(Display*, int, char*, int);
};

Result<const Xlib*> load_xlib() {
  static Xlib api;
  static std::string failure;
  static bool loaded = false, tried = false;
  // The outcome is remembered either way: after a failure, later calls return the same error
  // without trying again. The library is not unloaded, as the pointers lead into it.
  if (!tried) {
    tried = true;
    void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!lib) lib = dlopen("libX11.so", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      const char* e = dlerror();
      failure = std::string("Failed to load libX11: ") + (e ? e : "not found");
    } else {
      bool ok = true;
      // Takes the pointer's type from the field it fills, so declaration and lookup cannot drift
      // apart. One missing function makes the whole load fail.
      auto sym = [&](auto& fn, const char* name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
        if (!fn) ok = false;
      };
      sym(api.OpenDisplay, "XOpenDisplay");
      sym(api.CloseDisplay, "XCloseDisplay");
      sym(api.default_root_window, "XDefaultRootWindow");
      sym(api.KeysymToKeycode, "XKeysymToKeycode");
      sym(api.GrabKey, "XGrabKey");
      sym(api.UngrabKey, "XUngrabKey");
      sym(api.Sync, "XSync");
      sym(api.Flush, "XFlush");
      sym(api.Pending, "XPending");
      sym(api.NextEvent, "XNextEvent");
      sym(api.SetErrorHandler, "XSetErrorHandler");
      sym(api.GetModifierMapping, "XGetModifierMapping");
      sym(api.FreeModifiermap, "XFreeModifiermap");
      sym(api.connection_number, "XConnectionNumber");
      sym(api.GetErrorText, "XGetErrorText");
      if (ok) {
        loaded = true;
      } else {
        failure = "Failed to load libX11: missing entry points";
      }
    }
  }
  if (!loaded) return err(failure);
  return &api;
}

// Pairs a key code with the X symbol that the keyboard map is searched for.
struct KeysymOf {
  const char* code;
  KeySym sym;
};
// Just the keys that follow no pattern; keysym_for computes letters, digits and function keys.
const KeysymOf kKeysyms[] = {
    {"Backquote", XK_grave},
    {"Minus", XK_minus},
    {"Equal", XK_equal},
    {"BracketLeft", XK_bracketleft},
    {"BracketRight", XK_bracketright},
    {"Backslash", XK_backslash},
    {"Semicolon", XK_semicolon},
    {"Quote", XK_apostrophe},
    {"Comma", XK_comma},
    {"Period", XK_period},
    {"Slash", XK_slash},
    {"Space", XK_space},
    {"Enter", XK_Return},
    {"Tab", XK_Tab},
    {"Escape", XK_Escape},
    {"Backspace", XK_BackSpace},
    {"Delete", XK_Delete},
    {"Insert", XK_Insert},
    {"Home", XK_Home},
    {"End", XK_End},
    {"PageUp", XK_Page_Up},
    {"PageDown", XK_Page_Down},
    {"ArrowUp", XK_Up},
    {"ArrowDown", XK_Down},
    {"ArrowLeft", XK_Left},
    {"ArrowRight", XK_Right},
    {"PrintScreen", XK_Print},
};

// X numbers these symbols in sequence: "KeyC" gives XK_a + 2, "Digit7" gives XK_0 + 7 and "F12"
// gives XK_F1 + 11. Letters use the lower-case symbol; Shift is carried by the modifier mask. A
// two- or three-character code starting with F must go on with a number, as those from key_named
// do, or stoi throws.
std::optional<KeySym> keysym_for(const std::string& code) {
  if (code.size() == 4 && code.rfind("Key", 0) == 0) return XK_a + (code[3] - 'A');
  if (code.size() == 6 && code.rfind("Digit", 0) == 0) return XK_0 + (code[5] - '0');
  if (code.size() >= 2 && code.size() <= 3 && code[0] == 'F')
    return XK_F1 + std::stoi(code.substr(1)) - 1;
  for (const auto& k : kKeysyms) {
    if (code == k.code) return k.sym;
  }
  return std::nullopt;
}

}  // namespace

// Offers the lookup without Xlib's own types, for portal_trigger, which turns the symbol into a
// key name.
std::optional<uint32_t> hotkey_keysym(const std::string& code) {
  auto sym = keysym_for(code);
  if (!sym) return std::nullopt;
  return uint32_t(*sym);
}

namespace {

// Alt is taken as Mod1 and Super as Mod4. NumLock has no fixed bit here and is looked up in
// open().
unsigned modifier_mask(uint8_t mods) {
  unsigned mask = 0;
  if (mods & kModShift) mask |= ShiftMask;
  if (mods & kModControl) mask |= ControlMask;
  if (mods & kModAlt) mask |= Mod1Mask;
  if (mods & kModSuper) mask |= Mod4Mask;
  return mask;
}
// The modifiers that tell shortcuts apart. Lock keys and pressed mouse buttons in an event's state
// fall outside it.
constexpr unsigned kRelevantMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// The form used in error messages, such as "Control+Shift+KeyA".
std::string describe(const Hotkey& h) {
  std::string s;
  if (h.modifiers & kModControl) s += "Control+";
  if (h.modifiers & kModAlt) s += "Alt+";
  if (h.modifiers & kModShift) s += "Shift+";
  if (h.modifiers & kModSuper) s += "Super+";
  return s + h.code;
}

// Error trap around one synchronous batch of requests on our connection. Xlib's error handler
// is process-wide; errors of other connections go on to the handler that was installed before.
Display* g_trap_display = nullptr;
// The first error of the batch; later ones are often its consequences and do not overwrite it.
int g_trap_error = 0;
XErrorHandler g_previous_handler = nullptr;

// Returning here instead of passing the error on matters: Xlib's default handler ends the process
// on a protocol error, such as a grab that was refused.
int trap_handler(Display* d, XErrorEvent* e) {
  if (d == g_trap_display) {
    if (!g_trap_error) g_trap_error = e->error_code;
    return 0;
  }
  return g_previous_handler ? g_previous_handler(d, e) : 0;
}

}  // namespace

// The service's X connection and its grabs. The connection opens at the first registration, and
// its callbacks run from the GLib main loop.
struct GlobalShortcutService::Impl {
  struct Entry {
    // Events carry a key code and a modifier state, so these two are what drain() compares, not
    // the Hotkey.
    KeyCode keycode;
    unsigned mask;
    HotkeyCallback callback;
  };
  const Xlib* x = nullptr;
  // Null while there is no connection, before open(), after close() and after the server went
  // away; the other methods use this as the test.
  Display* dpy = nullptr;
  Window root = 0;
  // The modifier bit that NumLock sets on this keyboard, or 0 when it has none.
  unsigned numlock = 0;
  guint watch = 0;
  std::map<Hotkey, Entry> entries;

  // The mask variants grabbed for each combination: with CapsLock, NumLock, both and neither.
  std::vector<unsigned> lock_variants() const {
    // X matches a grab against the exact modifier state, so with NumLock on a plain grab would not
    // fire. With LockMask 0x02 and NumLock at 0x10 the variants are 0, 0x02, 0x10 and 0x12;
    // without a NumLock bit the set shrinks to 0 and 0x02, with no double grabs.
    std::set<unsigned> v{0u, static_cast<unsigned>(LockMask), numlock,
                         static_cast<unsigned>(LockMask) | numlock};
    return {v.begin(), v.end()};
  }

  // Does nothing when already connected. After the server has gone, the next registration comes
  // through here and opens a new connection.
  Status open() {
    if (dpy) return Ok{};
    auto lib = load_xlib();
    if (!lib.ok()) return err(lib.error());
    x = *lib;
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return err("no X11 display (DISPLAY is not set)");
    dpy = x->OpenDisplay(name);
    if (!dpy) return err(std::string("cannot open X display ") + name);
    root = x->default_root_window(dpy);
    numlock = 0;
    if (XModifierKeymap* map = x->GetModifierMapping(dpy)) {
      // The map has eight rows of `max_keypermod` key codes, one row per modifier bit. NumLock
      // found in row 4 gives 1 << 4, or 0x10. A key code of 0 marks an unused slot, so the search
      // is skipped when the keyboard has no NumLock key.
      KeyCode num = x->KeysymToKeycode(dpy, XK_Num_Lock);
      for (int m = 0; m < 8 && num; ++m) {
        for (int k = 0; k < map->max_keypermod; ++k) {
          if (map->modifiermap[m * map->max_keypermod + k] == num) numlock = 1u << m;
        }
      }
      x->FreeModifiermap(map);
    }
    // The main loop keeps a raw pointer to this object, so the source must be removed before the
    // object or the connection goes.
    watch =
        g_unix_fd_add(x->connection_number(dpy),
                      static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &Impl::on_fd, this);
    return Ok{};
  }

  void close() {
    if (!dpy) return;
    // The order matters: releasing grabs needs the open connection, and the watch must go before
    // its file descriptor is closed.
    ungrab_all();
    if (watch) g_source_remove(watch);
    watch = 0;
    x->CloseDisplay(dpy);
    dpy = nullptr;
  }

  // Runs the queued requests and returns the first X error they caused (0 for none).
  int sync_trapped() {
    g_trap_display = dpy;
    g_trap_error = 0;
    g_previous_handler = x->SetErrorHandler(trap_handler);
    // Requests are buffered and their errors come back later. This waits until the server has
    // handled them all, so their errors arrive while our handler is installed. False keeps queued
    // events for drain().
    x->Sync(dpy, False);
    x->SetErrorHandler(g_previous_handler);
    g_trap_display = nullptr;
    return g_trap_error;
  }

  void ungrab(const Entry& e) {
    // Must release the same variants that were grabbed; that holds because `numlock` is set just
    // when the connection opens.
    for (unsigned v : lock_variants()) x->UngrabKey(dpy, e.keycode, e.mask | v, root);
  }

  void ungrab_all() {
    for (auto& [hk, e] : entries) ungrab(e);
    entries.clear();
    // Sends the requests and swallows their errors; the entries are forgotten whatever the server
    // says.
    sync_trapped();
  }

  // Events already read into Xlib's queue do not make the socket readable again, so every
  // request batch is followed by one pass over the queue.
  void schedule_drain() { g_idle_add_full(G_PRIORITY_DEFAULT, &Impl::on_idle, this, nullptr); }
  static gboolean on_idle(gpointer self) {
    static_cast<Impl*>(self)->drain();
    return G_SOURCE_REMOVE;
  }
  static gboolean on_fd(int, GIOCondition cond, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    if (cond & (G_IO_HUP | G_IO_ERR)) {
      // The X server went away: Xlib would end the process on the next request, so the
      // connection is abandoned untouched.
      impl->watch = 0;
      impl->dpy = nullptr;
      impl->entries.clear();
      // Returning this destroys the source, which is why `watch` was zeroed above: its id must not
      // be used again.
      return G_SOURCE_REMOVE;
    }
    impl->drain();
    return G_SOURCE_CONTINUE;
  }

  void drain() {
    // The connection is tested on each round because a callback may have closed it.
    while (dpy && x->Pending(dpy) > 0) {
      XEvent ev;
      x->NextEvent(dpy, &ev);
      if (ev.type != KeyPress && ev.type != KeyRelease) continue;
      // With Control, Shift and NumLock held the state is 0x15; masking leaves 0x05, the value
      // stored for Control and Shift.
      unsigned mask = ev.xkey.state & kRelevantMask;
      // A copy, called after the loop has ended: the callback may register or unregister
      // shortcuts, which changes `entries`.
      HotkeyCallback callback;
      for (auto& [hk, e] : entries) {
        if (e.keycode == ev.xkey.keycode && e.mask == mask) callback = e.callback;
      }
      if (callback) {
        callback(ev.type == KeyPress ? ShortcutState::Pressed : ShortcutState::Released);
      }
    }
  }
};

GlobalShortcutService::GlobalShortcutService() : impl_(std::make_unique<Impl>()) {}

GlobalShortcutService& GlobalShortcutService::instance() {
  // Created on first use and not destroyed at exit; shutdown() is what releases the grabs and
  // closes the connection.
  static GlobalShortcutService* service = new GlobalShortcutService();
  return *service;
}

// Grabs all lock variants as one batch and records the hotkey just when the server accepted the
// whole batch. The callback gets both presses and releases.
Status GlobalShortcutService::register_hotkey(const Hotkey& hotkey, HotkeyCallback callback) {
  auto& d = *impl_;
  if (auto s = d.open(); !s.ok()) return s;
  if (d.entries.count(hotkey)) return err(describe(hotkey) + " is already registered");
  auto sym = keysym_for(hotkey.code);
  // 0 means that the current keyboard map has no key for this symbol, for instance on a layout
  // without it.
  KeyCode keycode = sym ? d.x->KeysymToKeycode(d.dpy, *sym) : 0;
  if (!keycode) return err("no key code for " + hotkey.code + " in the keyboard map");
  Impl::Entry entry{keycode, modifier_mask(hotkey.modifiers), std::move(callback)};
  for (unsigned v : d.lock_variants()) {
    // The asynchronous modes let keyboard and pointer events flow on during the grab; the
    // synchronous ones would freeze them until released.
    d.x->GrabKey(d.dpy, keycode, entry.mask | v, d.root, False, GrabModeAsync, GrabModeAsync);
  }
  if (int code = d.sync_trapped()) {
    // Release whatever part of the combination we did get.
    d.ungrab(entry);
    // Flushes the release and traps its errors too, so that these do not reach the previous
    // handler.
    d.sync_trapped();
    d.schedule_drain();
    if (code == BadAccess) {
      return err("the X server refused to grab " + describe(hotkey) +
                 ": it is already grabbed by another program");
    }
    char text[256] = {0};
    d.x->GetErrorText(d.dpy, code, text, sizeof text);
    return err("the X server refused to grab " + describe(hotkey) + ": " + text);
  }
  // Recorded before the scheduled pass runs, so a key press that was read during the sync still
  // finds its entry.
  d.entries.emplace(hotkey, std::move(entry));
  d.schedule_drain();
  return Ok{};
}

Status GlobalShortcutService::unregister(const Hotkey& hotkey) {
  auto& d = *impl_;
  auto it = d.entries.find(hotkey);
  if (it == d.entries.end() || !d.dpy) return err(describe(hotkey) + " is not registered");
  d.ungrab(it->second);
  // Removed before the server's answer is known: even when an error is returned below, the hotkey
  // counts as unregistered.
  d.entries.erase(it);
  if (int code = d.sync_trapped()) {
    char text[256] = {0};
    d.x->GetErrorText(d.dpy, code, text, sizeof text);
    return err("the X server refused to release " + describe(hotkey) + ": " + text);
  }
  d.schedule_drain();
  return Ok{};
}

Status GlobalShortcutService::unregister_all() {
  auto& d = *impl_;
  // Without a connection there is nothing to release, and none is opened for it.
  if (!d.dpy) return Ok{};
  d.ungrab_all();
  d.schedule_drain();
  return Ok{};
}

bool GlobalShortcutService::is_registered(const Hotkey& hotkey) const {
  return impl_->entries.count(hotkey) > 0;
}

void GlobalShortcutService::shutdown() { impl_->close(); }

// ---- the commands' work ----

namespace {

// Built directly, because parse_shortcut_text refuses a key without modifiers.
const Hotkey kPrintScreen{0, "PrintScreen"};

// A variable that is set but empty counts as present; one that is not valid UTF-8 does not.
bool env_present_utf8(const char* name) {
  const char* v = std::getenv(name);
  return v && g_utf8_validate(v, -1, nullptr);
}

}  // namespace

void trace_shortcut_emitted(const std::string& shortcut_id) {
  (void)core::append_support_trace("shortcut.emitted", shortcut_id);
}

void on_global_shortcut(CallbackTarget& target, const std::string& shortcut_id,
                        ShortcutState state) {
  // Grabs report presses and releases; acting on both would send the event twice for one stroke.
  if (state != ShortcutState::Pressed) return;
  if (!target.has_main_window()) return;
  target.emit(shortcut_id);
  // The trace is handed to run_blocking after the event is sent. The lambda holds its own copy of
  // the id, so it does not depend on the caller's string.
  target.run_blocking([shortcut_id] { trace_shortcut_emitted(shortcut_id); });
}

// Unlike the configured shortcuts, this sends a fixed event, does not check for a main window and
// leaves no trace.
void on_printscreen_pressed(CallbackTarget& target, ShortcutState state) {
  if (state != ShortcutState::Pressed) return;
  target.emit("printscreen-pressed");
}

Status register_printscreen_shortcut(std::shared_ptr<CallbackTarget> target) {
  // With XWayland both variables are set, and the X grab is tried.
  if (env_present_utf8("WAYLAND_DISPLAY") && !env_present_utf8("DISPLAY")) {
    return err("PrintScreen global shortcut not supported on pure Wayland");
  }
  auto& service = GlobalShortcutService::instance();
  // An existing grab is success and stays as it is, with the target it was first given.
  if (service.is_registered(kPrintScreen)) return Ok{};
  auto s = service.register_hotkey(kPrintScreen, [target](ShortcutState state) {
    if (target) on_printscreen_pressed(*target, state);
  });
  if (!s.ok()) return err("Failed to register PrintScreen shortcut: " + s.error());
  return Ok{};
}

// Compares the whole combination: Control+Shift+Z is on the list, while Control+Shift+C is not and
// may be registered.
bool is_desktop_combination(const Hotkey& hotkey) {
  // Select all, copy, paste, cut, undo, redo and save: every application of the desktop uses
  // them, and a global grab would take them from all of them.
  static const std::vector<Hotkey> kTaken = {
      {kModControl, "KeyA"}, {kModControl, "KeyC"}, {kModControl, "KeyV"},
      {kModControl, "KeyX"}, {kModControl, "KeyZ"}, {kModControl, "KeyY"},
      {kModControl, "KeyS"}, {kModControl | kModShift, "KeyZ"},
  };
  return std::find(kTaken.begin(), kTaken.end(), hotkey) != kTaken.end();
}

// Replaces all shortcuts by those of `config`. A row that fails adds a line to the result and the
// others go on, as in "Capture (F5): Invalid hotkey format: F5". Where two rows hold the same
// keys, the X grab goes to the earlier one and the later is reported as already registered.
std::vector<std::string> update_shortcuts(std::shared_ptr<CallbackTarget> target,
                                          const HotkeyConfig& config) {
  auto& service = GlobalShortcutService::instance();
  (void)service.unregister_all();
  std::vector<std::string> errors;
  // On Wayland the desktop's GlobalShortcuts portal binds the shortcuts where it is offered; the
  // X key grabs stay where XWayland runs (they see its windows). Without an X display there is
  // nothing to grab, and no grab failure to report.
  const bool wayland = wayland_session();
  // An X11 session uses grabs alone, Wayland with XWayland uses both ways, and Wayland without an
  // X display uses the portal alone.
  const bool x_grabs = !wayland || env_present_utf8("DISPLAY");
  std::vector<PortalShortcut> portal;
  // Quick Markup ends in a copy that needs the application's own clipboard owner; where there
  // is none, its shortcut would start a road that cannot finish, so it is left unregistered.
  for (const auto& row : registration_list(config, clipboard::in_process_owner_available())) {
    // An empty text means that the user set no keys; it is no error.
    if (row.text.empty()) continue;
    auto parsed = parse_shortcut_text(row.text);
    if (!parsed.ok()) {
      errors.push_back(row.label + " (" + row.text + "): " + parsed.error());
      continue;
    }
    if (is_desktop_combination(*parsed)) {
      errors.push_back(row.label + " (" + row.text +
                       "): used by every application of the desktop; not taken globally");
      continue;
    }
    // Collected before the X grab is tried, so a combination refused by X is still offered to the
    // portal.
    if (wayland) portal.push_back({row.id, row.label, portal_trigger(*parsed)});
    if (!x_grabs) continue;
    auto s = service.register_hotkey(*parsed, [target, id = row.id](ShortcutState state) {
      if (target) on_global_shortcut(*target, id, state);
    });
    if (!s.ok()) {
      errors.push_back(row.label + " (" + row.text + "): " + s.error());
      continue;
    }
    std::printf("Registered shortcut: %s -> %s\n", row.text.c_str(), row.id.c_str());
    std::fflush(stdout);
  }
  // Called even when no shortcut is left, so that the previous set does not stay bound. The portal
  // path passes on presses alone.
  if (wayland) {
    bind_portal_shortcuts(std::move(portal), [target](const std::string& id) {
      if (target) on_global_shortcut(*target, id, ShortcutState::Pressed);
    });
  }
  // unregister_all above released this grab as well, so it is taken again here.
  if (printscreen_enabled.load()) {
    if (auto s = register_printscreen_shortcut(target); !s.ok()) {
      errors.push_back("PrintScreen: " + s.error());
    }
  }
  return errors;
}

void set_printscreen_enabled(std::shared_ptr<CallbackTarget> target, bool enabled) {
  // Stored before the grab is tried: if that fails, the next update_shortcuts tries again. The
  // failure itself goes to the error output and not to the caller.
  printscreen_enabled.store(enabled);
  auto& service = GlobalShortcutService::instance();
  if (enabled) {
    if (auto s = register_printscreen_shortcut(target); !s.ok()) {
      std::fprintf(stderr, "[PrintScreen] Registration failed: %s\n", s.error().c_str());
    }
    return;
  }
  if (!service.is_registered(kPrintScreen)) return;
  if (auto s = service.unregister(kPrintScreen); !s.ok()) {
    std::fprintf(
        stderr,
        "[PrintScreen] Unregistration failed: Failed to unregister PrintScreen shortcut: %s\n",
        s.error().c_str());
  }
}

// ---- commands ----

namespace {
// Null when the context has no application; the shortcut callbacks test for that before they use
// the target.
std::shared_ptr<CallbackTarget> target_of(core::CommandContext& ctx) {
  return ctx.app ? shell_callback_target(*ctx.app) : nullptr;
}
}  // namespace

// A config that cannot be read fails the command. Shortcuts that could not be registered do not:
// their messages are the answer, and an empty array means there were none.
PIXMARON_COMMAND(update_shortcuts) {
  auto config = read_hotkey_config(ctx.record("config"));
  if (!config.ok()) {
    return err(json("invalid args `config` for command `update_shortcuts`: " + config.error()));
  }
  json answer = json::array();
  for (auto& line : update_shortcuts(target_of(ctx), *config)) answer.push_back(std::move(line));
  return answer;
}

// Answers null even when the grab failed, since set_printscreen_enabled returns nothing.
PIXMARON_COMMAND(set_printscreen_enabled) {
  set_printscreen_enabled(target_of(ctx), ctx.boolean("enabled"));
  return json(nullptr);
}

}  // namespace pixmaron::app
