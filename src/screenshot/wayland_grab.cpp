// The grab library on a Wayland session: monitors are the compositor's outputs in its logical
// space, with their own scales. A Wayland client cannot read the screen by itself, so a monitor
// grab fails and the capture goes on through the Wayland chain (the desktop portal, then grim).
// Windows are those of XWayland, through the X11 library, where an X display is set.
#include <algorithm>
#include <optional>

#include "screenshot/grab.hpp"
#include "screenshot/wayland_outputs.hpp"

namespace pixmaron::screenshot {

namespace {

constexpr const char* kNoWaylandGrab =
    "Monitor grabs are not available to Wayland clients; the capture needs the desktop portal "
    "or grim";

class WaylandGrab final : public GrabLibrary {
 public:
  explicit WaylandGrab(std::vector<WaylandOutput> outputs) : outputs_(std::move(outputs)) {
    // The output holding the desktop's origin is the primary one (Wayland has no such notion;
    // desktops put their panels there), else the first.
    auto it = std::find_if(outputs_.begin(), outputs_.end(),
                           [](const WaylandOutput& o) { return o.x == 0 && o.y == 0; });
    if (it == outputs_.end()) it = outputs_.begin();
    if (it != outputs_.end()) primary_ = it->id;
  }

  GrabResult<std::vector<uint32_t>> list_monitors() override {
    std::vector<uint32_t> ids;
    for (const auto& o : outputs_) ids.push_back(o.id);
    return ids;
  }
  GrabResult<int32_t> monitor_x(uint32_t id) override { return field(id, &WaylandOutput::x); }
  GrabResult<int32_t> monitor_y(uint32_t id) override { return field(id, &WaylandOutput::y); }
  GrabResult<uint32_t> monitor_width(uint32_t id) override {
    return field(id, &WaylandOutput::width);
  }
  GrabResult<uint32_t> monitor_height(uint32_t id) override {
    return field(id, &WaylandOutput::height);
  }
  GrabResult<std::string> monitor_name(uint32_t id) override {
    return field(id, &WaylandOutput::name);
  }
  GrabResult<bool> monitor_is_primary(uint32_t id) override {
    if (!find(id)) return not_listed(id);
    return primary_ && *primary_ == id;
  }
  GrabResult<RgbaImage> grab_monitor(uint32_t id) override {
    if (!find(id)) return not_listed(id);
    return err(std::string(kNoWaylandGrab));
  }
  std::optional<double> monitor_scale(uint32_t id) override {
    const WaylandOutput* o = find(id);
    if (!o) return std::nullopt;
    return o->scale;
  }

  GrabResult<std::vector<uint32_t>> list_windows() override { return x11().list_windows(); }
  GrabResult<std::string> window_title(uint32_t id) override { return x11().window_title(id); }
  GrabResult<int32_t> window_x(uint32_t id) override { return x11().window_x(id); }
  GrabResult<int32_t> window_y(uint32_t id) override { return x11().window_y(id); }
  GrabResult<uint32_t> window_width(uint32_t id) override { return x11().window_width(id); }
  GrabResult<uint32_t> window_height(uint32_t id) override { return x11().window_height(id); }
  GrabResult<std::vector<uint8_t>> window_property(uint32_t id, uint32_t property,
                                                   uint32_t type) override {
    return x11().window_property(id, property, type);
  }
  GrabResult<RgbaImage> grab_window(uint32_t id) override { return x11().grab_window(id); }

 private:
  const WaylandOutput* find(uint32_t id) const {
    for (const auto& o : outputs_)
      if (o.id == id) return &o;
    return nullptr;
  }
  static Err<std::string> not_listed(uint32_t id) {
    return err("Monitor " + std::to_string(id) + " is not listed");
  }
  template <class T>
  GrabResult<T> field(uint32_t id, T WaylandOutput::*member) const {
    const WaylandOutput* o = find(id);
    if (!o) return not_listed(id);
    return o->*member;
  }
  GrabLibrary& x11() {
    if (!x11_) x11_ = open_x11_grab_library();
    return *x11_;
  }

  std::vector<WaylandOutput> outputs_;
  std::optional<uint32_t> primary_;
  std::unique_ptr<GrabLibrary> x11_;
};

}  // namespace

std::unique_ptr<GrabLibrary> open_wayland_grab_library() {
  auto outputs = read_wayland_outputs();
  if (!outputs) return nullptr;
  return std::make_unique<WaylandGrab>(std::move(*outputs));
}

}  // namespace pixmaron::screenshot
