/*
 * Builds the fixed application record: identity, main window, page policy, updater settings and
 * the table of which window label may call which shell operation. build_context_on_thread() fills
 * it from constants, the build stamp and a drawn icon, then expands granted_groups() into
 * CapabilitySet::grants, with one map key per operation and one copy of the label list per entry.
 * CapabilitySet::allows() answers from that map alone, so an operation or label missing from the
 * tables is refused. The tables are function-local statics, built at first use and handed out by
 * reference.
 */
#include "config/app_config.hpp"
#include "config/build_stamp.hpp"

#include <glib.h>

#include <cmath>
#include <stdexcept>

namespace pixmaron::config {

namespace {

// The content security policy of every page. The pages' own scheme is 'self' and serves the
// fonts too; the asset protocol serves files below the temporary directory; the wallpaper photo
// service is the only outside address.
constexpr const char* kCsp =
    "default-src 'self'; "
    "script-src 'self' 'wasm-unsafe-eval'; "
    "worker-src 'self'; "
    "style-src 'self' 'unsafe-inline'; "
    "font-src 'self'; "
    "img-src 'self' data: blob: asset: https://asset.localhost https://images.unsplash.com; "
    "connect-src ipc: http://ipc.localhost 'self' asset: http://asset.localhost "
    "https://asset.localhost data: blob:";

// One row of the grant table. The pointers refer to string literals, so they stay valid for the
// life of the program.
struct OperationGroup {
  const char* name;
  std::vector<const char*> ops;
};

// The shell's operations granted to every one of the 25 labels, by group.
const std::vector<OperationGroup>& granted_groups() {
  static const std::vector<OperationGroup> groups = {
      {"application",
       {"app.bundle_type", "app.identifier", "app.name", "app.version", "app.shell_version",
        "app.listen", "app.unlisten"}},
      {"autostart", {"autostart.enable", "autostart.disable", "autostart.is_enabled"}},
      {"clipboard", {"clipboard.write_image", "clipboard.write_text"}},
      {"dialog", {"dialog.ask", "dialog.confirm", "dialog.message", "dialog.open", "dialog.save"}},
      {"event", {"event.emit", "event.emit_to", "event.listen", "event.unlisten"}},
      {"global_shortcut",
       {"global_shortcut.is_registered", "global_shortcut.register", "global_shortcut.unregister",
        "global_shortcut.unregister_all"}},
      {"image", {"image.from_bytes", "image.from_path", "image.new", "image.rgba", "image.size"}},
      {"menu",
       {"menu.new", "menu.create_default", "menu.get", "menu.items", "menu.append", "menu.prepend",
        "menu.insert", "menu.remove", "menu.remove_at", "menu.popup", "menu.text", "menu.set_text",
        "menu.is_checked", "menu.set_checked", "menu.is_enabled", "menu.set_enabled",
        "menu.set_accelerator", "menu.set_icon", "menu.set_as_app_menu", "menu.set_as_window_menu",
        "menu.set_as_help_menu", "menu.set_as_windows_menu"}},
      {"notification",
       {"notification.show", "notification.notify", "notification.batch", "notification.cancel",
        "notification.cancel_all", "notification.get_active", "notification.get_pending",
        "notification.remove_active", "notification.is_permission_granted",
        "notification.request_permission", "notification.permission_state",
        "notification.create_channel", "notification.delete_channel",
        "notification.list_channels", "notification.register_action_types",
        "notification.register_listener"}},
      {"opener", {"opener.open_url", "opener.reveal_item_in_dir"}},
      {"path",
       {"path.basename", "path.dirname", "path.extname", "path.is_absolute", "path.join",
        "path.normalize", "path.resolve", "path.resolve_directory"}},
      {"resources", {"resources.close"}},
      {"tray",
       {"tray.new", "tray.get_by_id", "tray.remove_by_id", "tray.set_icon",
        "tray.set_icon_as_template", "tray.set_menu", "tray.set_show_menu_on_left_click",
        "tray.set_temp_dir_path", "tray.set_title", "tray.set_tooltip", "tray.set_visible"}},
      {"updater", {"updater.check", "updater.download", "updater.install",
                   "updater.download_and_install"}},
      {"webview", {"webview.list", "webview.position", "webview.size", "webview.toggle_devtools"}},
      {"window",
       {"window.available_monitors", "window.current_monitor", "window.primary_monitor",
        "window.monitor_from_point", "window.cursor_position", "window.list",
        "window.inner_position", "window.outer_position", "window.inner_size",
        "window.outer_size", "window.scale_factor", "window.title", "window.theme",
        "window.is_always_on_top", "window.is_closable", "window.is_decorated",
        "window.is_enabled", "window.is_focused", "window.is_fullscreen", "window.is_maximizable",
        "window.is_maximized", "window.is_minimizable", "window.is_minimized",
        "window.is_resizable", "window.is_visible", "window.show", "window.hide", "window.close",
        "window.set_focus", "window.set_always_on_top", "window.set_fullscreen",
        "window.set_theme", "window.start_dragging", "window.toggle_maximize"}},
  };
  return groups;
}

// Operations that several permission sets grant: they hold more than one identical entry.
int entries_for(const std::string& op) {
  // The number is how many copies of the label list the operation receives. allows() stops at the
  // first match, so extra copies change entry_count() but no decision.
  if (op == "event.emit" || op == "event.emit_to" || op == "event.listen") return 3;
  if (op == "event.unlisten") return 2;
  if (op == "window.scale_factor") return 3;
  static const std::vector<std::string> twice = {
      "window.available_monitors", "window.current_monitor", "window.primary_monitor",
      "window.monitor_from_point", "window.cursor_position", "window.list",
      "window.inner_position", "window.outer_position", "window.inner_size", "window.outer_size",
      "window.title", "window.theme", "window.is_always_on_top", "window.is_closable",
      "window.is_decorated", "window.is_enabled", "window.is_focused", "window.is_fullscreen",
      "window.is_maximizable", "window.is_maximized", "window.is_minimizable",
      "window.is_minimized", "window.is_resizable", "window.is_visible", "webview.position"};
  for (const auto& t : twice)
    if (t == op) return 2;
  // An operation named in none of the cases above gets a single entry, so a new one in
  // granted_groups() needs no change here.
  return 1;
}

// A simple procedural 32 x 32 RGBA icon: a rounded square with a lens ring.
std::vector<uint8_t> default_icon() {
  std::vector<uint8_t> px(32 * 32 * 4);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      // Pixels lie row by row, four bytes each: the last one, x = y = 31, starts at byte 4092 of
      // 4096.
      uint8_t* p = &px[(y * 32 + x) * 4];
      // The centre falls between pixels 15 and 16, which keeps the drawing symmetric on an even
      // width.
      double dx = x - 15.5, dy = y - 15.5;
      double r = std::sqrt(dx * dx + dy * dy);
      // True for coordinates 1 to 30, where the distance is at most 14.5; the outermost pixel on
      // every side stays transparent.
      bool inside = std::abs(dx) < 15 && std::abs(dy) < 15;
      // In row 15 the right-hand side of the ring covers x = 22 to 25, at radii of about 6.5 to
      // 9.5.
      bool ring = r > 6 && r < 10;
      p[0] = ring ? 255 : 40;
      p[1] = ring ? 255 : 110;
      p[2] = ring ? 255 : 220;
      p[3] = inside ? 255 : 0;
    }
  return px;
}

}  // namespace

// A label added here gains every operation in granted_groups(). The names hold no wildcard, so
// each matches only itself: "pin-4" is granted, "pin-5" is not.
const std::vector<std::string>& granted_window_labels() {
  static const std::vector<std::string> labels = {
      "countdown", "main", "pin-0", "pin-1", "pin-2", "pin-3", "pin-4", "quick-markup",
      "recording-border-bottom", "recording-border-left", "recording-border-right",
      "recording-border-top", "recording-toolbar", "region-overlay", "region-overlay-0",
      "region-overlay-1", "region-overlay-2", "region-overlay-3", "region-overlay-4",
      "region-overlay-5", "region-overlay-6", "region-overlay-7", "scrolling-toolbar",
      "thumbnail", "translation-popup"};
  return labels;
}

bool CapabilitySet::allows(const std::string& operation, const std::string& label) const {
  // find() leaves the map untouched, and an operation without a key is denied for every label.
  auto it = grants.find(operation);
  if (it == grants.end()) return false;
  // Entries are alternatives, and so are the patterns within one: a single match anywhere grants
  // the call. Patterns are globs, in which * and ? are wildcards.
  for (const auto& entry : it->second)
    for (const auto& pattern : entry)
      if (g_pattern_match_simple(pattern.c_str(), label.c_str())) return true;
  return false;
}

// Counts entries, neither operations nor labels: "autostart.enable" adds 2, the shared label list
// and the one for "main", while "event.emit" adds 3.
size_t CapabilitySet::entry_count() const {
  size_t n = 0;
  for (const auto& [op, entries] : grants) n += entries.size();
  return n;
}

// Each call returns a fresh record that the caller owns. It throws std::runtime_error when the
// stamped version does not begin with three dotted numbers.
AppConfig build_context_on_thread() {
  AppConfig c;
  c.identity.product_name = "Pixmaron";
  c.identity.version = stamped_version();
  // sscanf returns how many numbers it stored. "1.2" gives 2 and throws; "1.2.3-beta" gives 3 and
  // passes, with the suffix kept in the version text only.
  if (std::sscanf(c.identity.version.c_str(), "%d.%d.%d", &c.identity.version_major,
                  &c.identity.version_minor, &c.identity.version_patch) != 3)
    throw std::runtime_error("version is not a semantic version");
  c.identity.identifier = "app.pixmaron";
  c.identity.package_name = "pixmaron";
  c.identity.description =
      "Cross-platform screenshot beautifier. Create stunning screenshots on Windows, Mac & Linux.";
  c.identity.authors = {"The Pixmaron developers"};

  WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Pixmaron";
  main.width = 1200;
  main.height = 800;
  main.min_width = 800;
  main.min_height = 600;
  // This flag and the next three reverse the defaults of WindowConfig; the flags after them
  // restate defaults. Position and maximum size stay unset.
  main.center = true;
  main.visible = false;
  main.drag_drop_enabled = false;
  main.background_throttling = false;
  main.resizable = main.maximizable = main.minimizable = main.closable = true;
  main.focus = main.focusable = main.decorations = main.shadow = true;
  main.fullscreen = main.transparent = main.maximized = main.always_on_top = false;
  main.skip_taskbar = false;
  // The list takes a copy, so later changes to main would not reach the configuration.
  c.windows.push_back(main);

  c.csp = kCsp;
  c.asset_protocol_enabled = true;
  // $TEMP is stored as written; nothing in this function expands it.
  c.asset_scope = "$TEMP/**";
  c.frontend_dist = "../dist";
  c.dev_url = "http://localhost:1420";
  c.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
             "icons/icon.ico"};
  c.default_window_icon = default_icon();

  // Whoever publishes signed builds fills in the feed and its verifying key (build settings).
  if (*updater_endpoint_setting()) c.updater.endpoints = {updater_endpoint_setting()};
  // A blank endpoint setting leaves the endpoint list empty instead of holding one blank address;
  // the key is copied in either case.
  c.updater.pubkey = updater_pubkey_setting();
  c.updater.install_mode = "passive";

  const auto& labels = granted_window_labels();
  for (const auto& group : granted_groups())
    for (const char* op : group.ops) {
      // operator[] creates the list when an operation is first met, so an operation named in two
      // groups would collect the entries of both.
      auto& entries = c.capabilities.grants[op];
      // Each pass stores its own copy of all the labels: "window.scale_factor" ends up with three
      // entries of 25 labels.
      for (int i = 0; i < entries_for(op); ++i) entries.push_back(labels);
    }
  // The start-at-login operations once more for "main" alone.
  for (const char* op : {"autostart.enable", "autostart.disable", "autostart.is_enabled"})
    c.capabilities.grants[op].push_back({"main"});
  // Kept apart from the grants: allows() does not look at schemes, so being granted
  // "opener.open_url" says nothing about which of them may be opened.
  c.capabilities.opener_schemes = {"mailto", "tel", "http", "https"};
  return c;
}

}  // namespace pixmaron::config
