/*
 * Takes the frozen screenshots behind the region overlays and later cuts the user's selection out
 * of one. Each capture job waits briefly, opens the grab library and lists the monitors before it
 * grabs. The per-monitor jobs turn a shot and its geometry into a MonitorSurface, while the
 * spanning job makes one PNG of the whole desktop and, in a Wayland session, falls back to the
 * portal and then to grim. Cutting works on a picture's raw pixels or on a decoded PNG data URL,
 * and both paths share one clipping routine that yields RGBA.
 */
#include "screenshot/overlay_capture.hpp"

#include <algorithm>
#include <cstring>
#include <cmath>
#include <chrono>
#include <limits>
#include <thread>

#include "common/base64.hpp"
#include "common/session.hpp"
#include "screenshot/backends.hpp"
#include "screenshot/capture_jobs.hpp"
#include "screenshot/geometry.hpp"
#include "screenshot/grab.hpp"
#include "screenshot/monitors.hpp"

namespace pixmaron::screenshot {

namespace {

// Gives the windows that were just hidden (the main window) time to leave the screen.
void settle_before_grab() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

// Pairs a shot with two geometries: the logical rectangle for placing the window, and the
// monitor's own values, copied unchanged. With a scale of 2, a 3840×2160 monitor gets a 1920×1080
// logical size while width and height stay 3840 and 2160.
MonitorSurface surface_of(const MonitorInfo& m, std::string label, MonitorShot shot,
                          double scale) {
  const double s = geometry::usable_scale(scale);
  const auto logical = geometry::logical_rect(m.x, m.y, m.width, m.height, s);
  MonitorSurface out;
  out.label = std::move(label);
  out.screenshot = std::move(shot.data_url);
  out.picture = std::move(shot.picture);
  out.logical_x = logical.x;
  out.logical_y = logical.y;
  out.logical_width = logical.width;
  out.logical_height = logical.height;
  out.id = m.id;
  out.width = m.width;
  out.height = m.height;
  out.x = m.x;
  out.y = m.y;
  return out;
}

}  // namespace

Result<std::string, std::string> surface_screenshot(const MonitorSurface& s) {
  // The picture is asked first because the screenshot string may be empty when there is one.
  if (s.picture) return s.picture->data_url();
  return s.screenshot;
}

namespace {

// Copies the part of the source (4 bytes a pixel, `swap` telling B, G, R, A from R, G, B, A)
// that the region covers into a region-sized RGBA image; pixels outside the source stay 0.
Result<RgbaImage, std::string> cut_region(const uint8_t* src, uint32_t src_w, uint32_t src_h,
                                          bool swap, const RegionRect& r) {
  // Only the size is checked here, not the position: a region as wide as the source that starts at
  // x = -10 passes and is clipped below.
  if (r.width == 0 || r.height == 0 || r.width > src_w || r.height > src_h)
    return err(std::string(kRegionEncodeFailed));
  // Clips the region to the source, in 64 bits so that x + width cannot overflow. With x = -10,
  // width = 100 and a 1920-pixel source, x0 is 0 and x1 is 90.
  const int64_t x0 = std::max<int64_t>(r.x, 0), y0 = std::max<int64_t>(r.y, 0);
  const int64_t x1 = std::min<int64_t>(int64_t(r.x) + r.width, src_w);
  const int64_t y1 = std::min<int64_t>(int64_t(r.y) + r.height, src_h);
  RgbaImage out;
  out.width = r.width;
  out.height = r.height;
  // A region wholly outside the source succeeds with a fully transparent image. Returning here
  // also keeps x1 - x0 positive for the unsigned count below.
  if (x0 >= x1 || y0 >= y1) {
    out.pixels.assign(RgbaImage::byte_size(r.width, r.height), 0);
    return out;
  }
  const bool whole = x0 == r.x && y0 == r.y && x1 - x0 == r.width && y1 - y0 == r.height;
  if (whole)
    out.pixels.resize(RgbaImage::byte_size(r.width, r.height));  // every byte is written below
  else
    out.pixels.assign(RgbaImage::byte_size(r.width, r.height), 0);
  const size_t count = size_t(x1 - x0);
  for (int64_t y = y0; y < y1; ++y) {
    const uint8_t* from = src + (size_t(y) * src_w + size_t(x0)) * 4;
    // Offsets in the output are relative to the region's corner, so for x = -10 the first source
    // column lands in output column 10 and columns 0 to 9 stay transparent.
    uint8_t* to = out.pixels.data() + (size_t(y - r.y) * r.width + size_t(x0 - r.x)) * 4;
    if (swap)
      rgba_to_bgra(from, to, count);  // the same swap turns B, G, R, A back into R, G, B, A
    else
      std::memcpy(to, from, count * 4);
  }
  return out;
}

}  // namespace

Result<std::string, std::string> overlay_region_data_url(const FrozenPicture* picture,
                                                         const std::string& screenshot,
                                                         const RegionRect& region) {
  Result<RgbaImage, std::string> cut = err(std::string(kRegionLoadFailed));
  if (picture) {
    // The picture's pixels are in B, G, R, A order and need the swap; the decoded PNG below is
    // already R, G, B, A.
    cut = cut_region(picture->shown_pixels(), picture->width(), picture->height(), true, region);
  } else {
    const std::string_view prefix = kPngDataUrlPrefix;
    if (screenshot.rfind(prefix, 0) != 0) return err(std::string(kRegionLoadFailed));
    auto png = base64_decode(std::string_view(screenshot).substr(prefix.size()));
    if (!png) return err(std::string(kRegionLoadFailed));
    auto image = decode_png(*png);
    // cut_region gets no buffer length and trusts width and height, so an image with missing
    // pixels must be refused before it is cut.
    if (!image || !image->complete()) return err(std::string(kRegionLoadFailed));
    cut = cut_region(image->pixels.data(), image->width, image->height, false, region);
  }
  if (!cut) return err(std::move(cut).error());
  auto url = encode_png_data_url(*cut);
  if (!url) return err(std::string(kRegionEncodeFailed));
  return url;
}

Result<std::vector<MonitorSurface>, std::string> capture_overlay_monitors(shell::App* app) {
  settle_before_grab();
  auto monitors = list_monitors_with_geometry(app);
  if (!monitors) return err(std::move(monitors).error());
  auto lib = open_grab_library();
  auto ids = lib->list_monitors();
  // A failed listing is reported before the empty check, so the caller sees the library's own
  // error rather than "no monitors".
  if (!ids) return err(std::move(ids).error());
  if (monitors->empty()) return err(std::string(kNoMonitorsFound));
  // The limit is tested before the first grab, so too many monitors cost no capture work.
  if (monitors->size() > kMaxOverlayMonitors)
    return err("Too many monitors (" + std::to_string(monitors->size()) + "). Max supported is " +
               std::to_string(kMaxOverlayMonitors));
  std::vector<MonitorSurface> out;
  for (size_t i = 0; i < monitors->size(); ++i) {
    const MonitorInfo& m = (*monitors)[i];
    auto shot = capture_monitor_shot(*lib, *ids, m.id);
    // One failed monitor fails the whole job; the surfaces collected so far are dropped.
    if (!shot) return err(std::move(shot).error());
    // The label's number is the position in this list, not the monitor id.
    out.push_back(surface_of(m, "region-overlay-" + std::to_string(i), std::move(*shot),
                             m.scale_factor));
  }
  return out;
}

Result<SpanningSurface, std::string> capture_overlay_spanning(shell::App* app) {
  settle_before_grab();
  auto lib = open_grab_library();
  // Gathers listing, grabbing and encoding into one result, so a failure in any of them, or an
  // empty list, reaches the same fallback below.
  auto grabbed = [&]() -> Result<std::string, std::string> {
    auto ids = lib->list_monitors();
    if (!ids) return err(std::move(ids).error());
    if (ids->empty()) return err(std::string(kNoMonitorsFound));
    Result<RgbaImage, std::string> img = ids->size() == 1 ? grab_monitor_checked(*lib, ids->front())
                                                          : compose_monitors_image(*lib, *ids);
    if (!img) return err(std::move(img).error());
    return encode_png_data_url(*img);
  }();
  if (!grabbed) {
    // Outside Wayland there is no fallback, and the grab's own error is returned.
    if (!wayland_session()) return err(std::move(grabbed).error());
    write_capture_note("Combined capture: X11 capture failed on Wayland, trying XDG portal...");
    auto portal = [&]() -> Result<std::string, std::string> {
      auto img = portal_screenshot();
      if (!img) return err(std::move(img).error());
      return encode_png_base64(*img);
    }();
    if (portal) {
      grabbed = png_data_url(*portal);
    } else {
      // The portal's error goes only into the note; if grim fails too, the caller gets grim's
      // error.
      write_capture_note("Portal failed: " + portal.error() + ", trying grim fallback...");
      auto grim = capture_with_grim();
      if (!grim) return err(std::move(grim).error());
      grabbed = png_data_url(*grim);
    }
  }
  // The geometry comes from a fresh listing, in 64 bits.
  auto ids = lib->list_monitors();
  // The box is needed whichever back-end made the picture, so a failed listing here fails the job
  // even after the portal or grim succeeded.
  if (!ids) return err(std::move(ids).error());
  if (ids->empty()) return err(std::string(kNoMonitorsFound));
  // Starting from the opposite extremes lets the first monitor set all four edges; the list is
  // known not to be empty. Two 1920×1080 monitors at x = -1920 and x = 0 give min_x = -1920 and
  // max_r = 1920, a width of 3840.
  int64_t min_x = std::numeric_limits<int64_t>::max(), min_y = min_x;
  int64_t max_r = std::numeric_limits<int64_t>::min(), max_b = max_r;
  for (uint32_t id : *ids) {
    const int64_t x = or_default(lib->monitor_x(id)), y = or_default(lib->monitor_y(id));
    min_x = std::min(min_x, x);
    min_y = std::min(min_y, y);
    max_r = std::max(max_r, x + int64_t(or_default(lib->monitor_width(id))));
    max_b = std::max(max_b, y + int64_t(or_default(lib->monitor_height(id))));
  }
  // The monitors' geometry is logical (desktop) pixels; the box is reported in physical pixels,
  // at the scale of the toolkit's primary monitor, which the overlay window divides by again.
  double scale = 1.0;
  for (const auto& t : read_toolkit_monitors(app))
    if (t.is_primary) scale = geometry::usable_scale(t.scale_factor);
  auto phys = [scale](int64_t v) { return std::llround(double(v) * scale); };
  SpanningSurface out;
  out.screenshot = std::move(*grabbed);
  out.x = geometry::saturate_i32(double(phys(min_x)));
  out.y = geometry::saturate_i32(double(phys(min_y)));
  // The size is scaled from the unscaled difference, so it is rounded once: a box 1366 wide at
  // scale 1.25 is 1707.5 and becomes 1708.
  out.width = geometry::saturate_u32(double(phys(max_r - min_x)));
  out.height = geometry::saturate_u32(double(phys(max_b - min_y)));
  return out;
}

Result<MonitorSurface, std::string> capture_overlay_single_monitor(shell::App* app,
                                                                   uint32_t monitor_id) {
  settle_before_grab();
  auto lib = open_grab_library();
  auto ids = lib->list_monitors();
  if (!ids) return err(std::move(ids).error());
  // The id comes from the caller and is checked against the current list before anything is read
  // or grabbed for it.
  if (std::find(ids->begin(), ids->end(), monitor_id) == ids->end())
    return err(std::string(kMonitorNotFound));
  MonitorInfo m = read_monitor_info(*lib, monitor_id);
  double scale = 1.0;
  // The listing is used only for the scale, and its failure does not end the job: the scale then
  // stays 1.0, as it does when the id is not in it.
  if (auto all = list_monitors_with_geometry(app); all.ok())
    for (const auto& g : *all)
      if (g.id == monitor_id) {
        scale = g.scale_factor;
        break;
      }
  auto shot = capture_monitor_shot(*lib, *ids, monitor_id);
  if (!shot) return err(std::move(shot).error());
  return surface_of(m, "region-overlay", std::move(*shot), scale);
}

}  // namespace pixmaron::screenshot
