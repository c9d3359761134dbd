// The application configuration: the one record the shell is built from. It is fixed at build
// time; nothing in it is read from disk.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "config/window_config.hpp"

namespace pixmaron::config {

struct Identity {
  std::string product_name;
  std::string version;
  int version_major = 0, version_minor = 0, version_patch = 0;
  std::string identifier;
  std::string package_name;
  std::string description;
  std::vector<std::string> authors;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::string install_mode;
};

// Grants of the shell's own operations by window label. Each operation holds a list of entries;
// each entry lists the label patterns that may call it.
struct CapabilitySet {
  std::map<std::string, std::vector<std::vector<std::string>>> grants;
  // URL schemes the URL opener may open, for every label.
  std::vector<std::string> opener_schemes;

  bool allows(const std::string& operation, const std::string& label) const;
  size_t entry_count() const;
};

struct AppConfig {
  Identity identity;
  std::vector<WindowConfig> windows;
  std::string csp;
  bool asset_protocol_enabled = true;
  std::string asset_scope;  // "$TEMP/**"
  std::string frontend_dist;
  std::string dev_url;
  std::vector<std::string> icons;
  std::vector<uint8_t> default_window_icon;  // 32 x 32 RGBA
  UpdaterConfig updater;
  CapabilitySet capabilities;
};

// The 25 window labels that receive the shell's operations, in grant order.
const std::vector<std::string>& granted_window_labels();

// Builds the complete configuration. No I/O, no side effects.
AppConfig build_context_on_thread();

}  // namespace pixmaron::config
