// The two Wayland globals that clipboard access through the data-control protocol needs: the
// data-control manager and the seat, bound once from the display's registry. Used by the
// clipboard helper, which offers images, and by the reader of the clipboard's image.
#pragma once
#include <wayland-client.h>

#include <cstring>

#include "wlr-data-control-unstable-v1-client.h"

namespace pixmaron::clipboard {

class DataControlGlobals {
 public:
  DataControlGlobals() = default;
  DataControlGlobals(const DataControlGlobals&) = delete;
  DataControlGlobals& operator=(const DataControlGlobals&) = delete;
  ~DataControlGlobals() { release(); }

  // Reads the registry of `display` (one roundtrip) and binds the first manager and seat it
  // announces. False when the display went away; check manager() and seat() for what was bound.
  bool bind(wl_display* display) {
    registry_ = wl_display_get_registry(display);
    wl_registry_add_listener(registry_, &kRegistryListener, this);
    return wl_display_roundtrip(display) >= 0;
  }

  // Destroys what was bound; call before the display is disconnected.
  void release() {
    if (manager_) zwlr_data_control_manager_v1_destroy(manager_);
    if (seat_) wl_seat_destroy(seat_);
    if (registry_) wl_registry_destroy(registry_);
    manager_ = nullptr;
    seat_ = nullptr;
    registry_ = nullptr;
  }

  zwlr_data_control_manager_v1* manager() const { return manager_; }
  wl_seat* seat() const { return seat_; }

 private:
  static void on_global(void* data, wl_registry* reg, uint32_t name, const char* iface, uint32_t) {
    auto* self = static_cast<DataControlGlobals*>(data);
    if (std::strcmp(iface, zwlr_data_control_manager_v1_interface.name) == 0 && !self->manager_) {
      self->manager_ = static_cast<zwlr_data_control_manager_v1*>(
          wl_registry_bind(reg, name, &zwlr_data_control_manager_v1_interface, 1));
    } else if (std::strcmp(iface, wl_seat_interface.name) == 0 && !self->seat_) {
      self->seat_ = static_cast<wl_seat*>(wl_registry_bind(reg, name, &wl_seat_interface, 1));
    }
  }
  static void on_global_remove(void*, wl_registry*, uint32_t) {}
  static constexpr wl_registry_listener kRegistryListener = {on_global, on_global_remove};

  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  zwlr_data_control_manager_v1* manager_ = nullptr;
};

}  // namespace pixmaron::clipboard
