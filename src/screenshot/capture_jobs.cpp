/*
 * Takes the pictures for the capture commands and turns them into PNG text. Most jobs open the
 * grab library, check the wanted monitor or window against the library's list, then grab and
 * encode. When that fails in a Wayland session, the full-screen, monitor and region captures go on
 * to the portal and grim, and the last back-end's error is the one answered; the other
 * grab-library jobs stop at the library's error. Rectangles for a fallback crop are first
 * converted from layout coordinates to pixels of the whole-desktop image. No state is kept here
 * between calls.
 */
#include "screenshot/capture_jobs.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <cstdio>
#include <cstring>
#include <limits>

#include "common/session.hpp"
#include "screenshot/backends.hpp"
#include "screenshot/geometry.hpp"

namespace pixmaron::screenshot {

// Text and newline go out in a single write, so notes from several worker threads do not split
// each other's lines. The flush makes a note visible at once even when stdout is a pipe.
void write_capture_note(const std::string& line) {
  std::string l = line + "\n";
  std::fwrite(l.data(), 1, l.size(), stdout);
  std::fflush(stdout);
}

namespace {

constexpr const char* kWaylandNote = "X11 capture failed on Wayland, trying XDG portal...";

std::string portal_failed_note(const std::string& e) {
  return "Portal failed: " + e + ", trying grim fallback...";
}

bool listed(const std::vector<uint32_t>& ids, uint32_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Outputs at different scales: the whole-desktop image (drawn at the greatest scale) then holds
// the smaller-scale monitors enlarged, not their own pixels.
bool mixed_scales(GrabLibrary& lib, const std::vector<uint32_t>& ids) {
  std::optional<double> first;
  for (uint32_t id : ids) {
    auto s = lib.monitor_scale(id);
    // Outputs of unknown scale are left out, so the answer is false when fewer than two scales are
    // known.
    if (!s) continue;
    // Comparing with the previous known scale is enough, because equal ones change nothing: 1, 1,
    // 1.5 answers true at the third output.
    if (first && *first != *s) return true;
    first = s;
  }
  return false;
}

// The monitor chain after an X11 failure on Wayland: a portal crop to the monitor's rectangle,
// then grim's image of that output by name (the monitor's own pixels at its own scale), or a
// crop of grim's whole desktop for an output without a name. With mixed scales grim goes first,
// as only it can give the monitor's own pixels.
TextResult monitor_wayland_chain(GrabLibrary& lib, uint32_t id, const char* who) {
  std::string note = who;
  note.append(": ").append(kWaylandNote);
  write_capture_note(note);
  int32_t x = or_default(lib.monitor_x(id)), y = or_default(lib.monitor_y(id));
  uint32_t w = or_default(lib.monitor_width(id)), h = or_default(lib.monitor_height(id));
  const std::string name = or_default(lib.monitor_name(id));
  bool mixed = false;
  if (auto ids = lib.list_monitors()) {
    // Without a known scale there is no conversion, and the rectangle stays as the library
    // reported it.
    if (auto r = desktop_image_rect(lib, *ids, x, y, w, h)) std::tie(x, y, w, h) = *r;
    mixed = mixed_scales(lib, *ids);
  }
  if (mixed && !name.empty()) {
    auto own = capture_with_grim_output(name);
    // A failure here is not final: the portal crop below still gives a picture, though perhaps an
    // enlarged one.
    if (own) return own;
    write_capture_note("grim failed for output " + name + ": " + own.error() +
                       ", trying XDG portal...");
  }
  auto portal = portal_capture_cropped(x, y, w, h);
  if (portal) return portal;
  write_capture_note(portal_failed_note(portal.error()));
  // With mixed scales grim has already failed for this name above, so only the crop of its whole
  // desktop is left to try.
  if (!name.empty() && !mixed) return capture_with_grim_output(name);
  return capture_with_grim_cropped(x, y, w, h);
}

}  // namespace

// Example: one monitor of 1920x1080 at 0,0 with scale 1, and one of 1280x720 at 1920,0 with scale
// 2. The greatest scale is 2 and the box starts at 0,0, so the second monitor's rectangle becomes
// 3840,0 with 2560x1440. If the layout started at x = -1920 instead, that offset would be
// subtracted first.
std::optional<std::tuple<int32_t, int32_t, uint32_t, uint32_t>> desktop_image_rect(
    GrabLibrary& lib, const std::vector<uint32_t>& ids, int32_t x, int32_t y, uint32_t w,
    uint32_t h) {
  // The whole-desktop image of a compositor starts at the layout's top-left corner and is drawn
  // at the greatest output scale; only a library that knows the scales gives logical geometry.
  double scale = 0;
  for (uint32_t id : ids)
    if (auto s = lib.monitor_scale(id)) scale = std::max(scale, *s);
  // No output has a usable scale, so the caller must keep its own rectangle.
  if (!(scale > 0)) return std::nullopt;
  auto box = monitors_bounding_box(lib, ids);
  if (!box) return std::nullopt;
  // The subtraction is done in 64 bits, and results that do not fit are clamped instead of
  // wrapping. Position and size are rounded separately: at scale 1.5 a width of 1367 gives 2050.5
  // and becomes 2051.
  auto px = [scale](int64_t v) { return geometry::saturate_i32(std::round(double(v) * scale)); };
  auto pu = [scale](uint32_t v) { return geometry::saturate_u32(std::round(double(v) * scale)); };
  return std::tuple{px(int64_t(x) - box->x), px(int64_t(y) - box->y), pu(w), pu(h)};
}

std::optional<uint32_t> first_primary_monitor(GrabLibrary& lib, const std::vector<uint32_t>& ids) {
  for (uint32_t id : ids) {
    auto p = lib.monitor_is_primary(id);
    // A monitor whose query fails counts as not primary and the search goes on. Both tests are
    // needed, as the first only says that the query worked.
    if (p.ok() && *p) return id;
  }
  return std::nullopt;
}

Result<RgbaImage, std::string> grab_monitor_checked(GrabLibrary& lib, uint32_t id) {
  auto img = lib.grab_monitor(id);
  if (!img) return img;
  // A grab that succeeds with an empty picture is reported as a missing permission.
  if (img->width == 0 || img->height == 0) return err(std::string(kPermissionNotGranted));
  return img;
}

namespace {

// The grab of capture_monitor_to_data_url: a whole, non-empty image.
Result<RgbaImage, std::string> grab_whole_monitor(GrabLibrary& lib, uint32_t id) {
  auto img = lib.grab_monitor(id);
  if (!img) return err(std::move(img).error());
  if (img->width == 0 || img->height == 0) return err(std::string(kPermissionNotGranted));
  if (!img->complete()) return err(std::string("Failed to create ImageBuffer from RGBA data"));
  return img;
}

}  // namespace

// Both routes must answer a data URL. The grab route encodes one directly, while the Wayland chain
// gives bare base64 and gets its prefix at the end. The id is checked against the caller's list,
// not a fresh one.
TextResult capture_monitor_to_data_url(GrabLibrary& lib, const std::vector<uint32_t>& ids,
                                       uint32_t id) {
  if (!listed(ids, id)) return err(std::string(kMonitorNotFound));
  auto x11 = [&]() -> TextResult {
    auto img = grab_whole_monitor(lib, id);
    if (!img) return err(std::move(img).error());
    return encode_png_data_url(*img);
  }();
  if (x11) return x11;
  if (!wayland_session()) return x11;
  auto chained = monitor_wayland_chain(lib, id, "capture_monitor_to_data_url");
  if (!chained) return chained;
  return png_data_url(*chained);
}

// Exactly one half of the answer is filled: a grab gives a picture started from the raw pixels and
// an empty string, the Wayland chain gives a data URL and a null picture.
Result<MonitorShot, std::string> capture_monitor_shot(GrabLibrary& lib,
                                                      const std::vector<uint32_t>& ids, uint32_t id) {
  if (!listed(ids, id)) return err(std::string(kMonitorNotFound));
  auto img = grab_whole_monitor(lib, id);
  if (img) return MonitorShot{"", FrozenPicture::start(std::move(*img))};
  if (!wayland_session()) return err(std::move(img).error());
  auto chained = monitor_wayland_chain(lib, id, "capture_monitor_to_data_url");
  if (!chained) return err(std::move(chained).error());
  return MonitorShot{png_data_url(*chained), nullptr};
}

Result<DesktopBox, std::string> monitors_bounding_box(GrabLibrary& lib,
                                                      const std::vector<uint32_t>& ids) {
  // Without this check the starting values below would pass through and give a 1x1 box at a
  // meaningless position.
  if (ids.empty()) return err(std::string(kNoMonitorsFound));
  // 64-bit arithmetic: 32-bit positions plus sizes cannot overflow here.
  int64_t min_x = std::numeric_limits<int32_t>::max(), min_y = min_x;
  // The limits start reversed so that the first monitor replaces them. Example: 1280x1024 at
  // -1280,0 and 1920x1080 at 0,0 give a left edge of -1280 and a right edge of 1920, so a box of
  // 3200x1080.
  int64_t max_r = std::numeric_limits<int32_t>::min(), max_b = max_r;
  for (uint32_t id : ids) {
    const int64_t x = or_default(lib.monitor_x(id)), y = or_default(lib.monitor_y(id));
    const int64_t w = or_default(lib.monitor_width(id)), h = or_default(lib.monitor_height(id));
    min_x = std::min(min_x, x);
    min_y = std::min(min_y, y);
    max_r = std::max(max_r, x + w);
    max_b = std::max(max_b, y + h);
  }
  // At least 1 each way, even when every monitor reports a size of zero.
  const int64_t w = std::max<int64_t>(max_r - min_x, 1), h = std::max<int64_t>(max_b - min_y, 1);
  if (w > std::numeric_limits<uint32_t>::max() || h > std::numeric_limits<uint32_t>::max())
    return err(std::string("Failed to compute the monitors' bounding box: it is too large"));
  // The casts lose nothing: the minimum is one of the 32-bit positions, and both sizes were
  // checked just above.
  return DesktopBox{int32_t(min_x), int32_t(min_y), uint32_t(w), uint32_t(h)};
}

Result<RgbaImage, std::string> compose_monitors_image(GrabLibrary& lib,
                                                      const std::vector<uint32_t>& ids) {
  auto box = monitors_bounding_box(lib, ids);
  if (!box) return err(std::move(box).error());
  // The canvas never exceeds the monitors laid side by side and stacked: monitors placed far
  // apart would otherwise ask for an enormous allocation.
  uint64_t sum_w = 0, sum_h = 0;
  for (uint32_t id : ids) {
    sum_w += or_default(lib.monitor_width(id));
    sum_h += or_default(lib.monitor_height(id));
  }
  // Two 1920-pixel-wide monitors, the second at x = 10000, give a box 11920 wide against a sum of
  // 3840 and are refused. The minimum of 1 matches the smallest box, so monitors reporting no size
  // still pass.
  if (box->width > std::max<uint64_t>(sum_w, 1) || box->height > std::max<uint64_t>(sum_h, 1))
    return err("Failed to compose monitors image: the bounding box " + std::to_string(box->width) +
               "x" + std::to_string(box->height) + " is larger than the monitors");
  RgbaImage canvas = RgbaImage::blank(box->width, box->height);
  for (uint32_t id : ids) {
    const int64_t mx = or_default(lib.monitor_x(id)), my = or_default(lib.monitor_y(id));
    auto img = lib.grab_monitor(id);
    // One failing monitor ends the whole composition; a picture with a gap is never answered.
    if (!img)
      return err("Failed to capture monitor '" + or_default(lib.monitor_name(id)) +
                 "': " + img.error());
    if (img->width == 0 || img->height == 0) return err(std::string(kPermissionNotGranted));
    // The row copy below computes its addresses from width and height, so it would read past the
    // end of an incomplete buffer.
    if (!img->complete()) return err(std::string("Failed to create ImageBuffer from RGBA data"));
    // Rows clipped to the canvas, copied in one piece each.
    const int64_t ox = mx - box->x, oy = my - box->y;
    // c0 and c1 bound the columns of the source image that land on the canvas. A grab can be
    // larger than the reported size: on a canvas 3200 wide, an image 2560 wide placed at 1920 has
    // c1 = 1280, and the rest is cut off.
    const int64_t c0 = std::max<int64_t>(0, -ox);
    const int64_t c1 = std::min<int64_t>(img->width, int64_t(canvas.width) - ox);
    // Nothing of this monitor falls on the canvas. Going on would make the copy length negative
    // and, once cast, huge.
    if (c1 <= c0) continue;
    for (int64_t r = std::max<int64_t>(0, -oy);
         r < img->height && oy + r < int64_t(canvas.height); ++r) {
      // Four bytes per pixel. Starting at c0 keeps the target column at zero or above even when
      // the offset is negative. Where monitors overlap, the later one in the list wins.
      const uint8_t* src = img->pixels.data() + (size_t(r) * img->width + size_t(c0)) * 4;
      uint8_t* dst = canvas.pixels.data() + (size_t(oy + r) * canvas.width + size_t(ox + c0)) * 4;
      std::memcpy(dst, src, size_t(c1 - c0) * 4);
    }
  }
  return canvas;
}

TextResult capture_fullscreen_job() {
  auto lib = open_grab_library();
  // Wrapped in a lambda so that every failure, from listing to encoding, ends in one result and
  // leads to the same fallback. The library gives the primary monitor only, while the portal and
  // grim give the whole desktop.
  auto x11 = [&]() -> TextResult {
    auto ids = lib->list_monitors();
    if (!ids) return err(std::move(ids).error());
    auto primary = first_primary_monitor(*lib, *ids);
    if (!primary) return err(std::string("No primary monitor found"));
    auto img = grab_monitor_checked(*lib, *primary);
    if (!img) return err(std::move(img).error());
    return encode_png_base64(*img);
  }();
  if (x11 || !wayland_session()) return x11;
  write_capture_note(kWaylandNote);
  auto portal = [&]() -> TextResult {
    auto img = portal_screenshot();
    if (!img) return err(std::move(img).error());
    return encode_png_base64(*img);
  }();
  if (portal) return portal;
  write_capture_note(portal_failed_note(portal.error()));
  return capture_with_grim();
}

// A failed listing or an unknown id ends the job before any fallback, because the chain asks the
// library for this monitor's geometry and name.
TextResult capture_monitor_job(uint32_t monitor_id) {
  auto lib = open_grab_library();
  auto ids = lib->list_monitors();
  if (!ids) return err(std::move(ids).error());
  if (!listed(*ids, monitor_id)) return err(std::string(kMonitorNotFound));
  auto x11 = [&]() -> TextResult {
    auto img = grab_monitor_checked(*lib, monitor_id);
    if (!img) return err(std::move(img).error());
    return encode_png_base64(*img);
  }();
  if (x11 || !wayland_session()) return x11;
  return monitor_wayland_chain(*lib, monitor_id, "capture_monitor");
}

TextResult capture_region_job(int32_t x, int32_t y, uint32_t width, uint32_t height) {
  // An empty region is refused alike by every back-end.
  if (width == 0 || height == 0) return err(std::string(kInvalidRegionDimensions));
  auto lib = open_grab_library();
  auto x11 = [&]() -> TextResult {
    auto ids = lib->list_monitors();
    if (!ids) return err(std::move(ids).error());
    auto primary = first_primary_monitor(*lib, *ids);
    if (!primary) return err(std::string("No primary monitor"));
    // Only the rectangle is read: the same pixels as the monitor's image cropped.
    auto img = lib->grab_monitor_region(*primary, x, y, width, height);
    if (!img) return err(std::move(img).error());
    if (img->width == 0 || img->height == 0) return err(std::string(kInvalidRegionDimensions));
    return encode_png_base64(*img);
  }();
  if (x11 || !wayland_session()) return x11;
  write_capture_note("Region capture: X11 capture failed on Wayland, trying XDG portal...");
  auto portal = portal_capture_cropped(x, y, width, height);
  if (portal) return portal;
  write_capture_note("Portal region failed: " + portal.error() + ", trying grim fallback...");
  return capture_with_grim_region(x, y, width, height);
}

TextResult capture_region_from_monitor_job(int32_t x, int32_t y, uint32_t width, uint32_t height,
                                           uint32_t monitor_id) {
  auto lib = open_grab_library();
  auto ids = lib->list_monitors();
  if (!ids) return err(std::move(ids).error());
  if (!listed(*ids, monitor_id)) return err(std::string(kMonitorNotFound));
  auto img = lib->grab_monitor_region(monitor_id, x, y, width, height);
  if (!img) return err(std::move(img).error());
  // Here an empty picture is blamed on the requested rectangle, not on a missing permission as for
  // whole monitors.
  if (img->width == 0 || img->height == 0) return err(std::string(kInvalidRegionDimensions));
  return encode_png_base64(*img);
}

TextResult capture_all_monitors_combined_job() {
  auto lib = open_grab_library();
  auto ids = lib->list_monitors();
  if (!ids) return err(std::move(ids).error());
  if (ids->empty()) return err(std::string(kNoMonitorsFound));
  // A single monitor needs no canvas, so its picture is encoded directly and the layout checks of
  // the composition do not apply.
  if (ids->size() == 1) {
    auto img = grab_monitor_checked(*lib, ids->front());
    if (!img) return err(std::move(img).error());
    return encode_png_base64(*img);
  }
  auto canvas = compose_monitors_image(*lib, *ids);
  if (!canvas) return err(std::move(canvas).error());
  return encode_png_base64(*canvas);
}

TextResult capture_window_job(uint32_t window_id) {
  auto lib = open_grab_library();
  auto ids = lib->list_windows();
  if (!ids) return err(std::move(ids).error());
  // Tells an unknown id apart from a failed grab. A window can still close between the listing and
  // the grab; the library's own error is answered then.
  if (!listed(*ids, window_id)) return err(std::string(kWindowNotFound));
  auto img = lib->grab_window(window_id);
  if (!img) return err(std::move(img).error());
  return encode_png_base64(*img);
}

// Needs no grab library and no window id: the user chooses in the portal, which answers a file
// URI. That file is then decoded and encoded again as base64.
TextResult native_capture_window_job() {
  auto uri = portal_window_capture();
  if (!uri) return err(std::move(uri).error());
  auto img = load_portal_image(*uri, PortalFileUse::WindowPick);
  if (!img) return err(std::move(img).error());
  return encode_png_base64(*img);
}

}  // namespace pixmaron::screenshot
