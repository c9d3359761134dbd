/*
 * Loads an indicator library at run time and wraps the calls the tray makes into it.
 * load_indicator_api resolves the entry points once and hands out copies of the table, which
 * new_indicator needs to build a visible icon with its menu. indicator_registered reads a GObject
 * property instead and needs no table.
 */
#include "app/tray_indicator.hpp"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "app/tray.hpp"

namespace pixmaron::app {

namespace {
// Passed as plain ints, as the library's header is not included, so they must equal its enum
// values.
constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;
}  // namespace

Result<IndicatorApi> load_indicator_api() {
  static std::optional<IndicatorApi> api;
  static std::string failure;
  static std::once_flag once;
  // A failure is remembered too: later calls return the same error without trying again.
  std::call_once(once, [] {
    void* lib = nullptr;
    std::string causes;
    for (const char* name : {"libayatana-appindicator3.so.1", "libappindicator3.so.1"}) {
      lib = dlopen(name, RTLD_NOW | RTLD_LOCAL);
      if (lib) break;
      const char* e = dlerror();
      if (!causes.empty()) causes += "; ";
      causes += e ? e : name;
    }
    if (!lib) {
      failure = "Failed to load the tray library: " + causes;
      return;
    }
    IndicatorApi a;
    a.new_with_path =
        reinterpret_cast<IndicatorApi::NewWithPath>(dlsym(lib, "app_indicator_new_with_path"));
    a.set_status =
        reinterpret_cast<IndicatorApi::SetStatus>(dlsym(lib, "app_indicator_set_status"));
    a.set_menu = reinterpret_cast<IndicatorApi::SetMenu>(dlsym(lib, "app_indicator_set_menu"));
    a.set_title = reinterpret_cast<IndicatorApi::SetText>(dlsym(lib, "app_indicator_set_title"));
    // With the table complete or refused, callers need no null checks. The library handle is never
    // closed, which keeps these pointers valid.
    if (!a.new_with_path || !a.set_status || !a.set_menu || !a.set_title) {
      failure = "Failed to load the tray library: missing app_indicator entry points";
      return;
    }
    api = a;
  });
  if (!api) return err(failure);
  return *api;
}

void* new_indicator(const IndicatorApi& api, GtkWidget* menu, const std::filesystem::path& icon_file) {
  std::string dir = icon_file.parent_path().string();
  // The icon is named as a theme icon found in the icon directory, which the item offers as its
  // icon theme path: tray hosts resolve names there, while many cannot open a file path given as
  // the icon's name.
  const std::string name = icon_file.stem().string();
  void* indicator =
      api.new_with_path(kMainTrayId, name.c_str(), kCategoryApplicationStatus, dir.c_str());
  if (!indicator) return nullptr;
  api.set_title(indicator, kMainTrayTooltip);
  api.set_menu(indicator, GTK_MENU(menu));
  // Comes last: a new indicator is passive, so it shows with title and menu already in place.
  api.set_status(indicator, kStatusActive);
  return indicator;
}

std::optional<bool> indicator_registered(void* indicator) {
  // g_object_get on an unknown property would just warn and leave FALSE, which reads as "not
  // registered" instead of "cannot say".
  if (!indicator || !g_object_class_find_property(G_OBJECT_GET_CLASS(indicator), "connected"))
    return std::nullopt;
  gboolean connected = FALSE;
  g_object_get(G_OBJECT(indicator), "connected", &connected, nullptr);
  return connected != FALSE;
}

}  // namespace pixmaron::app
