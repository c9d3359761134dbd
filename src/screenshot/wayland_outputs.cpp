/*
 * Reads the compositor's outputs over a connection of its own in two round trips. The first
 * delivers the registry's globals, and on_global binds each output and the xdg-output manager; the
 * second delivers the events of the bound objects, which the listeners store in each output's
 * record. Afterwards the stored events of each output that reported a usable mode are turned into
 * a geometry, and the objects are destroyed before the connection closes.
 */
#include "screenshot/wayland_outputs.hpp"

#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>

#include "xdg-output-unstable-v1-client.h"

namespace pixmaron::screenshot {

// With a 3840 × 2160 mode, transform 1, integer scale 2 and no xdg size, the pixels are 2160 ×
// 3840, the logical size 1080 × 1920 and the scale 2. If xdg-output gives a width of 1440 and a
// height of 2560 instead, the scale is 2160 / 1440 = 1.5.
WaylandOutput wayland_output_geometry(const WaylandOutputEvents& e) {
  WaylandOutput out;
  out.id = e.id;
  out.name = !e.xdg_name.empty() ? e.xdg_name : e.output_name;
  // Transforms 1, 3, 5 and 7 turn the output by a quarter: its mode is then taller than wide.
  const bool turned = (e.transform & 1) != 0;
  const int32_t pw = turned ? e.mode_height : e.mode_width;
  const int32_t ph = turned ? e.mode_width : e.mode_height;
  // Negative sizes become 0 before the cast, which would turn them into huge unsigned numbers.
  out.pixel_width = uint32_t(std::max(pw, 0));
  out.pixel_height = uint32_t(std::max(ph, 0));
  // A scale of at least 1 keeps the divisions below from dividing by zero.
  const int32_t integer_scale = std::max(e.integer_scale, 1);
  out.x = e.logical_x.value_or(e.position_x);
  out.y = e.logical_y.value_or(e.position_y);
  // The logical size is taken as a pair: if either side is missing or not positive, both come from
  // the mode.
  if (e.logical_width && e.logical_height && *e.logical_width > 0 && *e.logical_height > 0) {
    out.width = uint32_t(*e.logical_width);
    out.height = uint32_t(*e.logical_height);
  } else {
    out.width = out.pixel_width / uint32_t(integer_scale);
    out.height = out.pixel_height / uint32_t(integer_scale);
  }
  out.scale = out.width > 0 && out.pixel_width > 0 ? double(out.pixel_width) / double(out.width)
                                                   : double(integer_scale);
  return out;
}

namespace {

// The protocol objects belong to this record by hand: read_wayland_outputs destroys them, as there
// is no destructor.
struct OutputState {
  WaylandOutputEvents events;
  wl_output* output = nullptr;
  zxdg_output_v1* xdg = nullptr;
};

struct Reader {
  wl_registry* registry = nullptr;
  zxdg_output_manager_v1* xdg_manager = nullptr;
  std::list<OutputState> outputs;  // stable addresses: each is a listener's data
};

void output_geometry(void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t,
                     const char*, const char*, int32_t transform) {
  auto* s = static_cast<OutputState*>(data);
  s->events.position_x = x;
  s->events.position_y = y;
  s->events.transform = transform;
}
void output_mode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
  // A compositor may announce further modes the output can use; only the current one gives its
  // size.
  if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
  auto* s = static_cast<OutputState*>(data);
  s->events.mode_width = width;
  s->events.mode_height = height;
}
// Nothing waits for this event, since the second round trip marks the end of the batch. The slot
// is still filled because libwayland aborts on an event whose handler is null.
void output_done(void*, wl_output*) {}
void output_scale(void* data, wl_output*, int32_t factor) {
  static_cast<OutputState*>(data)->events.integer_scale = factor;
}
void output_name(void* data, wl_output*, const char* name) {
  static_cast<OutputState*>(data)->events.output_name = name ? name : "";
}
void output_description(void*, wl_output*, const char*) {}
// Handlers are placed by position, so their order must follow the protocol's events. Binding a
// version with more events needs more entries here.
constexpr wl_output_listener kOutputListener = {output_geometry, output_mode,  output_done,
                                                output_scale,    output_name, output_description};

void xdg_position(void* data, zxdg_output_v1*, int32_t x, int32_t y) {
  auto* s = static_cast<OutputState*>(data);
  s->events.logical_x = x;
  s->events.logical_y = y;
}
void xdg_size(void* data, zxdg_output_v1*, int32_t w, int32_t h) {
  auto* s = static_cast<OutputState*>(data);
  s->events.logical_width = w;
  s->events.logical_height = h;
}
void xdg_done(void*, zxdg_output_v1*) {}
void xdg_name(void* data, zxdg_output_v1*, const char* name) {
  static_cast<OutputState*>(data)->events.xdg_name = name ? name : "";
}
void xdg_description(void*, zxdg_output_v1*, const char*) {}
constexpr zxdg_output_v1_listener kXdgListener = {xdg_position, xdg_size, xdg_done, xdg_name,
                                                  xdg_description};

// Runs while the first round trip is dispatched, once for each global. Globals other than the two
// interfaces are ignored, and so is a second xdg-output manager.
void on_global(void* data, wl_registry* reg, uint32_t name, const char* iface, uint32_t version) {
  auto* r = static_cast<Reader*>(data);
  if (std::strcmp(iface, wl_output_interface.name) == 0) {
    OutputState& s = r->outputs.emplace_back();
    s.events.id = name;
    // Version 2 brings the scale and done events, version 4 the name.
    s.output = static_cast<wl_output*>(
        wl_registry_bind(reg, name, &wl_output_interface, std::min<uint32_t>(version, 4)));
    wl_output_add_listener(s.output, &kOutputListener, &s);
  } else if (std::strcmp(iface, zxdg_output_manager_v1_interface.name) == 0 && !r->xdg_manager) {
    // Version 2 brings the output's name.
    r->xdg_manager = static_cast<zxdg_output_manager_v1*>(wl_registry_bind(
        reg, name, &zxdg_output_manager_v1_interface, std::min<uint32_t>(version, 3)));
  }
}
void on_global_remove(void*, wl_registry*, uint32_t) {}
constexpr wl_registry_listener kRegistryListener = {on_global, on_global_remove};

}  // namespace

Result<std::vector<WaylandOutput>, std::string> read_wayland_outputs() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    return err("Failed to connect to the Wayland compositor" +
               (name ? std::string(" at ") + name : std::string()) + ": " +
               std::strerror(errno));
  }
  // The listeners hold pointers to this object and its outputs, so it must live until the last
  // dispatch.
  Reader r;
  r.registry = wl_display_get_registry(display);
  wl_registry_add_listener(r.registry, &kRegistryListener, &r);
  bool ok = wl_display_roundtrip(display) >= 0;
  // The xdg outputs are requested after the first round trip because the manager may be announced
  // later than some of the outputs.
  if (ok && r.xdg_manager) {
    for (auto& s : r.outputs) {
      s.xdg = zxdg_output_manager_v1_get_xdg_output(r.xdg_manager, s.output);
      zxdg_output_v1_add_listener(s.xdg, &kXdgListener, &s);
    }
  }
  // The outputs' (and xdg outputs') events arrive in answer to the binds of the first round.
  ok = ok && wl_display_roundtrip(display) >= 0;
  std::vector<WaylandOutput> out;
  // This loop also runs after a failed round trip, when it produces no outputs and just releases
  // the objects.
  for (auto& s : r.outputs) {
    // An output without a current mode is left out of the list.
    if (ok && s.events.mode_width > 0 && s.events.mode_height > 0)
      out.push_back(wayland_output_geometry(s.events));
    if (s.xdg) zxdg_output_v1_destroy(s.xdg);
    // wl_output.release exists from version 3 on; older bindings are only dropped.
    if (wl_output_get_version(s.output) >= 3)
      wl_output_release(s.output);
    else
      wl_output_destroy(s.output);
  }
  if (r.xdg_manager) zxdg_output_manager_v1_destroy(r.xdg_manager);
  wl_registry_destroy(r.registry);
  // The error is fetched before disconnecting, which frees the display. If none was recorded,
  // EPROTO stands in for it below.
  const int error = wl_display_get_error(display);
  wl_display_disconnect(display);
  if (!ok)
    return err("Failed to list the Wayland outputs: " + std::string(std::strerror(error ? error : EPROTO)));
  return out;
}

}  // namespace pixmaron::screenshot
