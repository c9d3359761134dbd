// A grab library with scripted monitors and windows, for the chains and edge cases that a real
// X server cannot be made to show.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "screenshot/grab.hpp"

namespace pixmaron::test {

using screenshot::GrabResult;
using screenshot::RgbaImage;

// Alpha is always 255, so in a composed image these pixels can be told from uncovered ones, whose
// alpha is 0.
inline RgbaImage solid(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
  RgbaImage img = RgbaImage::blank(w, h);
  for (size_t i = 0; i < img.pixels.size(); i += 4) {
    img.pixels[i] = r;
    img.pixels[i + 1] = g;
    img.pixels[i + 2] = b;
    img.pixels[i + 3] = 255;
  }
  return img;
}

// Tests fill this by position, so the order of the fields matters; geometry_fails comes last and
// may be left out. The image's size is independent of w and h.
struct FakeMonitor {
  uint32_t id;
  std::string name;
  int32_t x, y;
  uint32_t w, h;
  bool primary;
  std::optional<RgbaImage> image;  // none: the grab fails
  // Makes the name and primary queries fail as well as position and size, while listing and
  // grabbing still work.
  bool geometry_fails = false;
};

struct FakeWindow {
  uint32_t id;
  std::string title;
  uint32_t w, h;
  std::optional<std::vector<uint8_t>> wm_class;
  RgbaImage image;
};

class FakeGrab : public screenshot::GrabLibrary {
 public:
  // Fails list_monitors only; windows are still listed.
  std::optional<std::string> list_error;
  std::vector<FakeMonitor> monitors;
  std::vector<FakeWindow> windows;
  // It is a pointer so that copies of the library add to one counter, owned by the test.
  int* grabs = nullptr;  // counts monitor grabs

  GrabResult<std::vector<uint32_t>> list_monitors() override {
    if (list_error) return pixmaron::err(*list_error);
    std::vector<uint32_t> ids;
    for (auto& m : monitors) ids.push_back(m.id);
    return ids;
  }
  // The pointer leads into monitors and holds only while that vector is unchanged. With duplicate
  // ids the first entry wins.
  const FakeMonitor* find(uint32_t id) {
    for (auto& m : monitors)
      if (m.id == id) return &m;
    return nullptr;
  }
  // Shared by the monitor getters: f picks the field, T is the result type. An unknown id and
  // geometry_fails give the same error.
  template <class T, class F>
  GrabResult<T> geo(uint32_t id, F f) {
    auto* m = find(id);
    if (!m || m->geometry_fails) return pixmaron::err(std::string("no geometry"));
    return T(f(*m));
  }
  GrabResult<int32_t> monitor_x(uint32_t id) override {
    return geo<int32_t>(id, [](auto& m) { return m.x; });
  }
  GrabResult<int32_t> monitor_y(uint32_t id) override {
    return geo<int32_t>(id, [](auto& m) { return m.y; });
  }
  GrabResult<uint32_t> monitor_width(uint32_t id) override {
    return geo<uint32_t>(id, [](auto& m) { return m.w; });
  }
  GrabResult<uint32_t> monitor_height(uint32_t id) override {
    return geo<uint32_t>(id, [](auto& m) { return m.h; });
  }
  GrabResult<std::string> monitor_name(uint32_t id) override {
    return geo<std::string>(id, [](auto& m) { return m.name; });
  }
  GrabResult<bool> monitor_is_primary(uint32_t id) override {
    return geo<bool>(id, [](auto& m) { return m.primary; });
  }
  GrabResult<RgbaImage> grab_monitor(uint32_t id) override {
    // Counted before the lookup, so failed grabs count too.
    if (grabs) ++*grabs;
    auto* m = find(id);
    if (!m || !m->image) return pixmaron::err(std::string("grab failed for ") + std::to_string(id));
    return *m->image;
  }
  GrabResult<std::vector<uint32_t>> list_windows() override {
    std::vector<uint32_t> ids;
    for (auto& w : windows) ids.push_back(w.id);
    return ids;
  }
  // Answers null for an unknown id. The window getters below use the result directly, so they may
  // only be given ids that list_windows returned.
  const FakeWindow* win(uint32_t id) {
    for (auto& w : windows)
      if (w.id == id) return &w;
    return nullptr;
  }
  GrabResult<std::string> window_title(uint32_t id) override { return win(id)->title; }
  // Every window sits at (5, 6), which the window list test expects.
  GrabResult<int32_t> window_x(uint32_t) override { return 5; }
  GrabResult<int32_t> window_y(uint32_t) override { return 6; }
  GrabResult<uint32_t> window_width(uint32_t id) override { return win(id)->w; }
  GrabResult<uint32_t> window_height(uint32_t id) override { return win(id)->h; }
  // The property arguments are ignored: whatever is asked for, the answer is the scripted
  // wm_class.
  GrabResult<std::vector<uint8_t>> window_property(uint32_t id, uint32_t, uint32_t) override {
    if (!win(id)->wm_class) return pixmaron::err(std::string("not set"));
    return *win(id)->wm_class;
  }
  GrabResult<RgbaImage> grab_window(uint32_t id) override { return win(id)->image; }
};

// Installs copies of a scripted library for the scope's lifetime.
class FakeGrabScope {
 public:
  explicit FakeGrabScope(FakeGrab proto) : proto_(std::move(proto)) {
    // Each call of the factory makes a fresh copy of proto_. The lambda holds this, so the scope
    // must stay alive and in place while the factory is installed.
    screenshot::set_grab_library_factory(
        [this] { return std::unique_ptr<screenshot::GrabLibrary>(new FakeGrab(proto_)); });
  }
  // This clears the factory and does not bring back an earlier one, so scopes have to follow one
  // another and not nest.
  ~FakeGrabScope() { screenshot::set_grab_library_factory(nullptr); }

 private:
  FakeGrab proto_;
};

}  // namespace pixmaron::test
