// The tray icons the program made, by id, for the pieces of the tray that act on them after
// start-up (a language change, the registration with a tray host). Main thread.
#pragma once
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "app/tray.hpp"
#include "app/tray_indicator.hpp"

namespace pixmaron::app {

struct MainTray {
  IndicatorApi api;
  void* indicator = nullptr;  // AppIndicator*, never freed: the tray lives until exit
  GtkWidget* menu = nullptr;  // our reference to the menu the indicator shows
  TrayMenu model;
  std::shared_ptr<CallbackTarget> target;
  guint host_watch = 0;  // our own watch of the tray host's name
  guint recheck = 0;     // the timer that looks whether the indicator registered with the host
  int rebuilds = 0;      // indicators built again since the host appeared
};

// The tray icon of that id ("main-tray" is the only one), or nullptr.
std::shared_ptr<MainTray> find_tray(const std::string& id);

// A new menu widget (a reference of our own) with the model's items, each activating its id.
GtkWidget* realize_menu(const TrayMenu& model);

}  // namespace pixmaron::app
