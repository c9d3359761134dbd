// Global shortcuts on Wayland through the desktop portal's GlobalShortcuts interface. A Wayland
// client cannot grab keys (X key grabs through XWayland only see XWayland windows), so where the
// desktop offers the interface, the capture shortcuts are bound there: one session, its shortcuts
// bound with their preferred keys, and the portal's Activated signal run as a key press. Where
// the desktop does not offer it, the pages say so (global_shortcuts_support).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/shortcuts.hpp"
#include "common/session.hpp"

namespace pixmaron::app {

struct PortalShortcut {
  std::string id;           // the event the shortcut sends ("hotkey-capture-region")
  std::string description;  // shown by the desktop's shortcut settings
  std::string trigger;      // the preferred keys in the portal's form ("CTRL+ALT+2")
};

// The portal's form of a combination: modifiers CTRL, ALT, SHIFT, LOGO, then the key's name
// ("CTRL+ALT+2", "SHIFT+LOGO+a", "Print").
std::string portal_trigger(const Hotkey& hotkey);

// What is known of the desktop's GlobalShortcuts interface.
enum class PortalShortcutsOffer { Unknown, Offered, NotOffered };
PortalShortcutsOffer portal_shortcuts_offer();
// Waits (any thread but the main one) until the offer is known or `limit` has passed.
PortalShortcutsOffer wait_for_portal_shortcuts_offer(std::chrono::milliseconds limit);

// Main thread: replaces the portal session's shortcuts by `shortcuts` (a new session each time;
// the previous one is closed). `on_activated` runs on the main thread with a shortcut's id.
void bind_portal_shortcuts(std::vector<PortalShortcut> shortcuts,
                           std::function<void(const std::string&)> on_activated);

}  // namespace pixmaron::app
