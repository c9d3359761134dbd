// The tray icon "main-tray": made at start-up from the menu model, its indicator, its icon file
// and pixels; rebuilt when the language or the shortcut texts change.
#include "app/tray.hpp"

#include <gtk/gtk.h>

#include <map>
#include <mutex>

#include "app/tray_icon_file.hpp"
#include "app/tray_icon_pixmap.hpp"
#include "app/tray_indicator.hpp"
#include "app/tray_registration.hpp"
#include "app/tray_state.hpp"
#include "core/command.hpp"

namespace pixmaron::app {

namespace {

// The application's tray icons by id; only "main-tray" exists. Main thread.
std::mutex g_tray_mu;
std::map<std::string, std::shared_ptr<MainTray>> g_trays;

// The item carries only its id; the tray is looked up when the item is activated, so an item
// outliving its tray finds none and does nothing.
void on_item_activate(GtkMenuItem* item, gpointer) {
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "pixmaron-item-id"));
  auto tray = find_tray(kMainTrayId);
  if (!id || !tray || !tray->target) return;
  // Keep the target alive while the handler runs, even if the tray is replaced meanwhile.
  auto target = tray->target;
  on_tray_menu_event(*target, id);
}

}  // namespace

// Hands out a shared pointer copied under the lock, so the tray stays alive for the caller after
// the lock is gone. An unknown id gives null, which callers must test.
std::shared_ptr<MainTray> find_tray(const std::string& id) {
  std::lock_guard lk(g_tray_mu);
  auto it = g_trays.find(id);
  return it == g_trays.end() ? nullptr : it->second;
}

// Turns the model into GTK widgets in the same order. The caller owns one reference to the
// returned menu and must unref it.
GtkWidget* realize_menu(const TrayMenu& model) {
  GtkWidget* menu = gtk_menu_new();
  // A new widget starts with a floating reference; sinking it makes that reference ours, which the
  // later g_object_unref calls rely on.
  g_object_ref_sink(menu);
  for (const auto& entry : model) {
    GtkWidget* item = entry.separator() ? gtk_separator_menu_item_new()
                                        : gtk_menu_item_new_with_label(entry.text.c_str());
    if (!entry.separator()) {
      // The item gets its own copy of the id, freed along with the item, because refresh_tray
      // replaces the model that the entry belongs to.
      g_object_set_data_full(G_OBJECT(item), "pixmaron-item-id", g_strdup(entry.id.c_str()),
                             g_free);
      g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), nullptr);
    }
    gtk_widget_set_sensitive(item, TRUE);
    gtk_widget_show(item);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  return menu;
}

// The steps that can fail come first and the tray enters the map last, so after an error find_tray
// does not see a half-built tray.
Status create_main_tray_with(std::shared_ptr<CallbackTarget> target) {
  auto language = current_tray_language();
  auto model = build_tray_menu(language);
  if (!model.ok()) return err(model.error());
  if (auto s = decode_tray_icon(); !s.ok()) return s;
  auto api = load_indicator_api();
  if (!api.ok()) return err(api.error());
  // Must precede new_indicator, since tray_icon_file() is an empty path until the file is written.
  if (auto s = write_tray_icon_file(); !s.ok()) return s;
  // Installed before the indicator exists, so the filter is in place when the item is first
  // queried. It reports no failure: without it the tray still has its icon file.
  offer_icon_pixmap();

  auto tray = std::make_shared<MainTray>();
  tray->api = *api;
  tray->target = std::move(target);
  tray->model = std::move(*model);
  tray->menu = realize_menu(tray->model);
  tray->indicator = new_indicator(tray->api, tray->menu, tray_icon_file());
  // The tray is not in the map yet, so destroy_main_tray could not reach this menu; its reference
  // is dropped here.
  if (!tray->indicator) {
    g_object_unref(tray->menu);
    return err("Failed to create tray icon: the indicator was not created");
  }
  if (indicator_registered(tray->indicator)) {
    tray->host_watch = watch_tray_host();
  }
  std::lock_guard lk(g_tray_mu);
  g_trays[kMainTrayId] = std::move(tray);
  return Ok{};
}

Status create_main_tray(shell::App& app) {
  return create_main_tray_with(shell_callback_target(app));
}

// The entry leaves the map under the lock, but the teardown runs after the lock is released. A
// callback that calls find_tray meanwhile gets null instead of blocking on the mutex. With no
// tray, the call does nothing.
void destroy_main_tray() {
  std::shared_ptr<MainTray> tray;
  {
    std::lock_guard lk(g_tray_mu);
    auto it = g_trays.find(kMainTrayId);
    if (it == g_trays.end()) return;
    tray = it->second;
    g_trays.erase(it);
  }
  if (tray->host_watch) g_bus_unwatch_name(tray->host_watch);
  if (tray->recheck) g_source_remove(tray->recheck);
  if (tray->indicator) g_object_unref(tray->indicator);
  if (tray->menu) g_object_unref(tray->menu);
}

// The language is stored before the tray is looked up, so it is kept even when the result is "Tray
// icon not found". A poisoned language slot is left as it is and the menu is still rebuilt.
Status refresh_tray(const std::optional<std::string>& language) {
  if (language) {
    auto guard = tray_language_slot().lock();
    if (!guard.poisoned()) *guard = normalize_tray_language(*language);
  }
  auto lang = current_tray_language();
  auto tray = find_tray(kMainTrayId);
  if (!tray) return err("Tray icon not found");
  auto model = build_tray_menu(lang);
  if (!model.ok()) return err("Failed to build menu: " + model.error());
  GtkWidget* menu = realize_menu(*model);
  // The indicator receives the new menu before the old one is unreferenced, so it is not left
  // pointing at a released widget.
  tray->api.set_menu(tray->indicator, GTK_MENU(menu));
  if (tray->menu) g_object_unref(tray->menu);
  tray->menu = menu;
  tray->model = std::move(*model);
  return Ok{};
}

// The map is replaced whole: a shortcut absent from the new texts loses its old one. The inner
// block ends the guard before the refresh starts, and the new texts stay stored if that refresh
// fails.
Status update_tray_shortcut_texts(ShortcutTexts texts) {
  {
    auto guard = tray_shortcut_texts().lock();
    if (guard.poisoned()) return err("poisoned lock: another task failed inside");
    *guard = std::move(texts);
  }
  return refresh_tray(std::nullopt);
}

TrayMenu current_tray_menu() {
  auto tray = find_tray(kMainTrayId);
  return tray ? tray->model : TrayMenu{};
}

// ---- commands ----

namespace {

// No value means the map is acceptable; otherwise the result describes the first mismatch. For
// {"a": "x", "b": 3} the loop passes "a" and reports the number under "b". Keys are not checked,
// and an empty map passes.
std::optional<std::string> read_shortcut_map(const json& value) {
  if (!value.is_object()) return invalid_type(value, "a map");
  for (const auto& [key, text] : value.items()) {
    if (!text.is_string()) return invalid_type(text, "a string");
  }
  return std::nullopt;
}
PIXMARON_RECORD_READER("ShortcutMap", read_shortcut_map);

}  // namespace

PIXMARON_COMMAND(update_tray_language) {
  auto s = refresh_tray(ctx.text("language"));
  if (!s.ok()) return err(json(s.error()));
  return json(nullptr);
}

// Copies the record into a fresh map, so an empty record clears the stored texts. Success answers
// JSON null, failure the error text as a JSON string.
PIXMARON_COMMAND(update_tray_shortcuts) {
  ShortcutTexts texts;
  for (const auto& [key, text] : ctx.record("shortcuts").items()) {
    texts[key] = text.get<std::string>();
  }
  auto s = update_tray_shortcut_texts(std::move(texts));
  if (!s.ok()) return err(json(s.error()));
  return json(nullptr);
}

}  // namespace pixmaron::app
