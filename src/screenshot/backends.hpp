// The Wayland back-ends (the desktop portal's Screenshot request and the grim program) and the
// session test. Every function runs on the calling capture worker thread and blocks it; the
// waits are bounded by the job's deadline and cancel flag (job_control.hpp).
#pragma once

#include <cstdint>
#include <string>

#include "common/result.hpp"
#include "screenshot/image.hpp"

namespace pixmaron::screenshot {

// Non-interactive whole-desktop screenshot through the portal.
Result<RgbaImage, std::string> portal_screenshot();
// Interactive pick; answers the file URI of the picked window's image.
Result<std::string, std::string> portal_window_capture();

enum class PortalFileUse { Screenshot, WindowPick };
// Reads a file:// URI as a PNG and removes the file once it has been decoded.
Result<RgbaImage, std::string> load_portal_image(const std::string& uri, PortalFileUse use);

// A rectangle of the portal's desktop image, as bare base64 PNG.
Result<std::string, std::string> portal_capture_cropped(int32_t x, int32_t y, uint32_t width,
                                                        uint32_t height);

// grim's whole-desktop PNG as base64 (checked to be a PNG, otherwise passed on unchanged).
Result<std::string, std::string> capture_with_grim();
// A rectangle of grim's whole-desktop output, as bare base64 PNG.
Result<std::string, std::string> capture_with_grim_cropped(int32_t x, int32_t y, uint32_t width,
                                                           uint32_t height);
// grim's image of one output, named as the compositor names it ("-o NAME"), as bare base64 PNG.
Result<std::string, std::string> capture_with_grim_output(const std::string& output);
// grim with the region as its geometry ("-g x,y wxh").
Result<std::string, std::string> capture_with_grim_region(int32_t x, int32_t y, uint32_t width,
                                                          uint32_t height);
std::string grim_geometry(int32_t x, int32_t y, uint32_t width, uint32_t height);

// The D-Bus names of the portal (tests run a stand-in under them).
inline constexpr const char* kPortalBusName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalObjectPath = "/org/freedesktop/portal/desktop";
inline constexpr const char* kPortalScreenshotInterface = "org.freedesktop.portal.Screenshot";
inline constexpr const char* kPortalRequestInterface = "org.freedesktop.portal.Request";

inline constexpr const char* kInvalidRegionDimensions = "Invalid region dimensions";

}  // namespace pixmaron::screenshot
