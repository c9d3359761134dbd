// The indicator library (libayatana-appindicator, or libappindicator), loaded at run time: the
// program starts without it, and then has no tray icon.
#pragma once
#include <gtk/gtk.h>

#include <filesystem>
#include <optional>

#include "common/result.hpp"

namespace pixmaron::app {

// The few entry points of the indicator library that the tray uses.
struct IndicatorApi {
  using NewWithPath = void* (*)(const char*, const char*, int, const char*);
  using SetStatus = void (*)(void*, int);
  using SetMenu = void (*)(void*, GtkMenu*);
  using SetText = void (*)(void*, const char*);
  NewWithPath new_with_path = nullptr;
  SetStatus set_status = nullptr;
  SetMenu set_menu = nullptr;
  SetText set_title = nullptr;
};

// The library's entry points, loaded once; the error names each library that could not be
// opened, or the missing entry points.
Result<IndicatorApi> load_indicator_api();

// A new active indicator "main-tray" with the tooltip and the menu, whose icon is the theme icon
// `icon_file` found in its folder; nullptr when the library made none.
void* new_indicator(const IndicatorApi& api, GtkWidget* menu, const std::filesystem::path& icon_file);

// Whether the indicator says it registered with a tray host; nullopt when it cannot say.
std::optional<bool> indicator_registered(void* indicator);

}  // namespace pixmaron::app
